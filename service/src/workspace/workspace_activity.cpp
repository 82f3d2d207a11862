/*
 * Keeps one row of net character change per writer and local calendar day, and turns those rows
 * into a gap-free series with totals and streaks. Writes add to the current day's row; reads load
 * the window's rows once, then walk its days through day_before, so a day without a row counts as
 * 0. Both sides key days by the text local_date returns, so a change to that format would cut off
 * the stored rows.
 */
#include "workspace/workspace_activity.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <string>

#include "core/text_util.hpp"

namespace inkden::workspace {

namespace {

// The local day `back` calendar days before the day of `unix_seconds` (noon-anchored, so a shift of the
// clock by an hour never skips or repeats a day).
std::string day_before(std::int64_t unix_seconds, int back) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    // mktime carries a day of month below 1 into earlier months: 3 March minus 5 is day -2, which
    // becomes 26 February in a common year.
    tm.tm_mday -= back;
    // -1 lets mktime decide whether summer time applies on the target day.
    tm.tm_isdst = -1;
    return local_date(static_cast<std::int64_t>(std::mktime(&tm)));
}

}  // namespace

void migrate_activity(Services& svc) {
    svc.db.migrate("writing_activity", {
                                           {1, R"sql(
CREATE TABLE writing_days (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  words INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, day)
);
)sql"},
                                           // `words` is the day's net change from now on (it may be negative).
                                       });
}

void record_net_change(Services& svc, std::int64_t user_id, std::int64_t delta) {
    if (delta == 0) return;
    svc.db.exec(
        "INSERT INTO writing_days(user_id, day, words) VALUES (?, ?, ?)"
        " ON CONFLICT(user_id, day) DO UPDATE SET words = words + excluded.words",
        {user_id, local_date(svc.clock.now()), delta});
}

json writing_activity(Services& svc, std::int64_t user_id, int days) {
    const auto now = svc.clock.now();
    const auto first = day_before(now, days - 1);
    std::map<std::string, std::int64_t> stored;
    for (auto& row : svc.db.query("SELECT day, words FROM writing_days WHERE user_id = ? AND day >= ? AND day <= ?",
                                  {user_id, first, local_date(now)}))
        stored[row["day"].get<std::string>()] = row["words"].get<std::int64_t>();

    json series = json::array();
    std::int64_t net = 0, active = 0, run = 0, max_run = 0;
    json best = {{"date", nullptr}, {"words", 0}};
    for (int back = days - 1; back >= 0; --back) {
        const auto day = day_before(now, back);
        const auto it = stored.find(day);
        const std::int64_t change = it == stored.end() ? 0 : it->second;
        // The total keeps the sign while the series does not: days of +300 and -100 show 300 and 0
        // but total 200.
        net += change;
        const std::int64_t words = std::max<std::int64_t>(change, 0);
        series.push_back({{"date", day}, {"words", words}});
        if (words > 0) {
            ++active;
            max_run = std::max(max_run, ++run);
            // Strictly greater, so the earliest of equal days stays the best; with no written day
            // the date stays null.
            if (words > best["words"].get<std::int64_t>()) best = {{"date", day}, {"words", words}};
        } else {
            run = 0;
        }
    }
    // The current streak ends today, or yesterday while nothing has been written yet today.
    std::int64_t streak = 0;
    // Walks back from today. A zero today is skipped and an earlier zero ends the count: 5, 3, 0
    // gives 2, while 5, 0, 0 gives 0.
    for (std::size_t i = series.size(); i-- > 0;) {
        if (series[i]["words"].get<std::int64_t>() > 0) ++streak;
        else if (i + 1 == series.size()) continue;
        else break;
    }
    const std::int64_t total = std::max<std::int64_t>(net, 0);
    return {{"total_words", total},  {"active_days", active}, {"current_streak", streak},
            {"max_streak", max_run}, {"best_day", best},      {"series", series}};
}

}  // namespace inkden::workspace
