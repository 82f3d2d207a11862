// Practice (练笔): short works written on prompts. Eleven types each run one current practice at a time (a
// seven-day period rolled over lazily into history), keep a bank of questions, and collect the works (topics)
// writers submit. Works gather likes, bookmarks and comments; their authors may buy a score and an editor's
// guidance with points. The catalogue (types, questions, periods, challenges) is seeded once; user content never is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/services.hpp"

namespace inkden::practice {

inline constexpr std::int64_t kPeriodMs = 7LL * 24 * 3600 * 1000;
inline constexpr std::size_t kTitleMaxChars = 80;
inline constexpr std::size_t kBodyMinCount = 30;
inline constexpr std::size_t kBodyMaxChars = 20000;
inline constexpr std::size_t kCommentMaxChars = 500;
inline constexpr std::int64_t kScoreCost = 5;
inline constexpr std::int64_t kGuidanceCost = 3;

// Tables, points, and the seeded catalogue on first start.
void migrate(Services& svc);

// Starts a new period for every type whose current practice has passed its deadline. Idempotent; every read of
// practices calls it, so periods roll without a background job.
void roll_periods(Services& svc);

json types(Services& svc);
json recommendations(Services& svc);
// `{practice_info, practice, my_topic?}`; 404 for an unknown type.
json active(Services& svc, std::int64_t user_id, const std::string& url);
json history(Services& svc, const std::string& url);
json questions(Services& svc, const std::string& url);
json question(Services& svc, std::int64_t id);
// The day's type and question, the same for everybody on one local (UTC+8) calendar day.
json daily(Services& svc, std::int64_t user_id);
// The day's question alone, for the workspace card: `{id, title, content}`.
json daily_challenge(Services& svc);
// filter: active, upcoming or ended.
json challenges(Services& svc, const std::string& filter);

json topic(Services& svc, std::int64_t viewer_id, std::int64_t id);  // `{topic, practice_info}`; topic null if absent
json my_topics(Services& svc, std::int64_t user_id, std::int64_t page, std::int64_t per_page);
json practice_topics(Services& svc, std::int64_t viewer_id, std::int64_t practice_id);
json leaderboard(Services& svc, std::int64_t practice_id);

struct Submission {
    std::string title;  // trimmed
    std::string body;   // trimmed
    std::optional<std::int64_t> question_id;
};
// Checks the practice is open, the title and body lengths and the question's type; returns the new topic.
json submit(Services& svc, std::int64_t user_id, std::int64_t practice_id, const Submission& in);

// Author only (403), charged in the same transaction as the result is stored (402 when short).
json score(Services& svc, std::int64_t user_id, std::int64_t topic_id);
json guidance(Services& svc, std::int64_t user_id, std::int64_t topic_id);

json comments(Services& svc, std::int64_t topic_id);
// Tells the author (unless it is the author commenting) with a notification that links back to the work.
json add_comment(Services& svc, std::int64_t user_id, std::int64_t topic_id, const std::string& content);
json toggle_like(Services& svc, std::int64_t user_id, std::int64_t topic_id);
json toggle_collect(Services& svc, std::int64_t user_id, std::int64_t topic_id);

// Characters of a text without white space, counted in UTF-16 code units as the interface counts them.
std::size_t count_chars(const std::string& text);

}  // namespace inkden::practice
