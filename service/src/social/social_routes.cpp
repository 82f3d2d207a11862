// HTTP handlers of friends and direct messages under /api/mobile/social, and the conversation channel rule.
#include <charconv>
#include <limits>

#include "core/fields.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"
#include "social/social.hpp"

namespace inkden {

namespace {

// Upper bound for ids taken from a JSON body. Callers pair it with a minimum of 1, so the whole
// positive 64-bit range passes while zero and negatives do not.
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

}  // namespace

// Builds one store and shares it among the handlers: each lambda copies the `shared_ptr`, so the
// store lives as long as any registered handler does. `svc` is captured by reference and must
// outlive them all. Each handler resolves the user first, then reads its input, then lets the
// store decide what that user may see or change.
void register_social_routes(Router& r, Services& svc) {
    auto store = std::make_shared<social::Store>(svc);
    // Runs before any route is registered, so no handler can reach the store before its tables are
    // set up.
    store->migrate();

    // Only the participants of a conversation may listen to it.
    std::weak_ptr<social::Store> weak = store;
    // Holds the store weakly, so this rule does not extend its lifetime. Once the store is gone,
    // `lock()` yields null and the subscription is refused.
    svc.channels.allow("private-conversation.", [weak](const User& user, std::string_view rest) {
        std::int64_t id = 0;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
        // The whole suffix must be a positive number: "42" passes, while "42x" stops early, "" and
        // an overflowing value set `ec`, and "-3" parses but fails the sign test.
        if (ec != std::errc() || p != rest.data() + rest.size() || id <= 0) return false;
        auto s = weak.lock();
        return s && s->is_member(user.id, id);
    });

    r.get("/api/mobile/social/friends", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(store->friends(user));
    });

    r.get("/api/mobile/social/friends/search", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto q = trim(req.query_param("q").value_or(""));
        // Checked before the length, which is counted in characters, not bytes: 50 Chinese
        // characters take 150 bytes and still pass.
        if (!valid_utf8(q)) throw HttpError(422, "搜索内容格式不正确");
        if (utf8_length(q) > social::kSearchMaxChars) throw HttpError(422, "搜索内容不能超过 50 个字");
        return Response::ok({{"items", store->search(user, q)}});
    });

    r.get("/api/mobile/social/friends/recommend", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok({{"items", store->recommend(user)}});
    });

    r.post("/api/mobile/social/friends", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        const auto friend_id = fields::required_integer(body, "friend_id", 1, kMaxId, "请选择要添加的好友");
        const auto note = fields::text(body, "note",
                                       {.max_chars = social::kNoteMaxChars,
                                        .blank_is_absent = true,
                                        .too_long = "验证消息不能超过 100 个字",
                                        .invalid = "验证消息格式不正确"});
        return Response::ok({{"friendship", store->request(user, friend_id, note)}}, "请求已发出");
    });

    r.post("/api/mobile/social/friends/{id}/accept", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        // The path carries the id of the request, not of the other user; the store matches it
        // against `user` as addressee.
        store->accept(user, req.param_id("id"));
        return Response::ok(json::object(), "已接受");
    });

    r.post("/api/mobile/social/friends/{id}/decline", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        store->decline(user, req.param_id("id"));
        return Response::ok(json::object(), "已拒绝");
    });

    r.get("/api/mobile/social/conversations", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok({{"items", store->conversations(user)}});
    });

    r.post("/api/mobile/social/conversations", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        const auto other = fields::required_integer(body, "user_id", 1, kMaxId, "请选择聊天对象");
        return Response::ok({{"conversation", store->open_with(user, other)}});
    });

    r.get("/api/mobile/social/conversations/{id}/messages", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        // At 50 messages a page, the highest page reaches 5,000,000 messages back.
        const auto page = req.query_int("page", 1, 1, 100000);
        return Response::ok({{"items", store->messages(user, req.param_id("id"), page)}});
    });

    r.post("/api/mobile/social/conversations/{id}/messages", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        const auto body = require_object_body(req);
        // The result is dropped, so this check acts only by throwing, before the content is looked
        // at.
        fields::one_of(body, "type", {"text"}, "暂只支持文字消息");
        const auto content = fields::required_text(
            body, "content", "消息不能为空",
            {.max_chars = social::kMessageMaxChars, .too_long = "消息不能超过 2000 个字", .invalid = "消息格式不正确"});
        // "ok" is spelled out only because the status is the next positional argument; 201 marks a
        // newly stored message.
        return Response::ok({{"message", store->send(user, id, content)}}, "ok", 201);
    });

    r.patch("/api/mobile/social/conversations/{id}/read", [store, &svc](Request& req) {
        const auto user = svc.require_user(req);
        store->mark_read(user, req.param_id("id"));
        return Response::ok(json::object());
    });
}

}  // namespace inkden
