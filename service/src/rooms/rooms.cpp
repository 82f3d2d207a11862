/*
 * Runs shared writing sprints: a room moves from the lobby (waiting or ready_check) through
 * countdown to active and ended, with its state kept in the rooms and room_members tables. User
 * calls and the periodic tick() hold mutex_ while they check and write, and the helpers they
 * share, such as activate, finish and advance_relay, expect that lock and do not take it again.
 * Changes are written first and then published on the room's private channel. Word reports go
 * through judge_report, whose score decides how result() ranks a writer. migrate() must have
 * created the tables before any of this works.
 */
#include "rooms/rooms.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "core/text_util.hpp"
#include "rooms/rooms_idioms.hpp"

namespace inkden::rooms {

namespace {

constexpr const char* kNotMember = "你不在这个房间里";
constexpr const char* kRoomNotFound = "房间不存在";
constexpr const char* kRoomEnded = "房间已结束";
constexpr const char* kAlreadyStarted = "房间已经开始了";
constexpr const char* kNotActive = "房间还没开始拼字";

// Report judgement thresholds. Fast Chinese typists sustain about 3 characters a second with phrase input; a
// paste or a script shows up as far more in one reporting interval.
constexpr double kHumanCharsPerSecond = 10.0;
constexpr std::int64_t kBurstFloor = 60;  // below this many added characters a burst is not judged
// The lowest score judge_report gives to a finding is 0.7, so a single finding is enough to turn a
// clean writer into a suspect.
constexpr double kSuspectScore = 0.6;

// A missing key, an SQL null and a non-number all give the fallback, so callers that must tell
// null from 0 test is_number() themselves.
std::int64_t int_of(const json& row, const char* key, std::int64_t fallback = 0) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_number()) return fallback;
    return it->get<std::int64_t>();
}

// An empty string becomes null too, so clients see one form for "not set".
json text_or_null(const json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string() || it->get<std::string>().empty()) return nullptr;
    return *it;
}

// One engine per thread, seeded on first use, so drawing a number needs no lock.
std::mt19937_64& rng() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

// The query using this list must alias room_members as `m` and users as `u`; member_from_row reads
// the resulting column names, so the two change together.
constexpr const char* kMemberColumns =
    "m.id, m.user_id, u.name AS name, u.avatar AS avatar, m.is_ready, m.words_start, m.words_current, "
    "m.words_delta, m.cheat_score, m.cheat_status, m.last_heartbeat_ms";

// Turns a kMemberColumns row into the member object sent to clients: is_ready becomes a boolean
// and the heartbeat's milliseconds a time string or null. result() also reads its fields back by
// these names.
json member_from_row(const json& r) {
    json avatar = text_or_null(r, "avatar");
    return {
        {"id", int_of(r, "id")},
        {"user_id", int_of(r, "user_id")},
        {"name", r.value("name", std::string())},
        {"avatar", avatar},
        {"is_ready", int_of(r, "is_ready") != 0},
        {"words_start", int_of(r, "words_start")},
        {"words_current", int_of(r, "words_current")},
        {"words_delta", int_of(r, "words_delta")},
        {"cheat_score",
         r.contains("cheat_score") && r["cheat_score"].is_number() ? r["cheat_score"].get<double>() : 0.0},
        {"cheat_status", r.value("cheat_status", std::string("clean"))},
        {"last_heartbeat_at", iso_or_null(r.value("last_heartbeat_ms", json()))},
    };
}

}  // namespace

// Scores one report by two independent tests, typing speed and repetitiveness of the sample, and
// keeps the higher score with its reason. No finding leaves the verdict at its defaults. A
// negative `added`, from deleted text, is below the floor and skips the speed test.
CheatVerdict judge_report(std::int64_t added, double seconds, std::string_view sample) {
    CheatVerdict verdict;
    // Counts at least one second, which avoids division by zero and keeps two reports in quick
    // succession from inflating the rate.
    seconds = std::max(seconds, 1.0);
    if (added >= kBurstFloor) {
        const double rate = static_cast<double>(added) / seconds;
        // Both limits are strict. 60 characters in 5 s are 12 a second and score 0.7; in 2 s they
        // are exactly 30 a second and still score 0.7; in 1 s they score 0.95.
        if (rate > kHumanCharsPerSecond * 3) {
            verdict = {0.95, "burst"};
        } else if (rate > kHumanCharsPerSecond) {
            verdict = {0.7, "burst"};
        }
    }
    // Works on code points, not bytes: a Chinese character takes several bytes in UTF-8, which
    // would distort both the length and the repetition counts.
    const auto cps = utf8_code_points(sample);
    // Short samples are not judged, since a few repeated characters are normal in a brief snippet.
    if (cps.size() >= 30) {
        std::map<char32_t, std::size_t> counts;
        for (auto c : cps) ++counts[c];
        std::size_t most = 0;
        for (auto& [c, n] : counts) most = std::max(most, n);
        // A short pattern repeated over the whole sample ("啊啊啊", "哈哈哈", "abcabc") is filler, not prose.
        bool periodic = false;
        // Tries pattern lengths 1 to 8 and stops at the first that fits. For "abcabc..." lengths 1
        // and 2 fail at their first comparison, while 3 holds to the end because each character
        // equals the one three places before it. A cut-off last repetition still matches.
        for (std::size_t period = 1; period <= 8 && !periodic; ++period) {
            periodic = true;
            for (std::size_t i = period; i < cps.size(); ++i) {
                if (cps[i] != cps[i - period]) {
                    periodic = false;
                    break;
                }
            }
        }
        // The share of the most frequent character: 21 of 30 gives 0.7, which is enough for a
        // finding but scores 0.7 unless the sample is also periodic; from 24 of 30 on it scores
        // 0.9.
        const double share = static_cast<double>(most) / static_cast<double>(cps.size());
        if (periodic || share >= 0.6 || counts.size() <= 3) {
            const double score = periodic || share >= 0.8 ? 0.9 : 0.7;
            // Replaces the speed finding only when strictly higher: a 0.7 burst gives way to a 0.9
            // repetition, while a 0.95 burst stays.
            if (score > verdict.score) verdict = {score, "repeated"};
        }
    }
    return verdict;
}

Engine::Engine(Services& svc, Options options) : svc_(svc), options_(options) {}

// The flag is set under timer_mutex_ so that the timer thread cannot miss the wake-up between
// testing it and going to sleep. The join then waits for a running pass to end, because that pass
// still uses this object.
Engine::~Engine() {
    {
        std::lock_guard lock(timer_mutex_);
        stopping_ = true;
    }
    timer_cv_.notify_all();
    if (timer_.joinable()) timer_.join();
}

// The partial unique index lets a code be used again once its room has ended, while two open rooms
// can never share one. UNIQUE (room_id, user_id) allows one row per person and room, which is why
// join() revives an old row instead of inserting a second. The users table that the member queries
// join is not created here.
void Engine::migrate() {
    svc_.db.migrate("rooms", {
                                 {1, R"sql(
CREATE TABLE rooms (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  theme TEXT,
  mode TEXT NOT NULL DEFAULT 'solo',
  status TEXT NOT NULL DEFAULT 'waiting',
  room_code TEXT NOT NULL,
  host_id INTEGER NOT NULL,
  max_members INTEGER NOT NULL,
  target_minutes INTEGER NOT NULL DEFAULT 60,
  target_words INTEGER NOT NULL DEFAULT 0,
  mood_text TEXT,
  relay_segment_minutes INTEGER NOT NULL DEFAULT 5,
  started_at_ms INTEGER,
  scheduled_start_ms INTEGER,
  countdown_ends_ms INTEGER,
  ended_at_ms INTEGER,
  relay_user_id INTEGER,
  relay_segment_index INTEGER,
  created_at_ms INTEGER NOT NULL
);
CREATE UNIQUE INDEX rooms_open_code ON rooms(room_code) WHERE status <> 'ended';
CREATE INDEX rooms_status ON rooms(status);
CREATE TABLE room_members (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL,
  is_ready INTEGER NOT NULL DEFAULT 0,
  words_start INTEGER NOT NULL DEFAULT 0,
  words_current INTEGER NOT NULL DEFAULT 0,
  words_delta INTEGER NOT NULL DEFAULT 0,
  cheat_score REAL NOT NULL DEFAULT 0,
  cheat_status TEXT NOT NULL DEFAULT 'clean',
  last_heartbeat_ms INTEGER,
  joined_at_ms INTEGER NOT NULL,
  left_at_ms INTEGER,
  UNIQUE (room_id, user_id)
);
CREATE INDEX room_members_user ON room_members(user_id);
)sql"},
                             });
}

std::int64_t Engine::now_ms() const { return svc_.clock.now_ms(); }

// The channel name carries the room id, so clients subscribe per room.
void Engine::publish(std::int64_t room_id, const std::string& event, const json& data) {
    svc_.publish("private-room." + std::to_string(room_id), event, data);
}

// Builds the room object for clients, with milliseconds turned into time strings. members_count
// leaves out people who have left. Code that needs the raw columns, such as started_at_ms or the
// relay fields, uses require_room instead.
json Engine::room_record(std::int64_t room_id) {
    auto row = svc_.db.query_one(
        "SELECT r.*, (SELECT COUNT(*) FROM room_members m WHERE m.room_id = r.id AND m.left_at_ms IS NULL) "
        "AS members_count FROM rooms r WHERE r.id = ?",
        {room_id});
    if (!row) throw HttpError(404, kRoomNotFound);
    const json& r = *row;
    return {
        {"id", int_of(r, "id")},
        {"name", r.value("name", std::string())},
        {"theme", text_or_null(r, "theme")},
        {"mode", r.value("mode", std::string("solo"))},
        {"status", r.value("status", std::string("waiting"))},
        {"room_code", r.value("room_code", std::string())},
        {"host_id", int_of(r, "host_id")},
        {"max_members", int_of(r, "max_members")},
        {"members_count", int_of(r, "members_count")},
        {"target_minutes", int_of(r, "target_minutes", 60)},
        {"target_words", int_of(r, "target_words")},
        {"mood_text", text_or_null(r, "mood_text")},
        {"relay_segment_minutes", int_of(r, "relay_segment_minutes", 5)},
        {"started_at", iso_or_null(r.value("started_at_ms", json()))},
        {"scheduled_start_at", iso_or_null(r.value("scheduled_start_ms", json()))},
        {"countdown_ends_at", iso_or_null(r.value("countdown_ends_ms", json()))},
        {"ended_at", iso_or_null(r.value("ended_at_ms", json()))},
    };
}

// Present members only, in the order their rows were created; the relay takes its turns in the
// same order.
json Engine::members_of(std::int64_t room_id) {
    json out = json::array();
    for (auto& r : svc_.db.query(std::string("SELECT ") + kMemberColumns +
                                     " FROM room_members m JOIN users u ON u.id = m.user_id "
                                     "WHERE m.room_id = ? AND m.left_at_ms IS NULL ORDER BY m.id",
                                 {room_id}))
        out.push_back(member_from_row(r));
    return out;
}

json Engine::member_record(std::int64_t room_id, std::int64_t user_id) {
    auto row = svc_.db.query_one(std::string("SELECT ") + kMemberColumns +
                                     " FROM room_members m JOIN users u ON u.id = m.user_id "
                                     "WHERE m.room_id = ? AND m.user_id = ? AND m.left_at_ms IS NULL",
                                 {room_id, user_id});
    if (!row) throw HttpError(403, kNotMember);
    return member_from_row(*row);
}

// Returns the raw table row under its column names, or throws 404. The row is a snapshot: after an
// update it must be loaded again to see the new values.
json Engine::require_room(std::int64_t room_id) {
    auto row = svc_.db.query_one("SELECT * FROM rooms WHERE id = ?", {room_id});
    if (!row) throw HttpError(404, kRoomNotFound);
    return *row;
}

void Engine::require_member(std::int64_t user_id, std::int64_t room_id) {
    if (!svc_.db.query_one("SELECT 1 FROM room_members WHERE room_id = ? AND user_id = ? AND left_at_ms IS NULL",
                           {room_id, user_id}))
        throw HttpError(403, kNotMember);
}

void Engine::require_host(const json& room, const User& user, const char* message) {
    if (int_of(room, "host_id") != user.id) throw HttpError(403, message);
}

// Takes no lock, so cheer() can call it while holding mutex_.
bool Engine::is_member(std::int64_t user_id, std::int64_t room_id) {
    return svc_.db
        .query_one("SELECT 1 FROM room_members WHERE room_id = ? AND user_id = ? AND left_at_ms IS NULL",
                   {room_id, user_id})
        .has_value();
}

// Ordered by row id, which fixes the relay's turn order. Someone who comes back after the start
// keeps the old row and therefore the old place.
std::vector<std::int64_t> Engine::member_user_ids(std::int64_t room_id) {
    std::vector<std::int64_t> ids;
    for (auto& r : svc_.db.query(
             "SELECT user_id FROM room_members WHERE room_id = ? AND left_at_ms IS NULL ORDER BY id", {room_id}))
        ids.push_back(int_of(r, "user_id"));
    return ids;
}

std::optional<std::string> Engine::status_of(std::int64_t room_id) {
    auto row = svc_.db.query_one("SELECT status FROM rooms WHERE id = ?", {room_id});
    if (!row) return std::nullopt;
    return (*row)["status"].get<std::string>();
}

// The writer stored by the last advance_relay, not one computed from the clock, so it changes only
// when a tick or a relay_tick call moves the turn on. nullopt means the room is not an active
// relay or has no turn yet.
std::optional<std::int64_t> Engine::relay_writer(std::int64_t room_id) {
    std::lock_guard lock(mutex_);
    auto row = svc_.db.query_one(
        "SELECT relay_user_id FROM rooms WHERE id = ? AND mode = 'relay' AND status = 'active' AND "
        "relay_user_id IS NOT NULL",
        {room_id});
    if (!row) return std::nullopt;
    return int_of(*row, "relay_user_id");
}

json Engine::list_open() {
    std::lock_guard lock(mutex_);
    json items = json::array();
    for (auto& r : svc_.db.query("SELECT id FROM rooms WHERE status <> 'ended' ORDER BY id DESC LIMIT 100"))
        items.push_back(room_record(int_of(r, "id")));
    return items;
}

// Picks a free code, inserts the room and adds the host as its first member in one transaction, so
// a room never appears without its host.
json Engine::create(const User& host, const CreateInput& input) {
    std::int64_t room_id = 0;
    json room;
    {
        std::lock_guard lock(mutex_);
        room_id = svc_.db.transaction([&] {
            // Only open rooms hold a code. The list is read inside the same lock and transaction
            // as the insert, so two rooms created at once here cannot draw the same one.
            std::set<std::string> taken;
            for (auto& r : svc_.db.query("SELECT room_code FROM rooms WHERE status <> 'ended'"))
                taken.insert(r["room_code"].get<std::string>());
            std::vector<std::string_view> free;
            for (auto code : idioms())
                if (!taken.count(std::string(code))) free.push_back(code);
            if (free.empty()) throw HttpError(503, "房间口令暂时用完了，请稍后再试");
            // Draws uniformly from the free codes, so it never has to retry on a collision. The
            // check for an empty list must come first, because size() - 1 would wrap around on 0.
            const auto code = free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(rng())];
            const std::string name = input.name.empty() ? host.name + "的拼字房间" : input.name;
            const auto now = now_ms();
            auto res = svc_.db.exec(
                "INSERT INTO rooms (name, theme, mode, status, room_code, host_id, max_members, target_minutes, "
                "target_words, mood_text, relay_segment_minutes, created_at_ms) "
                "VALUES (?, ?, ?, 'waiting', ?, ?, ?, ?, ?, ?, ?, ?)",
                {name, input.theme, input.mode, code, host.id, options_.max_members, input.target_minutes,
                 input.target_words, input.mood_text, input.relay_segment_minutes, now});
            svc_.db.exec("INSERT INTO room_members (room_id, user_id, joined_at_ms) VALUES (?, ?, ?)",
                         {res.last_insert_id, host.id, now});
            return res.last_insert_id;
        });
        room = room_record(room_id);
    }
    // Called after mutex_ is released, so the callback may call back into the engine without
    // blocking on it.
    if (on_created) on_created(room_id, host.id);
    return room;
}

json Engine::get(std::int64_t room_id) {
    std::lock_guard lock(mutex_);
    return {{"room", room_record(room_id)}, {"members", members_of(room_id)}};
}

// Ended rooms are skipped, since their codes may already belong to a newer room.
json Engine::find_by_code(std::string_view code) {
    std::lock_guard lock(mutex_);
    auto row = svc_.db.query_one("SELECT id FROM rooms WHERE room_code = ? AND status <> 'ended' ORDER BY id DESC",
                                 {std::string(code)});
    if (!row) throw HttpError(404, "没找到这个房间");
    return room_record(int_of(*row, "id"));
}

// Works in any state but ended, so people can also enter during the countdown or the sprint.
// Joining again while still a member changes nothing, publishes nothing and ignores the member
// limit; coming back after leaving counts against the limit like a new entry.
json Engine::join(const User& user, std::int64_t room_id) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    if (room["status"] == "ended") throw HttpError(409, kRoomEnded);
    auto existing =
        svc_.db.query_one("SELECT left_at_ms FROM room_members WHERE room_id = ? AND user_id = ?", {room_id, user.id});
    // A row without a leaving time means the user is still inside; a row with one is a former
    // member.
    const bool already = existing && !(*existing)["left_at_ms"].is_number();
    if (!already) {
        const auto count =
            svc_.db.scalar_int("SELECT COUNT(*) FROM room_members WHERE room_id = ? AND left_at_ms IS NULL", {room_id});
        if (count >= int_of(room, "max_members")) throw HttpError(409, "房间已满");
        if (existing) {
            // Coming back keeps the words written before leaving.
            svc_.db.exec("UPDATE room_members SET left_at_ms = NULL, is_ready = 0 WHERE room_id = ? AND user_id = ?",
                         {room_id, user.id});
        } else {
            svc_.db.exec("INSERT INTO room_members (room_id, user_id, joined_at_ms) VALUES (?, ?, ?)",
                         {room_id, user.id, now_ms()});
        }
    }
    auto me = member_record(room_id, user.id);
    if (!already) {
        // Must run before room_record below, so that the returned room carries the current lobby
        // status.
        refresh_lobby_status(room_id);
        publish(room_id, "member.joined", {{"member", me}});
    }
    return {{"me", me}, {"room", room_record(room_id)}};
}

// The status condition in the WHERE clause makes this a no-op once the countdown has begun, so
// join() and leave() can call it in any state.
void Engine::refresh_lobby_status(std::int64_t room_id) {
    // In the lobby the room is `ready_check` as soon as somebody is ready, `waiting` otherwise.
    svc_.db.exec(
        "UPDATE rooms SET status = CASE WHEN EXISTS (SELECT 1 FROM room_members m WHERE m.room_id = rooms.id AND "
        "m.left_at_ms IS NULL AND m.is_ready = 1) THEN 'ready_check' ELSE 'waiting' END "
        "WHERE id = ? AND status IN ('waiting', 'ready_check')",
        {room_id});
}

// Readiness can change only in the lobby. The room's status is recomputed before the event goes
// out, so withdrawing the last ready mark takes the room back to waiting.
bool Engine::set_ready(const User& user, std::int64_t room_id, bool ready) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    require_member(user.id, room_id);
    const auto status = room["status"].get<std::string>();
    if (status == "ended") throw HttpError(409, kRoomEnded);
    if (status != "waiting" && status != "ready_check") throw HttpError(409, kAlreadyStarted);
    svc_.db.exec("UPDATE room_members SET is_ready = ? WHERE room_id = ? AND user_id = ?", {ready, room_id, user.id});
    refresh_lobby_status(room_id);
    publish(room_id, "member.ready_changed", {{"user_id", user.id}, {"is_ready", ready}});
    return ready;
}

// Moves the room into its countdown and drops any planned start. It checks nothing itself: callers
// must make sure the room is still in the lobby. tick() activates the room once starts_at_ms has
// passed.
void Engine::begin_countdown(std::int64_t room_id, std::int64_t starts_at_ms) {
    svc_.db.exec("UPDATE rooms SET status = 'countdown', countdown_ends_ms = ?, scheduled_start_ms = NULL WHERE id = ?",
                 {starts_at_ms, room_id});
    // Rounds up to whole seconds, so 2,500 ms are announced as 3 and exactly 3,000 ms also as 3. A
    // moment already past gives 0.
    const auto seconds = std::max<std::int64_t>(0, (starts_at_ms - now_ms() + 999) / 1000);
    publish(room_id, "room.countdown_started", {{"countdown_seconds", seconds}, {"starts_at", iso_ms(starts_at_ms)}});
}

void Engine::start(const User& user, std::int64_t room_id) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    require_host(room, user, "只有房主可以发车");
    const auto status = room["status"].get<std::string>();
    if (status == "ended") throw HttpError(409, kRoomEnded);
    if (status != "waiting" && status != "ready_check") throw HttpError(409, kAlreadyStarted);
    // Everybody but the host must be ready; the host starting counts as being ready.
    const auto not_ready = svc_.db.scalar_int(
        "SELECT COUNT(*) FROM room_members WHERE room_id = ? AND left_at_ms IS NULL AND is_ready = 0 AND user_id <> ?",
        {room_id, user.id});
    if (not_ready > 0)
        throw HttpError(409, "还有 " + std::to_string(not_ready) + " 人没准备好，等大家都点“我准备好了”再发车");
    begin_countdown(room_id, now_ms() + options_.countdown_seconds * 1000LL);
}

// Stores the planned moment for tick() to act on; nullopt clears an earlier plan. Members need not
// be ready, neither here nor when the planned moment comes.
std::optional<std::int64_t> Engine::schedule(const User& user, std::int64_t room_id,
                                             std::optional<std::int64_t> at_ms) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    require_host(room, user, "只有房主可以预约发车");
    const auto status = room["status"].get<std::string>();
    if (status == "ended") throw HttpError(409, kRoomEnded);
    if (status != "waiting" && status != "ready_check") throw HttpError(409, kAlreadyStarted);
    if (at_ms) {
        const auto now = now_ms();
        // The time must lie strictly in the future, and exactly seven days ahead is still
        // accepted.
        if (*at_ms <= now) throw HttpError(422, "预约时间必须晚于现在");
        if (*at_ms > now + 7LL * 24 * 3600 * 1000) throw HttpError(422, "预约时间不能超过 7 天");
    }
    svc_.db.exec("UPDATE rooms SET scheduled_start_ms = ? WHERE id = ?", {at_ms, room_id});
    return at_ms;
}

// Takes the user out, hands the host role on if needed and closes the room when it is empty. The
// row is deleted only in the lobby, where nothing has been written yet; from the countdown on it
// is only marked as left.
void Engine::leave(const User& user, std::int64_t room_id) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    if (!svc_.db.query_one("SELECT 1 FROM room_members WHERE room_id = ? AND user_id = ? AND left_at_ms IS NULL",
                           {room_id, user.id}))
        return;  // already out: leaving twice is harmless
    const auto status = room["status"].get<std::string>();
    svc_.db.transaction([&] {
        if (status == "waiting" || status == "ready_check")
            svc_.db.exec("DELETE FROM room_members WHERE room_id = ? AND user_id = ?", {room_id, user.id});
        else  // after the start the row stays, so the result still counts what was written
            svc_.db.exec("UPDATE room_members SET left_at_ms = ? WHERE room_id = ? AND user_id = ?",
                         {now_ms(), room_id, user.id});
        // The present member with the oldest row becomes host. This runs after the leaver's row
        // has been removed or marked, so the query cannot pick the leaver again. With nobody left
        // the host stays as is, and the room is finished below.
        if (int_of(room, "host_id") == user.id) {
            auto next = svc_.db.query_one(
                "SELECT user_id FROM room_members WHERE room_id = ? AND left_at_ms IS NULL ORDER BY id LIMIT 1",
                {room_id});
            if (next) svc_.db.exec("UPDATE rooms SET host_id = ? WHERE id = ?", {int_of(*next, "user_id"), room_id});
        }
    });
    refresh_lobby_status(room_id);
    publish(room_id, "member.left", {{"user_id", user.id}});
    if (status != "ended" &&
        svc_.db.scalar_int("SELECT COUNT(*) FROM room_members WHERE room_id = ? AND left_at_ms IS NULL", {room_id}) ==
            0)
        finish(room_id);  // nobody left to write: the room closes
}

// Takes the writer's running total, not an increment, and compares it with the stored total to get
// the characters added since the last report. Totals may go down when text is deleted.
json Engine::report_words(const User& user, std::int64_t room_id, std::int64_t words_current, std::string_view sample) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    require_member(user.id, room_id);
    const auto status = room["status"].get<std::string>();
    if (status == "ended") throw HttpError(409, kRoomEnded);
    if (status != "active") throw HttpError(409, kNotActive);
    if (words_current < 0) throw HttpError(422, "字数不能为负数");

    auto row = *svc_.db.query_one("SELECT * FROM room_members WHERE room_id = ? AND user_id = ?", {room_id, user.id});
    const auto now = now_ms();
    const auto previous = int_of(row, "words_current");
    // The first report has no earlier heartbeat and is measured from the start of the sprint. For
    // example, 300 characters reported 60 s after the start are 5 a second and raise no finding.
    const auto since_ms =
        row["last_heartbeat_ms"].is_number() ? int_of(row, "last_heartbeat_ms") : int_of(room, "started_at_ms", now);
    const auto verdict = judge_report(words_current - previous, static_cast<double>(now - since_ms) / 1000.0, sample);

    const double old_score = row["cheat_score"].is_number() ? row["cheat_score"].get<double>() : 0.0;
    const auto old_status = row.value("cheat_status", std::string("clean"));
    // The score keeps the worst finding of the sprint, so a later normal report does not lower it.
    // Rounding to two decimals also makes it comparable with the stored value below.
    const double score = std::round(std::max(old_score, verdict.score) * 100.0) / 100.0;
    std::string cheat_status = old_status;
    // Only a clean writer is moved, and only to suspect; any other status is kept whatever this
    // report shows.
    if (cheat_status == "clean" && score >= kSuspectScore) cheat_status = "suspect";
    const auto delta = words_current - int_of(row, "words_start");

    svc_.db.exec(
        "UPDATE room_members SET words_current = ?, words_delta = ?, cheat_score = ?, cheat_status = ?, "
        "last_heartbeat_ms = ? WHERE room_id = ? AND user_id = ?",
        {words_current, delta, score, cheat_status, now, room_id, user.id});
    publish(room_id, "words.updated", {{"user_id", user.id}, {"words_current", words_current}, {"words_delta", delta}});
    // Publishes on a change of status or a higher score, so a suspect who repeats a 0.7 finding
    // causes no second event, but going from 0.7 to 0.9 does.
    if (cheat_status != old_status || (cheat_status != "clean" && score > old_score))
        publish(room_id, "cheat.flagged", {{"user_id", user.id}, {"cheat_score", score}, {"status", cheat_status}});
    return {{"words_current", words_current},
            {"words_delta", delta},
            {"cheat_score", score},
            {"cheat_status", cheat_status}};
}

void Engine::cheer(const User& user, std::int64_t room_id, const std::string& message, std::optional<std::int64_t> to) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    require_member(user.id, room_id);
    if (room["status"] == "ended") throw HttpError(409, kRoomEnded);
    if (message.empty()) throw HttpError(422, "鼓励的话不能为空");
    // The limit counts characters, not bytes, so Chinese text gets the full 50.
    if (utf8_length(message) > 50) throw HttpError(422, "鼓励的话最多 50 个字");
    if (to && !is_member(*to, room_id)) throw HttpError(422, "对方不在这个房间里");
    publish(room_id, "cheer.sent",
            {{"from_name", user.name}, {"to_user_id", to ? json(*to) : json(nullptr)}, {"message", message}});
}

// Closes a room for the host, the timer or the last member leaving. The status condition protects
// the first ending time, but the event is published on each call, so callers check first that the
// room has not ended.
void Engine::finish(std::int64_t room_id) {
    svc_.db.exec(
        "UPDATE rooms SET status = 'ended', ended_at_ms = ?, scheduled_start_ms = NULL WHERE id = ? AND "
        "status <> 'ended'",
        {now_ms(), room_id});
    publish(room_id, "room.ended", json::object());
}

void Engine::end(const User& user, std::int64_t room_id) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    require_host(room, user, "只有房主可以结束房间");
    if (room["status"] == "ended") return;  // already over: nothing left to do
    finish(room_id);
}

// Opens the sprint at the given moment, which may lie slightly before now: tick() passes the
// planned end of the countdown, so a late pass does not shift the start or the end of the sprint.
void Engine::activate(std::int64_t room_id, std::int64_t started_at_ms) {
    svc_.db.transaction([&] {
        // Clearing the relay fields matters: advance_relay takes a null segment index as "no turn
        // yet" and so announces the first writer.
        svc_.db.exec(
            "UPDATE rooms SET status = 'active', started_at_ms = ?, countdown_ends_ms = NULL, "
            "scheduled_start_ms = NULL, relay_user_id = NULL, relay_segment_index = NULL WHERE id = ?",
            {started_at_ms, room_id});
        // Every writer's sprint count starts from zero with the start.
        svc_.db.exec(
            "UPDATE room_members SET words_start = 0, words_current = 0, words_delta = 0, cheat_score = 0, "
            "cheat_status = 'clean', last_heartbeat_ms = NULL WHERE room_id = ?",
            {room_id});
    });
    publish(room_id, "room.started", {{"started_at", iso_ms(started_at_ms)}});
    // Loaded again after the update, because advance_relay needs the new started_at_ms and the
    // cleared relay fields.
    auto room = require_room(room_id);
    if (room["mode"] == "relay") advance_relay(room, true);
}

// Works out the turn from the time since the start instead of counting steps, so late or repeated
// calls give the same answer and missed turns are skipped. It writes and publishes only when the
// turn differs from the one in `room`, which must therefore be a fresh raw row.
json Engine::advance_relay(const json& room, bool broadcast) {
    const auto room_id = int_of(room, "id");
    const auto order = member_user_ids(room_id);
    // At least one minute per turn, which also rules out a division by zero below.
    const auto turn_ms = std::max<std::int64_t>(1, int_of(room, "relay_segment_minutes", 5)) * 60'000;
    const auto started = int_of(room, "started_at_ms", now_ms());
    const auto elapsed = std::max<std::int64_t>(0, now_ms() - started);
    const auto index = elapsed / turn_ms;
    // With 5-minute turns and three members, 17 minutes in gives index 17 / 5 = 3 and position 3 %
    // 3 = 0: the first member writes again, until minute 20. An empty room gives 0 instead of
    // dividing by zero.
    const std::int64_t current = order.empty() ? 0 : order[static_cast<std::size_t>(index % order.size())];
    json state = {{"current_user_id", current},
                  {"segment_index", index},
                  {"segment_ends_at", iso_ms(started + (index + 1) * turn_ms)}};
    // The writer is compared as well as the index, because someone joining or leaving changes the
    // order and can move the turn to another person in the middle of a segment.
    const bool changed = !room["relay_segment_index"].is_number() || int_of(room, "relay_segment_index") != index ||
                         int_of(room, "relay_user_id") != current;
    if (changed) {
        svc_.db.exec("UPDATE rooms SET relay_user_id = ?, relay_segment_index = ? WHERE id = ?",
                     {current, index, room_id});
        if (broadcast) publish(room_id, "room.relay_switched", state);
    }
    return state;
}

// Lets a member's client ask for the current turn at once; if it is due, this call switches it
// without waiting for the timer.
json Engine::relay_tick(const User& user, std::int64_t room_id) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    require_member(user.id, room_id);
    if (room["mode"] != "relay") throw HttpError(422, "这不是接力赛房间");
    if (room["status"] != "active") throw HttpError(409, room["status"] == "ended" ? kRoomEnded : kNotActive);
    return advance_relay(room, true);
}

// Computes the standings from the stored rows, so it can also be asked for while the sprint is
// running, with now as the end. A room that never started gets a duration of 0 and 0 words per
// minute.
json Engine::result(std::int64_t room_id) {
    std::lock_guard lock(mutex_);
    auto room = require_room(room_id);
    const auto started = room["started_at_ms"].is_number() ? int_of(room, "started_at_ms") : -1;
    const auto until = room["ended_at_ms"].is_number() ? int_of(room, "ended_at_ms") : now_ms();
    const double minutes = started < 0 ? 0.0 : std::max(0.0, static_cast<double>(until - started) / 60'000.0);
    // Rounded for display and at least 1 once started, while the speed uses the unrounded minutes:
    // 90 s show as 2 minutes, but 150 words in them are 150 / 1.5 = 100 a minute.
    const auto duration_minutes = started < 0 ? 0 : std::max<std::int64_t>(1, std::llround(minutes));

    struct Entry {
        json ranking;
        int standing;  // 0 clean, 1 suspect, 2 confirmed cheater: flagged writers rank after everyone else
        std::int64_t words;
        std::int64_t member_id;
    };
    std::vector<Entry> entries;
    // Everyone who took part, also those who left after the start.
    for (auto& r : svc_.db.query(std::string("SELECT ") + kMemberColumns +
                                     " FROM room_members m JOIN users u ON u.id = m.user_id WHERE m.room_id = ? "
                                     "ORDER BY m.id",
                                 {room_id})) {
        const auto member = member_from_row(r);
        const auto words = member["words_delta"].get<std::int64_t>();
        const auto status = member["cheat_status"].get<std::string>();
        // A sprint shorter than a minute counts as a full one, so 30 words in 20 s give 30 and not
        // 90. Negative word counts are treated as 0.
        const auto wpm =
            minutes > 0 ? std::llround(static_cast<double>(std::max<std::int64_t>(0, words)) / std::max(minutes, 1.0))
                        : 0;
        entries.push_back({{{"user_id", member["user_id"]},
                            {"name", member["name"]},
                            {"avatar", member["avatar"]},
                            {"is_host", member["user_id"].get<std::int64_t>() == int_of(room, "host_id")},
                            {"cheat_status", status},
                            {"words", words},
                            {"wpm", wpm}},
                           status == "confirmed" ? 2 : (status == "suspect" ? 1 : 0),
                           words,
                           member["id"].get<std::int64_t>()});
    }
    // Clean writers by words, then suspects, then confirmed cheaters; ties in membership order. Only clean writers
    // can take a medal, so a suspect never ranks above one.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Standing is compared before words, so a suspect with 5,000 words ranks below a clean
        // writer with 100.
        if (a.standing != b.standing) return a.standing < b.standing;
        return a.words > b.words;
    });
    json rankings = json::array();
    std::int64_t total = 0;
    for (auto& e : entries) {
        // Suspects still count towards the room's total; confirmed cheaters do not.
        if (e.standing < 2) total += std::max<std::int64_t>(0, e.words);
        rankings.push_back(e.ranking);
    }
    return {{"room",
             {{"room_code", room["room_code"]},
              {"name", room["name"]},
              {"theme", text_or_null(room, "theme")},
              {"duration_minutes", duration_minutes},
              {"mood_text", text_or_null(room, "mood_text")}}},
            {"rankings", rankings},
            {"total_words", total}};
}

// Moves all rooms on by the clock, with one `now` for the selections of the whole pass. The order
// matters: expired countdowns are activated first, and finished rooms are closed before the relay
// step, so a room whose time is up gets no further turn.
void Engine::tick() {
    std::lock_guard lock(mutex_);
    const auto now = now_ms();
    // Countdowns that ran out.
    for (auto& r : svc_.db.query(
             "SELECT id, countdown_ends_ms FROM rooms WHERE status = 'countdown' AND countdown_ends_ms <= ?", {now}))
        activate(int_of(r, "id"), int_of(r, "countdown_ends_ms"));
    // Scheduled starts: the countdown begins early enough for the room to turn active at the planned moment.
    for (auto& r :
         svc_.db.query("SELECT id, scheduled_start_ms FROM rooms WHERE status IN ('waiting', 'ready_check') AND "
                       "scheduled_start_ms IS NOT NULL AND scheduled_start_ms - ? <= ?",
                       {options_.countdown_seconds * 1000LL, now})) {
        // With a 10 s countdown and a start planned for second 60, a pass at second 50 begins the
        // full countdown, and one at second 57 a countdown of 3 s. The end stays at second 60 in
        // both cases.
        begin_countdown(int_of(r, "id"), std::max(now, int_of(r, "scheduled_start_ms")));
        // Without a countdown, or when the planned moment has already passed, the room turns
        // active in this same pass instead of waiting for the next one.
        if (options_.countdown_seconds == 0 || int_of(r, "scheduled_start_ms") <= now)
            activate(int_of(r, "id"), std::max(now, int_of(r, "scheduled_start_ms")));
    }
    // Rooms whose planned time is over.
    for (auto& r : svc_.db.query(
             "SELECT id FROM rooms WHERE status = 'active' AND started_at_ms + target_minutes * 60000 <= ?", {now}))
        finish(int_of(r, "id"));
    // Relay turns that are due.
    for (auto& r : svc_.db.query("SELECT * FROM rooms WHERE status = 'active' AND mode = 'relay'"))
        advance_relay(r, true);
}

// Starts the background thread that calls tick() and then `also` once per period, the first time
// after one full period. Call it at most once per engine: assigning over a running std::thread
// ends the program. What `also` uses must stay alive until the engine is destroyed.
void Engine::run_timer(std::chrono::milliseconds period, std::function<void()> also) {
    timer_ = std::thread([this, period, also = std::move(also)] {
        std::unique_lock lock(timer_mutex_);
        while (!stopping_) {
            // Waits with a predicate, so a spurious wake-up does not start a pass early, while the
            // destructor's notification ends the wait at once.
            timer_cv_.wait_for(lock, period, [this] { return stopping_; });
            if (stopping_) break;
            // Released during the pass so that the destructor can set stopping_ without waiting
            // for it; the flag is tested again under the lock afterwards.
            lock.unlock();
            try {
                tick();
                if (also) also();
            } catch (const std::exception& e) {
                // An exception leaving the thread function would end the process. Caught here, it
                // costs only the rest of this pass, including `also` if tick() threw, and the next
                // period tries again.
                log_line(std::string("[rooms] timer failed: ") + e.what());
            }
            lock.lock();
        }
    });
}

}  // namespace inkden::rooms
