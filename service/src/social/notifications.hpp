// In-app notifications of a writer. Other areas create them (friend requests, mentions, announcements).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/services.hpp"

namespace inkden {

struct NotificationDraft {
    std::string type;  // friend_request, friend_accepted, announcement, mention, system, ...
    std::string title;
    std::string body;  // optional: "" is sent as absent
    std::string link;  // optional: external address or in-app link "{route}:{id}?k=v"
    json payload;      // optional object
};

// Stores a notification for `user_id` and announces it with `notification.created` on "private-user.{id}".
std::int64_t create_notification(Services& svc, std::int64_t user_id, const NotificationDraft& draft,
                                 std::optional<std::int64_t> created_at = std::nullopt, bool read = false);
// The writer's notifications, newest first.
json list_notifications(Services& svc, std::int64_t user_id, std::int64_t limit);
void mark_all_read(Services& svc, std::int64_t user_id);
// 404 for another writer's notification.
void mark_read(Services& svc, std::int64_t user_id, std::int64_t id);
void delete_notification(Services& svc, std::int64_t user_id, std::int64_t id);
std::int64_t unread_notification_count(Services& svc, std::int64_t user_id);
void migrate_notifications(Services& svc);

}  // namespace inkden
