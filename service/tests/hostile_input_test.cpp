// Hostile and malformed input, over real sockets: every request here once ended or stalled the service, answered
// 500, or reached a handler it should not have. After each case the service must still answer its health check.
#include "test_support.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>

#include "core/json_parse.hpp"
#include "core/pipeline.hpp"
#include "core/router.hpp"
#include "worldbuild/worldbuild_store.hpp"

namespace inkden::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A blocking broadcasting client with time limits on every read, so a silent server fails the test instead of
// hanging it.
class WsClient {
public:
    // Connects to /app/{key}; `origin` empty sends no Origin header. Returns the handshake error (if any).
    beast::error_code connect(std::uint16_t port, const std::string& key, const std::string& origin = {}) {
        // Filled by the synchronous connect and then by the handshake handler through a reference.
        // That is sound because run() does not return before the handler has run.
        beast::error_code ec;
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (ec) return ec;
        // The decorator is kept in the stream and runs later, while the upgrade request is being
        // built, so it captures its own copy of origin.
        ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty()) req.set(beast::http::field::origin, origin);
        }));
        // Socket expiry applies to asynchronous operations only, so every wait here runs one on the context.
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
        ws_.async_handshake(res_, "127.0.0.1:" + std::to_string(port), "/app/" + key + "?protocol=7&client=test",
                            [&](beast::error_code e) { ec = e; });
        run();
        // Lifts the deadline, which would otherwise keep running between calls and expire while
        // the test is busy with something else.
        beast::get_lowest_layer(ws_).expires_never();
        return ec;
    }
    // Meaningful after connect(). When the upgrade is refused, the response holds the plain HTTP
    // status, such as 403 for a foreign origin.
    int handshake_status() const { return static_cast<int>(res_.result_int()); }

    // A blocking write with no time limit; it throws beast::system_error when the connection is
    // gone, which the oversized-message test relies on.
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    // Sends one text message as several frames of `piece` bytes.
    void send_fragmented(const std::string& text, std::size_t piece) {
        // Eight bytes with piece 3 go out as frames of 3, 3 and 2 bytes, and the last alone
        // carries the final flag because 6 + 2 reaches the size. A piece of 0 would never advance,
        // and an empty text sends nothing.
        for (std::size_t at = 0; at < text.size(); at += piece) {
            const auto n = std::min(piece, text.size() - at);
            ws_.write_some(at + n >= text.size(), asio::buffer(text.data() + at, n));
        }
    }
    void send_binary(const std::string& bytes) {
        ws_.binary(true);
        ws_.write(asio::buffer(bytes));
        // The binary flag stays on the stream, so it is switched back here; otherwise later send()
        // calls would go out as binary frames too.
        ws_.text(true);
    }

    // The next message, or nothing when the server closed the connection or stayed silent for `ms`.
    std::optional<json> read(int ms = 3000) {
        beast::flat_buffer buf;
        // When this deadline passes, the stream closes its socket. A client whose read timed out
        // is therefore finished and cannot be used for another exchange.
        beast::get_lowest_layer(ws_).expires_after(std::chrono::milliseconds(ms));
        beast::error_code ec;
        ws_.async_read(buf, [&](beast::error_code e, std::size_t) { ec = e; });
        run();
        beast::get_lowest_layer(ws_).expires_never();
        if (ec) {
            // Kept so that a failed assertion can tell a timeout from a closed connection.
            last_error_ = ec;
            return std::nullopt;
        }
        // Parsing does not throw here: text that is not JSON comes back as a discarded value. A
        // filled optional proves that a message arrived, not that it was valid.
        return json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
    }
    beast::error_code last_error() const { return last_error_; }
    // Zero until a close frame has been received, so a connection that was simply dropped does not
    // look like a close with a reason.
    int close_code() const { return static_cast<int>(ws_.reason().code); }

    std::string socket_id() {
        // Consumes the greeting, so it has to be the first read after connect(). Tests call it
        // even when they do not need the id, because the greeting would otherwise be taken for the
        // answer to their first frame.
        auto hello = read();
        if (!hello || (*hello)["event"] != "pusher:connection_established") return {};
        // The protocol sends data as a string that itself contains JSON, hence the second parse.
        return json::parse((*hello)["data"].get<std::string>())["socket_id"].get<std::string>();
    }

private:
    void run() {
        // A context that has run out of work stays stopped, and run() would then return at once
        // without waiting for the next operation.
        ioc_.restart();
        ioc_.run();
    }

    // Declared before the stream that is built on it, so that it is constructed first and
    // destroyed last.
    asio::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_{ioc_};
    websocket::response_type res_;
    beast::error_code last_error_;
};

class HostileInputTest : public ServiceTest {
protected:
    void expect_alive() { EXPECT_EQ(get("/api/health").status, 200) << "the service stopped answering"; }

    // The body is serialised whatever it is, so a null body goes out as the text null, not as an
    // empty body. The setup GET requests below are sent that way.
    HttpResult send_json(const std::string& method, const std::string& target, const json& body,
                         const std::string& token) {
        return http_request(port(), method, target, body.dump(),
                            {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
    }

    struct Case {
        std::string name;
        std::string method;
        std::string target;
        json body;
    };
    // Each refused with 422 and a Chinese message, and the service answers its health check afterwards.
    void expect_refused(const std::vector<Case>& cases, const std::string& token) {
        // One case at a time, with a health check after each, so that a stalled service is
        // reported under the name of the request that stalled it.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto r = send_json(c.method, c.target, c.body, token);
            EXPECT_EQ(r.status, 422) << r.body;
            const auto message = r.message();
            EXPECT_FALSE(message.empty()) << r.body;
            // Chinese text: the first byte of a CJK character in UTF-8.
            EXPECT_NE(message.find_first_of("\xE4\xE5\xE6\xE7\xE8\xE9"), std::string::npos) << message;
            expect_alive();
        }
    }
};

// Collects a stream in memory and then goes away like a client that stopped reading, so producers end soon.
class DrainingWriter : public SseWriter {
public:
    // Both kinds of send share one counter: the first 15 return true and the 16th returns false,
    // from which point closed() is true as well. Nothing that is sent is kept.
    bool send_json(const json&) override { return ++sent_ < 16; }
    bool send_event(std::string_view) override { return ++sent_ < 16; }
    void done() override {}
    bool closed() const override { return sent_ >= 16; }

private:
    int sent_ = 0;
};

// What a request finally answers, in process: held answers are built, streams and paced streams are drained.
Response run_to_end(const Pipeline& pipeline, Request& req) {
    // The request stays with the caller and must outlive the whole call, since finishing and
    // streaming happen after handle() has returned.
    Response res = pipeline.handle(req);
    // Finishing replaces the whole response, so it comes before the stream and paced checks, which
    // then look at the final answer.
    if (res.finish) res = res.finish();
    if (res.stream) res.stream(std::make_shared<DrainingWriter>());
    // Stops when the source has nothing more or after 16 steps, so an endless source cannot hold
    // the test.
    if (res.paced)
        for (int i = 0; i < 16 && res.paced->next(); ++i) {}
    // Status and body are those of the response itself; what a stream wrote to the draining writer
    // is not part of them.
    return res;
}

// The loop variable is unsigned because a plain char may be signed, and 0xE4 would then compare as
// a negative number. For example 请 is E8 AF B7 and matches on its first byte, while the full-width
// comma, EF BC 8C, does not count as Chinese text.
bool has_chinese(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0xE4 && c <= 0xE9) return true;  // lead bytes of the CJK ideograph block
    return false;
}

// Every registered route gets a table of hostile bodies: none may answer 500 or end the process, and every
// refusal carries a Chinese message. Routes run in process (the pipeline, as a session calls it) so the whole
// table stays quick; path parameters are ids of the writer's own records where the route names one, so the
// handlers get past their ownership checks to the body.
TEST_F(HostileInputTest, EveryRouteAnswersHostileBodiesWithAClientErrorNeverA500) {
    // Set before the first request, because each wait in a handler would be repeated for several
    // hundred bodies on each route.
    svc().config.ai_pace = 0;
    svc().config.ai_pace_ms = 0;
    svc().config.ai_outline_delay_ms = 0;
    svc().config.write_limit = 0;
    const auto token = sign_in_demo();
    // Kept so that a new token can be issued for each route without signing in again.
    const auto me = svc().auth.user_for_token(token)->id;
    // Uses EXPECT because ASSERT needs a function returning void. A failed setup call is reported
    // with its target, but the code goes on and the lookups that depend on it may fail too.
    const auto data = [&](const char* method, const std::string& target, const json& body) {
        const auto r = send_json(method, target, body, token);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json_body()["data"];
    };
    const auto book = data("POST", "/api/mobile/notebook/books", {{"name", "坏输入"}})["id"].get<std::int64_t>();
    // The new book is expected to come with a first volume holding a first chapter; their ids are
    // taken from this answer further down.
    const auto structure = data("GET", "/api/mobile/notebook/books/" + std::to_string(book) + "/structure", nullptr);
    const auto setting = data("POST", "/api/mobile/worldbuild/books/" + std::to_string(book) + "/settings",
                              {{"type", "character"}, {"name", "林远"}})["setting"]["id"];
    const auto script = data("POST", "/api/mobile/script/books/" + std::to_string(book) + "/scripts",
                             {{"title", "剧本"}, {"script_type", "game"}});
    // Creating a script is used here for its id alone, so the act and scene ids are read from the
    // full script in a second request.
    const auto tree = data("GET", "/api/mobile/script/scripts/" + script["id"].dump(), nullptr)["script"];
    const auto notebook = data("POST", "/api/mobile/custom-notebooks", {{"name", "素材"}})["notebook"]["id"];
    const auto note = data("POST", "/api/mobile/custom-notebooks/" + notebook.dump() + "/notes",
                           {{"title", "笔记"}, {"content_html", "<p>字</p>"}})["note"]["id"];
    // Quick notes and notebook notes both follow a path segment called notes, so this id is kept
    // apart from the map and chosen by the start of the pattern.
    const auto quick = data("POST", "/api/mobile/notes", {{"content", "灵感"}})["id"];
    const auto room = data("POST", "/api/mobile/rooms", {{"name", "夜行"}})["room"]["id"];
    // The segment before a parameter says whose id it is; unknown ones get an id that exists nowhere.
    const std::map<std::string, std::string> ids = {
        {"books", std::to_string(book)},
        {"volumes", structure["volumes"][0]["id"].dump()},
        {"chapters", structure["volumes"][0]["chapters"][0]["id"].dump()},
        {"settings", setting.dump()},
        {"scripts", script["id"].dump()},
        {"acts", tree["acts"][0]["id"].dump()},
        {"scenes", tree["acts"][0]["scenes"][0]["id"].dump()},
        {"custom-notebooks", notebook.dump()},
        {"notes", note.dump()},
        {"rooms", room.dump()},
    };
    // Turns a route pattern into a concrete path. With book 7,
    // /api/mobile/notebook/books/{id}/chapters becomes /api/mobile/notebook/books/7/chapters,
    // because the segment before the braces is looked up in ids. A new kind of record needs an
    // entry there, or its routes are tested just with an id that is not found.
    const auto fill = [&](const std::string& pattern) {
        std::string path;
        std::string previous;
        for (const auto& part : split_path(pattern)) {
            std::string value = part;
            if (part.size() > 2 && part.front() == '{') {
                auto it = ids.find(previous);
                value = it != ids.end() ? it->second : "987654";
                // Overrides the map for /api/mobile/notes/..., where the notebook note's id would
                // name the wrong kind of record.
                if (previous == "notes" && pattern.rfind("/api/mobile/notes", 0) == 0) value = quick.dump();
            }
            path += "/" + value;
            // Remembers the pattern's segment, not the value filled in, so a parameter that
            // directly follows another parameter finds no entry and gets 987654.
            previous = part;
        }
        return path;
    };

    // Bodies that are wrong as a whole, then one wrong field at a time.
    std::vector<std::pair<std::string, std::string>> bodies = {
        {"empty", ""},
        {"null", "null"},
        {"array", "[1,2]"},
        {"number", "42"},
        {"string", "\"x\""},
        {"malformed", "{\"a\":"},
        {"byte order mark", "\xEF\xBB\xBF{\"name\":\"x\"}"},
        {"duplicate keys", R"({"name":"甲","name":5,"title":"乙","title":[]})"},
        {"NaN", R"({"count":NaN,"name":NaN})"},
        {"invalid UTF-8", "{\"name\":\"\xff\xfe\",\"content\":\"\xc3\x28\",\"title\":\"\xed\xa0\x80\"}"},
        {"lone surrogate", R"({"name":"\ud800","content":"\udfff","title":"\ud800"})"},
        {"too deep", std::string(600, '[') + std::string(600, ']')},
    };
    // The 92 field names that are tried on each route, whether or not the route reads them. A
    // handler field that is not listed here gets no wrong-type case from this test, so a new field
    // name belongs in this list.
    const std::vector<std::string> keys = {"name",
                                           "title",
                                           "content",
                                           "text",
                                           "body",
                                           "type",
                                           "id",
                                           "ids",
                                           "book_id",
                                           "chapter_id",
                                           "volume_id",
                                           "setting_id",
                                           "entity_id",
                                           "entity_ids",
                                           "items",
                                           "beats",
                                           "volumes",
                                           "chapters",
                                           "meta",
                                           "payload",
                                           "options",
                                           "aliases",
                                           "keywords",
                                           "count",
                                           "page",
                                           "style",
                                           "mode",
                                           "message",
                                           "ready",
                                           "at",
                                           "status",
                                           "color",
                                           "dir",
                                           "format",
                                           "url",
                                           "question_id",
                                           "user_id",
                                           "phone",
                                           "password",
                                           "username",
                                           "names",
                                           "span",
                                           "hint",
                                           "user_hint",
                                           "advanced",
                                           "config",
                                           "force",
                                           "apply",
                                           "if_unchanged_since",
                                           "target_words",
                                           "cast",
                                           "location",
                                           "time_slot",
                                           "tags",
                                           "words_current",
                                           "text_sample",
                                           "index",
                                           "verification_key",
                                           "verification_code",
                                           "invite_code",
                                           "daily_word_goal",
                                           "content_html",
                                           "source",
                                           "description",
                                           "summary",
                                           "importance",
                                           "linked_entity_id",
                                           "target_minutes",
                                           "messages",
                                           "history",
                                           "selection",
                                           "instruction",
                                           "prompt",
                                           "kind",
                                           "label",
                                           "code",
                                           "scope",
                                           "target",
                                           "genre",
                                           "tone",
                                           "characters",
                                           "shots",
                                           "pose",
                                           "cover",
                                           "avatar",
                                           "gender",
                                           "bio",
                                           "signature",
                                           "friend_id",
                                           "recipient_id",
                                           "conversation_id",
                                           "snapshot"};
    // One value for each JSON type but null, with extra numbers for range checks: 1e300 fits no
    // integer type, so converting it without a check would be undefined. The list mixes types so
    // that readers which look at the elements are tried as well.
    const std::vector<std::pair<std::string, json>> wrong = {
        {"number", 5},
        {"negative", -1},
        {"huge number", 1e300},
        {"text", "x"},
        {"boolean", true},
        {"list", json::array({1, "a", nullptr})},
        {"object", json{{"a", json::array()}}},
    };
    // Adds 92 x 7 = 644 bodies with a single field each, labelled like "name as number". With the
    // 12 above and the long one below, each route receives 657 bodies.
    for (const auto& key : keys)
        for (const auto& [kind, value] : wrong) bodies.emplace_back(key + " as " + kind, json{{key, value}}.dump());
    json long_texts = json::object();
    // 92 fields of 40 KiB make a body of nearly 3.8 MB, which tries the total size as well as the
    // length of each field.
    for (const auto& key : keys) long_texts[key] = std::string(40 * 1024, 'x');
    bodies.emplace_back("every field far too long", long_texts.dump());

    // Takes a copy, so the reordering below leaves the router's own table as it is.
    auto routes = app_->router().table();
    // Deleting routes last, so the records stay for the others as long as possible.
    std::stable_partition(routes.begin(), routes.end(), [](const auto& r) { return r.first != "DELETE"; });
    std::size_t sent = 0;
    for (const auto& [method, pattern] : routes) {
        // Built once for each route, so all bodies hit the same record. After a DELETE has
        // succeeded, the later bodies find the record gone, which passes as long as the refusal is
        // a client error in Chinese.
        const auto path = fill(pattern);
        // Signing out or deleting the account must not leave the rest of the table unauthenticated.
        const auto bearer = svc().auth.issue_token(me);
        for (const auto& [name, body] : bodies) {
            // Filled in by hand because no session parses it: header names are in lower case, and
            // target equals path because there is no query string.
            Request req;
            req.method = method;
            req.target = path;
            req.path = path;
            req.headers = {{"authorization", "Bearer " + bearer},
                           {"content-type", "application/json"},
                           {"origin", "http://127.0.0.1:" + std::to_string(port())}};
            // Passed as raw text, so malformed JSON and broken UTF-8 reach the pipeline's own
            // parsing untouched.
            req.body = body;
            req.remote = "127.0.0.1:50000";
            const auto res = run_to_end(app_->pipeline(), req);
            ++sent;
            // Does not throw on pages, streams or empty bodies; they give a discarded value, which
            // fails the is_object() test below.
            const auto answer = json::parse(res.body, nullptr, false);
            // Pages (the QR confirmation) answer in HTML; everything else in the envelope's message.
            const auto message = answer.is_object() && answer.contains("message") && answer["message"].is_string()
                                     ? answer["message"].get<std::string>()
                                 : res.content_type.rfind("text/html", 0) == 0 ? res.body
                                                                               : std::string();
            // 503 (a pool used up, such as room codes) and 507 (a full disk) are the machine's state, not faults.
            const bool fault = res.status >= 500 && res.status != 503 && res.status != 507;
            // A success is accepted, since a route may ignore the odd field. 503 and 507 are not
            // counted as faults, but being above 400 they still need a Chinese message.
            if (fault || (res.status >= 400 && !has_chinese(message))) {
                ADD_FAILURE() << method << " " << pattern << " with " << name << ": " << res.status << " "
                              << res.body.substr(0, 200);
            }
        }
    }
    // Guards against an empty route table, with which the loops would pass without testing
    // anything.
    EXPECT_GT(sent, 0u);
    // The requests above never went through a socket, so this one shows that the listening service
    // still answers after them.
    expect_alive();
}

TEST_F(HostileInputTest, SignInFieldsOfTheWrongTypeAreTheClientsError) {
    // Each case has one field of the wrong type, and any companion field is a string. The phone
    // number sent as a number has plausible digits, so it must be refused for its type and not
    // quietly converted. The empty token at the end fits routes that are called before signing in.
    expect_refused(
        {
            {"numeric sms key",
             "POST",
             "/api/v1/authorizations/sms",
             {{"verification_key", 12345}, {"verification_code", "1234"}}},
            {"sms key as list",
             "POST",
             "/api/v1/authorizations/sms",
             {{"verification_key", json::array({"a"})}, {"verification_code", "1234"}}},
            {"sms code as object",
             "POST",
             "/api/v1/authorizations/sms",
             {{"verification_key", "sms_x"}, {"verification_code", json::object()}}},
            {"sms code as huge number",
             "POST",
             "/api/v1/authorizations/sms",
             {{"verification_key", "sms_x"}, {"verification_code", 1e300}}},
            {"phone as array", "POST", "/api/v1/verificationCodes", {{"phone", json::array({1})}}},
            {"phone as number", "POST", "/api/v1/verificationCodes", {{"phone", 13800138000LL}}},
            {"password as object", "POST", "/api/v1/authorizations", {{"username", "a"}, {"password", {{"x", 1}}}}},
        },
        {});
}

// Book and world-building fields of the wrong type or size: once these answered 500, and the long lists held a
// worker for over a minute each.
TEST_F(HostileInputTest, BookAndWorldbuildFieldsOfTheWrongTypeOrSizeAreTheClientsError) {
    const auto token = sign_in_demo();
    auto book = post_json("/api/mobile/notebook/books", {{"name", "坏输入测试"}}, token);
    ASSERT_EQ(book.status, 200) << book.body;
    const auto book_id = std::to_string(book.json_body()["data"]["id"].get<std::int64_t>());
    auto chapter = post_json("/api/mobile/notebook/books/" + book_id + "/chapters", {{"name", "第一章"}}, token);
    ASSERT_EQ(chapter.status, 200) << chapter.body;
    const auto chapter_id = std::to_string(chapter.json_body()["data"]["id"].get<std::int64_t>());

    // All entries differ, so removing duplicates cannot shorten the list. Comparing each entry
    // with those before it would take about 800 million comparisons, which is why the length has
    // to be checked first.
    json many_keywords = json::array();
    for (int i = 0; i < 40000; ++i) many_keywords.push_back("词" + std::to_string(i));
    json many_aliases = json::array();
    for (int i = 0; i < 40000; ++i) many_aliases.push_back("别名" + std::to_string(i));
    // The book and chapter are the writer's own and the fields beside the bad one are valid, so
    // the refusal has to come from the field named in the case.
    expect_refused(
        {
            {"force as text",
             "PATCH",
             "/api/mobile/notebook/chapters/" + chapter_id,
             {{"content", "x"}, {"force", "yes"}}},
            {"apply as text", "POST", "/api/mobile/notebook/books/" + book_id + "/cover/generate", {{"apply", "yes"}}},
            {"setting type as number",
             "POST",
             "/api/mobile/worldbuild/books/" + book_id + "/ai-generate",
             {{"type", 5}}},
            {"40000 keywords", "PATCH", "/api/mobile/notebook/books/" + book_id, {{"keywords", many_keywords}}},
            {"40000 aliases",
             "POST",
             "/api/mobile/worldbuild/books/" + book_id + "/settings",
             {{"type", "character"}, {"name", "某人"}, {"aliases", many_aliases}}},
        },
        token);
}

// `{"k":` repeated `levels` times around 1.
std::string nested_objects(std::size_t levels) {
    std::string s;
    // Two levels give {"k":{"k":1}} and zero levels give just 1. The text is put together by a
    // loop, so the test itself does not recurse however deep it goes.
    for (std::size_t i = 0; i < levels; ++i) s += R"({"k":)";
    return s + "1" + std::string(levels, '}');
}

// Bodies nested tens of thousands of levels deep once ended the process (the size checks serialise them
// recursively); every one is refused before any handler sees it.
TEST_F(HostileInputTest, DeeplyNestedBodiesAreRefusedOnEveryRouteThatOnceCrashed) {
    const auto token = sign_in_demo();
    auto created = post_json("/api/mobile/notebook/books", {{"name", "深层测试"}}, token);
    ASSERT_EQ(created.status, 200) << created.body;
    const auto book = std::to_string(created.json_body()["data"]["id"].get<std::int64_t>());
    auto made = post_json("/api/mobile/worldbuild/books/" + book + "/settings",
                          {{"type", "character"}, {"name", "林远"}}, token);
    ASSERT_EQ(made.status, 200) << made.body;
    const auto setting = std::to_string(made.json_body()["data"]["setting"]["id"].get<std::int64_t>());
    auto script =
        post_json("/api/mobile/script/books/" + book + "/scripts", {{"title", "深层"}, {"script_type", "game"}}, token);
    ASSERT_EQ(script.status, 200) << script.body;
    // The ids are real although no handler should see these bodies: if the depth check were lost,
    // the requests would get past the ownership checks and reach the code that walks the nested
    // value.
    const auto tree =
        get("/api/mobile/script/scripts/" + std::to_string(script.json_body()["data"]["id"].get<std::int64_t>()), token)
            .json_body()["data"]["script"];
    const auto scene = std::to_string(tree["acts"][0]["scenes"][0]["id"].get<std::int64_t>());

    // Each level costs six bytes, five to open and one to close, so this is about 390 KB: deep,
    // yet not especially large.
    const auto deep = nested_objects(65000);
    // Joined as text on purpose. Building a json value and dumping it would walk all the levels
    // recursively inside the test.
    const auto beat = [&](const std::string& payload) {
        return R"({"beats":[{"beat_type":"choice","text":"选","payload":)" + payload + "}]}";
    };
    // The outer object counts as a level too, so nested_objects(kMaxJsonNesting) inside meta is
    // exactly one level over the limit. The list case shows that brackets are counted like braces.
    const struct {
        const char* name;
        const char* method;
        std::string target;
        std::string body;
    } cases[] = {
        {"meta of a setting", "PATCH", "/api/mobile/worldbuild/settings/" + setting, R"({"meta":)" + deep + "}"},
        {"meta of a new setting", "POST", "/api/mobile/worldbuild/books/" + book + "/settings",
         R"({"type":"item","name":"剑","meta":)" + deep + "}"},
        {"beat payload", "POST", "/api/mobile/script/scenes/" + scene + "/beats/batch", beat(deep)},
        {"an option's condition", "POST", "/api/mobile/script/scenes/" + scene + "/beats/batch",
         beat(R"({"options":[{"text":"走","if":)" + deep + "}]}")},
        {"just past the limit", "PATCH", "/api/mobile/worldbuild/settings/" + setting,
         R"({"meta":)" + nested_objects(kMaxJsonNesting) + "}"},
        {"a deep list", "PATCH", "/api/mobile/worldbuild/settings/" + setting,
         R"({"aliases":)" + std::string(60000, '[') + std::string(60000, ']') + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = http_request(port(), c.method, c.target, c.body,
                                    {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
        // The exact message is compared as well, because a 422 alone could come from ordinary
        // field validation and would hide a lost depth check.
        EXPECT_EQ(r.status, 422) << r.body.substr(0, 200);
        EXPECT_EQ(r.message(), "请求内容嵌套过深");
        expect_alive();
    }
    // Nesting that real data has is kept as sent.
    const auto fine = http_request(port(), "PATCH", "/api/mobile/worldbuild/settings/" + setting,
                                   R"({"meta":)" + nested_objects(20) + "}",
                                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
    ASSERT_EQ(fine.status, 200) << fine.body;
    // Compared as parsed values, so that differences in spacing do not matter; all 20 levels must
    // come back.
    EXPECT_EQ(fine.json_body()["data"]["setting"]["meta"], json::parse(nested_objects(20)));
}

// A setting whose `meta` was stored deeper than SQLite's JSON functions read (before bodies were bounded) made
// its picture routes answer 500; start-up mends such rows and the routes work again.
TEST_F(HostileInputTest, StoredDeepMetaIsMendedAtStartAndThePictureRoutesWorkAgain) {
    // Set for the picture request at the end of this test, which goes through the AI code.
    svc().config.ai_pace = 0;
    const auto token = sign_in_demo();
    auto created = post_json("/api/mobile/notebook/books", {{"name", "修复测试"}}, token);
    ASSERT_EQ(created.status, 200) << created.body;
    const auto book = std::to_string(created.json_body()["data"]["id"].get<std::int64_t>());
    auto made = post_json("/api/mobile/worldbuild/books/" + book + "/settings",
                          {{"type", "character"}, {"name", "林远"}}, token);
    ASSERT_EQ(made.status, 200) << made.body;
    const auto id = made.json_body()["data"]["setting"]["id"].get<std::int64_t>();
    // Written straight into the table, because the API now refuses a body this deep. With the
    // outer object the stored value has 3001 levels, and the shallow field beside the deep one
    // shows what mending must leave alone.
    svc().db.update("settings", {{"meta", R"({"外貌":"白衣","deep":)" + nested_objects(3000) + "}"}}, "id = ?", {id});

    // Start-up's mending pass (what every start runs after the migrations).
    worldbuild::migrate(svc());

    // Read back through the API after the mending pass, so this also shows that the row can be
    // served again.
    const auto meta =
        get("/api/mobile/worldbuild/settings/" + std::to_string(id), token).json_body()["data"]["setting"]["meta"];
    EXPECT_EQ(meta["外貌"], "白衣");
    // Equal to the limit, not merely below it: the deep part is cut where it becomes too deep and
    // is not dropped as a whole.
    EXPECT_EQ(json_nesting(meta.dump()), kMaxJsonNesting);
    // The picture route reads the stored row, so it would still fail if mending had corrected just
    // the answer above and not the table.
    const auto image = post_json("/api/mobile/worldbuild/settings/" + std::to_string(id) + "/generate-image",
                                 {{"style", "ink"}}, token);
    EXPECT_EQ(image.status, 200) << image.body;
    expect_alive();
}

TEST_F(HostileInputTest, BroadcastingFramesOfEveryWrongShapeAnswerErrorsAndNeverEndTheService) {
    // One connection carries all the cases, so a service that answered an error and then hung up
    // would fail at the next case.
    WsClient ws;
    ASSERT_FALSE(ws.connect(port(), svc().config.app_key));
    // Also takes the greeting off the connection, so the first case below reads its own answer.
    ASSERT_FALSE(ws.socket_id().empty());

    struct Case {
        std::string name;
        std::string frame;
    };
    // Frames are written as raw text because several of them are not valid messages, or not JSON
    // at all. In the case where data is a string, the wrong type is hidden one level deeper and
    // shows up after the second parse.
    const std::vector<Case> cases = {
        {"channel as number", R"({"event":"pusher:subscribe","data":{"channel":1}})"},
        {"auth as number", R"({"event":"pusher:subscribe","data":{"channel":"private-user.1","auth":1}})"},
        {"unsubscribe channel as object", R"({"event":"pusher:unsubscribe","data":{"channel":{}}})"},
        {"data string holding a list channel", R"({"event":"pusher:subscribe","data":"{\"channel\":[]}"})"},
        {"data as number", R"({"event":"pusher:subscribe","data":7})"},
        {"data as list", R"({"event":"pusher:unsubscribe","data":[1,2]})"},
        {"event as number", R"({"event":5,"data":{}})"},
        {"event as object", R"({"event":{"x":1}})"},
        {"no event", R"({"data":{"channel":"news"}})"},
        {"unknown event", R"({"event":"pusher:teleport","data":{}})"},
        {"unknown event with a long odd name", R"({"event":")" + std::string(5000, '\x7f') + R"("})"},
        {"client event", R"({"event":"client-typing","channel":"news","data":{}})"},
        {"message is a list", R"([1,2,3])"},
        {"message is a number", "42"},
        {"not json", "{\"event\":"},
    };
    // Strictly one frame and one answer in turn. An extra answer to one case would be read by the
    // next and end up shifting the real exchanges after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws.send(c.frame);
        auto answer = ws.read();
        // Ends the test at once, because a read that timed out has closed the socket and the
        // remaining cases could not be sent.
        ASSERT_TRUE(answer.has_value()) << "no answer: " << ws.last_error().message();
        EXPECT_EQ((*answer)["event"], "pusher:error") << answer->dump();
        expect_alive();
    }

    // The connection is still good for real work afterwards.
    ws.send(R"({"event":"pusher:subscribe","data":{"channel":"news"}})");
    // A proper subscription must succeed here, so the earlier refusals left no lasting mark on the
    // connection.
    auto ok = ws.read();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)["event"], "pusher_internal:subscription_succeeded");

    // A binary frame is ignored; a ping still answers after it.
    ws.send_binary(std::string("\x00\x01\x02", 3));
    ws.send(R"({"event":"pusher:ping","data":{}})");
    // If the service had answered the binary frame, that answer would be read here in place of the
    // pong.
    auto pong = ws.read();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ((*pong)["event"], "pusher:pong");
    expect_alive();
}

TEST_F(HostileInputTest, FragmentedFramesAreJoinedAndOversizedMessagesCloseOnlyTheirConnection) {
    WsClient a;
    ASSERT_FALSE(a.connect(port(), svc().config.app_key));
    ASSERT_FALSE(a.socket_id().empty());
    // Stays connected and idle while other connections are closed for their size, and is used
    // again at the end.
    WsClient b;
    ASSERT_FALSE(b.connect(port(), svc().config.app_key));
    ASSERT_FALSE(b.socket_id().empty());

    // One message in 3-byte frames is one message.
    a.send_fragmented(R"({"event":"pusher:subscribe","data":{"channel":"news"}})", 3);
    // The message has 54 bytes and so travels as 18 frames. Were each frame handled alone, the
    // first would be broken JSON and the answer here would be pusher:error.
    auto joined = a.read();
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ((*joined)["event"], "pusher_internal:subscription_succeeded");
    // A fragmented message whose type is wrong is refused like any other.
    a.send_fragmented(R"({"event":"pusher:subscribe","data":{"channel":[1,2,3]}})", 5);
    auto refused = a.read();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["event"], "pusher:error");
    expect_alive();

    // Over the message limit, in one frame or in many, the connection is closed ("message too big").
    for (std::size_t piece : {std::size_t{0}, std::size_t{4096}}) {
        // Zero stands for a single frame and never reaches send_fragmented, which would loop
        // without end on it.
        SCOPED_TRACE(piece ? "fragmented" : "one frame");
        WsClient big;
        ASSERT_FALSE(big.connect(port(), svc().config.app_key));
        ASSERT_FALSE(big.socket_id().empty());
        // Apart from its 200 KiB of data this is a valid ping, so size is the one reason to refuse
        // it. In pieces of 4096 bytes it makes 51 frames, each small, so the limit has to apply to
        // the joined message.
        const std::string huge = R"({"event":"pusher:ping","data":")" + std::string(200 * 1024, 'x') + "\"}";
        std::string write_error;
        // Failing to write is an accepted outcome here, so the exception is recorded and must not
        // end the test.
        try {
            if (piece) big.send_fragmented(huge, piece);
            else big.send(huge);
        } catch (const beast::system_error& e) {
            // The server may close before the last bytes are written.
            write_error = e.what();
        }
        // Neither a pong nor an error message may arrive: either would mean that the connection
        // was kept open after an oversized message.
        EXPECT_FALSE(big.read().has_value());
        // The close frame says why, unless the server's close reached the client while it was still writing.
        EXPECT_TRUE(big.close_code() == static_cast<int>(websocket::close_code::too_big) || !write_error.empty())
            << "read: " << big.last_error().message() << "; close code " << big.close_code();
        expect_alive();
    }

    // The other client was not affected.
    EXPECT_EQ(svc().publish("news", "hello", {{"n", 1}}), 1u);
    // publish() returned 1 because a is the one client subscribed to news. The event is also a's
    // next message, which shows that its subscription outlived the closing of the other
    // connections.
    auto news = a.read();
    ASSERT_TRUE(news.has_value());
    EXPECT_EQ((*news)["event"], "hello");
    b.send(R"({"event":"pusher:ping"})");
    // b never subscribed; had the news event been sent to it, that event would come ahead of the
    // pong. The ping also has no data field, which is allowed.
    auto pong = b.read();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ((*pong)["event"], "pusher:pong");
}

TEST_F(HostileInputTest, UpgradeAcceptsOnlyTheServicesOwnOriginsAndNativeClients) {
    const auto own = "http://127.0.0.1:" + std::to_string(port());
    for (std::string origin : {std::string(), own, std::string("http://localhost:") + std::to_string(port()),
                               std::string("inkden://localhost")}) {
        SCOPED_TRACE("origin '" + origin + "'");
        WsClient ws;
        ASSERT_FALSE(ws.connect(port(), svc().config.app_key, origin));
        EXPECT_FALSE(ws.socket_id().empty());
    }
    for (std::string origin : {"https://evil.example", "null", "http://127.0.0.1:1", "inkden://localhost.evil"}) {
        SCOPED_TRACE("origin '" + origin + "'");
        WsClient ws;
        // A refused upgrade comes back as a handshake error, and the status is then read from the
        // stored response to tell a refusal from a failed connection.
        EXPECT_TRUE(ws.connect(port(), svc().config.app_key, origin));
        EXPECT_EQ(ws.handshake_status(), 403);
        expect_alive();
    }
    // --allow-origin values count as the service's own.
    svc().config.extra_origins.push_back("http://dev.example:5173");
    // The origin was added while the service was running, so the upgrade check has to read the
    // current list and not a copy taken at start. The match includes the port.
    WsClient dev;
    ASSERT_FALSE(dev.connect(port(), svc().config.app_key, "http://dev.example:5173"));
    EXPECT_FALSE(dev.socket_id().empty());
}

}  // namespace
}  // namespace inkden::testing
