// The writer's daily output: the net change of the writer's chapters per local calendar day, and the statistics the
// profile's charts and the workspace's "today" figure read from it.
#pragma once

#include <cstdint>

#include "core/services.hpp"

namespace inkden::workspace {

void migrate_activity(Services& svc);

// Adds the change of the writer's chapters (characters after minus before; negative when text was cut) to
// today's net change (local time). Keeping the net means that text cut and typed again, or moved from one chapter
// to another, is counted once, so the days add up to what the books hold.
void record_net_change(Services& svc, std::int64_t user_id, std::int64_t delta);

// The `WritingActivity` record of the last `days` days ending today: `series` has one entry per day, oldest
// first, each day's net change shown as written characters (a day that only cut text shows 0); `total_words` is
// the net change of the whole window (never below 0), and the streaks and best day are taken over the window.
json writing_activity(Services& svc, std::int64_t user_id, int days);

}  // namespace inkden::workspace
