// The writer's daily output: characters added to chapters per local calendar day, and the statistics the
// profile's charts and the workspace's "today" figure read from it.
#pragma once

#include <cstdint>

#include "core/services.hpp"

namespace inkden::workspace {

void migrate_activity(Services& svc);

// Adds `added` characters to the writer's count for today (local time). Zero or negative amounts are ignored,
// so deleting text never lowers what was written that day.
void record_added_characters(Services& svc, std::int64_t user_id, std::int64_t added);

// The `WritingActivity` record of the last `days` days ending today: `series` has one entry per day, oldest
// first; the totals, streaks and best day are taken over that window.
json writing_activity(Services& svc, std::int64_t user_id, int days);

}  // namespace inkden::workspace
