// Feedback tickets: writers report bugs and wishes, administrators review them, set their status, reward accepted
// ones once and leave a note the writer sees. A writer reads only their own tickets; every review tells the writer
// with a `system` notification.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/services.hpp"

namespace inkden::feedback {

void migrate(Services& svc);

inline constexpr std::size_t kMaxScreenshots = 6;

struct NewTicket {
    std::string type;  // bug, feature, suggestion, question, other
    std::string title;
    std::string description;
    std::vector<std::string> screenshots;  // image addresses the writer uploaded
    std::optional<std::string> app_platform;
    std::optional<std::string> app_version;
    std::optional<std::string> os;
};
// 422 when a screenshot is not an image the writer uploaded. Returns the new ticket's id.
std::int64_t create_ticket(Services& svc, std::int64_t user_id, const NewTicket& in);

// The ticket as `FeedbackTicket`; `with_user` adds the author (`user`: id, name) for administrators.
json ticket(Services& svc, std::int64_t id, bool with_user);
// The writer's own ticket, or 404 (also for another writer's ticket, so ids reveal nothing). Administrators
// may read any.
json ticket_for(Services& svc, std::int64_t viewer_id, bool viewer_is_admin, std::int64_t id);

// The writer's tickets, newest first: `{items, pagination}`.
json own_tickets(Services& svc, std::int64_t user_id, std::int64_t per_page, std::int64_t page);

struct AdminFilter {
    std::string status;  // empty: all
    std::string type;    // empty: all
    std::string q;       // in title or description; empty: all
    std::int64_t per_page = 50;
    std::int64_t page = 1;
};
json all_tickets(Services& svc, const AdminFilter& filter);
// `{by_status, by_type, reward_total: {points}, pending_count}`.
json stats(Services& svc);

struct Review {
    std::string status;       // reviewing, accepted, rejected, shipped, duplicate
    std::string reward_type;  // none or points; read only with `accepted`
    std::int64_t reward_amount = 0;
    std::optional<std::string> reviewer_note;  // nothing: cleared
};
// Applies a review and answers the updated ticket. An accepted ticket with a points reward is paid into the
// author's balance at most once, however many reviews (even concurrent ones) say so; a later review cannot change
// what was paid. The author is told with a `system` notification.
json review(Services& svc, std::int64_t reviewer_id, std::int64_t id, const Review& review);

// The writer-facing label of a status ("待审核", "已采纳", ...).
std::string status_label(const std::string& status);

}  // namespace inkden::feedback
