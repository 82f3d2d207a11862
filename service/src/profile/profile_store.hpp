// The writer's public face beyond the basic profile record: the avatar picture, the writers' leaderboard, and who
// may administer the community (feedback review).
#pragma once

#include <cstdint>
#include <string>

#include "core/services.hpp"

namespace inkden::profile {

void migrate(Services& svc);
// Makes the accounts with the phone numbers given with --admin-phone administrators, those that exist now and those
// created later. (Leaving a number out later does not take the right back.)
void apply_admin_phones(Services& svc);
// Whether the writer administers the community.
bool is_admin(Services& svc, std::int64_t user_id);
// The signed-in writer of the request when an administrator; 403 otherwise (401 when not signed in).
User require_admin(Services& svc, const Request& req);

// Stores the picture of the request's `avatar` field (checked by its bytes, stored under a generated name) as the
// writer's avatar and returns its absolute address (`{origin}/storage/avatars/{name}`).
std::string upload_avatar(Services& svc, std::int64_t user_id, const Request& req);
inline constexpr std::size_t kAvatarMaxBytes = 5 * 1024 * 1024;

// Writers ranked by the characters of their live chapters (writers with none are not ranked): `items` (the first
// `limit`, each `{user_id, rank, name, avatar, books_count, total_words, is_me}`) and `my_rank` (absent when the
// viewer is not ranked). Ties keep the older account first.
json leaderboard(Services& svc, std::int64_t viewer_id, std::int64_t limit = 50);

}  // namespace inkden::profile
