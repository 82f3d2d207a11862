// Health check, password sign-in, the current user and sign-out.
#include "core/routes.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {

// A missing field, a non-object body and an unsupported type all give an empty string, so callers
// need one emptiness check. Integers are accepted because a client may send a numeric account
// unquoted: 12345 becomes "12345".
std::string string_field(const json& body, const char* name) {
    if (!body.is_object() || !body.contains(name)) return {};
    const auto& v = body[name];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return {};
}

}  // namespace

json require_object_body(const Request& req) {
    auto body = req.json_body();
    if (!body.is_object()) throw HttpError(400, "请求内容格式不正确");
    return body;
}

Response token_response(Services& svc, std::int64_t user_id) {
    return Response::raw_json(
        {{"access_token", svc.auth.issue_token(user_id)}, {"token_type", "Bearer"}, {"message", "登录成功"}}, 201);
}

void register_system_routes(Router& r, Services&) {
    r.get("/api/health", [](Request&) { return Response::ok({{"ok", true}}); });
}

void register_auth_routes(Router& r, Services& svc) {
    // Runs at registration so the tables exist before a handler uses them.
    svc.auth.migrate();

    r.post("/api/v1/authorizations", [&svc](Request& req) {
        const auto body = require_object_body(req);
        // The account is trimmed, but the password is taken exactly as typed, since spaces may
        // belong to it.
        const auto account = trim(string_field(body, "username"));
        const auto password = string_field(body, "password");
        if (account.empty() || password.empty()) throw HttpError(422, "请填写账号和密码");
        auto user = svc.auth.sign_in(account, password, req.remote);
        // Unknown account and wrong password share one answer.
        if (!user) throw HttpError(401, "账号或密码错误");
        return token_response(svc, user->id);
    });

    r.get("/api/v1/user", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::raw_json(svc.auth.user_record(user.id));
    });

    r.del("/api/v1/authorizations/current", [&svc](Request& req) {
        // Rejects an invalid token with 401 first. Only the presented token is then removed, so
        // the writer's other sessions stay signed in.
        svc.require_user(req);
        svc.auth.revoke_token(req.bearer_token());
        return Response::ok(nullptr, "已退出登录");
    });
}

}  // namespace inkden
