// Friends and direct messages: request rules, who may answer a request, who may read or post in a conversation,
// the conversation channel rule, message limits, search that never leaks a phone, rotating recommendations.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "broadcast/broadcaster.hpp"
#include "core/router.hpp"
#include "core/routes.hpp"
#include "core/services.hpp"
#include "core/text_util.hpp"
#include "offline_services.hpp"
#include "social/social.hpp"

namespace inkden {

// Drives the friend, conversation and message endpoints through an in-process router, with no
// network in between. Each fixture test starts from three stored writers, sends requests as one of
// them, and checks the status, the JSON answer and often the rows left behind. The helpers build
// on one another: a request yields the id that befriend() accepts, and a conversation can be
// opened only once the pair are friends, so tests call befriend() before conversation().
// Broadcasts are observed by subscribing a Listener to a channel before sending. One plain test at
// the end checks the text helpers alone.
void register_notifications_routes(Router& router, Services& svc);
void register_workspace_routes(Router& router, Services& svc);
void register_social_routes(Router& router, Services& svc);

namespace {

// A broadcasting client that keeps every frame it receives.
class Listener : public Subscriber {
public:
    // The frame is a JSON envelope whose data field is itself a string of JSON, so it is parsed
    // twice. A frame with data as a plain object would throw here, which pins the wire format.
    void deliver(std::shared_ptr<const std::string> frame) override {
        std::lock_guard lock(mutex_);
        auto j = json::parse(*frame);
        frames_.push_back({j["event"].get<std::string>(), json::parse(j["data"].get<std::string>())});
    }
    const std::string& socket_id() const override { return id_; }
    // Hands out a copy made under the lock deliver() also takes, so a test can index the result
    // while further frames arrive.
    std::vector<std::pair<std::string, json>> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::string id_ = "7.7";
    std::mutex mutex_;
    std::vector<std::pair<std::string, json>> frames_;
};

// Appends whole units, so for a Chinese character n counts characters, not bytes: repeat("长", 101)
// is 101 characters but 303 bytes in UTF-8. The limit tests depend on that difference.
std::string repeat(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

// GoogleTest builds a new fixture object for each test. Several tests count every row of
// friendships or messages, so they rely on starting with those tables empty.
class SocialTest : public ::testing::Test, protected testing::OfflineServices {
protected:
    Router router;
    User an, bo, cy;

    // Routes must be registered before the first dispatch, and authorise() needs the broadcasting
    // ones. The writers are created last and exist in every test, so tests that count people must
    // include these three.
    void SetUp() override {
        register_broadcasting_routes(router, svc);
        register_notifications_routes(router, svc);
        register_workspace_routes(router, svc);
        register_social_routes(router, svc);
        an = writer("安然", "13900000001", "anran");
        bo = writer("柏舟", "13900000002", "boat");
        cy = writer("陈言", "13900000003", "chenyan");
    }

    // create_user() is given only a name and a phone here, so handle and signature are written
    // straight to the row. The user is read again afterwards, so the returned copy reflects the
    // update.
    User writer(const std::string& name, const std::string& phone, const std::string& handle) {
        NewUser u;
        u.name = name;
        u.phone = phone;
        const auto id = auth.create_user(u);
        db.exec("UPDATE users SET handle = ?, signature = ? WHERE id = ?", {handle, name + "的签名", id});
        return *auth.find_user(id);
    }

    // Sends one request as the given user and returns the status with the parsed answer. A null
    // body is sent as no body at all, while json::object() is sent as {}, which is how the missing
    // id case reaches validation.
    std::pair<int, json> call(const std::string& method, const std::string& target, const User& as,
                              const json& body = nullptr) {
        Request req;
        req.method = method;
        req.target = target;
        // The router gets path and query apart: "/friends/search?q=x" splits into
        // "/friends/search" and "q=x". Without a question mark, substr(0, npos) keeps the whole
        // target as the path.
        const auto q = target.find('?');
        req.path = target.substr(0, q);
        if (q != std::string::npos) req.query = parse_query(target.substr(q + 1));
        req.headers["authorization"] = "Bearer " + auth.issue_token(as.id);
        req.headers["content-type"] = "application/json";
        if (!body.is_null()) req.body = body.dump();
        auto res = router.dispatch(req);
        // Parsing an empty string as JSON would throw, so an empty body comes back as null.
        return {res.status, res.body.empty() ? json() : json::parse(res.body)};
    }
    // Asks for the right to listen on a channel, with a form body rather than JSON. The channel
    // name goes in unescaped, which suits the letters, digits, dots and hyphens used here; a name
    // with & or % would need url_encode().
    int authorise(const User& as, const std::string& channel) {
        Request req;
        req.method = "POST";
        req.target = req.path = "/broadcasting/auth";
        req.headers["authorization"] = "Bearer " + auth.issue_token(as.id);
        req.headers["content-type"] = "application/x-www-form-urlencoded";
        req.body = "socket_id=123.456&channel_name=" + channel;
        return router.dispatch(req).status;
    }

    // Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. After a
    // refusal the id is null, so get() throws and ends the test after the answer has been printed.
    std::int64_t request_friend(const User& from, const User& to) {
        auto [status, answer] = call("POST", "/api/mobile/social/friends", from, {{"friend_id", to.id}});
        EXPECT_EQ(status, 200) << answer.dump();
        return answer["data"]["friendship"]["id"].get<std::int64_t>();
    }
    // The order of the arguments matters: a asks and b accepts, because only the addressee may
    // answer. It leaves one friendship row and a notification for each side.
    void befriend(const User& a, const User& b) {
        const auto id = request_friend(a, b);
        EXPECT_EQ(call("POST", "/api/mobile/social/friends/" + std::to_string(id) + "/accept", b).first, 200);
    }
    // Works only for a pair who are already friends; otherwise the endpoint answers 403. Opening
    // an existing conversation also gives 200, so calling it again returns the same id.
    std::int64_t conversation(const User& a, const User& b) {
        auto [status, answer] = call("POST", "/api/mobile/social/conversations", a, {{"user_id", b.id}});
        EXPECT_EQ(status, 200) << answer.dump();
        return answer["data"]["conversation"]["id"].get<std::int64_t>();
    }
    // The highest id is taken as the newest. With no row the result is null json, so a check on
    // its type fails as an ordinary mismatch. The payload column holds JSON as text and needs its
    // own parse.
    json latest_notification(const User& u) {
        auto row = db.query_one(
            "SELECT type, title, link, payload FROM notifications WHERE user_id = ? ORDER BY id DESC", {u.id});
        return row ? *row : json();
    }
};

// The note is sent with a space on each side and must come back trimmed.
TEST_F(SocialTest, RequestAcceptAndTheNotificationsBothWays) {
    auto [status, sent] =
        call("POST", "/api/mobile/social/friends", an, {{"friend_id", bo.id}, {"note", " 一起写书吧 "}});
    ASSERT_EQ(status, 200) << sent.dump();
    const auto id = sent["data"]["friendship"]["id"].get<std::int64_t>();
    EXPECT_EQ(sent["data"]["friendship"]["friend"]["name"], "柏舟");

    auto notice = latest_notification(bo);
    EXPECT_EQ(notice["type"], "friend_request");
    EXPECT_EQ(notice["link"], "friends");
    EXPECT_EQ(json::parse(notice["payload"].get<std::string>())["from_user_id"], an.id);

    auto [_, bo_view] = call("GET", "/api/mobile/social/friends", bo);
    ASSERT_EQ(bo_view["data"]["incoming"].size(), 1u);
    EXPECT_EQ(bo_view["data"]["incoming"][0]["from"]["id"], an.id);
    EXPECT_EQ(bo_view["data"]["incoming"][0]["note"], "一起写书吧");
    auto [__, an_view] = call("GET", "/api/mobile/social/friends", an);
    EXPECT_EQ(an_view["data"]["outgoing"].size(), 1u);
    EXPECT_TRUE(an_view["data"]["friends"].empty());

    ASSERT_EQ(call("POST", "/api/mobile/social/friends/" + std::to_string(id) + "/accept", bo).first, 200);
    EXPECT_EQ(latest_notification(an)["type"], "friend_accepted");
    // One accepted request must show up as a friendship from both ends, and the friend field must
    // name the other person, never the one asking.
    for (const auto& [me, other] : {std::pair{an, bo}, std::pair{bo, an}}) {
        auto [s, view] = call("GET", "/api/mobile/social/friends", me);
        ASSERT_EQ(view["data"]["friends"].size(), 1u);
        EXPECT_EQ(view["data"]["friends"][0]["friend"]["id"], other.id);
        EXPECT_TRUE(view["data"]["incoming"].empty());
    }
}

// Sets up one accepted pair, an and cy, and one pending request from bo to an. That gives two
// rows, and ten refusals later there must still be two.
TEST_F(SocialTest, RefusedRequestsAnswerWithStatusAndMessage) {
    befriend(an, cy);
    request_friend(bo, an);  // pending from bo to an
    struct Case {
        const char* name;
        User as;
        json body;
        int status;
        std::string message;
    };
    // The duplicate and the other way round cases meet the same pending row from its two ends and
    // get different messages. The note cases use cy and bo, who have no connection, so the note is
    // the only reason to refuse; 101 characters is one over the limit.
    const std::vector<Case> cases = {
        {"oneself", an, {{"friend_id", an.id}}, 422, "不能添加自己为好友"},
        {"already friends", an, {{"friend_id", cy.id}}, 422, "你们已经是好友了"},
        {"duplicate", bo, {{"friend_id", an.id}}, 422, "已发送过好友请求，请等待对方处理"},
        {"the other way round", an, {{"friend_id", bo.id}}, 422, "对方已向你发出好友请求，请在好友请求中处理"},
        {"unknown user", an, {{"friend_id", 9999}}, 404, "用户不存在"},
        {"missing id", an, json::object(), 422, "请选择要添加的好友"},
        {"id as words", an, {{"friend_id", "柏舟"}}, 422, "请选择要添加的好友"},
        {"id as object", an, {{"friend_id", {{"id", 2}}}}, 422, "请选择要添加的好友"},
        {"note as number", cy, {{"friend_id", bo.id}, {"note", 5}}, 422, "验证消息格式不正确"},
        {"note too long", cy, {{"friend_id", bo.id}, {"note", repeat("长", 101)}}, 422, "验证消息不能超过 100 个字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [status, answer] = call("POST", "/api/mobile/social/friends", c.as, c.body);
        EXPECT_EQ(status, c.status) << answer.dump();
        EXPECT_EQ(answer["message"], c.message);
    }
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM friendships"), 2);
}

// The cases share one request and run in order. The first three get 404 and must leave it pending,
// or the decline could not return 200; the decline then makes the last accept a 422.
TEST_F(SocialTest, OnlyTheAddresseeAnswersAPendingRequest) {
    const auto id = std::to_string(request_friend(an, bo));
    struct Case {
        const char* name;
        User as;
        std::string action;
        int status;
    };
    const std::vector<Case> cases = {
        {"requester accepts own request", an, "accept", 404},
        {"third writer accepts", cy, "accept", 404},
        {"third writer declines", cy, "decline", 404},
        {"addressee declines", bo, "decline", 200},
        {"answered twice", bo, "accept", 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("POST", "/api/mobile/social/friends/" + id + "/" + c.action, c.as).first, c.status);
    }
    // An unknown id gets the same 404 as a request that belongs to other people, so the status
    // does not reveal which ids exist.
    EXPECT_EQ(call("POST", "/api/mobile/social/friends/9999/accept", bo).first, 404);
    // A declined request leaves room for a new one.
    EXPECT_EQ(call("POST", "/api/mobile/social/friends", an, {{"friend_id", bo.id}}).first, 200);
}

TEST_F(SocialTest, ConversationsAreBetweenFriendsAndClosedToEveryoneElse) {
    auto [refused, why] = call("POST", "/api/mobile/social/conversations", an, {{"user_id", bo.id}});
    EXPECT_EQ(refused, 403);
    EXPECT_EQ(why["message"], "只能和好友聊天，请先添加对方为好友");

    befriend(an, bo);
    const auto id = conversation(an, bo);
    // Asking from the other side must find the existing conversation instead of creating a second
    // one.
    EXPECT_EQ(conversation(bo, an), id) << "the same pair shares one conversation";
    const auto base = "/api/mobile/social/conversations/" + std::to_string(id);

    // The outsider can neither read, post, mark nor listen; the participants can.
    EXPECT_EQ(call("GET", base + "/messages", cy).first, 404);
    EXPECT_EQ(call("POST", base + "/messages", cy, {{"content", "插一句"}, {"type", "text"}}).first, 404);
    EXPECT_EQ(call("PATCH", base + "/read", cy).first, 404);
    // Channel authorisation refuses with 403, whereas the message routes above answer 404 to an
    // outsider.
    EXPECT_EQ(authorise(cy, "private-conversation." + std::to_string(id)), 403);
    EXPECT_EQ(authorise(an, "private-conversation." + std::to_string(id)), 200);
    EXPECT_EQ(authorise(bo, "private-conversation." + std::to_string(id)), 200);
    // These cover an empty id, letters, digits followed by a letter, and a negative number. A
    // parser that stopped at the first non-digit would read 1x as 1, which may be a conversation
    // an belongs to, so the whole suffix has to be a number.
    for (const auto* odd :
         {"private-conversation.", "private-conversation.x", "private-conversation.1x", "private-conversation.-1"})
        EXPECT_EQ(authorise(an, odd), 403) << odd;
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM messages"), 0);

    auto [_, outsider_list] = call("GET", "/api/mobile/social/conversations", cy);
    EXPECT_TRUE(outsider_list["data"]["items"].empty());

    struct Case {
        const char* name;
        json body;
        int status;
    };
    // By now an and bo are friends, so each refusal comes from the id itself. An existing writer
    // who is no friend gets 403, a missing one 404, and an id of the wrong JSON type 422.
    const std::vector<Case> cases = {
        {"self", {{"user_id", an.id}}, 422},
        {"unknown", {{"user_id", 9999}}, 404},
        {"stranger", {{"user_id", cy.id}}, 403},
        {"id as text", {{"user_id", "bo"}}, 422},
        {"id as list", {{"user_id", json::array({bo.id})}}, 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("POST", "/api/mobile/social/conversations", an, c.body).first, c.status);
    }
}

TEST_F(SocialTest, SendStoresCountsUnreadAndBroadcastsToTheConversation) {
    befriend(an, bo);
    const auto id = conversation(an, bo);
    const auto base = "/api/mobile/social/conversations/" + std::to_string(id);
    auto listener = std::make_shared<Listener>();
    // The subscription has to come before the send, since a listener receives only what is
    // broadcast after it joins.
    broadcaster.subscribe("private-conversation." + std::to_string(id), listener);

    // Seventy characters exceed the 60 kept in the preview, so the list must show a cut text while
    // the message keeps all 70. The spaces around it check that trimming happens before storing.
    const auto long_text = repeat("字", 70);
    auto [status, sent] =
        call("POST", base + "/messages", an, {{"content", "  " + long_text + "  "}, {"type", "text"}});
    ASSERT_EQ(status, 201) << sent.dump();
    const auto message = sent["data"]["message"];
    EXPECT_EQ(message["content"], long_text);
    EXPECT_EQ(message["sender_id"], an.id);
    EXPECT_EQ(message["sender_name"], "安然");

    auto frames = listener->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, "chat.message");
    // The broadcast must equal the message in the HTTP answer field for field, so clients can
    // treat both alike.
    EXPECT_EQ(frames[0].second, message);

    auto [_, bo_list] = call("GET", "/api/mobile/social/conversations", bo);
    const auto c = bo_list["data"]["items"][0];
    // The message counts as unread for bo, who received it, and the check on an's list below shows
    // that a sender's own message does not.
    EXPECT_EQ(c["unread_count"], 1);
    EXPECT_EQ(c["last_message_preview"], repeat("字", 60));
    EXPECT_EQ(c["others"][0]["id"], an.id);
    EXPECT_EQ(c["last_message_at"], message["created_at"]);
    auto [__, an_list] = call("GET", "/api/mobile/social/conversations", an);
    EXPECT_EQ(an_list["data"]["items"][0]["unread_count"], 0);

    EXPECT_EQ(call("PATCH", base + "/read", bo).first, 200);
    EXPECT_EQ(call("GET", "/api/mobile/social/conversations", bo).second["data"]["items"][0]["unread_count"], 0);
}

TEST_F(SocialTest, BadMessagesGet422AndAreNotStored) {
    befriend(an, bo);
    const auto base = "/api/mobile/social/conversations/" + std::to_string(conversation(an, bo));
    struct Case {
        const char* name;
        json body;
        std::string message;
    };
    // The blank case ends in a full-width space, so trimming must know more than ASCII. Several
    // cases leave out the type and still reach the content checks, because the type is optional.
    const std::vector<Case> cases = {
        {"no content", {{"type", "text"}}, "消息不能为空"},
        {"blank content", {{"content", " \n　"}}, "消息不能为空"},
        {"content as number", {{"content", 42}}, "消息格式不正确"},
        {"content as list", {{"content", json::array({"a"})}}, "消息格式不正确"},
        {"too long", {{"content", repeat("长", 2001)}}, "消息不能超过 2000 个字"},
        {"image type", {{"content", "图"}, {"type", "image"}}, "暂只支持文字消息"},
        {"type as number", {{"content", "图"}, {"type", 1}}, "暂只支持文字消息"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [status, answer] = call("POST", base + "/messages", an, c.body);
        EXPECT_EQ(status, 422);
        EXPECT_EQ(answer["message"], c.message);
    }
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM messages"), 0);
    // The limit is inclusive and counted in characters: 2000 pass although they take 6000 bytes,
    // while 2001 were refused above.
    EXPECT_EQ(call("POST", base + "/messages", an, {{"content", repeat("长", 2000)}}).first, 201);
    // Valid JSON that is not an object gets 400, unlike an object with bad fields, which gets 422.
    EXPECT_EQ(call("POST", base + "/messages", an, json::array({"content"})).first, 400);
}

TEST_F(SocialTest, MessagesComeLatestFiftyOldestFirstThenOlderPages) {
    befriend(an, bo);
    const auto base = "/api/mobile/social/conversations/" + std::to_string(conversation(an, bo));
    // Odd numbers come from an and even ones from bo. Of 55 messages the first page holds the
    // latest fifty, 6 to 55, and the second the remaining 1 to 5, each page oldest first.
    for (int i = 1; i <= 55; ++i)
        ASSERT_EQ(call("POST", base + "/messages", i % 2 ? an : bo, {{"content", std::to_string(i)}}).first, 201);
    auto page1 = call("GET", base + "/messages?page=1", bo).second["data"]["items"];
    ASSERT_EQ(page1.size(), 50u);
    EXPECT_EQ(page1.front()["content"], "6");
    EXPECT_EQ(page1.back()["content"], "55");
    auto page2 = call("GET", base + "/messages?page=2", bo).second["data"]["items"];
    ASSERT_EQ(page2.size(), 5u);
    EXPECT_EQ(page2.front()["content"], "1");
}

TEST_F(SocialTest, AGroupIsNotReusedAsTheOneToOneConversation) {
    befriend(an, bo);
    const auto now = clock.now();
    // The group is written straight to the tables with an and bo among its three members. A lookup
    // that only asked whether both belong would wrongly return it for the pair.
    const auto group = db.insert("conversations", {{"created_at", now}}).last_insert_id;
    for (auto uid : {an.id, bo.id, cy.id})
        db.insert("conversation_members", {{"conversation_id", group}, {"user_id", uid}, {"joined_at", now}});
    const auto pair = conversation(an, bo);
    EXPECT_NE(pair, group);
    auto items = call("GET", "/api/mobile/social/conversations", an).second["data"]["items"];
    ASSERT_EQ(items.size(), 2u);
    // The set compares sizes without depending on list order. Others leaves out the reader, so the
    // pair shows one person and the group two.
    std::set<std::size_t> sizes{items[0]["others"].size(), items[1]["others"].size()};
    EXPECT_EQ(sizes, (std::set<std::size_t>{1, 2}));
}

TEST_F(SocialTest, SearchMatchesNameHandlePhoneAndNeverShowsAPhone) {
    writer("百分之百%", "13900000004", "percent");
    struct Case {
        const char* q;
        std::vector<std::string> names;
    };
    // Unescaped, % would match every name and _ any name with a character in it. Here % finds only
    // the writer whose name contains it, and _ finds nobody.
    const std::vector<Case> cases = {
        {"柏", {"柏舟"}},
        {"boa", {"柏舟"}},
        {"oat", {}},  // handles match from their start only
        {"13900000003", {"陈言"}},
        {"1390000000", {}},    // phone numbers match exactly only
        {"%", {"百分之百%"}},  // a wildcard is a plain character
        {"_", {}},
        {"安然", {}},  // never oneself
        {"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        auto [status, answer] = call("GET", "/api/mobile/social/friends/search?q=" + url_encode(c.q), an);
        ASSERT_EQ(status, 200);
        std::vector<std::string> names;
        for (auto& card : answer["data"]["items"]) {
            names.push_back(card["name"]);
            EXPECT_FALSE(card.contains("phone"));
        }
        EXPECT_EQ(names, c.names);
        // These ten digits begin the phone of all four writers, so looking for them in the raw
        // answer catches a number in any field, including an echoed query.
        EXPECT_EQ(answer.dump().find("1390000000"), std::string::npos);
    }
    EXPECT_EQ(call("GET", "/api/mobile/social/friends/search?q=" + url_encode(repeat("搜", 51)), an).first, 422);
    for (const auto& path :
         {"/api/mobile/social/friends", "/api/mobile/social/friends/recommend", "/api/mobile/social/conversations"})
        EXPECT_EQ(call("GET", path, an).second.dump().find("1390000000"), std::string::npos) << path;
}

TEST_F(SocialTest, RecommendationsRotateAndLeaveOutConnections) {
    // With these eight there are eleven writers. Taking away an, the friend bo and cy, whose
    // request is pending, leaves exactly these eight to recommend.
    for (int i = 0; i < 8; ++i)
        writer("作者" + std::to_string(i), "1370000000" + std::to_string(i), "au" + std::to_string(i));
    befriend(an, bo);
    request_friend(an, cy);
    std::set<std::int64_t> seen;
    std::vector<std::int64_t> first_batch;
    for (int round = 0; round < 2; ++round) {
        auto items = call("GET", "/api/mobile/social/friends/recommend", an).second["data"]["items"];
        ASSERT_FALSE(items.empty());
        for (auto& card : items) {
            const auto id = card["id"].get<std::int64_t>();
            EXPECT_NE(id, an.id);
            EXPECT_NE(id, bo.id);
            EXPECT_NE(id, cy.id);
            if (round == 0) first_batch.push_back(id);
            seen.insert(id);
        }
    }
    // Two batches must cover all eight people, so a second call that repeated the same partial
    // batch would fail here.
    EXPECT_EQ(seen.size(), 8u) << "the second batch moves on to other people";
}

TEST(SocialText, HeadAndLikeEscape) {
    // Three characters here are seven bytes; cutting at three bytes would keep only the first
    // character.
    EXPECT_EQ(social::utf8_head("墨巢abc", 3), "墨巢a");
    EXPECT_EQ(social::utf8_head("短", 60), "短");
    // The backslash is escaped as well as the two wildcards, so one typed by the user cannot act
    // as the escape sign in the pattern.
    EXPECT_EQ(social::like_escape("50%_a\\b"), "50\\%\\_a\\\\b");
}

}  // namespace
}  // namespace inkden
