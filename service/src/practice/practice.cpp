/*
 * Runs writing practice: a catalogue of types and questions, timed practices on them, and the
 * topics users submit, with scores, guidance, comments, likes and collects. State lives in the
 * database behind Services, and the record helpers turn rows into JSON so that a topic has the
 * same shape wherever it is returned. migrate must run before the other calls, since it creates
 * the tables and seeds them. New periods are opened on reading: active and history call
 * roll_periods first, and daily gets there through active. A topic is stored by submit without a
 * score; score and guidance then charge points and write to the same row, and leaderboard ranks
 * the stored totals.
 */
#include "practice/practice.hpp"
#include "core/json_parse.hpp"

#include <algorithm>
#include <set>

#include "core/text_util.hpp"
#include "practice/practice_catalogue.hpp"
#include "practice/practice_scorer.hpp"
#include "profile/points.hpp"
#include "social/notifications.hpp"

namespace inkden::practice {

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr std::int64_t kLocalOffsetMs = 8LL * 3600 * 1000;  // the community's calendar day is China's
constexpr std::size_t kExcerptChars = 80;

// Rows come back as json while queries and inserts take SqlValue, so this carries a column read
// from one row into the next statement.
SqlValue sv(const json& v) { return SqlValue::from_json(v); }

// Adds the offset before dividing, so the day number changes at 16:00 UTC, which is midnight in
// China. For example, 57600000 ms (16:00 UTC on the first epoch day) plus 28800000 is 86400000,
// which gives day 1; one millisecond earlier still gives day 0.
std::int64_t local_day(std::int64_t ms) { return (ms + kLocalOffsetMs) / kDayMs; }

// Reads a JSON array kept in a text column, such as a question's tags. A value that is not a
// string, or text that parses to something other than an array, gives an empty array, so callers
// can loop over the result without checking it.
json parse_array(const json& text) {
    if (!text.is_string()) return json::array();
    auto j = parse_json(text.get<std::string>());
    return j.is_array() ? j : json::array();
}

// Flattens a text to one line and cuts it by characters, not bytes, so a multi-byte character is
// not split. Replacing line breaks byte by byte is sound because UTF-8 never uses those byte
// values inside a longer character.
std::string excerpt(const std::string& body) {
    std::string flat;
    for (char c : body) flat += (c == '\n' || c == '\r') ? ' ' : c;
    // Asks for one character more than is shown, and that extra one tells whether the text was
    // cut. A trimmed body of exactly 80 characters is returned whole; with 81 or more, the first
    // 80 are followed by an ellipsis.
    auto chars = utf8_chars(trim_all_space(flat), kExcerptChars + 1);
    std::string out;
    for (std::size_t i = 0; i < std::min(chars.size(), kExcerptChars); ++i) out += chars[i];
    if (chars.size() > kExcerptChars) out += "…";
    return out;
}

json type_record(const json& row) {
    json t{{"id", row["id"]},
           {"url", row["url"]},
           {"name", row["name"]},
           {"description", row["description"]},
           {"difficulty", row["difficulty"]},
           {"need_level", row["need_level"]},
           {"is_recommend", row["is_recommend"].get<std::int64_t>() != 0}};
    // The column is NOT NULL and holds an empty string when there is no banner. The key is then
    // left out, so a client tests for its presence, not for an empty value.
    if (row["banner"].is_string() && !row["banner"].get<std::string>().empty()) t["banner"] = row["banner"];
    return t;
}

// Hint and word limits are optional: an empty hint or a NULL limit leaves its key out of the
// answer, while tags is present even when it is empty.
json question_record(const json& row) {
    json q{{"id", row["id"]},
           {"type_url", row["type_url"]},
           {"content", row["content"]},
           {"difficulty", row["difficulty"]},
           {"tags", parse_array(row["tags"])}};
    if (row["hint"].is_string() && !row["hint"].get<std::string>().empty()) q["hint"] = row["hint"];
    if (!row["expected_min_words"].is_null()) q["expected_min_words"] = row["expected_min_words"];
    if (!row["expected_max_words"].is_null()) q["expected_max_words"] = row["expected_max_words"];
    return q;
}

json info_record(const json& type_row) {
    return json{{"name", type_row["name"]}, {"description", type_row["description"]}, {"url", type_row["url"]}};
}

// Also serves as the existence check for a type: history and questions call it just for the 404
// and drop the row, so an unknown url is not answered with an empty list.
json type_row(Services& svc, const std::string& url) {
    auto row = svc.db.query_one("SELECT * FROM practice_types WHERE url = ?", {url});
    if (!row) throw HttpError(404, "练笔类型不存在");
    return *row;
}

// Both counts are queried afresh for each record, so a list of practices costs two extra queries
// per row. A writer with three topics in one practice adds 1 to participants_count and 3 to
// topics_count.
json practice_record(Services& svc, const json& row) {
    const auto id = row["id"].get<std::int64_t>();
    json p{{"id", id},
           {"type_url", row["type_url"]},
           {"title", row["title"]},
           {"content", row["content"]},
           {"deadline", iso_ms(row["deadline"].get<std::int64_t>())},
           {"participants_count",
            svc.db.scalar_int("SELECT COUNT(DISTINCT user_id) FROM practice_topics WHERE practice_id = ?", {id})},
           {"topics_count", svc.db.scalar_int("SELECT COUNT(*) FROM practice_topics WHERE practice_id = ?", {id})}};
    if (!row["question_id"].is_null()) p["question_id"] = row["question_id"];
    return p;
}

// Topic rows with their author, type and counts; the first two parameters are the viewer's id.
constexpr const char* kTopicSelect = R"sql(
SELECT t.*, u.name AS user_name, u.avatar AS user_avatar, p.type_url,
  ty.name AS type_name, ty.description AS type_description,
  (SELECT COUNT(*) FROM practice_likes l WHERE l.topic_id = t.id) AS likes_count,
  (SELECT COUNT(*) FROM practice_comments c WHERE c.topic_id = t.id) AS comments_count,
  EXISTS (SELECT 1 FROM practice_likes l WHERE l.topic_id = t.id AND l.user_id = ?) AS liked,
  EXISTS (SELECT 1 FROM practice_collects k WHERE k.topic_id = t.id AND k.user_id = ?) AS collected
FROM practice_topics t
JOIN users u ON u.id = t.user_id
JOIN practices p ON p.id = t.practice_id
JOIN practice_types ty ON ty.url = p.type_url
)sql";

// Expects a row read through kTopicSelect, because the names, counts and viewer flags come from
// its joins and subqueries; a plain practice_topics row lacks them.
json topic_record(const json& row) {
    json t{{"id", row["id"]},
           {"practice_id", row["practice_id"]},
           {"title", row["title"]},
           {"body", row["body"]},
           {"excerpt", excerpt(row["body"].get<std::string>())},
           {"user", {{"id", row["user_id"]}, {"name", row["user_name"]}, {"avatar", row["user_avatar"]}}},
           {"score_summary", nullptr},
           {"created_at", iso_ms(row["created_at"].get<std::int64_t>())},
           {"likes_count", row["likes_count"]},
           {"comments_count", row["comments_count"]},
           {"liked", row["liked"].get<std::int64_t>() != 0},
           {"collected", row["collected"].get<std::int64_t>() != 0},
           {"practice_info",
            {{"name", row["type_name"]}, {"description", row["type_description"]}, {"url", row["type_url"]}}}};
    if (!row["question_id"].is_null()) t["question_id"] = row["question_id"];
    // score_summary starts as null and is replaced once score has filled score_total, so the key
    // is there for unscored topics too.
    if (!row["score_total"].is_null()) t["score_summary"] = {{"total_score", row["score_total"]}};
    return t;
}

// The placeholders bind by position, and the two viewer ids belong to the liked and collected
// subqueries, which stand before the tail. The tail's own values must follow in the order of its
// question marks: topic() passes one id and binds viewer, viewer, id. Adding a placeholder to
// kTopicSelect means changing this list as well.
std::vector<json> topic_rows(Services& svc, std::int64_t viewer, const std::string& tail, SqlParams params) {
    SqlParams all{viewer, viewer};
    for (auto& p : params) all.push_back(std::move(p));
    return svc.db.query(std::string(kTopicSelect) + tail, all);
}

json topic_list(Services& svc, std::int64_t viewer, const std::string& tail, SqlParams params) {
    json items = json::array();
    for (auto& row : topic_rows(svc, viewer, tail, std::move(params))) items.push_back(topic_record(row));
    return items;
}

json topic_row_or_404(Services& svc, std::int64_t topic_id) {
    auto row = svc.db.query_one("SELECT * FROM practice_topics WHERE id = ?", {topic_id});
    if (!row) throw HttpError(404, "作品不存在");
    return *row;
}

// Answers for a missing user with the same keys and null values, so callers must be ready for a
// null name, as add_comment is.
json user_brief(Services& svc, std::int64_t user_id) {
    auto u = svc.db.query_one("SELECT id, name, avatar FROM users WHERE id = ?", {user_id});
    if (!u) return json{{"id", user_id}, {"name", nullptr}, {"avatar", nullptr}};
    return *u;
}

// What the scorer needs of a topic: its body, and the prompt it was written on (the chosen question, else the
// practice's own).
ScoreInput score_input(Services& svc, const json& topic) {
    ScoreInput in;
    in.body = topic["body"].get<std::string>();
    std::optional<json> q;
    if (!topic["question_id"].is_null())
        q = svc.db.query_one("SELECT * FROM practice_questions WHERE id = ?", {sv(topic["question_id"])});
    auto practice = svc.db.query_one("SELECT * FROM practices WHERE id = ?", {sv(topic["practice_id"])});
    // The practice's question is tried when the topic names none, or when the one it names was not
    // found. If neither yields a row, the practice's own content becomes the prompt, and
    // expected_min and expected_max keep their ScoreInput defaults.
    if (!q && practice && !(*practice)["question_id"].is_null())
        q = svc.db.query_one("SELECT * FROM practice_questions WHERE id = ?", {sv((*practice)["question_id"])});
    if (q) {
        in.prompt = (*q)["content"].get<std::string>();
        if (!(*q)["expected_min_words"].is_null()) in.expected_min = (*q)["expected_min_words"].get<std::int64_t>();
        if (!(*q)["expected_max_words"].is_null()) in.expected_max = (*q)["expected_max_words"].get<std::int64_t>();
    } else if (practice) {
        in.prompt = (*practice)["content"].get<std::string>();
    }
    in.keywords = prompt_keywords(in.prompt);
    // Tags are a fallback for a question whose prompt gave no keywords; they are not mixed with
    // keywords taken from the prompt. Entries that are not strings are passed over, since get
    // would throw on them.
    if (in.keywords.empty() && q)
        for (auto& t : parse_array((*q)["tags"]))
            if (t.is_string()) in.keywords.push_back(t.get<std::string>());
    return in;
}

// Looks the topic up before comparing owners, so a missing topic gives 404 and someone else's
// gives 403 with the caller's message. It returns the row, which saves score and guidance a second
// read.
json require_author(Services& svc, std::int64_t user_id, std::int64_t topic_id, const char* refusal) {
    auto topic = topic_row_or_404(svc, topic_id);
    if (topic["user_id"].get<std::int64_t>() != user_id) throw HttpError(403, refusal);
    return topic;
}

void seed_catalogue(Services& svc) {
    // One existing type is enough to skip the whole seed. That is why the inserts below share a
    // transaction: a seed that stopped halfway would otherwise look finished at the next start and
    // leave types without questions or practices.
    if (svc.db.scalar_int("SELECT COUNT(*) FROM practice_types") > 0) return;
    const auto now = svc.clock.now_ms();
    svc.db.transaction([&] {
        // The order of kSeedTypes becomes the stored position, which sorts the type lists and also
        // sets the order in which pick_daily walks through the types.
        int position = 0;
        for (const auto& t : kSeedTypes)
            svc.db.insert("practice_types", {{"url", t.url},
                                             {"name", t.name},
                                             {"description", t.description},
                                             {"banner", ""},
                                             {"difficulty", t.difficulty},
                                             {"need_level", t.need_level},
                                             {"is_recommend", t.is_recommend},
                                             {"position", position++}});
        for (const auto& q : kSeedQuestions) {
            // A seed limit of zero or less means no limit and is stored as NULL, because
            // question_record and score_input test these columns for null, not for zero.
            std::optional<std::int64_t> min, max;
            if (q.expected_min > 0) min = q.expected_min;
            if (q.expected_max > 0) max = q.expected_max;
            svc.db.insert("practice_questions", {{"type_url", q.type_url},
                                                 {"title", q.title},
                                                 {"content", q.content},
                                                 {"difficulty", q.difficulty},
                                                 {"hint", q.hint},
                                                 {"tags", q.tags},
                                                 {"expected_min_words", min},
                                                 {"expected_max_words", max}});
        }
        // Two past periods and the current one per type; the current one started two days ago.
        for (const auto& t : kSeedTypes) {
            auto qs = svc.db.query("SELECT id, title, content FROM practice_questions WHERE type_url = ? ORDER BY id",
                                   {t.url});
            const auto current_start = now - 2 * kDayMs;
            // Counts down so that the oldest period is inserted first. The starts are two periods
            // before current_start, one period before it, and current_start itself; each deadline
            // equals the next start, so there is no gap or overlap.
            for (int k = 2; k >= 0; --k) {
                // The three periods take questions 2, 1 and 0, wrapping round when a type has
                // fewer. With five questions, the first period added later by roll_periods has
                // index 3 and goes on to an unused one. Each seeded type needs at least one
                // question, because the remainder is taken by the size of this list.
                const auto& q = qs[static_cast<std::size_t>(k) % qs.size()];
                const auto starts = current_start - k * kPeriodMs;
                svc.db.insert("practices", {{"type_url", t.url},
                                            {"question_id", sv(q["id"])},
                                            {"title", sv(q["title"])},
                                            {"content", sv(q["content"])},
                                            {"starts_at", starts},
                                            {"deadline", starts + kPeriodMs}});
            }
        }
        struct SeedChallenge {
            const char* name;
            const char* type_url;
            std::int64_t starts, deadline;
            const char* preview;
        };
        // Times are set relative to now so that each filter of challenges() has something to show
        // after a fresh seed: the first two entries are active, the third is upcoming and the last
        // has ended.
        const SeedChallenge challenges[] = {
            {"春日场景挑战赛", "scene", now - 2 * kDayMs, now + 5 * kDayMs,
             "用三个关键词写一个春天的场景，优秀作品进入精选。"},
            {"一句话反转", "micro", now - 1 * kDayMs, now + 36 * 3600 * 1000LL,
             "三百字以内的微小说，最后一句必须反转。"},
            {"对白马拉松", "dialogue", now + 3 * kDayMs, now + 10 * kDayMs, "全文只有对白，写出两个人二十年的关系。"},
            {"冬夜短篇征文", "short", now - 20 * kDayMs, now - 6 * kDayMs, "以冬夜为背景的短篇小说。"},
        };
        for (const auto& c : challenges)
            svc.db.insert("practice_challenges", {{"name", c.name},
                                                  {"type_url", c.type_url},
                                                  {"starts_at", c.starts},
                                                  {"deadline", c.deadline},
                                                  {"content_preview", c.preview}});
    });
}

}  // namespace

// Counts what is written, leaving out white space, and gives 2 to code points above 0xFFFF, as
// UTF-16 lengths do. The letter a, a space and one emoji beyond that range give 1 + 0 + 2 = 3.
// This differs from utf8_length, so the two must not be swapped in the checks of submit.
std::size_t count_chars(const std::string& text) {
    std::size_t n = 0;
    for (char32_t c : utf8_code_points(text))
        if (!is_unicode_space(c)) n += c > 0xFFFF ? 2 : 1;
    return n;
}

// Prepares points and notifications as well, because score and guidance charge points and
// add_comment sends notices.
void migrate(Services& svc) {
    points::migrate(svc);
    migrate_notifications(svc);
    // The nullable score and guidance columns mark work not yet done. Likes, collects and comments
    // cascade from their topic and from their user, while practices do not cascade to topics. The
    // two-column primary keys allow one like and one collect per user and topic, which toggle_mark
    // relies on.
    svc.db.migrate("practice", {{1, R"sql(
CREATE TABLE practice_types (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  url TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  banner TEXT NOT NULL DEFAULT '',
  difficulty TEXT NOT NULL DEFAULT '',
  need_level INTEGER NOT NULL DEFAULT 1,
  is_recommend INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE practice_questions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type_url TEXT NOT NULL REFERENCES practice_types(url),
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  difficulty TEXT NOT NULL DEFAULT '',
  hint TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '[]',
  expected_min_words INTEGER,
  expected_max_words INTEGER
);
CREATE INDEX practice_questions_type ON practice_questions(type_url, id);
CREATE TABLE practices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type_url TEXT NOT NULL REFERENCES practice_types(url),
  question_id INTEGER REFERENCES practice_questions(id),
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  starts_at INTEGER NOT NULL,
  deadline INTEGER NOT NULL
);
CREATE INDEX practices_type ON practices(type_url, deadline DESC);
CREATE TABLE practice_challenges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  type_url TEXT NOT NULL REFERENCES practice_types(url),
  starts_at INTEGER NOT NULL,
  deadline INTEGER NOT NULL,
  content_preview TEXT NOT NULL DEFAULT ''
);
CREATE TABLE practice_topics (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  practice_id INTEGER NOT NULL REFERENCES practices(id),
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  question_id INTEGER REFERENCES practice_questions(id),
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  score_total REAL,
  score_json TEXT,
  guidance TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX practice_topics_practice ON practice_topics(practice_id, created_at DESC);
CREATE INDEX practice_topics_user ON practice_topics(user_id, created_at DESC);
CREATE TABLE practice_likes (
  topic_id INTEGER NOT NULL REFERENCES practice_topics(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (topic_id, user_id)
);
CREATE TABLE practice_collects (
  topic_id INTEGER NOT NULL REFERENCES practice_topics(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (topic_id, user_id)
);
CREATE TABLE practice_comments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  topic_id INTEGER NOT NULL REFERENCES practice_topics(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX practice_comments_topic ON practice_comments(topic_id, id DESC);
)sql"}});
    // Must follow the table creation. On later starts it finds the types in place and returns at
    // once.
    seed_catalogue(svc);
}

// Opens a new period for types that have no practice with a deadline after now. It is called on
// reads, so it has to cost little and change nothing when there is nothing to open.
void roll_periods(Services& svc) {
    const auto now = svc.clock.now_ms();
    // Cheap check first: most reads find every period open.
    if (svc.db.scalar_int("SELECT COUNT(*) FROM practice_types ty WHERE NOT EXISTS (SELECT 1 FROM practices p WHERE "
                          "p.type_url = ty.url AND p.deadline > ?)",
                          {now}) == 0)
        return;
    svc.db.transaction([&] {
        for (auto& ty : svc.db.query("SELECT url FROM practice_types ORDER BY position")) {
            const auto url = ty["url"].get<std::string>();
            auto last =
                svc.db.query_one("SELECT * FROM practices WHERE type_url = ? ORDER BY deadline DESC LIMIT 1", {url});
            // The check above says just that some type lacks an open period, so each type is
            // tested again here. This also keeps a period opened between that check and this
            // transaction from being doubled.
            if (last && (*last)["deadline"].get<std::int64_t>() > now) continue;
            auto qs =
                svc.db.query("SELECT id, title, content FROM practice_questions WHERE type_url = ? ORDER BY id", {url});
            // A type without questions gets no practice, and the remainder below would otherwise
            // divide by zero.
            if (qs.empty()) continue;
            // The next period starts where the last ended; after a long pause, skip straight to the period that
            // holds now so the gap does not fill with empty practices.
            std::int64_t starts = now;
            if (last) {
                const auto end = (*last)["deadline"].get<std::int64_t>();
                // Integer division drops the unfinished part, which keeps starts on the old
                // rhythm. If the last period ended two and a half periods ago, the quotient is 2,
                // so the new one starts half a period ago and its deadline lies half a period
                // ahead. If now equals the end, the quotient is 0 and the new period starts right
                // there.
                starts = end + ((now - end) / kPeriodMs) * kPeriodMs;
            }
            // The number of stored practices picks the question, so periods skipped in a pause do
            // not use up questions. With five questions, n = 4 takes the last one and n = 5
            // returns to the first.
            const auto n = svc.db.scalar_int("SELECT COUNT(*) FROM practices WHERE type_url = ?", {url});
            const auto& q = qs[static_cast<std::size_t>(n) % qs.size()];
            svc.db.insert("practices", {{"type_url", url},
                                        {"question_id", sv(q["id"])},
                                        {"title", sv(q["title"])},
                                        {"content", sv(q["content"])},
                                        {"starts_at", starts},
                                        {"deadline", starts + kPeriodMs}});
        }
    });
}

json types(Services& svc) {
    json items = json::array();
    for (auto& row : svc.db.query("SELECT * FROM practice_types ORDER BY position, id"))
        items.push_back(type_record(row));
    return items;
}

json recommendations(Services& svc) {
    json items = json::array();
    for (auto& row : svc.db.query("SELECT * FROM practice_types WHERE is_recommend = 1 ORDER BY position, id"))
        items.push_back(type_record(row));
    return items;
}

// Checks the type before rolling, so an unknown url gives 404 without opening periods. With no
// open practice it answers an empty object, which is why daily tests for the practice key.
// my_topic is the caller's newest work in this period and is left out when there is none.
json active(Services& svc, std::int64_t user_id, const std::string& url) {
    const auto ty = type_row(svc, url);
    roll_periods(svc);
    auto row = svc.db.query_one(
        "SELECT * FROM practices WHERE type_url = ? AND starts_at <= ? AND deadline > ? ORDER BY deadline DESC LIMIT 1",
        {url, svc.clock.now_ms(), svc.clock.now_ms()});
    if (!row) return json::object();
    json out{{"practice_info", info_record(ty)}, {"practice", practice_record(svc, *row)}};
    auto mine = topic_list(svc, user_id,
                           " WHERE t.practice_id = ? AND t.user_id = ? ORDER BY t.created_at DESC, t.id DESC LIMIT 1",
                           {sv((*row)["id"]), user_id});
    if (!mine.empty()) out["my_topic"] = mine[0];
    return out;
}

json history(Services& svc, const std::string& url) {
    type_row(svc, url);
    roll_periods(svc);
    json items = json::array();
    // A practice ends at the very millisecond of its deadline: history takes deadline <= now while
    // active needs deadline > now, so none shows up in both for the same moment.
    for (auto& row : svc.db.query("SELECT * FROM practices WHERE type_url = ? AND deadline <= ? ORDER BY deadline DESC "
                                  "LIMIT 30",
                                  {url, svc.clock.now_ms()}))
        items.push_back(practice_record(svc, row));
    return items;
}

json questions(Services& svc, const std::string& url) {
    type_row(svc, url);
    json items = json::array();
    for (auto& row : svc.db.query("SELECT * FROM practice_questions WHERE type_url = ? ORDER BY id", {url}))
        items.push_back(question_record(row));
    return json{{"items", items}};
}

json question(Services& svc, std::int64_t id) {
    auto row = svc.db.query_one("SELECT * FROM practice_questions WHERE id = ?", {id});
    if (!row) throw HttpError(404, "题目不存在");
    return json{{"question", question_record(*row)}};
}

namespace {

// Holds whole table rows, not records made for the answer, so daily and daily_challenge can each
// build their own shape.
struct DailyPick {
    json type;
    json question;
};

// Works out the day's question from the day number and the catalogue alone and stores nothing, so
// daily and daily_challenge agree for all users on the same day. Adding, removing or reordering
// types changes the pick, even for the current day.
DailyPick pick_daily(Services& svc) {
    const auto day = local_day(svc.clock.now_ms());
    auto types = svc.db.query("SELECT * FROM practice_types ORDER BY position, id");
    if (types.empty()) throw HttpError(404, "今日没有练笔题目");
    const auto& ty = types[static_cast<std::size_t>(day) % types.size()];
    auto qs = svc.db.query("SELECT * FROM practice_questions WHERE type_url = ? ORDER BY id", {sv(ty["url"])});
    if (qs.empty()) throw HttpError(404, "今日没有练笔题目");
    // The type changes daily, and the question moves on once per full round of types. With 6 types
    // and 5 questions each, day 20 gives type 20 % 6 = 2 and question 20 / 6 = 3; day 21 gives
    // type 3 and question 3; day 26 is back at type 2 with question 4.
    return {ty, qs[static_cast<std::size_t>(day / static_cast<std::int64_t>(types.size())) % qs.size()]};
}

}  // namespace

json daily(Services& svc, std::int64_t user_id) {
    const auto pick = pick_daily(svc);
    const auto url = pick.type["url"].get<std::string>();
    json out{{"question", question_record(pick.question)},
             {"practice_info", info_record(pick.type)},
             {"has_submitted_today", false}};
    auto act = active(svc, user_id, url);
    if (act.contains("practice")) out["practice"] = act["practice"];
    // Turns the day number back into the UTC moment of China's midnight, the reverse of local_day:
    // day 1 gives 86400000 - 28800000 = 57600000 ms.
    const auto day_start = local_day(svc.clock.now_ms()) * kDayMs - kLocalOffsetMs;
    // Matches on the topic's own question_id, so a work sent in without one, or on another
    // question of the same type, does not set the flag. With several matches, the latest id is
    // returned.
    if (auto mine = svc.db.query_one("SELECT id FROM practice_topics WHERE user_id = ? AND question_id = ? AND "
                                     "created_at >= ? ORDER BY id DESC LIMIT 1",
                                     {user_id, sv(pick.question["id"]), day_start})) {
        out["has_submitted_today"] = true;
        out["submitted_topic_id"] = (*mine)["id"];
    }
    return out;
}

// Uses the same pick as daily, so the id returned here is that of daily's question.
json daily_challenge(Services& svc) {
    const auto pick = pick_daily(svc);
    return json{{"id", pick.question["id"]},
                {"title", pick.type["name"].get<std::string>() + " · " + pick.question["title"].get<std::string>()},
                {"content", pick.question["content"]}};
}

json challenges(Services& svc, const std::string& filter) {
    const auto now = svc.clock.now_ms();
    std::string where;
    // The filter chooses between fixed SQL fragments and is never put into the query itself. The
    // numbered parameter ?1 lets one bound time serve both comparisons. Active challenges list the
    // nearest deadline first, upcoming ones the nearest start, and ended ones the most recent.
    if (filter == "active") where = "c.starts_at <= ?1 AND c.deadline > ?1 ORDER BY c.deadline ASC";
    else if (filter == "upcoming") where = "c.starts_at > ?1 ORDER BY c.starts_at ASC";
    else if (filter == "ended") where = "c.deadline <= ?1 ORDER BY c.deadline DESC";
    else throw HttpError(422, "筛选条件只能是 active、upcoming 或 ended");
    json items = json::array();
    for (auto& row : svc.db.query("SELECT c.*, ty.name AS type_name FROM practice_challenges c JOIN practice_types ty "
                                  "ON ty.url = c.type_url WHERE " +
                                      where,
                                  {now})) {
        // A challenge counts the works its type received during the challenge.
        const SqlParams window{sv(row["type_url"]), sv(row["starts_at"]), sv(row["deadline"])};
        // Shared by both counts so that they cover the same topics. The window includes starts_at
        // and leaves out deadline. Topics are matched by type and time, with no stored link to a
        // challenge, so one work counts in every challenge of its type that was running when it
        // was created.
        const std::string from =
            " FROM practice_topics t JOIN practices p ON p.id = t.practice_id WHERE p.type_url = ? AND t.created_at >= "
            "? "
            "AND t.created_at < ?";
        json c{{"id", row["id"]},
               {"name", row["name"]},
               {"practice_type", {{"name", row["type_name"]}, {"url", row["type_url"]}}},
               {"deadline", iso_ms(row["deadline"].get<std::int64_t>())},
               {"starts_at", iso_ms(row["starts_at"].get<std::int64_t>())},
               {"participants_count", svc.db.scalar_int("SELECT COUNT(DISTINCT t.user_id)" + from, window)},
               {"topics_count", svc.db.scalar_int("SELECT COUNT(*)" + from, window)}};
        if (!row["content_preview"].get<std::string>().empty()) c["content_preview"] = row["content_preview"];
        items.push_back(std::move(c));
    }
    return items;
}

json topic(Services& svc, std::int64_t viewer_id, std::int64_t id) {
    auto rows = topic_rows(svc, viewer_id, " WHERE t.id = ?", {id});
    // A missing topic is answered with nulls and not a 404, unlike comments and the calls that
    // change a topic.
    if (rows.empty()) return json{{"topic", nullptr}, {"practice_info", nullptr}};
    auto t = topic_record(rows[0]);
    return json{{"topic", t}, {"practice_info", t["practice_info"]}};
}

json my_topics(Services& svc, std::int64_t user_id, std::int64_t page, std::int64_t per_page) {
    const auto total = svc.db.scalar_int("SELECT COUNT(*) FROM practice_topics WHERE user_id = ?", {user_id});
    // Pages count from 1: page 3 with 20 per page skips (3 - 1) * 20 = 40 rows. The id breaks ties
    // between equal creation times, so a topic does not drift between pages.
    auto items = topic_list(svc, user_id, " WHERE t.user_id = ? ORDER BY t.created_at DESC, t.id DESC LIMIT ? OFFSET ?",
                            {user_id, per_page, (page - 1) * per_page});
    return json{{"items", items}, {"total", total}, {"page", page}, {"per_page", per_page}};
}

json practice_topics(Services& svc, std::int64_t viewer_id, std::int64_t practice_id) {
    if (svc.db.scalar_int("SELECT COUNT(*) FROM practices WHERE id = ?", {practice_id}) == 0)
        throw HttpError(404, "练习不存在");
    return json{
        {"items", topic_list(svc, viewer_id, " WHERE t.practice_id = ? ORDER BY t.created_at DESC, t.id DESC LIMIT 100",
                             {practice_id})}};
}

json leaderboard(Services& svc, std::int64_t practice_id) {
    if (svc.db.scalar_int("SELECT COUNT(*) FROM practices WHERE id = ?", {practice_id}) == 0)
        throw HttpError(404, "练习不存在");
    json items = json::array();
    std::set<std::int64_t> seen;
    // Sorted by best score, then by the earlier work, so the first row met for a user is the one
    // to keep. The query has no LIMIT because a writer's repeated works would use it up before 50
    // different writers were found.
    for (auto& row :
         svc.db.query("SELECT t.id, t.title, t.score_total, t.user_id, u.name, u.avatar FROM practice_topics t "
                      "JOIN users u ON u.id = t.user_id WHERE t.practice_id = ? AND t.score_total IS NOT "
                      "NULL ORDER BY t.score_total DESC, t.created_at ASC, t.id ASC",
                      {practice_id})) {
        if (!seen.insert(row["user_id"].get<std::int64_t>()).second) continue;  // each writer's best work only
        // The rank comes from the entries already kept, so skipped rows leave no holes: with
        // scores A 90, A 85 and B 80, B gets rank 2. Equal totals still get different ranks, the
        // earlier work first.
        items.push_back(json{{"rank", static_cast<std::int64_t>(items.size()) + 1},
                             {"user", {{"id", row["user_id"]}, {"name", row["name"]}, {"avatar", row["avatar"]}}},
                             {"topic_id", row["id"]},
                             {"topic_title", row["title"]},
                             {"total_score", row["score_total"]}});
        if (items.size() >= 50) break;
    }
    return items;
}

json submit(Services& svc, std::int64_t user_id, std::int64_t practice_id, const Submission& in) {
    auto practice = svc.db.query_one("SELECT * FROM practices WHERE id = ?", {practice_id});
    if (!practice) throw HttpError(404, "练习不存在");
    const auto now = svc.clock.now_ms();
    // One reading of the clock serves this check and created_at, so a stored topic lies inside its
    // period. At exactly the deadline a submission is refused, in step with active.
    if ((*practice)["deadline"].get<std::int64_t>() <= now || (*practice)["starts_at"].get<std::int64_t>() > now)
        throw HttpError(422, "本期练习已截止");
    const auto title_len = utf8_length(in.title);
    if (title_len == 0) throw HttpError(422, "请填写作品标题");
    if (title_len > kTitleMaxChars) throw HttpError(422, "标题不能超过 80 个字");
    if (utf8_length(in.body) > kBodyMaxChars) throw HttpError(422, "正文不能超过 20000 字");
    // The upper limit above counts all characters, while this lower one leaves out white space, so
    // blanks and line breaks cannot fill a body up to the minimum.
    if (count_chars(in.body) < kBodyMinCount) throw HttpError(422, "正文至少 30 字");
    if (in.question_id) {
        auto q = svc.db.query_one("SELECT type_url FROM practice_questions WHERE id = ?", {*in.question_id});
        if (!q) throw HttpError(422, "题目不存在");
        // score_input prefers the topic's question over the practice's, so a question of another
        // type would have the work judged on a prompt that does not belong to this practice.
        if ((*q)["type_url"] != (*practice)["type_url"]) throw HttpError(422, "题目不属于本练习的题型");
    }
    const auto id = svc.db
                        .insert("practice_topics", {{"practice_id", practice_id},
                                                    {"user_id", user_id},
                                                    {"question_id", in.question_id},
                                                    {"title", in.title},
                                                    {"body", in.body},
                                                    {"created_at", now}})
                        .last_insert_id;
    // Reads the new row back through topic() so that the answer has the joined fields and counts,
    // which the insert alone does not give.
    return topic(svc, user_id, id)["topic"];
}

json score(Services& svc, std::int64_t user_id, std::int64_t topic_id) {
    // The author check, the charge and the stored result share one transaction, so points and
    // score are committed together. The author check comes before the charge, so a refused caller
    // pays nothing. Each successful call charges again and overwrites the earlier score.
    return svc.db.transaction([&] {
        const auto t = require_author(svc, user_id, topic_id, "只有作者可以为作品评分");
        const auto remaining =
            points::charge(svc, user_id, kScoreCost, "practice_score", "topic:" + std::to_string(topic_id));
        const auto r = score_text(score_input(svc, t));
        json breakdown{{"content_quality", r.content_quality},
                       {"technique_application", r.technique_application},
                       {"topic_adherence", r.topic_adherence},
                       {"innovation_highlight", r.innovation_highlight}};
        json stored{{"breakdown", breakdown},
                    {"strengths", r.strengths},
                    {"improvements", r.improvements},
                    {"suggestions", r.suggestions}};
        // The total has its own column because leaderboard sorts by it and topic_record shows it;
        // the breakdown and the lists of remarks are kept together as JSON.
        svc.db.update("practice_topics", {{"score_total", r.total}, {"score_json", stored.dump()}}, "id = ?",
                      {topic_id});
        const auto type_url = svc.db.query_one("SELECT type_url FROM practices WHERE id = ?", {sv(t["practice_id"])});
        // The answer begins as a copy, so the fields added below reach the caller but not
        // score_json.
        json out = stored;
        out["topic_id"] = topic_id;
        out["practice_type"] = type_url ? (*type_url)["type_url"] : json("");
        out["total_score"] = r.total;
        out["from_cache"] = false;
        out["remaining_points"] = remaining;
        return out;
    });
}

// Follows the same path as score, with the check, charge and write in one transaction, but has its
// own price and leaves the score columns alone. A new call replaces the earlier text.
json guidance(Services& svc, std::int64_t user_id, std::int64_t topic_id) {
    return svc.db.transaction([&] {
        const auto t = require_author(svc, user_id, topic_id, "只有作者可以获取辅导");
        const auto remaining =
            points::charge(svc, user_id, kGuidanceCost, "practice_guidance", "topic:" + std::to_string(topic_id));
        const auto text = guidance_text(score_input(svc, t));
        svc.db.update("practice_topics", {{"guidance", text}}, "id = ?", {topic_id});
        return json{{"guidance", text}, {"remaining_points", remaining}};
    });
}

json comments(Services& svc, std::int64_t topic_id) {
    // Without this check a missing topic would look like one that has no comments yet.
    topic_row_or_404(svc, topic_id);
    json items = json::array();
    for (auto& row : svc.db.query("SELECT c.*, u.name, u.avatar FROM practice_comments c JOIN users u ON u.id = "
                                  "c.user_id WHERE c.topic_id = ? ORDER BY c.created_at DESC, c.id DESC LIMIT 200",
                                  {topic_id}))
        items.push_back(json{{"id", row["id"]},
                             {"user", {{"id", row["user_id"]}, {"name", row["name"]}, {"avatar", row["avatar"]}}},
                             {"created_at", iso_ms(row["created_at"].get<std::int64_t>())},
                             {"content", row["content"]}});
    return json{{"items", items}};
}

json add_comment(Services& svc, std::int64_t user_id, std::int64_t topic_id, const std::string& content) {
    const auto len = utf8_length(content);
    if (len == 0) throw HttpError(422, "评论不能为空");
    if (len > kCommentMaxChars) throw HttpError(422, "评论不能超过 500 字");
    const auto t = topic_row_or_404(svc, topic_id);
    const auto now = svc.clock.now_ms();
    const auto id =
        svc.db
            .insert("practice_comments",
                    {{"topic_id", topic_id}, {"user_id", user_id}, {"content", content}, {"created_at", now}})
            .last_insert_id;
    const auto author = t["user_id"].get<std::int64_t>();
    const auto who = user_brief(svc, user_id);
    // Authors get no notice of their own comments. The comment is already stored at this point, so
    // the notice refers to one that exists.
    if (author != user_id) {
        NotificationDraft n;
        n.type = "system";
        n.title = "你的练笔《" + t["title"].get<std::string>() + "》收到新评论";
        const auto name = who["name"].is_string() ? who["name"].get<std::string>() : std::string("有人");
        // A comment may be much longer than a notice should be and may hold line breaks; excerpt
        // puts it on one line and cuts it at 80 characters.
        n.body = name + "：" + excerpt(content);
        n.link = "practiceTopic:" + std::to_string(topic_id) + "?from=notice";
        create_notification(svc, author, n);
    }
    return json{{"comment", {{"id", id}, {"user", who}, {"created_at", iso_ms(now)}, {"content", content}}}};
}

namespace {

// Adds or removes the caller's mark in `table`; answers whether it is set now.
bool toggle_mark(Services& svc, const char* table, std::int64_t user_id, std::int64_t topic_id) {
    // The delete doubles as the test: a changed row means the mark was set and is now gone, and no
    // change means it has to be added. The transaction keeps both steps together, and looking up
    // the topic first gives a 404 where the insert would break a foreign key.
    return svc.db.transaction([&] {
        topic_row_or_404(svc, topic_id);
        // A table name cannot be bound as a parameter, so it is joined into the SQL text. Callers
        // must pass a fixed name, as the two below do, and never text from a request.
        const std::string t = table;
        if (svc.db.exec("DELETE FROM " + t + " WHERE topic_id = ? AND user_id = ?", {topic_id, user_id}).changes > 0)
            return false;
        svc.db.insert(t, {{"topic_id", topic_id}, {"user_id", user_id}, {"created_at", svc.clock.now_ms()}});
        return true;
    });
}

}  // namespace

json toggle_like(Services& svc, std::int64_t user_id, std::int64_t topic_id) {
    const bool liked = toggle_mark(svc, "practice_likes", user_id, topic_id);
    return json{
        {"liked", liked},
        {"likes_count", svc.db.scalar_int("SELECT COUNT(*) FROM practice_likes WHERE topic_id = ?", {topic_id})}};
}

json toggle_collect(Services& svc, std::int64_t user_id, std::int64_t topic_id) {
    return json{{"collected", toggle_mark(svc, "practice_collects", user_id, topic_id)}};
}

}  // namespace inkden::practice
