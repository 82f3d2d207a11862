// The chapter's AI help: the generator's determinism and lengths, the paced event streams (abort, other requests
// answered meanwhile), and the routes' owner checks and input validation.
#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "ai/chapter_ai.hpp"
#include "core/text_util.hpp"
#include "test_support.hpp"

namespace inkden::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Checks generated chapter text and the event streams that deliver it. The generator is first
// tested as a pure function: exact length, the same text for the same input, and pieces of bounded
// size. The route tests then read whole streams, split them into JSON events and join the chunk
// contents back into the text a writer would see. Streams run without pacing there, except in the
// last test, which registers a slow source of its own and closes the socket midway to see that
// generation stops.
bool only_han_and_punctuation(const std::string& s) {
    static const std::u32string punct = U"，。！？；：、“”‘’「」《》…—（）";
    // The check walks code points, since a Han character spans several bytes in UTF-8. Two Han
    // ranges and the listed marks pass; Latin letters, digits, spaces and line breaks do not.
    for (char32_t c : utf8_code_points(s))
        if (!((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || punct.find(c) != std::u32string::npos))
            return false;
    return true;
}

TEST(ChapterAiGenerator, ContinuationHasExactLengthAndReplaysPerCall) {
    const ai::Cast names{{"沈砚"}, {"青州城"}};
    // The lengths run from a single character to 2000, and most will not fall on the end of a
    // sentence. The generator must still hit each one exactly.
    for (std::size_t length : {1u, 4u, 13u, 200u, 777u, 2000u}) {
        const auto text = ai::continuation_text("沈砚推开门，雨还在下。", names, 7, 1, length);
        EXPECT_EQ(utf8_length(text), length);
        EXPECT_TRUE(only_han_and_punctuation(text)) << text;
        // The same arguments must give the same text, which means that no clock or shared random
        // state may enter the generator.
        EXPECT_EQ(text, ai::continuation_text("沈砚推开门，雨还在下。", names, 7, 1, length));
    }
    // This passage is the baseline. Each comparison below changes one argument: the call number,
    // the chapter number, or the goal.
    const auto first = ai::continuation_text("雨夜。", names, 7, 1, 200);
    EXPECT_NE(first.find("沈砚"), std::string::npos) << "the chapter's people lead the prose";
    EXPECT_NE(first, ai::continuation_text("雨夜。", names, 7, 2, 200)) << "the next call gives new text";
    EXPECT_NE(first, ai::continuation_text("雨夜。", names, 8, 1, 200)) << "another chapter gives other text";
    // The agent's goal steers the passage: another goal, another passage; the same goal replays.
    const auto steered = ai::continuation_text("雨夜。", names, 7, 1, 200, "识破女二的阴谋");
    // A goal changes the wording but must not bend the requested length.
    EXPECT_EQ(utf8_length(steered), 200u);
    EXPECT_NE(steered, first);
    EXPECT_NE(steered, ai::continuation_text("雨夜。", names, 7, 1, 200, "在结尾留一个悬念"));
    EXPECT_EQ(steered, ai::continuation_text("雨夜。", names, 7, 1, 200, "识破女二的阴谋"));
}

TEST(ChapterAiGenerator, PiecesHoldFourToTwelveCodePoints) {
    // The lengths sit around the piece limits. A text of 13 cannot be cut into 12 and 1, because
    // no piece may be shorter than 4; the cut has to leave enough for the last piece, as 9 and 4
    // would.
    for (std::size_t length : {4u, 12u, 13u, 16u, 200u, 999u}) {
        const auto text = ai::continuation_text("开头。", {}, 1, 1, length);
        std::string joined;
        for (auto& p : ai::chunk_pieces(text, length)) {
            EXPECT_GE(utf8_length(p), 4u) << length;
            EXPECT_LE(utf8_length(p), 12u) << length;
            joined += p;
        }
        // The joined pieces must equal the input, so nothing may be lost, repeated or cut inside a
        // character.
        EXPECT_EQ(joined, text);
    }
    // A text shorter than four characters cannot meet the minimum and comes back as one piece.
    EXPECT_EQ(ai::chunk_pieces("短", 1), std::vector<std::string>{"短"});
}

// The JSON payloads of an event-stream body, and whether it ended with [DONE].
std::pair<std::vector<json>, bool> events_of(const std::string& body) {
    std::vector<json> out;
    bool done = false;
    std::size_t pos = 0;
    while (pos < body.size()) {
        // Events are separated by a blank line. A tail without one is an unfinished event and is
        // not counted.
        auto end = body.find("\n\n", pos);
        if (end == std::string::npos) break;
        const auto line = body.substr(pos, end - pos);
        pos = end + 2;
        // The end marker is tested first because it also starts with "data: " but is not valid
        // JSON, so json::parse would throw on it.
        if (line == "data: [DONE]") done = true;
        else if (line.rfind("data: ", 0) == 0) out.push_back(json::parse(line.substr(6)));
    }
    return {out, done};
}

// Sets up two users and a chapter that already has text, since questions about an empty chapter
// are refused. Requests go out as the writer unless another token is given.
class ChapterAiTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Removes the pause between events, so that tests which read a whole stream do not have to
        // wait for it.
        svc().config.ai_pace_ms = 0;
        NewUser writer;
        writer.name = "续写作者";
        token_ = svc().auth.issue_token(svc().auth.create_user(writer));
        NewUser other;
        other.name = "旁人";
        other_token_ = svc().auth.issue_token(svc().auth.create_user(other));
        book_ = ok(send("POST", "/api/mobile/notebook/books", {{"name", "青州旧事"}, {"station", "desktop"}}))["id"];
        chapter_ = ok(send("GET", "/api/mobile/notebook/books/" + std::to_string(book_) +
                                      "/structure"))["volumes"][0]["chapters"][0]["id"];
        ok(send("PATCH", chapter_path(), {{"content", "沈砚推开门，雨还在下。他看见院子里站着一个人。"}}));
    }
    // An empty token selects the writer and a null body sends nothing, so a JSON null cannot be
    // posted through this helper.
    HttpResult send(const std::string& method, const std::string& target, const json& body = nullptr,
                    const std::string& token = {}) {
        return http_request(
            port(), method, target, body.is_null() ? std::string() : body.dump(),
            {{"Authorization", "Bearer " + (token.empty() ? token_ : token)}, {"Content-Type", "application/json"}});
    }
    json ok(const HttpResult& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json_body();
        return j.is_object() && j.contains("data") ? j["data"] : json();
    }
    std::string chapter_path(const std::string& tail = {}) {
        return "/api/mobile/notebook/chapters/" + std::to_string(chapter_) + tail;
    }

    std::string token_, other_token_;
    std::int64_t book_ = 0, chapter_ = 0;
};

TEST_F(ChapterAiTest, ContinuationStreamsStartChunksDoneThenDoneMarker) {
    const auto r =
        send("POST", chapter_path("/continue"), {{"cursor_text", "沈砚推开门，雨还在下。"}, {"length", 200}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.headers.at("content-type"), "text/event-stream; charset=utf-8");
    auto [events, done] = events_of(r.body);
    EXPECT_TRUE(done);
    // The smallest useful stream is start, one chunk and done. The assertion also protects front()
    // and back() below, which are undefined on an empty list.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["type"], "start");
    EXPECT_EQ(events.back()["type"], "done");
    std::string joined;
    // Skips the first and last events, which were checked above. Written as i + 1 < size(), the
    // bound does not underflow the way size() - 1 would on an empty list.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["type"], "chunk");
        joined += events[i]["content"].get<std::string>();
    }
    // The length is counted over the joined chunks, so it holds for the passage as a whole however
    // it was cut.
    EXPECT_EQ(utf8_length(joined), 200u);
    // A second call continues differently (the writer's call counter is in the seed).
    const auto again =
        events_of(send("POST", chapter_path("/continue"), {{"cursor_text", "沈砚推开门，雨还在下。"}}).body);
    std::string joined2;
    for (auto& e : again.first)
        if (e["type"] == "chunk") joined2 += e["content"].get<std::string>();
    EXPECT_NE(joined, joined2);
}

// The tool dock's agent sends the writer's free-text goal as `style`: it is accepted (trimmed) and steers the
// passage; a polish style name is just another direction.
TEST_F(ChapterAiTest, ContinuationFollowsTheAgentsGoal) {
    // Sends one request, requires a complete stream and returns the joined passage, so each use
    // below can concentrate on one property.
    auto streamed = [&](const json& body) {
        const auto r = send("POST", chapter_path("/continue"), body);
        EXPECT_EQ(r.status, 200) << r.body;
        auto [events, done] = events_of(r.body);
        EXPECT_TRUE(done);
        std::string joined;
        for (auto& e : events)
            if (e["type"] == "chunk") joined += e["content"].get<std::string>();
        return joined;
    };
    const std::string goal = "让主角识破女二的阴谋，并在结尾留一个悬念";
    const auto steered = streamed({{"cursor_text", "雨夜。"}, {"length", 500}, {"style", "  " + goal + "  "}});
    EXPECT_EQ(utf8_length(steered), 500u);
    EXPECT_EQ(utf8_length(streamed({{"cursor_text", "雨夜。"}, {"length", 80}, {"style", "natural"}})), 80u);
    // 500 characters exactly is still a goal.
    std::string longest;
    // 500 characters here are 1500 bytes. The request passes only if the limit is counted in
    // characters.
    for (int i = 0; i < 500; ++i) longest += "目";
    // No cursor_text is sent, so the field is optional.
    EXPECT_EQ(utf8_length(streamed({{"length", 20}, {"style", longest}})), 20u);
    // One more character crosses the limit. The request is refused with a plain 422 before any
    // stream begins.
    const auto over = send("POST", chapter_path("/continue"), {{"style", longest + "标"}});
    EXPECT_EQ(over.status, 422);
    EXPECT_EQ(over.message(), "推进目标不能超过 500 字");
}

TEST_F(ChapterAiTest, AskKeepsOneThreadAndRefusesAnEmptyChapter) {
    auto [events, done] = events_of(send("POST", chapter_path("/ask"), {{"question", "他是谁？"}}).body);
    ASSERT_TRUE(done);
    ASSERT_EQ(events.front()["type"], "start");
    // The start event already names the thread. The done event and the history must give the same
    // id, so a client can rely on it from the first event on.
    const auto thread = events.front()["conversation_id"];
    EXPECT_EQ(events.back()["conversation_id"], thread);
    // The second question carries no thread id and must still join the first thread. Two questions
    // and two answers make the four messages expected below.
    events_of(send("POST", chapter_path("/ask"), {{"question", "雨什么时候停？"}}).body);
    const auto history = ok(send("GET", chapter_path("/ai-history")));
    EXPECT_EQ(history["conversation_id"], thread);
    ASSERT_EQ(history["messages"].size(), 4u);
    EXPECT_EQ(history["messages"][0]["content"], "他是谁？");
    EXPECT_EQ(history["messages"][1]["role"], "assistant");
    // Another writer's thread on the same chapter is not theirs to read.
    EXPECT_EQ(send("GET", chapter_path("/ai-history"), nullptr, other_token_).status, 404);

    // Content made only of spaces counts as empty.
    ok(send("PATCH", chapter_path(), {{"content", "   "}}));
    auto empty = events_of(send("POST", chapter_path("/ask"), {{"question", "写了什么？"}}).body);
    // The refusal arrives as a single error event inside the stream, with no start before it, so a
    // client has to look at the event type.
    ASSERT_EQ(empty.first.size(), 1u);
    EXPECT_EQ(empty.first[0]["type"], "error");
    EXPECT_EQ(empty.first[0]["message"], "这一章还是空的，先写点内容再问吧");
}

// The text of a stream's chunks.
std::string chunks_of(const std::string& body) {
    std::string joined;
    // The loop runs over a member of the temporary pair that events_of returns. Binding to the
    // member keeps the whole pair alive until the loop ends.
    for (auto& e : events_of(body).first)
        if (e["type"] == "chunk") joined += e["content"].get<std::string>();
    return joined;
}

TEST_F(ChapterAiTest, ContinuationGoesOnWithTheChaptersPeopleAndPlaces) {
    // A setting of the book that this chapter never mentions stays out of it.
    ok(send("POST", "/api/mobile/worldbuild/books/" + std::to_string(book_) + "/settings",
            {{"type", "character"}, {"name", "陆远霁"}, {"importance", 10}}));
    // The place is marked as a reference, while the two people appear only as plain words and are
    // not settings of the book. The passage has to pick up both kinds from the chapter.
    ok(send("PATCH", chapter_path(),
            {{"content",
              "## 归山\n\n林远背着药篓走进<setting-ref data-id=\"0\" data-type=\"place\" data-name=\"青冥山\">"
              "青冥山</setting-ref>。\n\n苏晚笑道：“你又来了。”"}}));
    // Runs once without a cursor and once with the chapter's last line, so the names must come
    // from the saved chapter even when the cursor text is empty.
    for (const char* cursor : {"", "苏晚笑道：“你又来了。”"}) {
        const auto text =
            chunks_of(send("POST", chapter_path("/continue"), {{"cursor_text", cursor}, {"length", 400}}).body);
        ASSERT_EQ(utf8_length(text), 400u) << cursor;
        // Either person is enough, as the passage need not use both; the place, by contrast, is
        // required.
        EXPECT_TRUE(text.find("林远") != std::string::npos || text.find("苏晚") != std::string::npos) << text;
        EXPECT_NE(text.find("青冥山"), std::string::npos) << text;
        EXPECT_EQ(text.find("陆远霁"), std::string::npos) << text;
        // These general phrases must not appear when the chapter supplies people and places of its
        // own.
        for (const char* stock : {"长街尽头", "旧城墙下", "江边渡口", "山间小院", "那个陌生人"})
            EXPECT_EQ(text.find(stock), std::string::npos) << text;
    }
}

TEST_F(ChapterAiTest, AnswersComeFromTheChaptersOwnSentences) {
    // The chapter mixes a heading, bold marks, dialogue and plain sentences, so the answers below
    // show both what is quoted and what is stripped.
    ok(send("PATCH", chapter_path(),
            {{"content",
              "# 雨夜\n\n沈砚推开门，雨还在下。\n\n他看见**院子里**站着一个人。\n\n那人自称顾清，从青州城来。"
              "\n\n顾清说：“药铺的火，不是意外。”\n\n天亮时，沈砚决定去青州城查个明白。"}}));
    const auto summary = chunks_of(send("POST", chapter_path("/ask"), {{"question", "这一章主要讲了什么？"}}).body);
    // rfind with position 0 can match only at the start, so this tests that the summary begins
    // with the phrase.
    EXPECT_EQ(summary.rfind("这一章主要讲了", 0), 0u) << summary;
    // The sentences come from the beginning, the middle and the end of the chapter; a summary of
    // the opening alone would fail.
    for (const char* sentence :
         {"沈砚推开门，雨还在下。", "那人自称顾清，从青州城来。", "天亮时，沈砚决定去青州城查个明白。"})
        EXPECT_NE(summary.find(sentence), std::string::npos) << summary;
    EXPECT_NE(summary.find("顾清"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("**"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("#"), std::string::npos) << summary;

    // The question is worded differently from the chapter: "药铺着火" against "药铺的火". The right line
    // has to be found through the words they share, not as an exact phrase.
    const auto fire = chunks_of(send("POST", chapter_path("/ask"), {{"question", "药铺着火是怎么回事？"}}).body);
    EXPECT_NE(fire.find("药铺的火，不是意外。"), std::string::npos) << fire;
    // The chapter says nothing on this subject, and the answer must admit that instead of quoting
    // an unrelated sentence.
    const auto nothing = chunks_of(send("POST", chapter_path("/ask"), {{"question", "鲸鱼呢？"}}).body);
    EXPECT_NE(nothing.find("没有直接写到"), std::string::npos) << nothing;
}

TEST_F(ChapterAiTest, StreamedRoutesCheckOwnerAndInput) {
    struct Case {
        const char* label;
        std::string path;
        json body;
        bool foreign;
        int status;
    };
    const std::string big(5001 * 3, '\0');
    // One character above 5000, used for the cursor text.
    std::string oversize;
    for (int i = 0; i < 5001; ++i) oversize += "字";
    // Ownership failures give 404 and bad input gives 422. Both must come back as ordinary
    // statuses, since a stream that has already started with 200 could no longer report them that
    // way. The last row sends a JSON array, which has no fields to read at all.
    const std::vector<Case> cases = {
        {"foreign chapter (continue)", "/continue", {{"cursor_text", "x"}}, true, 404},
        {"foreign chapter (ask)", "/ask", {{"question", "x"}}, true, 404},
        {"length of the wrong type", "/continue", {{"length", "很多"}}, false, 422},
        {"length too large", "/continue", {{"length", 5000}}, false, 422},
        {"cursor text of the wrong type", "/continue", {{"cursor_text", 12}}, false, 422},
        {"cursor text too long", "/continue", {{"cursor_text", oversize}}, false, 422},
        {"goal of the wrong type", "/continue", {{"style", json::array({"natural"})}}, false, 422},
        {"goal too long", "/continue", {{"style", std::string(501, 'x')}}, false, 422},
        {"blank question", "/ask", {{"question", "  "}}, false, 422},
        {"question of the wrong type", "/ask", {{"question", json::array()}}, false, 422},
        {"body not an object", "/continue", json::array(), false, 422},
    };
    for (auto& c : cases) {
        const auto r = send("POST", chapter_path(c.path), c.body, c.foreign ? other_token_ : token_);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
        if (c.status == 422) EXPECT_FALSE(r.message().empty()) << c.label;
    }
    // A chapter that does not exist gets the same 404 as a foreign one, so the status does not
    // reveal which ids are in use.
    EXPECT_EQ(send("POST", "/api/mobile/notebook/chapters/999999/continue", json::object()).status, 404);
    // Calls http_request directly because send() always attaches a token.
    EXPECT_EQ(
        http_request(port(), "POST", chapter_path("/continue"), "{}", {{"Content-Type", "application/json"}}).status,
        401);
}

// Reads from the socket until `needle` has arrived (or the server closes).
std::string read_until(tcp::socket& s, const std::string& needle) {
    std::string got;
    char buf[512];
    boost::system::error_code ec;
    // The search covers everything received so far, because the needle may be split between two
    // reads.
    while (got.find(needle) == std::string::npos) {
        // With an error code passed in, a closed connection ends the loop instead of throwing, and
        // the caller gets what had arrived until then.
        const auto n = s.read_some(asio::buffer(buf), ec);
        if (ec) break;
        got.append(buf, n);
    }
    return got;
}

// Makes the lifetime of a stream's source visible: its destructor sets a flag owned by the test.
// Both pointers must stay valid until the last reference to the source is gone.
struct Source {
    std::atomic<int>* taken = nullptr;
    std::atomic<bool>* freed = nullptr;
    ~Source() {
        if (freed) freed->store(true);
    }
};

TEST_F(ChapterAiTest, ClientAbortStopsThePacedSourceAndOtherRequestsAreAnsweredMeanwhile) {
    std::atomic<int> taken{0};
    std::atomic<bool> freed{false};
    app_->router().post("/api/test/paced", [&](Request&) {
        // The handler's own pointer ends when it returns, after which the generator holds the
        // source. The destructor therefore runs when the server lets go of the generator, which is
        // the moment the test waits for.
        auto src = std::make_shared<Source>();
        src->taken = &taken;
        src->freed = &freed;
        return Response::paced_sse(std::chrono::milliseconds(100), [src]() -> std::optional<std::string> {
            const int n = ++*src->taken;
            // A natural end would take 200 events at 100 ms each, about 20 seconds. Counts below
            // 200 therefore show that the stream was still running or was cut short.
            if (n > 200) return std::nullopt;
            return "data: " + json{{"type", "chunk"}, {"content", std::to_string(n)}}.dump();
        });
    });
    asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    const std::string req = "POST /api/test/paced HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    asio::write(sock, asio::buffer(req));
    // Waiting for the second event proves that the stream is under way before the save is sent.
    read_until(sock, "\"content\":\"2\"");

    // An autosave during the stream is answered while the stream is still running.
    ok(send("PATCH", chapter_path(), {{"content", "流式进行中也能保存。"}}));
    // The save has been answered, yet the source is alive and its count is below the end, so the
    // request did not have to wait for the stream to finish.
    EXPECT_FALSE(freed.load());
    EXPECT_LT(taken.load(), 200);

    sock.close();
    // The server may notice the closed socket only a little later, so the flag is polled for up to
    // 2 seconds, 100 rounds of 20 ms, and the loop leaves as soon as it is set.
    for (int i = 0; i < 100 && !freed.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(freed.load()) << "the source is dropped when the client goes away";
    // The count is taken after the release and again 300 ms later. Three more events would fit
    // into that time at the 100 ms pace, so an unchanged count shows that the timer has stopped
    // too.
    const int at_close = taken.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(taken.load(), at_close) << "nothing more is generated";
    EXPECT_LT(at_close, 200);
}

}  // namespace
}  // namespace inkden::testing
