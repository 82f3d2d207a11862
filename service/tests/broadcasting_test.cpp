// Channel signatures, channel rules, the protocol state machine and the authorisation endpoint.
#include "test_support.hpp"

#include "broadcast/channel_auth.hpp"
#include "broadcast/pusher_connection.hpp"

namespace inkden::testing {
namespace {

// Checks channel access at four levels: the bare signature functions, the prefix rules that decide
// who may join, a protocol connection whose output is captured in memory, and the HTTP endpoint
// that hands out signatures. The connection and endpoint tests read the key and secret from the
// service's own config, so a value signed in the test must match what the service computes. A
// client's socket id is known only after open() has delivered the first frame, and a private
// subscription needs that id for its signature. Access then shows in two ways: in the frames a
// client receives and in the delivery count that publish() returns.
TEST(ChannelSignature, MatchesThePublishedProtocolExample) {
    EXPECT_EQ(channel_signature("7ada5a610fc98c20e325", "1234.1234", "private-foobar"),
              "58df8b0c36d6982b82c3ecf6b4662e34fe8c25bba48f5369f135bf843651c3a4");
    EXPECT_EQ(channel_auth_value("278d425bdf160c739803", "7ada5a610fc98c20e325", "1234.1234", "private-foobar"),
              "278d425bdf160c739803:58df8b0c36d6982b82c3ecf6b4662e34fe8c25bba48f5369f135bf843651c3a4");
    const auto good = channel_auth_value("k", "s3cret-s3cret-s3cret", "1.2", "private-room.1");
    // From here one input changes at a time: socket id, channel, secret, and last the signature
    // itself. Each must break the match, because a value bound to fewer inputs could be replayed
    // for another socket or room.
    EXPECT_TRUE(verify_channel_auth("k", "s3cret-s3cret-s3cret", "1.2", "private-room.1", good));
    EXPECT_FALSE(verify_channel_auth("k", "s3cret-s3cret-s3cret", "1.3", "private-room.1", good));
    EXPECT_FALSE(verify_channel_auth("k", "s3cret-s3cret-s3cret", "1.2", "private-room.2", good));
    EXPECT_FALSE(verify_channel_auth("k", "other-secret-value!!", "1.2", "private-room.1", good));
    EXPECT_FALSE(verify_channel_auth("k", "s3cret-s3cret-s3cret", "1.2", "private-room.1", ""));
}

TEST(ChannelAuthoriser, LongestPrefixDecidesAndUnknownChannelsAreRefused) {
    ChannelAuthoriser a;
    // The rule gets the part of the name after its prefix, so "private-room.7" is judged on "7"
    // and the user's id.
    a.allow("private-room.", [](const User& u, std::string_view rest) { return rest == "7" && u.id == 1; });
    a.allow("private-room.open-", [](const User&, std::string_view) { return true; });
    User one{1, "a", "", false, false};
    User two{2, "b", "", false, false};
    EXPECT_TRUE(a.authorise(one, "private-room.7"));
    EXPECT_FALSE(a.authorise(two, "private-room.7"));
    EXPECT_FALSE(a.authorise(one, "private-room.8"));
    // Both prefixes match this name. Under the shorter one the rest would be "open-3" and user 2
    // would be refused, so a true result shows that the longer rule decided.
    EXPECT_TRUE(a.authorise(two, "private-room.open-3"));
    // Nothing follows the prefix, so there is no room for the rule to accept.
    EXPECT_FALSE(a.authorise(one, "private-room."));
    // No registered prefix fits this name, and the answer without a rule is refusal.
    EXPECT_FALSE(a.authorise(one, "private-conversation.1"));
}

class BroadcastingTest : public ServiceTest {
protected:
    struct Client {
        std::vector<json> frames;
        std::optional<int> closed_with;
        std::shared_ptr<PusherConnection> conn;
        std::string socket_id() {
            // The frame's data field is itself JSON text inside a string, so it needs a second
            // parse before socket_id can be read.
            return json::parse(frames.at(0)["data"].get<std::string>())["socket_id"].get<std::string>();
        }
        json last() { return frames.back(); }
        void send(const json& j) { conn->on_message(j.dump()); }
    };
    std::unique_ptr<Client> connect() {
        auto c = std::make_unique<Client>();
        // The callbacks keep this plain address. The Client sits on the heap behind a unique_ptr,
        // so returning it from connect() does not move it and the address stays valid until the
        // test lets go of the client.
        auto* raw = c.get();
        c->conn = std::make_shared<PusherConnection>(
            svc(), [raw](std::shared_ptr<const std::string> f) { raw->frames.push_back(json::parse(*f)); },
            [raw](int code, std::string) { raw->closed_with = code; });
        // The connection is opened only after it is stored and its callbacks are wired. The
        // greeting it sends becomes frames[0], which socket_id() depends on.
        c->conn->open();
        return c;
    }
    // Accepts data both as a JSON string and as a plain JSON value, so checks need not know which
    // form a frame used.
    static json data_of(const json& frame) {
        return frame["data"].is_string() ? json::parse(frame["data"].get<std::string>()) : frame["data"];
    }
};

TEST_F(BroadcastingTest, SubscribePublishUnsubscribe) {
    auto a = connect();
    auto b = connect();
    EXPECT_EQ(a->frames[0]["event"], "pusher:connection_established");
    EXPECT_EQ(data_of(a->frames[0])["activity_timeout"], 30);
    EXPECT_NE(a->socket_id(), b->socket_id());

    a->send({{"event", "pusher:ping"}, {"data", json::object()}});
    EXPECT_EQ(a->last()["event"], "pusher:pong");

    a->send({{"event", "pusher:subscribe"}, {"data", {{"channel", "news"}}}});
    EXPECT_EQ(a->last()["event"], "pusher_internal:subscription_succeeded");
    EXPECT_EQ(a->last()["channel"], "news");

    const auto& cfg = svc().config;
    const std::string ch = "private-user.1";
    a->send(
        {{"event", "pusher:subscribe"},
         {"data", {{"channel", ch}, {"auth", channel_auth_value(cfg.app_key, cfg.app_secret, a->socket_id(), ch)}}}});
    EXPECT_EQ(a->last()["event"], "pusher_internal:subscription_succeeded");

    // A signature made for another socket does not open the channel for b.
    b->send(
        {{"event", "pusher:subscribe"},
         {"data", {{"channel", ch}, {"auth", channel_auth_value(cfg.app_key, cfg.app_secret, a->socket_id(), ch)}}}});
    // Three frames are the least expected: greeting, subscription error, protocol error. The
    // assertion stops the test here because size() - 2 would wrap around on a shorter list.
    ASSERT_GE(b->frames.size(), 3u);
    EXPECT_EQ(b->frames[b->frames.size() - 2]["event"], "pusher:subscription_error");
    EXPECT_EQ(b->frames[b->frames.size() - 2]["channel"], ch);
    EXPECT_EQ(b->last()["event"], "pusher:error");
    EXPECT_EQ(data_of(b->last())["code"], pusher_code::unauthorized);

    // The return value counts the subscribers reached. It is 1 because a joined and b was refused;
    // a count of 2 would mean that the refused subscription had been registered anyway.
    EXPECT_EQ(svc().publish(ch, "notification.created", {{"x", 1}}), 1u);
    EXPECT_EQ(a->last()["event"], "notification.created");
    EXPECT_EQ(a->last()["channel"], ch);
    EXPECT_EQ(data_of(a->last()), (json{{"x", 1}}));
    const auto b_frames = b->frames.size();

    a->send({{"event", "pusher:unsubscribe"}, {"data", {{"channel", ch}}}});
    // With its only subscriber gone the channel reaches nobody, and b's unchanged frame count
    // confirms that nothing leaked to it.
    EXPECT_EQ(svc().publish(ch, "notification.created", {{"x", 2}}), 0u);
    EXPECT_EQ(b->frames.size(), b_frames);

    // Client events and junk are answered with protocol errors, the connection stays usable.
    a->send({{"event", "client-typing"}, {"channel", "news"}, {"data", json::object()}});
    EXPECT_EQ(a->last()["event"], "pusher:error");
    a->conn->on_message("{not json");
    EXPECT_EQ(a->last()["event"], "pusher:error");
    a->send({{"event", "pusher:subscribe"}, {"data", {{"channel", "bad name!"}}}});
    EXPECT_EQ(a->last()["event"], "pusher:error");
    // After three protocol errors a still receives "news". A string payload arrives as it is,
    // without an extra pair of JSON quotes.
    EXPECT_EQ(svc().publish("news", "hello", "plain"), 1u);
    EXPECT_EQ(a->last()["data"], "plain");

    // Reporting the closed socket must also drop the subscriptions. closed_with stays empty
    // because the server never asked for the close, not even after the errors above.
    a->conn->on_closed();
    EXPECT_EQ(svc().broadcaster.subscriber_count("news"), 0u);
    EXPECT_FALSE(a->closed_with.has_value());
}

TEST_F(BroadcastingTest, AuthEndpointSignsOnlyChannelsTheWriterMayJoin) {
    const auto token = sign_in_demo();
    const auto& cfg = svc().config;
    auto ok = post_form("/broadcasting/auth", "socket_id=123.456&channel_name=private-user.1", token);
    // Later lines parse the body, so a failed request stops the test here and prints the reply.
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json_body()["auth"], channel_auth_value(cfg.app_key, cfg.app_secret, "123.456", "private-user.1"));

    struct Case {
        std::string form;
        std::string token;
        int status;
    };
    // The rows fall into three groups: a valid token with a channel the writer may not join gives
    // 403, a malformed or absent socket_id gives 422, and an empty or unknown token gives 401. The
    // 422 and 401 rows name the channel that was accepted above, so the channel cannot be the
    // cause.
    const std::vector<Case> cases = {
        {"socket_id=123.456&channel_name=private-user.2", token, 403},
        {"socket_id=123.456&channel_name=private-room.1", token, 403},
        {"socket_id=123.456&channel_name=private-conversation.1", token, 403},
        {"socket_id=123.456&channel_name=presence-room.1", token, 403},
        {"socket_id=abc&channel_name=private-user.1", token, 422},
        {"channel_name=private-user.1", token, 422},
        {"socket_id=123.456&channel_name=private-user.1", "", 401},
        {"socket_id=123.456&channel_name=private-user.1", "revoked", 401},
    };
    for (auto& c : cases) {
        auto r = post_form("/broadcasting/auth", c.form, c.token);
        EXPECT_EQ(r.status, c.status) << c.form;
        EXPECT_FALSE(r.message().empty()) << c.form;
    }
}

}  // namespace
}  // namespace inkden::testing
