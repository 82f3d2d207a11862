#include "social/notifications.hpp"

#include "core/router.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {

constexpr const char* kNotFound = "消息不存在";

json to_item(const json& row, std::int64_t now) {
    json item{{"id", row["id"]},
              {"type", row["type"]},
              {"title", row["title"]},
              {"read", !row["read_at"].is_null()},
              {"created_at", format_datetime(row["created_at"].get<std::int64_t>())},
              {"created_at_relative", relative_time_zh(now, row["created_at"].get<std::int64_t>())}};
    if (row["body"].is_string() && !row["body"].get<std::string>().empty()) item["body"] = row["body"];
    if (row["link"].is_string() && !row["link"].get<std::string>().empty()) item["link"] = row["link"];
    if (row["payload"].is_string()) {
        auto p = json::parse(row["payload"].get<std::string>(), nullptr, false);
        if (p.is_object()) item["payload"] = p;
    }
    return item;
}

}  // namespace

void migrate_notifications(Services& svc) {
    svc.db.migrate("notifications", {
        {1, R"sql(
CREATE TABLE notifications (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT,
  link TEXT,
  payload TEXT,
  read_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX notifications_user ON notifications(user_id, id DESC);
)sql"},
    });
}

std::int64_t create_notification(Services& svc, std::int64_t user_id, const NotificationDraft& d,
                                 std::optional<std::int64_t> created_at, bool read) {
    const auto at = created_at.value_or(svc.clock.now());
    std::optional<std::string> payload;
    if (d.payload.is_object()) payload = d.payload.dump();
    std::optional<std::int64_t> read_at;
    if (read) read_at = at;
    const auto id = svc.db
                        .exec("INSERT INTO notifications(user_id, type, title, body, link, payload, read_at, created_at)"
                              " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                              {user_id, d.type, d.title, d.body, d.link, payload, read_at, at})
                        .last_insert_id;
    auto row = svc.db.query_one("SELECT * FROM notifications WHERE id = ?", {id});
    svc.publish("private-user." + std::to_string(user_id), "notification.created",
                json{{"notification", to_item(*row, svc.clock.now())},
                     {"unread_count", unread_notification_count(svc, user_id)}});
    return id;
}

std::int64_t unread_notification_count(Services& svc, std::int64_t user_id) {
    return svc.db.scalar_int("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read_at IS NULL", {user_id});
}

void register_notifications_routes(Router& r, Services& svc) {
    migrate_notifications(svc);

    r.get("/api/mobile/notifications", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto limit = req.query_int("limit", 20, 1, 200);
        const auto now = svc.clock.now();
        json items = json::array();
        for (auto& row : svc.db.query("SELECT * FROM notifications WHERE user_id = ? ORDER BY created_at DESC, id DESC"
                                      " LIMIT ?",
                                      {user.id, limit}))
            items.push_back(to_item(row, now));
        return Response::ok({{"items", items}, {"unread_count", unread_notification_count(svc, user.id)}});
    });

    r.get("/api/mobile/notifications/unread-count", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok({{"count", unread_notification_count(svc, user.id)}});
    });

    r.post("/api/mobile/notifications/read-all", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        svc.db.exec("UPDATE notifications SET read_at = ? WHERE user_id = ? AND read_at IS NULL",
                    {svc.clock.now(), user.id});
        return Response::ok({{"unread_count", 0}});
    });

    r.post("/api/mobile/notifications/{id}/read", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        const auto found = svc.db.query_one("SELECT id FROM notifications WHERE id = ? AND user_id = ?", {id, user.id});
        if (!found) throw HttpError(404, kNotFound);
        svc.db.exec("UPDATE notifications SET read_at = ? WHERE id = ? AND read_at IS NULL", {svc.clock.now(), id});
        return Response::ok({{"unread_count", unread_notification_count(svc, user.id)}});
    });

    r.del("/api/mobile/notifications/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        if (svc.db.exec("DELETE FROM notifications WHERE id = ? AND user_id = ?", {id, user.id}).changes == 0)
            throw HttpError(404, kNotFound);
        return Response::ok({{"unread_count", unread_notification_count(svc, user.id)}}, "已删除");
    });

    // Test fixture hook (only with --test-hooks): the signed-in writer gets a notification of any shape.
    if (svc.config.test_hooks) {
        r.post("/api/dev/notifications", [&svc](Request& req) {
            const auto user = svc.require_user(req);
            const auto body = require_object_body(req);
            NotificationDraft d;
            d.type = body.value("type", std::string("system"));
            d.title = body.value("title", std::string());
            if (d.title.empty()) throw HttpError(422, "缺少标题");
            d.body = body.value("body", std::string());
            d.link = body.value("link", std::string());
            d.payload = body.value("payload", json());
            const auto id = create_notification(svc, user.id, d, svc.clock.now() - 60 * body.value("minutes_ago", 0));
            return Response::ok({{"id", id}}, "ok", 201);
        });
    }
}

}  // namespace inkden
