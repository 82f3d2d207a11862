// Storage and rules of the workspace home: the writer's profile and daily goal, industry announcements, the daily
// quote and challenge, and invitations between writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/services.hpp"

namespace inkden::workspace {

// Creates the workspace tables (profile columns, announcements, invitations, notes, notebooks) and places the
// built-in announcements relative to the first start, so their deadlines stay meaningful.
void migrate(Services& svc);
void seed_announcements(Services& svc);

// `{user, stats}`: the user record with the totals the workspace and profile pages show.
json profile(Services& svc, std::int64_t user_id);
struct ProfileInput {
    std::optional<std::string> name;    // unique among writers (422 "昵称已被使用")
    std::optional<std::string> handle;  // unique; a letter then 2-29 letters, digits or underscores
    std::optional<std::string> signature;
    std::optional<std::string> introduction;
    std::optional<std::int64_t> daily_word_goal;
};
void update_profile(Services& svc, std::int64_t user_id, const ProfileInput& input);
// Characters in the writer's live chapters.
std::int64_t words_written(Services& svc, std::int64_t user_id);

json announcements(Services& svc, std::int64_t per_page);
// One announcement with its content; reading it counts a click. 404 for an unknown id.
json read_announcement(Services& svc, std::int64_t id);

// The quote and the challenge of the day (days as read in China, UTC+8).
json daily_quote(Services& svc);
json daily_challenge(Services& svc);

// `{summary, recent, inviter_status}` of the writer's invitations; creates the writer's code on first use.
json invite_overview(Services& svc, std::int64_t user_id);
// Pays the newcomer `invitee_id` and the inviter once the newcomer's live chapters reach 500 characters, or marks
// the binding `blocked` when the inviter exceeds the daily cap of rewarded newcomers. True when paid now.
bool settle_invite_reward(Services& svc, std::int64_t invitee_id);
// Binds the writer to the inviter of `code` (upper-cased, 4-16 letters or digits) within the reward window.
void claim_invite(Services& svc, std::int64_t user_id, std::string code);

}  // namespace inkden::workspace
