// The companion and character chat: generator determinism and its keyword tables, event framing, the title rule,
// and over HTTP the access and validation rules, the streams (with faults and an early disconnect) and the
// message order of sessions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "companion/companion.hpp"
#include "companion/companion_generator.hpp"
#include "companion/companion_stream.hpp"
#include "core/text_util.hpp"
#include "test_support.hpp"

namespace inkden {
namespace {

using namespace companion;

// Pins which intent wins when a question holds words of several. The stuck question about 第二幕
// names 主角 just as the names question does, yet must come out as stuck. 随便聊聊 matches no table
// entry and falls back to general.
TEST(CompanionGenerator, IntentTable) {
    const std::vector<std::pair<std::string, Intent>> cases = {
        {"主角是个内向的考古学者，给他起 5 个有质感的名字", Intent::names},
        {"@ 引用一章 → 让我帮你评一下", Intent::review},
        {"这本书的设定有哪些", Intent::settings},
        {"世界观是否一致？", Intent::consistency},
        {"帮我补一个反派", Intent::villain},
        {"总结一下笔记重点", Intent::summary},
        {"帮我串成大纲", Intent::outline},
        {"我卡在第二幕了，三个让主角动起来的办法", Intent::stuck},
        {"我卡文了怎么办", Intent::stuck},
        {"推荐一本和这个题材调性接近的书", Intent::recommend},
        {"今天可以写点什么？", Intent::today},
        {"随便聊聊", Intent::general},
    };
    for (auto& [q, intent] : cases) EXPECT_EQ(detect_intent(q), intent) << q;
}

// The emotion comes from the writer's message, not from the reply. 你离开的时候难过吗 is a question but
// must give 难过 rather than 好奇, and a message with no telling word, such as 今天下雨, gives 平静.
TEST(CompanionGenerator, EmotionTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"我喜欢你很久了", "羞涩"}, {"他背叛了你", "愤怒"},   {"你离开的时候难过吗", "难过"},
        {"前面有危险", "紧张"},     {"哈哈，好消息", "开心"}, {"你从哪里来？", "好奇"},
        {"今天下雨", "平静"}};
    for (auto& [m, e] : cases) EXPECT_EQ(detect_emotion(m), e) << m;
}

TEST(CompanionGenerator, RepliesFollowTheMaterialAndRepeat) {
    CompanionInput in;
    in.question = "@ 引用一章 → 让我帮你评一下";
    in.attachments = {{"章节", "第一章 山门雪", "少年背着药篓走上山门。雪落满了石阶，他没有回头。"}};
    in.memories = {"偏好克制叙述", "我在写一本悬疑长篇，主角叫陆远"};
    const auto a = companion_reply(in);
    // The same input must give the same text, since the later checks, here and over HTTP, look for
    // fixed phrases in the reply.
    EXPECT_EQ(a, companion_reply(in));
    // The length counts characters with punctuation: 11 in the first sentence and 13 in the second
    // make 24. The quoted opening runs up to and including the first full stop.
    EXPECT_NE(a.find("**章节《第一章 山门雪》**：24 字，开头是「少年背着药篓走上山门。」"), std::string::npos) << a;
    EXPECT_NE(a.find("> 💭 记得你说过："), std::string::npos);

    // The memory sharing most with the question is the one quoted.
    in.question = "陆远的悬疑线怎么推进";
    // The question shares 陆远 and 悬疑 with the second memory and no character with 偏好克制叙述, so the
    // second is quoted although it comes later in the list.
    EXPECT_NE(companion_reply(in).find("「我在写一本悬疑长篇，主角叫陆远」"), std::string::npos);

    in.question = "推荐几本书";
    EXPECT_NE(companion_reply(in).find("| 书名 | 作者 | 调性 | 推荐理由 |"), std::string::npos);
    in.question = "详细说说开头怎么写";
    // A request for detail must give a long answer, counted in characters and not bytes.
    // PartialReplyIsStoredOnDisconnect sends the same question and takes 1200 as the least length
    // of a whole reply, so lowering this bound weakens that test.
    EXPECT_GE(utf8_length(companion_reply(in)), 1200u);

    in.question = "这本书的设定有哪些";
    in.settings = {{"character", "陆远", "沉默的考古学者"}, {"location", "青冥山", ""}};
    const auto s = companion_reply(in);
    // The stored type "character" is shown to the writer as 人物, next to the name and description.
    // The second setting has an empty description, so building the reply also has to cope with
    // that.
    EXPECT_NE(s.find("- **陆远**（人物）：沉默的考古学者"), std::string::npos) << s;
}

// A reply carries its text, an emotion and a blocked flag. A plain question is answered from the
// profile, while one that would break the fiction is refused with the flag set and no text, so
// callers must look at the flag first.
TEST(CompanionGenerator, CharacterVoiceAndRefusals) {
    CharacterProfile lu{"陆远", {"阿远"}, "沉默寡言的考古学者。常年在荒漠里发掘古城。", ""};
    const auto r = character_reply(lu, "你是谁？", 0);
    EXPECT_FALSE(r.blocked);
    EXPECT_EQ(r.emotion, "好奇");
    EXPECT_NE(r.text.find("我是陆远。"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("阿远"), std::string::npos);
    // The description holds two sentences; this looks for the first one with its full stop, in the
    // character's own introduction.
    EXPECT_NE(r.text.find("沉默寡言的考古学者。"), std::string::npos);
    EXPECT_EQ(r.text, character_reply(lu, "你是谁？", 0).text);

    // Three ways to break the role: asking about AI, about being in a novel, and about the author.
    // The text must be empty as well, so nothing is left to stream.
    for (auto q : {"你是不是AI", "你知道自己是小说里的人吗", "谁是你的作者"}) {
        const auto b = character_reply(lu, q, 1);
        EXPECT_TRUE(b.blocked) << q;
        EXPECT_TRUE(b.text.empty());
    }
    const auto draft = chapter_draft(lu, {{"user", "你还好吗"}, {"assistant", "我没事。"}});
    // The user's line has to appear as dialogue, between Chinese quotation marks after a
    // full-width colon, and not as a raw chat record.
    EXPECT_NE(draft.find("：“你还好吗”"), std::string::npos);
    EXPECT_NE(draft.find("陆远"), std::string::npos);
}

TEST(CompanionGenerator, TitleRule) {
    // The title is the first line that is neither blank nor a quoted attachment, trimmed. Twenty
    // characters stay as they are; with a twenty-first the title is cut to twenty and gets an
    // ellipsis, so it can be 21 characters long.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"短问题", "短问题"},
        {"一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十一二三四五六七八九十"},
        {"一二三四五六七八九十一二三四五六七八九十多", "一二三四五六七八九十一二三四五六七八九十…"},
        {"> 📎 引用：章节「第一章」\n\n帮我评一下\n第二行", "帮我评一下"},
        {"  \n首行有空格  \n", "首行有空格"},
    };
    for (auto& [q, t] : cases) EXPECT_EQ(title_from_question(q), t) << q;
}

// A network read can end in the middle of a UTF-8 character, and a client must join bytes before
// decoding. With the flag set, frame_pieces makes that happen on purpose.
TEST(CompanionStream, FramesAreCutInsideACharacter) {
    const auto frame = sse_frame({{"delta", "团子"}});
    EXPECT_EQ(frame, "data: {\"delta\":\"团子\"}\n\n");
    const auto pieces = frame_pieces(frame, true);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0] + pieces[1], frame);
    // The first piece alone is not valid UTF-8, which proves that the cut fell inside a character
    // and not between two; joined, the pieces still give the exact frame.
    EXPECT_FALSE(valid_utf8(pieces[0]));
    // ASCII text has no character to split, so the frame stays whole even with the flag set.
    EXPECT_EQ(frame_pieces(sse_frame({{"delta", "ab"}}), true).size(), 1u);
    EXPECT_EQ(frame_pieces(frame, false).size(), 1u);
}

// --- HTTP --------------------------------------------------------------------------------------------------------

// The JSON payloads of an event-stream body, in order (the final [DONE] and non-JSON blocks are left out).
std::vector<json> events_of(const std::string& body) {
    std::vector<json> out;
    std::size_t pos = 0;
    while ((pos = body.find("data: ", pos)) != std::string::npos) {
        const auto end = body.find("\n\n", pos);
        const auto text = body.substr(pos + 6, end - pos - 6);
        // Parsing without exceptions turns bad input into a discarded value. That is how [DONE]
        // drops out, and also an event whose JSON has only partly arrived, which the cut-short
        // test relies on.
        auto j = json::parse(text, nullptr, false);
        if (!j.is_discarded()) out.push_back(j);
        // An event without its closing blank line gives npos here; the text then runs to the end
        // of the body and the next find ends the loop.
        pos = end;
    }
    return out;
}

class CompanionHttp : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // No pause between the pieces of a reply, so the tests that read whole streams run fast.
        // The two disconnect tests raise the pace again, because they need time to hang up in the
        // middle.
        svc().config.ai_pace_ms = 0;
        token = sign_in_demo();
        NewUser u;
        u.name = "乙";
        // The second user is made directly through the auth service, with a token of its own, so
        // each access rule can be tried by someone who is signed in but does not own the data.
        stranger_token = svc().auth.issue_token(svc().auth.create_user(u));
    }
    testing::HttpResult patch(const std::string& target, const json& body, const std::string& t) {
        return testing::http_request(port(), "PATCH", target, body.dump(),
                                     {{"Authorization", "Bearer " + t}, {"Content-Type", "application/json"}});
    }
    std::int64_t new_conversation() {
        return post_json("/api/mobile/ai-bot/conversations", json::object(), token)
            .json_body()["data"]["conversation"]["id"]
            .get<std::int64_t>();
    }
    // Takes the lowest id among the characters not deleted, so repeated calls in one test give the
    // same one. The join leaves out settings whose book row is gone.
    std::int64_t character_id() {
        return svc().db.scalar_int(
            "SELECT s.id FROM settings s JOIN books b ON b.id = s.book_id WHERE "
            "s.type = 'character' AND s.deleted_at IS NULL ORDER BY s.id LIMIT 1");
    }
    std::string token, stranger_token;
};

TEST_F(CompanionHttp, ChatStreamsStoresAndRetitles) {
    const auto id = new_conversation();
    const auto url = "/api/mobile/ai-bot/conversations/" + std::to_string(id);
    const auto res =
        post_json(url + "/chat",
                  {{"message", "帮我串成大纲\n第二行"}, {"attachments", {{{"type", "chapter"}, {"id", 1}}}}}, token);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_NE(res.headers.at("content-type").find("text/event-stream"), std::string::npos);
    const auto events = events_of(res.body);
    // At least two deltas and the closing event, so the reply really came in parts and not as one
    // block.
    ASSERT_GE(events.size(), 3u);
    std::string text;
    // Every event but the last must carry a delta: reading the string throws on any other kind,
    // and the test fails.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) text += events[i]["delta"].get<std::string>();
    EXPECT_NE(text.find("第一章 山门雪"), std::string::npos);
    const auto& done = events.back();
    EXPECT_EQ(done["done"], true);
    // The first message also names the conversation, by the title rule: the second line of the
    // message is left out.
    EXPECT_EQ(done["conversation"]["title"], "帮我串成大纲");

    const auto msgs = get(url + "/messages", token).json_body()["data"];
    ASSERT_EQ(msgs["items"].size(), 2u);
    // What was streamed and what was stored must be the same text. The question is the first item
    // and the reply the second, and the closing event gives the stored reply's id.
    EXPECT_EQ(msgs["items"][1]["content"], text);
    EXPECT_EQ(msgs["items"][1]["id"], done["message_id"]);

    // A renamed conversation keeps its name; a later reply never retitles.
    EXPECT_EQ(patch(url, {{"title", "  我的题目 "}}, token).json_body()["data"]["conversation"]["title"], "我的题目");
    post_json(url + "/chat", {{"message", "再来"}}, token);
    EXPECT_EQ(get(url + "/messages", token).json_body()["data"]["conversation"]["title"], "我的题目");
}

TEST_F(CompanionHttp, AccessAndValidation) {
    // The cases share this one conversation of the demo user. Their order matters little as long
    // as each is refused, since a refused request must leave it unchanged.
    const auto id = new_conversation();
    const auto url = "/api/mobile/ai-bot/conversations/" + std::to_string(id);
    // Plain auto copies the id out of the temporary response body; a reference would outlive it.
    // It stays a json number, so dump() later gives bare digits for the path.
    const auto mem =
        post_json("/api/mobile/ai-bot/memories", {{"content", "记住我"}}, token).json_body()["data"]["memory"]["id"];
    struct Case {
        const char* name;
        std::function<testing::HttpResult()> call;
        int status;
        std::string message;
    };
    const std::string s = stranger_token;
    // Strangers get 404 with the not-found text, not 403, so the answer does not tell them that
    // the id exists. The lambdas capture by reference, which works because they are called before
    // the function returns. An empty message means that no exact wording is expected.
    const std::vector<Case> cases = {
        {"stranger reads messages", [&] { return get(url + "/messages", s); }, 404, kConversationNotFound},
        {"stranger renames",
         [&] {
             return patch(url, {{"title", "x"}}, s);
         },
         404, kConversationNotFound},
        {"stranger deletes", [&] { return del(url, s); }, 404, kConversationNotFound},
        {"stranger archives", [&] { return post_json(url + "/archive", json::object(), s); }, 404,
         kConversationNotFound},
        {"stranger chats",
         [&] {
             return post_json(url + "/chat", {{"message", "hi"}}, s);
         },
         404, kConversationNotFound},
        {"stranger deletes a memory", [&] { return del("/api/mobile/ai-bot/memories/" + mem.dump(), s); }, 404,
         "记忆不存在"},
        {"attachment of a stranger's kind",
         [&] {
             // The kind is a known one but no such book can be found, so this is 404; an unknown
             // kind, further down, is 422.
             return post_json(url + "/chat", {{"message", "hi"}, {"attachments", {{{"type", "book"}, {"id", 999}}}}},
                              token);
         },
         404, "引用的资源不存在"},
        {"signed out", [&] { return get("/api/mobile/ai-bot/conversations"); }, 401, "请先登录"},
        {"message not text",
         [&] {
             return post_json(url + "/chat", {{"message", 5}}, token);
         },
         422, ""},
        {"message blank",
         [&] {
             return post_json(url + "/chat", {{"message", "  "}}, token);
         },
         422, "请输入要发送的内容"},
        {"message too long",
         [&] {
             // One over the limit of 4000. With ASCII letters the byte count and the character
             // count are equal.
             return post_json(url + "/chat", {{"message", std::string(4001, 'a')}}, token);
         },
         422, "消息不能超过 4000 个字"},
        {"seven attachments",
         [&] {
             json list = json::array();
             // The same chapter seven times: repeats count towards the limit of 6 and are not
             // merged first.
             for (int i = 0; i < 7; ++i) list.push_back({{"type", "chapter"}, {"id", 1}});
             return post_json(url + "/chat", {{"message", "hi"}, {"attachments", list}}, token);
         },
         422, "最多引用 6 个资源"},
        {"attachment kind unknown",
         [&] {
             return post_json(url + "/chat", {{"message", "hi"}, {"attachments", {{{"type", "x"}, {"id", 1}}}}}, token);
         },
         422, "引用的资源类型不正确"},
        {"attachments not a list",
         [&] {
             return post_json(url + "/chat", {{"message", "hi"}, {"attachments", "a"}}, token);
         },
         422, ""},
        {"title too long",
         [&] {
             return patch(url, {{"title", std::string(101, 'a')}}, token);
         },
         422, "标题不能超过 100 个字"},
        {"title a number",
         [&] {
             return patch(url, {{"title", 3}}, token);
         },
         422, ""},
        {"memory too long",
         [&] {
             return post_json("/api/mobile/ai-bot/memories", {{"content", std::string(201, 'a')}}, token);
         },
         422, "每条记忆最多 200 个字"},
        {"context type unknown",
         [&] {
             return post_json("/api/mobile/ai-bot/conversations/find-or-create", {{"context_type", "x"}}, token);
         },
         422, "对话场景不正确"},
        {"context of a stranger",
         [&] {
             // The race test below uses the same type and id with the demo user's token and gets a
             // conversation, so it is the caller that makes the difference here.
             return post_json("/api/mobile/ai-bot/conversations/find-or-create",
                              {{"context_type", "world_build"}, {"context_id", 1}}, s);
         },
         404, "对话场景不存在"},
        {"session of a stranger's character",
         [&] {
             return post_json("/api/mobile/character-chat/sessions", {{"character_setting_id", character_id()}}, s);
         },
         404, "角色不存在"},
        {"session id a string",
         [&] {
             // A string is refused as the wrong type with 422; it is not looked up and reported as
             // a missing character.
             return post_json("/api/mobile/character-chat/sessions", {{"character_setting_id", "abc"}}, token);
         },
         422, ""},
        {"body an array", [&] { return post_json("/api/mobile/ai-bot/memories", json::array(), token); }, 400, ""},
    };
    for (auto& c : cases) {
        const auto r = c.call();
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // A 422 without an expected wording must still tell the writer something. The array body,
        // answered with 400, is checked by its status alone.
        if (!c.message.empty()) EXPECT_EQ(r.message(), c.message) << c.name;
        else if (r.status == 422) EXPECT_FALSE(r.message().empty()) << c.name;
    }
    // Nothing failed into the stranger's view, and the service still answers.
    EXPECT_EQ(get("/api/mobile/ai-bot/conversations", s).json_body()["data"]["items"].size(), 0u);
    // The owner can still open the conversation, so the stranger's delete really did nothing.
    EXPECT_EQ(get(url + "/messages", token).status, 200);
}

// The limit itself is allowed: ten memories are stored and the eleventh is refused. This needs a
// demo user who starts with none.
TEST_F(CompanionHttp, MemoriesStopAtTheLimit) {
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(post_json("/api/mobile/ai-bot/memories", {{"content", "记忆" + std::to_string(i)}}, token).status,
                  201);
    const auto r = post_json("/api/mobile/ai-bot/memories", {{"content", "多一条"}}, token);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.message(), "已达 10 条上限，删一条再加");
    EXPECT_EQ(get("/api/mobile/ai-bot/memories", token).json_body()["data"]["limit"], 10);
}

TEST_F(CompanionHttp, FindOrCreateIsOnePerContextAcrossRacingCallers) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never moves. The index is captured by value because the loop goes on changing it.
    std::vector<std::int64_t> ids(6);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            ids[i] =
                post_json(
                    "/api/mobile/ai-bot/conversations/find-or-create",
                    {{"context_type", "world_build"}, {"context_id", 1}, {"default_title", "🧭 世界观对话"}},
                    token)
                    .json_body()["data"]["conversation"]["id"]
                    .get<std::int64_t>();
        });
    // The ids may be read only after the join. Six equal ids mean that the callers who lost the
    // race got the winner's conversation and not a second one or an error.
    for (auto& t : threads) t.join();
    for (auto id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(get("/api/mobile/ai-bot/conversations", token).json_body()["data"]["items"][0]["title"],
              "🧭 世界观对话");
}

TEST_F(CompanionHttp, ArchiveWritesAnEscapedNote) {
    const auto id = new_conversation();
    const auto url = "/api/mobile/ai-bot/conversations/" + std::to_string(id);
    // A conversation without messages has nothing to archive and is refused, so the chat below has
    // to come first.
    EXPECT_EQ(post_json(url + "/archive", json::object(), token).status, 422);
    post_json(url + "/chat", {{"message", "<script>alert(1)</script> 今天写什么"}}, token);
    const auto r = post_json(url + "/archive", json::object(), token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json_body()["data"]["note"]["notebook_name"], "团子归档");
    // Reads the stored HTML from the table, so the escaping is checked on what was saved. The
    // writer's markup must be there as text, not lost and not as a tag.
    const auto html = svc().db.query_one("SELECT content_html FROM notebook_notes WHERE id = ?",
                                         {r.json_body()["data"]["note"]["id"].get<std::int64_t>()});
    const auto text = (*html)["content_html"].get<std::string>();
    EXPECT_EQ(text.find("<script>"), std::string::npos);
    EXPECT_NE(text.find("&lt;script&gt;"), std::string::npos);
    // A second archive goes into the same notebook.
    post_json(url + "/archive", json::object(), token);
    // Counts by name after two archives: the first creates the notebook and the second has to find
    // it.
    EXPECT_EQ(svc().db.scalar_int("SELECT COUNT(*) FROM custom_notebooks WHERE name = '团子归档'"), 1);
}

TEST_F(CompanionHttp, DailyLimitAnswers402BeforeAnyStream) {
    // With a limit of 1, the first message uses up the day and the second is refused. The limit in
    // the message follows this setting.
    svc().config.ai_daily_limit = 1;
    const auto url = "/api/mobile/ai-bot/conversations/" + std::to_string(new_conversation()) + "/chat";
    EXPECT_EQ(post_json(url, {{"message", "一"}}, token).status, 200);
    const auto r = post_json(url, {{"message", "二"}}, token);
    // The check has to come before the stream starts, as a status cannot be changed once it has
    // been sent. Character chat reports its limit differently, as an event.
    EXPECT_EQ(r.status, 402);
    EXPECT_EQ(r.message(), "今天和团子聊得够多了（每日上限 1 条），明天再来吧");
}

// Reads a few bytes of a streamed reply and hangs up: the part sent so far is kept as the reply.
TEST_F(CompanionHttp, PartialReplyIsStoredOnDisconnect) {
    // With a pause between pieces, the long answer to this question is still under way when the
    // socket closes.
    svc().config.ai_pace_ms = 30;
    const auto id = new_conversation();
    const auto body = json{{"message", "详细说说开头怎么写"}}.dump();
    // Written by hand on a raw socket so that the test can hang up in the middle of the reply.
    // Content-Length counts bytes, which size() gives, and not the fewer Chinese characters.
    const auto request = "POST /api/mobile/ai-bot/conversations/" + std::to_string(id) +
                         "/chat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string got;
    char buf[4096];
    // The bytes are collected before the search, so a "data:" split over two reads is still found.
    // A closed connection gives 0 and fails the test instead of looping forever.
    while (got.find("data:") == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto url = "/api/mobile/ai-bot/conversations/" + std::to_string(id) + "/messages";
    json items;
    // The server notices the hang-up in its own time, so the reply is polled for, up to 100 times
    // 50 ms, about five seconds. Two items mean the question and the partial reply.
    for (int i = 0; i < 100; ++i) {
        items = get(url, token).json_body()["data"]["items"];
        if (items.size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(items.size(), 2u);
    const auto partial = items[1]["content"].get<std::string>();
    EXPECT_FALSE(partial.empty());
    EXPECT_LT(utf8_length(partial), 1200u);  // the full reply is longer: it was cut short
}

TEST_F(CompanionHttp, CharacterChatAccessAndValidation) {
    const auto created =
        post_json("/api/mobile/character-chat/sessions", {{"character_setting_id", character_id()}}, token);
    ASSERT_EQ(created.status, 201);
    const auto base = "/api/mobile/character-chat/sessions/" + created.json_body()["data"]["id"].dump();
    // Any setting that is not a character: it exists, so asking to chat with it is refused with
    // 422 and not with 404.
    const auto place =
        svc().db.scalar_int("SELECT id FROM settings WHERE type <> 'character' AND deleted_at IS NULL LIMIT 1");
    const std::string s = stranger_token;
    struct Case {
        const char* name;
        std::function<testing::HttpResult()> call;
        int status;
        std::string message;
    };
    // Bad values in the query string are 422, but a session id in the path that is not a number is
    // 404. A stranger who lists the sessions of someone else's character gets 200, and the check
    // after the loop shows that the list is empty.
    const std::vector<Case> cases = {
        {"stranger streams",
         [&] {
             return post_json(base + "/messages/stream", {{"content", "hi"}}, s);
         },
         404, "会话不存在"},
        {"stranger drafts", [&] { return post_json(base + "/to-chapter", json::object(), s); }, 404, "会话不存在"},
        {"stranger lists", [&] { return get("/api/mobile/character-chat/sessions?character_setting_id=1", s); }, 200,
         ""},
        {"content not text",
         [&] {
             return post_json(base + "/messages/stream", {{"content", json::array()}}, token);
         },
         422, ""},
        {"content blank",
         [&] {
             return post_json(base + "/messages/stream", {{"content", " "}}, token);
         },
         422, "请输入要发送的内容"},
        {"content too long",
         [&] {
             // One over the limit for character chat, which is 2000, half of the companion's.
             return post_json(base + "/messages/stream", {{"content", std::string(2001, 'a')}}, token);
         },
         422, "消息不能超过 2000 个字"},
        {"not a character",
         [&] {
             return post_json("/api/mobile/character-chat/sessions", {{"character_setting_id", place}}, token);
         },
         422, "只能和人物设定对话"},
        {"title too long",
         [&] {
             return post_json("/api/mobile/character-chat/sessions",
                              {{"character_setting_id", character_id()}, {"title", std::string(101, 'a')}}, token);
         },
         422, "标题不能超过 100 个字"},
        {"book id not a number", [&] { return get("/api/mobile/character-chat/sessions?book_id=abc", token); }, 422,
         ""},
        {"archived not 0 or 1", [&] { return get("/api/mobile/character-chat/sessions?archived=yes", token); }, 422,
         ""},
        {"session id not a number", [&] { return get("/api/mobile/character-chat/sessions/abc", token); }, 404, ""},
    };
    for (auto& c : cases) {
        const auto r = c.call();
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // Unlike in the companion's table, an empty message here leaves the wording unchecked,
        // even for a 422.
        if (!c.message.empty()) EXPECT_EQ(r.message(), c.message) << c.name;
    }
    EXPECT_EQ(get("/api/mobile/character-chat/sessions?character_setting_id=1", s).json_body()["data"]["items"].size(),
              0u);
    // None of the refused messages was stored, neither the stranger's nor the invalid ones.
    EXPECT_EQ(get(base, token).json_body()["data"]["messages"].size(), 0u);
}

// The body of a chunked response as far as whole chunks have arrived.
std::string dechunked(const std::string& raw) {
    std::string body;
    // Until the blank line after the headers has arrived there is no body yet, and the result is
    // empty.
    auto at = raw.find("\r\n\r\n");
    if (at == std::string::npos) return body;
    at += 4;
    for (;;) {
        const auto line_end = raw.find("\r\n", at);
        if (line_end == std::string::npos) break;
        // Chunk sizes are hexadecimal. For "5\r\nhello\r\n" at position 0, line_end is 1, the data
        // starts at 3, and the next chunk at 1 + 2 + 5 + 2 = 10.
        const auto size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
        // Size 0 is the closing chunk. A chunk whose data or final line break has not fully
        // arrived is left for the next call, when more bytes are there.
        if (size == 0 || line_end + 2 + size + 2 > raw.size()) break;
        body += raw.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    return body;
}

TEST_F(CompanionHttp, CharacterReplyCutShortIsStoredAsFarAsTheWriterReadIt) {
    // Slow enough that the writer's leaving is noticed between two pieces.
    svc().config.ai_pace_ms = 400;
    const auto session =
        post_json("/api/mobile/character-chat/sessions", {{"character_setting_id", character_id()}}, token);
    ASSERT_EQ(session.status, 201) << session.body;
    const auto sid = session.json_body()["data"]["id"].get<std::int64_t>();
    const auto body = json{{"content", "你是谁？说说你的来历"}}.dump();
    const auto request = "POST /api/mobile/character-chat/sessions/" + std::to_string(sid) +
                         "/messages/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string raw, seen;
    int deltas = 0;
    char buf[4096];
    // Two deltas, so that there is something to join and the reply is cut after its start.
    while (deltas < 2) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        raw.append(buf, static_cast<std::size_t>(n));
        // The whole response is parsed again after each read, so the text and the count start from
        // zero; otherwise earlier deltas would be counted twice.
        seen.clear();
        deltas = 0;
        for (auto& e : events_of(dechunked(raw)))
            if (e["type"] == "delta") {
                seen += e["delta"].get<std::string>();
                ++deltas;
            }
    }
    ::close(fd);
    json messages;
    // Waits up to 200 times 50 ms, about ten seconds, longer than the companion test because the
    // slower pace delays the moment the server notices.
    for (int i = 0; i < 200; ++i) {
        messages =
            get("/api/mobile/character-chat/sessions/" + std::to_string(sid), token).json_body()["data"]["messages"];
        if (messages.size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["role"], "assistant");
    // Stricter than the companion test: the stored reply must be exactly the text that was read,
    // without a piece that was produced but never reached the writer.
    EXPECT_EQ(messages[1]["content"], seen);
}

TEST_F(CompanionHttp, CharacterChatStreamsAndKeepsTheLatestFifty) {
    const auto cid = character_id();
    ASSERT_GT(cid, 0);
    const auto session = post_json("/api/mobile/character-chat/sessions", {{"character_setting_id", cid}}, token);
    ASSERT_EQ(session.status, 201) << session.body;
    const auto sid = std::to_string(session.json_body()["data"]["id"].get<std::int64_t>());
    const auto base = "/api/mobile/character-chat/sessions/" + sid;
    // An empty session has nothing to turn into a chapter; the same call succeeds further down,
    // once there are messages.
    EXPECT_EQ(post_json(base + "/to-chapter", json::object(), token).status, 422);

    const auto r = post_json(base + "/messages/stream", {{"content", "你是谁？"}}, token);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("data: [DONE]"), std::string::npos);
    const auto events = events_of(r.body);
    // user_saved, emotion, at least one delta and done. The emotion comes before the text, so a
    // client can show it while the reply is still arriving.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0]["type"], "user_saved");
    EXPECT_EQ(events[1]["type"], "emotion");
    EXPECT_EQ(events[1]["emotion"], "好奇");
    EXPECT_EQ(events.back()["type"], "done");
    std::string text;
    for (auto& e : events)
        if (e["type"] == "delta") text += e["delta"].get<std::string>();
    // The closing event repeats the whole reply, and it must match the deltas joined in order.
    EXPECT_EQ(events.back()["content"], text);

    const auto blocked = events_of(post_json(base + "/messages/stream", {{"content", "你是AI吗"}}, token).body);
    // A refused question ends at its second event, with no done after it.
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(blocked[1]["type"], "blocked");

    const auto draft = post_json(base + "/to-chapter", json::object(), token).json_body()["data"];
    EXPECT_FALSE(draft["draft"].get<std::string>().empty());
    EXPECT_GT(draft["word_count"].get<std::int64_t>(), 0);

    // 60 stored messages: the session answers the latest 50, oldest first.
    for (int i = 0; i < 57; ++i)
        svc().db.insert("character_chat_messages", {{"session_id", std::stoll(sid)},
                                                    {"role", "user"},
                                                    {"content", "第" + std::to_string(i) + "条"},
                                                    {"created_at", 1}});
    // The inserted rows have a created_at of 1, older than the real messages, so 第56条 can only
    // come last if the order follows the ids. Of the 60, the three from the chats above and 第0条 to
    // 第6条 fall outside the latest 50.
    const auto got = get(base, token).json_body()["data"]["messages"];
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(got[49]["content"], "第56条");
    EXPECT_LT(got[0]["id"].get<std::int64_t>(), got[1]["id"].get<std::int64_t>());
    EXPECT_EQ(get(base, stranger_token).status, 404);

    // With a limit of 0 even the next message is too many. The quota event stands alone, without a
    // user_saved before it.
    svc().config.character_chat_daily_limit = 0;
    const auto quota = events_of(post_json(base + "/messages/stream", {{"content", "还在吗"}}, token).body);
    ASSERT_EQ(quota.size(), 1u);
    EXPECT_EQ(quota[0]["type"], "quota_exhausted");
}

}  // namespace
}  // namespace inkden
