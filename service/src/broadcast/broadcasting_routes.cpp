// Private channel authorisation for the broadcasting server.
#include "core/routes.hpp"

namespace inkden {

void register_broadcasting_routes(Router& r, Services& svc) {
    // A writer's own channel carries their notifications.
    svc.channels.allow("private-user.",
                       [](const User& u, std::string_view rest) { return rest == std::to_string(u.id); });

    // Answers with the signature the client must send when subscribing. It covers both the socket
    // id and the channel, so it does not fit another connection or channel.
    r.post("/broadcasting/auth", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        auto fields = req.form();
        // A JSON body replaces the form fields entirely; a member that is missing or not a string
        // ends up empty and is answered with 422 below.
        if (req.header("content-type").find("application/json") != std::string::npos) {
            const auto body = require_object_body(req);
            fields.clear();
            for (const char* k : {"socket_id", "channel_name"})
                if (body.contains(k) && body[k].is_string()) fields[k] = body[k].get<std::string>();
        }
        const auto socket_id = fields["socket_id"];
        const auto channel = fields["channel_name"];
        // Only digits and dots, with at least one dot, pass. This also keeps colons out of the
        // socket id, so the first colon in the signed text clearly ends it.
        const bool socket_ok = !socket_id.empty() && socket_id.size() < 64 &&
                               socket_id.find_first_not_of("0123456789.") == std::string::npos &&
                               socket_id.find('.') != std::string::npos;
        if (!socket_ok || channel.empty()) throw HttpError(422, "缺少 socket_id 或 channel_name");
        // Encrypted channels share the private- prefix, so they have to be excluded separately.
        if (channel.rfind("private-", 0) != 0 || channel.rfind("private-encrypted-", 0) == 0)
            throw HttpError(403, "无权订阅该频道");
        if (!svc.channels.authorise(user, channel)) throw HttpError(403, "无权订阅该频道");
        return Response::raw_json(
            {{"auth", channel_auth_value(svc.config.app_key, svc.config.app_secret, socket_id, channel)}});
    });

    // Test and benchmark hook (only with --test-hooks): publish an arbitrary event.
    if (svc.config.test_hooks) {
        r.post("/api/dev/publish", [&svc](Request& req) {
            const auto body = require_object_body(req);
            const auto channel = body.value("channel", std::string());
            const auto event = body.value("event", std::string());
            if (channel.empty() || event.empty()) throw HttpError(422, "缺少 channel 或 event");
            // A missing data member is published as an empty object.
            const auto n = svc.publish(channel, event, body.value("data", json::object()));
            return Response::ok({{"subscribers", n}});
        });
    }
}

}  // namespace inkden
