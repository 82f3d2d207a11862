// HTTP handlers of the in-app notifications (see notifications.hpp).
#include "core/fields.hpp"
#include "core/routes.hpp"
#include "social/notifications.hpp"

namespace inkden {

// Creates the table first, so no handler is registered before its storage exists. The handlers
// hold `svc` by reference, so it must outlive the router.
void register_notifications_routes(Router& r, Services& svc) {
    migrate_notifications(svc);

    r.get("/api/mobile/notifications", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto limit = req.query_int("limit", 20, 1, 200);
        // The count covers all unread notifications and not just the returned ones: with 35 unread
        // and a limit of 20, the answer has 20 items and a count of 35.
        return Response::ok({{"items", list_notifications(svc, user.id, limit)},
                             {"unread_count", unread_notification_count(svc, user.id)}});
    });

    r.get("/api/mobile/notifications/unread-count", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok({{"count", unread_notification_count(svc, user.id)}});
    });

    r.post("/api/mobile/notifications/read-all", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        mark_all_read(svc, user.id);
        // Zero is answered without a recount, since the update has just marked the user's unread
        // rows.
        return Response::ok({{"unread_count", 0}});
    });

    r.post("/api/mobile/notifications/{id}/read", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        mark_read(svc, user.id, req.param_id("id"));
        return Response::ok({{"unread_count", unread_notification_count(svc, user.id)}});
    });

    r.del("/api/mobile/notifications/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        delete_notification(svc, user.id, req.param_id("id"));
        // Counted after the delete, so the number falls only if the removed notification was
        // unread.
        return Response::ok({{"unread_count", unread_notification_count(svc, user.id)}}, "已删除");
    });

    // Test fixture hook (only with --test-hooks): the signed-in writer gets a notification of any shape.
    if (svc.config.test_hooks) {
        r.post("/api/dev/notifications", [&svc](Request& req) {
            const auto user = svc.require_user(req);
            const auto body = fields::object_body(req);
            NotificationDraft d;
            d.type = fields::text(body, "type", {.max_chars = 64}).value_or("system");
            d.title = fields::required_text(body, "title", "缺少标题", {.max_chars = 200});
            d.body = fields::text(body, "body", {.trim = false}).value_or("");
            d.link = fields::text(body, "link", {.max_chars = 2048}).value_or("");
            // Without a payload object the draft keeps its JSON null, and the item later has no
            // `payload` key.
            if (const json* payload = fields::object(body, "payload")) d.payload = *payload;
            const auto minutes_ago = fields::integer(body, "minutes_ago", 0, 10'000'000).value_or(0);
            // Minutes become seconds before the clock time: 5 gives a notification dated 300
            // seconds ago. `read` keeps its default, so the fixture starts unread.
            const auto id = create_notification(svc, user.id, d, svc.clock.now() - 60 * minutes_ago);
            return Response::ok({{"id", id}}, "ok", 201);
        });
    }
}

}  // namespace inkden
