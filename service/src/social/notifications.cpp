/*
 * Keeps each user's notifications in one SQL table and turns its rows into the JSON items that
 * clients get. Creating one inserts the row, reads it back and publishes it with the new unread
 * count, and listing uses the same conversion, so pushed and fetched items have the same shape. A
 * NULL read_at is the only mark of an unread notification, and counting and marking both rest on
 * it. The migration has to run before any other function here.
 */
#include "social/notifications.hpp"
#include "core/json_parse.hpp"

#include "core/text_util.hpp"

namespace inkden {

namespace {

constexpr const char* kNotFound = "消息不存在";

// Needs a row with all columns of the table, as both callers select them. `now` is passed in so
// that one list measures its relative times from a single moment.
json to_item(const json& row, std::int64_t now) {
    json item{{"id", row["id"]},
              {"type", row["type"]},
              {"title", row["title"]},
              {"read", !row["read_at"].is_null()},
              {"created_at", format_datetime(row["created_at"].get<std::int64_t>())},
              {"created_at_relative", relative_time_zh(now, row["created_at"].get<std::int64_t>())}};
    // Empty text counts as absent, so a draft with body "" is stored but yields an item without
    // the `body` key.
    if (row["body"].is_string() && !row["body"].get<std::string>().empty()) item["body"] = row["body"];
    if (row["link"].is_string() && !row["link"].get<std::string>().empty()) item["link"] = row["link"];
    if (row["payload"].is_string()) {
        auto p = parse_json(row["payload"].get<std::string>());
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
    // A draft whose payload was never set holds JSON null, which is no object, so the column stays
    // NULL.
    if (d.payload.is_object()) payload = d.payload.dump();
    std::optional<std::int64_t> read_at;
    if (read) read_at = at;
    const auto id = svc.db
                        .insert("notifications", {{"user_id", user_id},
                                                  {"type", d.type},
                                                  {"title", d.title},
                                                  {"body", d.body},
                                                  {"link", d.link},
                                                  {"payload", payload},
                                                  {"read_at", read_at},
                                                  {"created_at", at}})
                        .last_insert_id;
    auto row = svc.db.query_one("SELECT * FROM notifications WHERE id = ?", {id});
    // Counted after the insert, so the number already includes this notification unless it was
    // created as read.
    svc.publish("private-user." + std::to_string(user_id), "notification.created",
                json{{"notification", to_item(*row, svc.clock.now())},
                     {"unread_count", unread_notification_count(svc, user_id)}});
    return id;
}

json list_notifications(Services& svc, std::int64_t user_id, std::int64_t limit) {
    const auto now = svc.clock.now();
    json items = json::array();
    // Rows can be created with a past created_at, so id order is not time order; id only breaks
    // ties within the same second.
    for (auto& row : svc.db.query("SELECT * FROM notifications WHERE user_id = ? ORDER BY created_at DESC, id DESC"
                                  " LIMIT ?",
                                  {user_id, limit}))
        items.push_back(to_item(row, now));
    return items;
}

void mark_all_read(Services& svc, std::int64_t user_id) {
    // The NULL condition keeps the first read time of rows that were read earlier.
    svc.db.update("notifications", {{"read_at", svc.clock.now()}}, "user_id = ? AND read_at IS NULL", {user_id});
}

void mark_read(Services& svc, std::int64_t user_id, std::int64_t id) {
    // The lookup tells a foreign or missing id (404) from one that is already read, for which the
    // update below changes nothing and the call still succeeds.
    if (!svc.db.query_one("SELECT id FROM notifications WHERE id = ? AND user_id = ?", {id, user_id}))
        throw HttpError(404, kNotFound);
    svc.db.update("notifications", {{"read_at", svc.clock.now()}}, "id = ? AND read_at IS NULL", {id});
}

void delete_notification(Services& svc, std::int64_t user_id, std::int64_t id) {
    // Ownership is part of the DELETE itself, so zero changed rows means missing, foreign or
    // already deleted.
    if (svc.db.exec("DELETE FROM notifications WHERE id = ? AND user_id = ?", {id, user_id}).changes == 0)
        throw HttpError(404, kNotFound);
}

std::int64_t unread_notification_count(Services& svc, std::int64_t user_id) {
    return svc.db.scalar_int("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read_at IS NULL", {user_id});
}

}  // namespace inkden
