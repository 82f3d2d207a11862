/*
 * Turns the chapters of a book into a storyboard of shots and then draws, voices, animates, checks
 * and films them in small background steps. A request function checks the state, marks the column
 * the page watches and inserts a `manju_jobs` row; `tick` later picks up due rows and advances
 * them step by step until the row is deleted. The storyboard's `epoch` is copied into each job,
 * and a re-split raises it, so jobs of the earlier split are dropped or write nothing. Short steps
 * run inside a transaction, voice steps without one, and ffmpeg work on a thread of its own unless
 * the caller asks for it inline. Progress lives in the database, so work can go on after a restart
 * once `resume_after_restart` has run.
 */
#include "storyboards/storyboards.hpp"
#include "core/json_parse.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "books/chapters_store.hpp"
#include "core/log.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "storyboards/adaptation.hpp"
#include "storyboards/media.hpp"
#include "worldbuild/worldbuild_store.hpp"

namespace inkden::storyboards {

namespace fs = std::filesystem;

// A plain byte search, which suits UTF-8 because a whole encoded word can't match in the middle of
// another character. It is case-sensitive and also finds a word inside a longer one.
bool has_blocked_word(const std::string& text) {
    for (const char* w : kBlockedWords)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// The hash modulo 40 gives 0 to 39, so pitches run from 40 to 79. The same name gets the same
// pitch in every shot without anything being stored; two names may land on the same one.
int dialogue_pitch(std::string_view speaker) { return 40 + static_cast<int>(media::fnv1a(speaker) % 40); }

// Scales a waiting time by the configured pace: at 0.5 a delay of 3000 ms becomes 1500, and at 0
// every step is due at once, which `tick` handles by making further passes.
std::int64_t paced(const Services& svc, std::int64_t ms) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(ms) * svc.config.ai_pace));
}

// The media tables are set up first, then this module's own numbered steps. Databases that have
// already run a step hold its result, so a change of schema belongs in a new number rather than in
// an old one.
void migrate(Services& svc) {
    media::migrate(svc);
    // `UNIQUE(user_id, chapter_id)` is why `create` reuses the row of an earlier split instead of
    // adding a second one. `epoch` stands in both `storyboards` and `manju_jobs` so the two can be
    // compared. `character_names`, `scenes` and `audit_report` hold JSON as text and go through
    // `parse_or` when read.
    svc.db.migrate("storyboards", {{1, R"sql(
CREATE TABLE storyboards (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  book_id INTEGER NOT NULL,
  chapter_id INTEGER NOT NULL,
  span INTEGER NOT NULL DEFAULT 1,
  epoch INTEGER NOT NULL DEFAULT 1,
  status TEXT NOT NULL DEFAULT 'pending',
  error_message TEXT,
  chapter_name TEXT,
  chapter_end_name TEXT,
  logline TEXT,
  scenes TEXT NOT NULL DEFAULT '{}',
  audio_status TEXT,
  compose_status TEXT,
  consistency_status TEXT,
  output_video_url TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(user_id, chapter_id)
);
CREATE TABLE shots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  storyboard_id INTEGER NOT NULL REFERENCES storyboards(id) ON DELETE CASCADE,
  order_index INTEGER NOT NULL,
  duration_sec INTEGER NOT NULL,
  status TEXT,
  image_url TEXT,
  image_attempts INTEGER NOT NULL DEFAULT 0,
  drawn_with_refs INTEGER NOT NULL DEFAULT 0,
  video_status TEXT,
  video_url TEXT,
  video_attempts INTEGER NOT NULL DEFAULT 0,
  scene_key TEXT, shot_type TEXT, camera TEXT, emotion TEXT,
  character_names TEXT NOT NULL DEFAULT '[]',
  scene_desc TEXT, action_desc TEXT, speaker TEXT, dialogue TEXT, narration TEXT,
  dialogue_audio_url TEXT,
  narration_audio_url TEXT,
  audit_status TEXT,
  audit_report TEXT
);
CREATE INDEX shots_storyboard ON shots(storyboard_id, order_index);
CREATE TABLE storyboard_characters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  storyboard_id INTEGER NOT NULL REFERENCES storyboards(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  shot_count INTEGER NOT NULL DEFAULT 0,
  setting_id INTEGER
);
CREATE TABLE manju_jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  storyboard_id INTEGER NOT NULL REFERENCES storyboards(id) ON DELETE CASCADE,
  shot_id INTEGER,
  kind TEXT NOT NULL,
  epoch INTEGER NOT NULL,
  step INTEGER NOT NULL DEFAULT 0,
  due_ms INTEGER NOT NULL,
  busy INTEGER NOT NULL DEFAULT 0
);
)sql"},
                                   // A line whose voice failed is marked, not stored as an empty address, so a later
                                   // "生成配音" finds it again; the drawing's shared reason for missing pictures
                                   // (today's quota) is kept for the page to say.
                                   {2, R"sql(
ALTER TABLE shots ADD COLUMN dialogue_audio_status TEXT;
ALTER TABLE shots ADD COLUMN narration_audio_status TEXT;
ALTER TABLE storyboards ADD COLUMN images_error TEXT;
UPDATE shots SET dialogue_audio_url = NULL, dialogue_audio_status = 'failed' WHERE dialogue_audio_url = '';
UPDATE shots SET narration_audio_url = NULL, narration_audio_status = 'failed' WHERE narration_audio_url = '';
)sql"},
                                   // How far the film's composing has got, 0 to 100 (null before the first one).
                                   {3, "ALTER TABLE storyboards ADD COLUMN compose_progress INTEGER"}});
}

namespace {

// Seconds a shot stays on screen after its voices end.
constexpr double kVoiceTail = 0.3;

// For columns that hold JSON as text: NULL, another type and malformed text all give the fallback.
// Valid JSON of an unexpected kind is returned as it is, so callers that need an array still check
// for one.
json parse_or(const json& v, json fallback) {
    if (!v.is_string()) return fallback;
    auto j = parse_json(v.get<std::string>());
    return j.is_discarded() ? fallback : j;
}

// A missing key, NULL and an empty string all come out as "". Where NULL has a meaning of its own,
// as with the audio addresses, the code looks at the row directly instead.
std::string str(const json& row, const char* key) {
    return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}

// Both NULL and an empty string reach the page as null, so it has one way to see that there is no
// file yet.
json url_or_null(const Config& config, const json& v) {
    return v.is_string() && !v.get<std::string>().empty() ? json(media::public_url(config, v.get<std::string>()))
                                                          : json(nullptr);
}

// What the storyboard needs to know of a setting's pictures. `face` is the address as stored and
// empty when there is none; for the turnaround sheet its mere presence is enough.
struct SettingPictures {
    std::string face;
    bool turnaround = false;
};
// Takes the id as JSON because a character without a matching setting has null there; that gives
// the same empty result as a setting without pictures.
SettingPictures pictures_of(Services& svc, const json& setting_id) {
    SettingPictures p;
    if (!setting_id.is_number_integer()) return p;
    const auto row = svc.db.query_one("SELECT meta, cover_url FROM settings WHERE id = ? AND deleted_at IS NULL",
                                      {setting_id.get<std::int64_t>()});
    // A setting that was deleted after it was matched ends here, so its character counts as having
    // no pictures although `setting_id` is still filled until the next `rematch`.
    if (!row) return p;
    const auto meta = parse_or((*row)["meta"], json::object());
    // The chosen main image in `meta` comes first; `cover_url` is read when `meta` has no `face`
    // string.
    if (meta.contains("face") && meta["face"].is_string()) p.face = meta["face"].get<std::string>();
    else if ((*row)["cover_url"].is_string()) p.face = (*row)["cover_url"].get<std::string>();
    p.turnaround =
        meta.contains("turnaround") && meta["turnaround"].is_string() && !meta["turnaround"].get<std::string>().empty();
    return p;
}

// Pictures are looked up in the settings on every call rather than copied into the storyboard, so
// a portrait added later shows up, and counts in the audit, without matching again. Order by id is
// the order in which `store_characters` inserted the names.
json characters_of(Services& svc, std::int64_t storyboard_id) {
    json out = json::array();
    for (const auto& c : svc.db.query(
             "SELECT name, shot_count, setting_id FROM storyboard_characters WHERE storyboard_id = ? ORDER BY id",
             {storyboard_id})) {
        const auto pics = pictures_of(svc, c["setting_id"]);
        out.push_back({{"name", c["name"]},
                       {"setting_id", c["setting_id"]},
                       {"face", pics.face.empty() ? json(nullptr) : json(media::public_url(svc.config, pics.face))},
                       {"has_face", !pics.face.empty()},
                       {"has_turnaround", pics.turnaround},
                       {"shot_count", c["shot_count"]}});
    }
    return out;
}

// Builds the page's view of a shot. The row must come from `SELECT *`, since reading a missing key
// of a const json object is undefined. The attempt counters and `drawn_with_refs` are left out
// because they steer the jobs and mean nothing to the page.
json shot_record(const Config& config, const json& r) {
    json s{{"id", r["id"]},
           {"order_index", r["order_index"]},
           {"duration_sec", r["duration_sec"]},
           {"status", r["status"]},
           {"image_url", url_or_null(config, r["image_url"])},
           {"video_status", r["video_status"]},
           {"video_url", url_or_null(config, r["video_url"])},
           {"scene_key", r["scene_key"]},
           {"shot_type", r["shot_type"]},
           {"camera", r["camera"]},
           {"emotion", r["emotion"]},
           {"character_names", parse_or(r["character_names"], json::array())},
           {"scene_desc", r["scene_desc"]},
           {"action_desc", r["action_desc"]},
           {"speaker", r["speaker"]},
           {"dialogue", r["dialogue"]},
           {"dialogue_audio_url", url_or_null(config, r["dialogue_audio_url"])},
           {"dialogue_audio_status", r["dialogue_audio_status"]},
           {"narration", r["narration"]},
           {"narration_audio_url", url_or_null(config, r["narration_audio_url"])},
           {"narration_audio_status", r["narration_audio_status"]},
           {"audit_status", r["audit_status"]},
           {"audit_report", parse_or(r["audit_report"], nullptr)}};
    return s;
}

// `cols` is taken by value so the timestamp can be added to it. Callers leave `updated_at` out, as
// it would otherwise be set twice in one statement.
void touch(Services& svc, std::int64_t id, Database::Columns cols) {
    cols.emplace_back("updated_at", svc.clock.now_ms());
    svc.db.update("storyboards", cols, "id = ?", {id});
}

// The job takes over the epoch of the `sb` passed in, so that row has to be current: with a stale
// one `tick` would see a mismatch and delete the job without running it. The delay is given at
// normal pace and scaled here.
void add_job(Services& svc, const json& sb, const std::string& kind, std::int64_t delay_ms,
             std::optional<std::int64_t> shot_id = std::nullopt) {
    svc.db.insert("manju_jobs", {{"storyboard_id", sb["id"]},
                                 {"shot_id", shot_id},
                                 {"kind", kind},
                                 {"epoch", sb["epoch"]},
                                 {"due_ms", svc.clock.now_ms() + paced(svc, delay_ms)}});
}

// Finished jobs are deleted, so a row that exists means work that is waiting for its time or
// running now; `busy` need not be looked at.
bool job_running(Services& svc, std::int64_t storyboard_id, const std::string& kind,
                 std::optional<std::int64_t> shot_id = std::nullopt) {
    if (shot_id)
        return svc.db.scalar_int("SELECT COUNT(*) FROM manju_jobs WHERE storyboard_id = ? AND kind = ? AND shot_id = ?",
                                 {storyboard_id, kind, *shot_id}) > 0;
    return svc.db.scalar_int("SELECT COUNT(*) FROM manju_jobs WHERE storyboard_id = ? AND kind = ?",
                             {storyboard_id, kind}) > 0;
}

// The stored contents of the chapters an adaptation reads: the starting one and, for a span, those after it in
// reading order (volume order, then chapter order; chapters outside volumes first).
std::vector<json> source_chapters(Services& svc, const json& sb) {
    // The LEFT JOIN keeps chapters that belong to no volume, and the CASE puts them first. The ids
    // at the end settle equal sort orders, so the same span yields the same chapters each time.
    const auto rows = svc.db.query(
        "SELECT c.id, c.name, c.content FROM chapters c LEFT JOIN volumes v ON v.id = c.volume_id"
        " WHERE c.book_id = ? AND c.deleted_at IS NULL"
        " ORDER BY CASE WHEN c.volume_id IS NULL THEN 0 ELSE 1 END, v.sort_order, v.id, c.sort_order, c.id",
        {sb["book_id"]});
    std::vector<json> out;
    const auto start = sb["chapter_id"].get<std::int64_t>();
    const auto span = sb["span"].get<std::int64_t>();
    // Switches on at the starting chapter and stays on, and the size check ends the collection.
    // With six chapters, a start at the fifth and a span of 3, two are returned; when the starting
    // chapter has been deleted the result is empty.
    bool on = false;
    for (const auto& r : rows) {
        if (r["id"].get<std::int64_t>() == start) on = true;
        if (on && static_cast<std::int64_t>(out.size()) < span) out.push_back(r);
    }
    return out;
}

// Re-reads the characters of the shots and matches each to a setting.
void store_characters(Services& svc, std::int64_t storyboard_id, const std::vector<std::string>& names) {
    // Replaces the whole list. The new rows have no `setting_id` yet; `rematch` has to follow to
    // link them.
    svc.db.exec("DELETE FROM storyboard_characters WHERE storyboard_id = ?", {storyboard_id});
    for (const auto& n : names) {
        // `json_each` unfolds the name array of every shot so that names are compared whole, which
        // a text search would not do for a name contained in another. The shots must already be
        // inserted, or every count is 0.
        const auto count = svc.db.scalar_int(
            "SELECT COUNT(*) FROM shots s, json_each(s.character_names) j WHERE s.storyboard_id = ? AND j.value = ?",
            {storyboard_id, n});
        svc.db.insert("storyboard_characters", {{"storyboard_id", storyboard_id}, {"name", n}, {"shot_count", count}});
    }
}

}  // namespace

// The owner is part of the query, so a storyboard of another user gives the same 404 as one that
// does not exist and its existence is not revealed.
json require_storyboard(Services& svc, std::int64_t user_id, std::int64_t id) {
    auto row = svc.db.query_one("SELECT * FROM storyboards WHERE id = ? AND user_id = ?", {id, user_id});
    if (!row) throw HttpError(404, kNotFound);
    return *row;
}

// Shots carry no user of their own, so ownership is checked through the storyboard. Its epoch is
// added to the returned row beside the shot's columns.
json require_shot(Services& svc, std::int64_t user_id, std::int64_t shot_id) {
    auto row = svc.db.query_one(
        "SELECT s.*, b.epoch AS epoch FROM shots s JOIN storyboards b ON b.id = s.storyboard_id"
        " WHERE s.id = ? AND b.user_id = ?",
        {shot_id, user_id});
    if (!row) throw HttpError(404, kShotNotFound);
    return *row;
}

// Looks up by id alone and does not check the owner, so callers must have done so. `for_chapter`
// does it by finding the id with the user in the query.
json load(Services& svc, std::int64_t id) {
    const auto sb = svc.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id});
    if (!sb) throw HttpError(404, kNotFound);
    const auto& r = *sb;
    json shots = json::array();
    for (const auto& s : svc.db.query("SELECT * FROM shots WHERE storyboard_id = ? ORDER BY order_index", {id}))
        shots.push_back(shot_record(svc.config, s));
    return {{"id", r["id"]},
            {"book_id", r["book_id"]},
            {"chapter_id", r["chapter_id"]},
            {"span", r["span"]},
            {"status", r["status"]},
            {"error_message", r["error_message"]},
            {"chapter_name", r["chapter_name"]},
            {"chapter_end_name", r["chapter_end_name"]},
            {"logline", r["logline"]},
            {"shots", shots},
            {"characters", characters_of(svc, id)},
            {"scenes", parse_or(r["scenes"], json::object())},
            {"audio_status", r["audio_status"]},
            {"images_error", r["images_error"]},
            {"compose_status", r["compose_status"]},
            {"compose_progress", r["compose_progress"]},
            {"consistency_status", r["consistency_status"]},
            {"output_video_url", url_or_null(svc.config, r["output_video_url"])}};
}

json for_chapter(Services& svc, std::int64_t user_id, std::int64_t chapter_id) {
    books::require_chapter(svc, user_id, chapter_id);
    const auto id =
        svc.db.scalar_int("SELECT id FROM storyboards WHERE user_id = ? AND chapter_id = ?", {user_id, chapter_id});
    // Ids start at 1, so 0 from the query can stand for a chapter that has no storyboard yet,
    // which the caller sees as null.
    return id ? load(svc, id) : json(nullptr);
}

// Starts a split or a re-split and returns the storyboard id. Clearing, resetting and adding the
// job share one transaction, so the page can't meet a storyboard whose shots are gone but which
// has no job to make new ones.
std::int64_t create(Services& svc, std::int64_t user_id, std::int64_t chapter_id, int span) {
    const auto chapter = books::require_chapter(svc, user_id, chapter_id);
    return svc.db.transaction([&] {
        const auto now = svc.clock.now_ms();
        auto existing =
            svc.db.query_one("SELECT * FROM storyboards WHERE user_id = ? AND chapter_id = ?", {user_id, chapter_id});
        std::int64_t id;
        if (existing) {
            // Drawing writes into the shots that a re-split would delete, so it is refused until
            // the run ends. The throw leaves the transaction before anything was changed.
            if ((*existing)["status"] == "rendering") throw HttpError(409, "分镜图正在生成，请等出图结束后再重新拆分");
            id = (*existing)["id"].get<std::int64_t>();
            // A re-split: a new epoch, so steps of the old jobs that are still in flight write nothing.
            svc.db.exec("DELETE FROM shots WHERE storyboard_id = ?", {id});
            svc.db.exec("DELETE FROM storyboard_characters WHERE storyboard_id = ?", {id});
            svc.db.exec("DELETE FROM manju_jobs WHERE storyboard_id = ?", {id});
            // The row is reset in place, so the storyboard keeps its id. Raising the epoch is what
            // cuts off heavy work already running on a thread: deleting its job row above does not
            // stop it, but its final write compares epochs.
            svc.db.update("storyboards",
                          {{"span", span},
                           {"epoch", (*existing)["epoch"].get<std::int64_t>() + 1},
                           {"status", "pending"},
                           {"error_message", nullptr},
                           {"chapter_name", chapter["name"]},
                           {"chapter_end_name", nullptr},
                           {"logline", nullptr},
                           {"scenes", "{}"},
                           {"audio_status", nullptr},
                           {"images_error", nullptr},
                           {"compose_status", nullptr},
                           {"consistency_status", nullptr},
                           {"output_video_url", nullptr},
                           {"updated_at", now}},
                          "id = ?", {id});
        } else {
            // The columns not named here start from the schema's defaults: status 'pending', epoch
            // 1 and an empty scenes object.
            id = svc.db
                     .insert("storyboards", {{"user_id", user_id},
                                             {"book_id", chapter["book_id"]},
                                             {"chapter_id", chapter_id},
                                             {"span", span},
                                             {"chapter_name", chapter["name"]},
                                             {"created_at", now},
                                             {"updated_at", now}})
                     .last_insert_id;
        }
        // The row is read again because `add_job` copies the epoch from it. `existing` still holds
        // the old number, and a job made from it would be thrown away by the next `tick`.
        add_job(svc, *svc.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id}), "adapt", 0);
        return id;
    });
}

// Splits again from step 0 under the same epoch. That works because the failed job was deleted
// when the failure was recorded, and an adaptation that reports an error does so before any shot
// is inserted, so there is nothing to clear away.
void retry(Services& svc, const json& sb) {
    if (sb["status"] != "failed") throw HttpError(409, "分镜没有失败，无需重试");
    svc.db.transaction([&] {
        touch(svc, sb["id"].get<std::int64_t>(), {{"status", "pending"}, {"error_message", nullptr}});
        add_job(svc, sb, "adapt", 0);
    });
}

// Queues the shots without a picture and returns how many there are. The same call serves the
// first drawing and a later try for those that failed, since pictures already made are left alone.
int render_images(Services& svc, const json& sb) {
    const auto id = sb["id"].get<std::int64_t>();
    const auto st = str(sb, "status");
    // Checks the job table as well as the status, so a second images job can't be added while one
    // is waiting; two of them would take shots from the same queue.
    if (st == "rendering" || job_running(svc, id, "images")) throw HttpError(409, "分镜图正在生成中");
    if (st != "shots_ready" && st != "images_ready") throw HttpError(409, "分镜还没有拆分完成");
    // Refuses early when nothing could be drawn at all. `draw_shot` asks again for each shot,
    // because the quota may run out in the middle of a run.
    if (media::made_today(svc, sb["user_id"].get<std::int64_t>(), "image") >= svc.config.quota_images)
        throw HttpError(402, kImageQuotaSpent);
    return svc.db.transaction([&] {
        const auto n = svc.db
                           .exec(
                               "UPDATE shots SET status = 'queued' WHERE storyboard_id = ? AND "
                               "(image_url IS NULL OR image_url = '')",
                               {id})
                           .changes;
        // With nothing queued the status must not change to 'rendering'; throwing here leaves the
        // transaction without a job.
        if (n == 0) throw HttpError(422, "所有镜头都已出图");
        touch(svc, id, {{"status", "rendering"}, {"images_error", nullptr}});
        add_job(svc, sb, "images", 0);
        return static_cast<int>(n);
    });
}

// Adds one job that voices the lines of all shots in turn. A shot may have dialogue and narration,
// each with its own address and status column, and they succeed or fail separately.
void render_audio(Services& svc, const json& sb) {
    const auto id = sb["id"].get<std::int64_t>();
    if (sb["audio_status"] == "rendering" || job_running(svc, id, "audio")) throw HttpError(409, "配音正在进行中");
    // Comparing NULL with '' gives NULL in SQL, so shots without a line drop out along with those
    // whose line is empty.
    const auto pending = svc.db.scalar_int(
        "SELECT COUNT(*) FROM shots WHERE storyboard_id = ? AND ((dialogue <> '' AND dialogue_audio_url IS NULL)"
        " OR (narration <> '' AND narration_audio_url IS NULL))",
        {id});
    if (pending == 0) throw HttpError(422, "没有需要配音的台词或旁白");
    svc.db.transaction([&] {
        // Lines that failed last time are tried again.
        svc.db.exec(
            "UPDATE shots SET dialogue_audio_status = NULL WHERE storyboard_id = ? AND dialogue_audio_url IS NULL",
            {id});
        svc.db.exec(
            "UPDATE shots SET narration_audio_status = NULL WHERE storyboard_id = ? AND narration_audio_url IS NULL",
            {id});
        // Clearing the failed marks above has to go together with this job: `step_audio` passes
        // over lines that have a status, so without the reset a retry would finish at once and
        // voice nothing.
        touch(svc, id, {{"audio_status", "rendering"}});
        add_job(svc, sb, "audio", 0);
    });
}

// Takes a shot row such as `require_shot` returns. Clips are tracked shot by shot in
// `video_status`, so several shots of one storyboard can be in work at the same time, each with
// its own job.
void render_clip(Services& svc, const json& shot) {
    const auto sid = shot["id"].get<std::int64_t>();
    // The job needs the storyboard's own id and epoch, which is why the full row is loaded; the
    // `id` in `shot` is that of the shot.
    const auto sb = *svc.db.query_one("SELECT * FROM storyboards WHERE id = ?", {shot["storyboard_id"]});
    if (shot["video_status"] == "rendering") throw HttpError(409, "这个镜头的视频正在生成");
    if (!shot["image_url"].is_string()) throw HttpError(422, "请先给这个镜头出图");
    if (media::made_today(svc, sb["user_id"].get<std::int64_t>(), "clip") >= svc.config.quota_clips)
        throw HttpError(402, "今日视频生成额度已用完，明天再来吧");
    svc.db.transaction([&] {
        svc.db.update("shots", {{"video_status", "rendering"}}, "id = ?", {sid});
        add_job(svc, sb, "clip", 3000, sid);
    });
}

// One drawn shot is enough, since `heavy_compose` leaves the others out. Progress goes back to 0
// together with the status, so the page does not show the figure of an earlier film beside a new
// run.
void compose(Services& svc, const json& sb) {
    const auto id = sb["id"].get<std::int64_t>();
    if (sb["compose_status"] == "rendering") throw HttpError(409, "成片正在合成中");
    if (svc.db.scalar_int("SELECT COUNT(*) FROM shots WHERE storyboard_id = ? AND image_url IS NOT NULL", {id}) == 0)
        throw HttpError(422, "至少需要一张分镜图才能合成");
    svc.db.transaction([&] {
        touch(svc, id, {{"compose_status", "rendering"}, {"compose_progress", 0}});
        add_job(svc, sb, "compose", 2000);
    });
}

// Marks every drawn shot as 'auditing', which then serves as the work list: `step_audit` takes one
// marked shot at a time until none is left. The old reports are cleared so they can't be taken for
// results of this run.
void audit(Services& svc, const json& sb) {
    const auto id = sb["id"].get<std::int64_t>();
    if (sb["consistency_status"] == "auditing") throw HttpError(409, "一致性检查正在进行中");
    if (svc.db.scalar_int("SELECT COUNT(*) FROM shots WHERE storyboard_id = ? AND image_url IS NOT NULL", {id}) == 0)
        throw HttpError(422, "至少需要一张分镜图才能检查");
    svc.db.transaction([&] {
        svc.db.exec(
            "UPDATE shots SET audit_status = 'auditing', audit_report = NULL WHERE storyboard_id = ? AND "
            "image_url IS NOT NULL",
            {id});
        touch(svc, id, {{"consistency_status", "auditing"}});
        add_job(svc, sb, "audit", 0);
    });
}

// Links each character to a setting of the same book by name or alias and returns the refreshed
// list. It can be run as often as needed, since it recomputes every link from the settings as they
// are now.
json rematch(Services& svc, const json& sb) {
    const auto id = sb["id"].get<std::int64_t>();
    svc.db.transaction([&] {
        for (const auto& c : svc.db.query("SELECT id, name FROM storyboard_characters WHERE storyboard_id = ?", {id})) {
            // When several settings fit, the most important one wins and the lowest id settles a
            // tie. No match gives 0, which is stored as NULL below, so a link to a setting since
            // deleted or renamed is removed too.
            const auto setting = svc.db.scalar_int(
                "SELECT s.id FROM settings s WHERE s.book_id = ? AND s.type = 'character' AND s.deleted_at IS NULL"
                " AND (s.name = ? OR EXISTS (SELECT 1 FROM json_each(s.aliases) a WHERE a.value = ?))"
                " ORDER BY s.importance DESC, s.id LIMIT 1",
                {sb["book_id"], c["name"], c["name"]});
            svc.db.update("storyboard_characters", {{"setting_id", setting ? SqlValue(setting) : SqlValue(nullptr)}},
                          "id = ?", {c["id"]});
        }
    });
    return characters_of(svc, id);
}

// Creates character settings for names found in the text. A name that is not in this storyboard or
// already has a setting is passed over without being reported; a generic description, or a name
// the text does not contain, goes to `not_found`.
SetupResult setup_characters(Services& svc, const json& sb, const std::vector<std::string>& names) {
    SetupResult result;
    std::string text;
    // The newline after each chapter keeps the paragraph search below from running across a
    // chapter boundary.
    for (const auto& c : source_chapters(svc, sb)) text += stored_text::plain_text(str(c, "content")) + "\n";
    const auto id = sb["id"].get<std::int64_t>();
    for (const auto& name : names) {
        const auto row = svc.db.query_one(
            "SELECT setting_id FROM storyboard_characters WHERE storyboard_id = ? AND name = ?", {id, name});
        if (!row || !(*row)["setting_id"].is_null()) continue;  // not in this storyboard, or already has a setting
        if (is_generic_descriptor(name) || text.find(name) == std::string::npos) {
            result.not_found.push_back(name);
            continue;
        }
        // The first sentences that mention the name stand in for what a model would extract.
        std::vector<std::string> mentions;
        std::size_t at = 0;
        // Collects up to two whole paragraphs, not single sentences. After a hit the search goes
        // on from the end of that paragraph, so a name that occurs three times in one paragraph
        // still gives one mention, and the second comes from a later paragraph.
        while (mentions.size() < 2 && (at = text.find(name, at)) != std::string::npos) {
            // Without a newline before the hit it lies in the first paragraph, which begins at 0;
            // otherwise the paragraph starts one past the newline.
            auto start = text.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            auto end = text.find('\n', at);
            mentions.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            at = end == std::string::npos ? text.size() : end;
        }
        std::string summary;
        for (const auto& m : mentions) summary += (summary.empty() ? "" : " ") + m;
        if (utf8_length(summary) > 200)
            summary =
                utf8_encode(std::u32string(utf8_code_points(summary).begin(), utf8_code_points(summary).begin() + 200));
        // Guesses from the pronoun: female when 她 directly follows the name anywhere in the text,
        // or occurs in the first paragraph that mentions it. Everything else, including a text
        // without any pronoun, comes out as male.
        const bool female = text.find(name + "她") != std::string::npos ||
                            (mentions.size() && mentions[0].find("她") != std::string::npos);
        worldbuild::SettingInput in;
        in.type = "character";
        in.name = name;
        in.summary = summary;
        in.importance = 3;
        in.meta =
            json{{"外貌", "（AI 从正文提取）" + name + "，" + (female ? "女性" : "男性") + "，衣着与正文描写一致"},
                 {"性别", female ? "女" : "男"}};
        worldbuild::create_setting(svc, sb["book_id"].get<std::int64_t>(), in);
        result.created.push_back(name);
    }
    // The new settings are not linked when they are created; matching by name here does that, and
    // gives the list with its fresh links to the caller.
    result.characters = rematch(svc, sb);
    return result;
}

// --- Jobs -----------------------------------------------------------------------------------------------------

namespace {

// Lets one `tick` run at a time, so two callers can't fetch the same due job. Heavy threads do not
// take it, which is why they need the `busy` mark.
std::mutex g_tick_mutex;
// Heavy jobs now running on threads of their own. The threads are detached and can't be joined, so
// this count is what `wait_for_heavy_work` has to go by.
std::atomic<int> g_heavy{0};

// Deleting the row is what ends a job, and `job_running` relies on that. For a job already removed
// by a re-split it changes nothing, so heavy work may call it whatever happened meanwhile.
void finish_job(Services& svc, const json& job) { svc.db.exec("DELETE FROM manju_jobs WHERE id = ?", {job["id"]}); }

// A job whose step threw: it is dropped, and what it was making is marked as failed so the page stops waiting.
void abandon(Services& svc, const json& job) {
    // The failure mark and the deletion belong together: a mark without the deletion would run the
    // job again, and a deletion without the mark would leave the page waiting for good.
    svc.db.transaction([&] {
        const auto id = job["storyboard_id"];
        const auto kind = job["kind"].get<std::string>();
        const auto now = svc.clock.now_ms();
        if (kind == "adapt")
            svc.db.update("storyboards",
                          {{"status", "failed"}, {"error_message", "分镜生成出错，请重试"}, {"updated_at", now}},
                          "id = ?", {id});
        else if (kind == "images") {
            // Shots drawn before the error keep their pictures; those still waiting or in work
            // become 'failed'. Setting 'images_ready' below lets `render_images` be called again
            // for the ones without a picture.
            svc.db.exec(
                "UPDATE shots SET status = 'failed' WHERE storyboard_id = ? AND status IN ('queued', 'rendering')",
                {id});
            svc.db.update("storyboards", {{"status", "images_ready"}, {"updated_at", now}},
                          "id = ? AND status = 'rendering'", {id});
        } else if (kind == "audio")
            svc.db.update("storyboards", {{"audio_status", "done"}, {"updated_at", now}}, "id = ?", {id});
        else if (kind == "audit") {
            // Shots not yet judged go back to having no audit result, while verdicts already
            // reached in this run are kept.
            svc.db.exec("UPDATE shots SET audit_status = NULL WHERE storyboard_id = ? AND audit_status = 'auditing'",
                        {id});
            svc.db.update("storyboards", {{"consistency_status", "done"}, {"updated_at", now}}, "id = ?", {id});
        } else if (kind == "clip") svc.db.update("shots", {{"video_status", "failed"}}, "id = ?", {job["shot_id"]});
        else if (kind == "compose")
            svc.db.update("storyboards", {{"compose_status", "failed"}, {"updated_at", now}}, "id = ?", {id});
        finish_job(svc, job);
    });
}
// Moves the job on and releases it for a later pass. When no shot is given the job keeps its
// `shot_id`; `step_images` passes one to remember what to draw next time.
void next_step(Services& svc, const json& job, std::int64_t delay_ms, std::optional<std::int64_t> shot_id = {}) {
    Database::Columns cols{{"step", job["step"].get<std::int64_t>() + 1},
                           {"due_ms", svc.clock.now_ms() + paced(svc, delay_ms)},
                           {"busy", 0}};
    if (shot_id) cols.emplace_back("shot_id", *shot_id);
    svc.db.update("manju_jobs", cols, "id = ?", {job["id"]});
}

// Whether every character of the shot has a setting with a portrait and a turnaround sheet.
bool references_ready(Services& svc, const json& sb, const json& names) {
    // Without characters there is nothing to refer to, so this says false. That has no further
    // effect, because `step_audit` skips such shots before it looks at `drawn_with_refs`.
    if (!names.is_array() || names.empty()) return false;
    for (const auto& n : names) {
        const auto c = svc.db.query_one(
            "SELECT setting_id FROM storyboard_characters WHERE storyboard_id = ? AND name = ?", {sb["id"], n});
        if (!c) return false;
        const auto p = pictures_of(svc, (*c)["setting_id"]);
        if (p.face.empty() || !p.turnaround) return false;
    }
    return true;
}

// The texts that are checked for blocked words. The speaker and the character names are not among
// them.
std::string shot_text(const json& shot) {
    return str(shot, "scene_desc") + str(shot, "action_desc") + str(shot, "dialogue") + str(shot, "narration");
}

// Draws one shot and writes the outcome in a single update at the end. The attempt counter goes up
// whichever branch is taken, and a failure leaves `image_url` untouched, so an existing picture
// stays.
void draw_shot(Services& svc, const json& sb, const json& shot) {
    const auto names = parse_or(shot["character_names"], json::array());
    const auto attempts = shot["image_attempts"].get<std::int64_t>();
    Database::Columns cols{{"image_attempts", attempts + 1}};
    const auto user = sb["user_id"].get<std::int64_t>();
    // The reason goes on the storyboard rather than the shot, because a spent quota concerns all
    // shots that follow; they fail in the same way, one step after another.
    if (media::made_today(svc, user, "image") >= svc.config.quota_images) {
        cols.emplace_back("status", "failed");
        touch(svc, sb["id"].get<std::int64_t>(), {{"images_error", kImageQuotaSpent}});
    } else if (attempts == 0 && has_blocked_word(shot_text(shot))) {
        cols.emplace_back("status", "failed");
    } else {
        std::vector<std::string> chars;
        for (const auto& n : names) chars.push_back(n.get<std::string>());
        // A text that identifies this drawing to the painter. The attempt number is part of it, so
        // a redraw of the same shot is described differently from the first drawing.
        const auto canonical = json{
            {"storyboard", sb["id"]},
            {"shot", shot["id"]},
            {"attempt", attempts},
            {"characters", names},
            {"scene",
             shot["scene_key"]}}.dump();
        const auto png = media::paint_shot(chars, str(shot, "scene_key"), str(shot, "shot_type"), canonical).png();
        cols.emplace_back("image_url", media::save(svc, user, png, "png", "image", "shot:" + shot["id"].dump()));
        // NULL is the state of a finished shot: it is neither queued, rendering nor failed. The
        // next line records whether all references existed at this moment, which the audit needs
        // later and can't work out afterwards.
        cols.emplace_back("status", nullptr);
        cols.emplace_back("drawn_with_refs", references_ready(svc, sb, names));
    }
    svc.db.update("shots", cols, "id = ?", {shot["id"]});
}

// Runs in three steps: 0 announces the work, 1 splits the chapters and stores the result, 2
// declares the shots ready. The pauses between them are what the page sees as generating.
void step_adapt(Services& svc, const json& sb, const json& job) {
    const auto id = sb["id"].get<std::int64_t>();
    const auto step = job["step"].get<std::int64_t>();
    if (step == 0) {
        touch(svc, id, {{"status", "generating"}});
        next_step(svc, job, 3000);
        return;
    }
    if (step == 1) {
        AdaptInput in;
        in.span = static_cast<int>(sb["span"].get<std::int64_t>());
        const auto chapters = source_chapters(svc, sb);
        for (const auto& c : chapters) in.chapters.push_back(str(c, "content"));
        // The book's own characters, with their aliases, and its places are handed to the
        // adaptation, so that it can recognise them in the text.
        for (const auto& s : svc.db.query("SELECT name, aliases, type, summary FROM settings WHERE book_id = ? AND "
                                          "deleted_at IS NULL AND type IN ('character','place')",
                                          {sb["book_id"]})) {
            if (s["type"] == "character") {
                KnownCharacter k{str(s, "name"), {}};
                for (const auto& a : parse_or(s["aliases"], json::array()))
                    if (a.is_string()) k.aliases.push_back(a.get<std::string>());
                in.characters.push_back(k);
            } else in.places.push_back({str(s, "name"), str(s, "summary")});
        }
        const auto a = adapt(in);
        // An adaptation that can't be done is an answer, not an exception: its message is stored
        // for the page, and the status 'failed' is what allows `retry`.
        if (a.error) {
            touch(svc, id, {{"status", "failed"}, {"error_message", *a.error}});
            finish_job(svc, job);
            return;
        }
        int order = 0;
        for (const auto& s : a.shots) {
            svc.db.insert("shots", {{"storyboard_id", id},
                                    {"order_index", order++},
                                    {"duration_sec", s["duration_sec"]},
                                    {"scene_key", s["scene_key"]},
                                    {"shot_type", s["shot_type"]},
                                    {"camera", s["camera"]},
                                    {"emotion", s["emotion"]},
                                    {"character_names", s["character_names"].dump()},
                                    {"scene_desc", s["scene_desc"]},
                                    {"action_desc", s["action_desc"]},
                                    {"speaker", s["speaker"]},
                                    {"dialogue", s["dialogue"]},
                                    {"narration", s["narration"]}});
        }
        // Has to come after the shots are inserted, since the counts are read from them, and
        // before `rematch`, which fills in the settings of these rows.
        store_characters(svc, id, a.characters);
        // The end name is set when more than one chapter was actually found. A span of 3 that
        // starts at the book's last chapter leaves it NULL, just like a span of 1.
        touch(svc, id,
              {{"logline", a.logline},
               {"scenes", a.scenes.dump()},
               {"chapter_end_name", chapters.size() > 1 ? SqlValue(str(chapters.back(), "name")) : SqlValue(nullptr)}});
        rematch(svc, *svc.db.query_one("SELECT * FROM storyboards WHERE id = ?", {id}));
        // The pause grows with the result: 12 shots give 6000 ms before the pace is applied.
        next_step(svc, job, 500 * static_cast<std::int64_t>(a.shots.size()));
        return;
    }
    // The shots have been in the table since the step before, but `render_images` is refused until
    // this status is set.
    touch(svc, id, {{"status", "shots_ready"}});
    finish_job(svc, job);
}

// Each step draws the shot that the step before it picked, then picks the next. With two queued
// shots A and B it takes three steps: the first marks A, the second draws A and marks B, the third
// draws B, finds nothing more and ends the job.
void step_images(Services& svc, const json& sb, const json& job) {
    const auto id = sb["id"].get<std::int64_t>();
    if (job["shot_id"].is_number_integer()) {
        // The shot is read again at drawing time, and a shot that no longer belongs to the
        // storyboard is passed over.
        if (const auto shot =
                svc.db.query_one("SELECT * FROM shots WHERE id = ? AND storyboard_id = ?", {job["shot_id"], id}))
            draw_shot(svc, sb, *shot);
    }
    const auto next = svc.db.query_one(
        "SELECT id FROM shots WHERE storyboard_id = ? AND status = 'queued' ORDER BY order_index LIMIT 1", {id});
    if (!next) {
        // Means that the run is over, not that every picture exists: shots that failed keep that
        // status and can be queued again with `render_images`.
        touch(svc, id, {{"status", "images_ready"}});
        finish_job(svc, job);
        return;
    }
    // The shot is marked before the pause, so the page shows which one is in work while the job
    // waits for its time.
    svc.db.update("shots", {{"status", "rendering"}}, "id = ?", {(*next)["id"]});
    next_step(svc, job, 1500, (*next)["id"].get<std::int64_t>());
}

// Seconds of the shot's spoken voices.
double voice_seconds(Services& svc, const json& shot) {
    // Adds up both voices because they are spoken one after the other. A voice not made yet, a
    // missing file or a header that can't be read adds nothing.
    double seconds = 0;
    for (const auto* col : {"narration_audio_url", "dialogue_audio_url"}) {
        const auto f = media::file_of(svc, str(shot, col));
        if (!f) continue;
        std::ifstream in(*f, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        if (const auto info = media::read_wav_info(b.str())) seconds += info->seconds;
    }
    return seconds;
}

// The film holds a shot until its voices end: once they are spoken the shot lasts at least that long, so the
// length the page adds up from the shots is the film's.
void hold_for_voices(Services& svc, std::int64_t shot_id) {
    // The row is read afresh because `step_audio` has just written the address of the new voice,
    // and the length is computed from the addresses in it.
    const auto shot = svc.db.query_one("SELECT * FROM shots WHERE id = ?", {shot_id});
    if (!shot) return;
    // Rounded up, as the column holds whole seconds: voices of 4.2 s plus the tail of 0.3 make 4.5
    // and thus 5. A shot of 3 seconds becomes 5, one of 6 stays as it is, since a shot is
    // lengthened here but not shortened.
    const auto needed = static_cast<std::int64_t>(std::ceil(voice_seconds(svc, *shot) + kVoiceTail));
    if (needed > (*shot)["duration_sec"].get<std::int64_t>())
        svc.db.update("shots", {{"duration_sec", needed}}, "id = ?", {shot_id});
}

// Voices one line per step. Every step must either store an address or mark the line 'failed';
// otherwise the query below would pick the same line again and the job would never end.
void step_audio(Services& svc, const json& sb, const json& job) {
    const auto id = sb["id"].get<std::int64_t>();
    // Lines still to voice in this run: no voice yet and not already failed in it.
    const auto shot = svc.db.query_one(
        "SELECT * FROM shots WHERE storyboard_id = ? AND ((dialogue <> '' AND dialogue_audio_url IS NULL AND "
        "dialogue_audio_status IS NULL) OR (narration <> '' AND narration_audio_url IS NULL AND narration_audio_status "
        "IS NULL)) ORDER BY order_index LIMIT 1",
        {id});
    // 'done' is also reached when some lines failed. Those are told apart by their own status
    // column.
    if (!shot) {
        touch(svc, id, {{"audio_status", "done"}});
        finish_job(svc, job);
        return;
    }
    // A shot with both texts takes two steps, dialogue first. Once the dialogue has an address or
    // has failed, this is false and the same shot is picked again for its narration.
    const bool dialogue = !str(*shot, "dialogue").empty() && (*shot)["dialogue_audio_url"].is_null() &&
                          (*shot)["dialogue_audio_status"].is_null();
    const auto text = dialogue ? str(*shot, "dialogue") : str(*shot, "narration");
    // Narration in one low voice; lines in the female voice, each speaker at a pitch of their own.
    const int pitch = dialogue ? dialogue_pitch(str(*shot, "speaker")) : kNarrationPitch;
    const auto name = media::new_name("wav");
    const auto dir = media::media_dir(svc);
    const auto column = dialogue ? "dialogue_audio_url" : "narration_audio_url";
    const auto status_column = dialogue ? "dialogue_audio_status" : "narration_audio_status";
    if (media::speak(text, pitch, dir + "/" + name, dir, dialogue ? media::kDialogueVoice : media::kNarrationVoice)) {
        media::record(svc, sb["user_id"].get<std::int64_t>(), name, "audio", "shot:" + (*shot)["id"].dump());
        // The address is stored in its relative form, without the service's origin, and the full
        // one is made when the shot is given out.
        svc.db.update("shots", {{column, "/media/" + name}, {status_column, nullptr}}, "id = ?", {(*shot)["id"]});
        hold_for_voices(svc, (*shot)["id"].get<std::int64_t>());
    } else {
        // Marked failed: this run moves on, the page shows it, and the next "生成配音" tries it again.
        log_line("storyboards: espeak-ng failed for shot " + (*shot)["id"].dump());
        svc.db.update("shots", {{status_column, "failed"}}, "id = ?", {(*shot)["id"]});
    }
    next_step(svc, job, 300);
}

// Judges one shot per step. Each branch sets `audit_status` to something other than 'auditing',
// which takes the shot off the work list; a new branch has to do the same or the job would stay on
// this shot.
void step_audit(Services& svc, const json& sb, const json& job) {
    const auto id = sb["id"].get<std::int64_t>();
    const auto shot = svc.db.query_one(
        "SELECT * FROM shots WHERE storyboard_id = ? AND audit_status = 'auditing' ORDER BY order_index LIMIT 1", {id});
    if (!shot) {
        touch(svc, id, {{"consistency_status", "done"}});
        finish_job(svc, job);
        return;
    }
    // Each shot is judged by its own characters: one unprepared character elsewhere says nothing about this shot.
    const auto names = parse_or((*shot)["character_names"], json::array());
    json chars = json::array();
    for (const auto& c : characters_of(svc, id))
        if (names.is_array() && std::find(names.begin(), names.end(), c["name"]) != names.end()) chars.push_back(c);
    std::int64_t delay = 1000;
    // A shot without characters, or whose names are not in the character list, has no references
    // to be compared with and is neither passed nor failed.
    if (chars.empty()) {
        svc.db.update("shots", {{"audit_status", "skipped"}}, "id = ?", {(*shot)["id"]});
    } else {
        bool all_ready = true;
        json recheck = json::object();
        for (const auto& c : chars) {
            json missing = json::array();
            // A character without a setting gets all three entries, because `pictures_of` finds no
            // pictures without one. `recheck` collects them by name, so the page can say what each
            // character still needs.
            if (c["setting_id"].is_null()) missing.push_back("缺少人物档案");
            if (!c["has_face"].get<bool>()) missing.push_back("缺少立绘");
            if (!c["has_turnaround"].get<bool>()) missing.push_back("缺少三视图");
            if (!missing.empty()) {
                all_ready = false;
                recheck[c["name"].get<std::string>()] = missing;
            }
        }
        if (!all_ready) {
            json issues = json::array({"缺少参考图，无法核对服装/发型/配饰"});
            svc.db.update("shots",
                          {{"audit_status", "fail"},
                           {"audit_report",
                            json{{"verdicts", json::array({{{"issues", issues}}})}, {"recheck", recheck}}.dump()}},
                          "id = ?", {(*shot)["id"]});
        } else if ((*shot)["drawn_with_refs"].get<std::int64_t>()) {
            svc.db.update("shots",
                          {{"audit_status", "pass"},
                           {"audit_report", json{{"verdicts", json::array({{{"issues", json::array()}}})}}.dump()}},
                          "id = ?", {(*shot)["id"]});
        } else {
            // Drawn before the references existed: redraw it with them.
            auto redraw = *shot;
            // Counting from at least 1 makes `draw_shot` treat this as a repeat, for which the
            // check for blocked words is not made. It is done on a copy, and the counter stored is
            // one higher than this value.
            redraw["image_attempts"] = std::max<std::int64_t>(1, redraw["image_attempts"].get<std::int64_t>());
            draw_shot(svc, sb, redraw);
            svc.db.update("shots",
                          {{"audit_status", "repaired"},
                           {"drawn_with_refs", 1},
                           {"audit_report",
                            json{{"verdicts",
                                  json::array({{{"issues", json::array({"服装颜色与三视图不一致，已按参考图重绘"})}}})}}
                                .dump()}},
                          "id = ?", {(*shot)["id"]});
            // A redrawn shot holds the job for 2500 ms instead of 1000, before the pace is
            // applied.
            delay += 1500;
        }
    }
    next_step(svc, job, delay);
}

// Binary mode writes the bytes unchanged, which matters because the same function writes PNG data.
// A file that can't be opened puts the stream in a failed state, so the result is false rather
// than an exception.
bool write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// Heavy steps: they read what they need, run ffmpeg without holding the database, and write only their own columns
// when the storyboard's epoch has not moved meanwhile.
void heavy_clip(Services& svc, json sb, json job) {
    // The shot may have been deleted by a re-split since the job was added; then there is nothing
    // to animate and the job simply ends.
    const auto shot = svc.db.query_one("SELECT * FROM shots WHERE id = ?", {job["shot_id"]});
    if (!shot) return finish_job(svc, job);
    const auto dir = media::media_dir(svc);
    const auto attempts = (*shot)["video_attempts"].get<std::int64_t>();
    std::string url;
    bool ok = false;
    // As with pictures, blocked words count on the first attempt. The shot then ends as failed
    // without ffmpeg being started.
    if (!(attempts == 0 && has_blocked_word(shot_text(*shot)))) {
        const auto image = media::file_of(svc, str(*shot, "image_url"));
        const auto name = media::new_name("mp4");
        // ffmpeg runs inside the media directory, so both the picture and the new clip are passed
        // as bare file names.
        if (image && media::run_program(media::clip_argv(fs::path(*image).filename().string(), name), dir)) {
            media::record(svc, sb["user_id"].get<std::int64_t>(), name, "clip", "shot:" + (*shot)["id"].dump());
            url = "/media/" + name;
            ok = true;
        }
    }
    svc.db.transaction([&] {
        // The epoch is read again here, in the same transaction as the write, because a re-split
        // may have happened while ffmpeg ran. `sb` still holds the number from the start of the
        // job. A failed attempt also clears `video_url`.
        const auto epoch = svc.db.scalar_int("SELECT epoch FROM storyboards WHERE id = ?", {sb["id"]});
        if (epoch == sb["epoch"].get<std::int64_t>())
            svc.db.update("shots",
                          {{"video_attempts", attempts + 1},
                           {"video_status", ok ? SqlValue(nullptr) : SqlValue("failed")},
                           {"video_url", ok ? SqlValue(url) : SqlValue(nullptr)}},
                          "id = ?", {(*shot)["id"]});
        finish_job(svc, job);
    });
}

// Builds the film in a work directory of its own: one segment for the intro card and one for each
// drawn shot, then a final pass that joins them and adds the watermark and the subtitles. The
// first failure sets `ok` to false, and the later ffmpeg runs are skipped.
void heavy_compose(Services& svc, json sb, json job) {
    const auto id = sb["id"].get<std::int64_t>();
    const auto dir = media::media_dir(svc);
    // Lies directly below the media directory, so that "../" plus the name in the final pass puts
    // the film beside the other media files.
    const auto work = dir + "/work-" + media::new_name("d").substr(0, 32);
    fs::create_directories(work);
    bool ok = true;
    std::string list;
    std::vector<media::SubtitleCue> cues;
    double t = 0;
    auto add_cue = [&](double from, double to, const std::string& text) { cues.push_back({from, to, text}); };
    // Progress counts the encoded segments (the intro card and each drawn shot) and the final pass.
    const auto drawn =
        svc.db.scalar_int("SELECT COUNT(*) FROM shots WHERE storyboard_id = ? AND image_url IS NOT NULL", {id});
    // The two extra steps are the intro card and the final pass. With four drawn shots there are
    // six: the page sees 16 after the intro and 83 after the last shot.
    const auto steps = drawn + 2;
    std::int64_t done_steps = 0;
    auto advance_progress = [&] {
        ++done_steps;
        // Held at 99, since 100 is written together with the finished film. The epoch in the
        // condition keeps a film of an earlier split from moving the progress of the new one.
        svc.db.update("storyboards", {{"compose_progress", std::min<std::int64_t>(99, 100 * done_steps / steps)}},
                      "id = ? AND epoch = ?", {id, sb["epoch"]});
    };
    ok = write_text_file(work + "/intro.png", media::paint_intro_card().png()) &&
         write_text_file(work + "/mark.png", media::paint_watermark().png());
    media::Segment intro{"intro.png", "", {}, 2.0};
    ok = ok && media::run_program(media::segment_argv(intro, "seg0.mp4"), work);
    // One line per segment in the form ffmpeg's concat list expects. The order of the lines is the
    // order in the film, so the intro has to come first.
    list += "file 'seg0.mp4'\n";
    add_cue(0, 2, "本视频由 AI 生成");
    advance_progress();
    // From here on `t` is the time at which the next segment starts. It must grow by exactly the
    // length of each segment, or all later subtitles would be shifted.
    t = 2;
    int n = 0;
    for (const auto& shot : svc.db.query(
             "SELECT * FROM shots WHERE storyboard_id = ? AND image_url IS NOT NULL ORDER BY order_index", {id})) {
        if (!ok) break;
        media::Segment seg;
        // Puts a media file into the work directory under a short, plain name by a symlink,
        // without copying it. An empty result means that there is no such file or no link could be
        // made, and the caller goes on without it.
        auto link = [&](const std::string& stored, const std::string& as) -> std::string {
            const auto f = media::file_of(svc, stored);
            if (!f || !fs::exists(*f)) return "";
            std::error_code ec;
            fs::create_symlink(*f, work + "/" + as, ec);
            return ec ? "" : as;
        };
        // Counts up even when the shot is then left out, so file names stay unique, though their
        // numbers may have gaps.
        const auto idx = std::to_string(++n);
        seg.image = link(str(shot, "image_url"), "img" + idx + ".png");
        seg.clip = link(str(shot, "video_url"), "clip" + idx + ".mp4");
        double voice = 0;
        for (const auto* col : {"narration_audio_url", "dialogue_audio_url"}) {
            // The first three letters of the column keep the two voices of a shot apart: shot 3
            // gets nar3.wav and dia3.wav. Narration comes first in the list.
            const auto v = link(str(shot, col), std::string(col).substr(0, 3) + idx + ".wav");
            if (v.empty()) continue;
            std::ifstream in(work + "/" + v, std::ios::binary);
            std::stringstream b;
            b << in.rdbuf();
            // A voice joins the segment when its length can be read, so that the sound mixed in
            // and the time reserved for it agree.
            if (const auto info = media::read_wav_info(b.str())) {
                voice += info->seconds;
                seg.voices.push_back(v);
            }
        }
        if (seg.image.empty()) continue;
        // The longer of the planned length and the voices with their tail: a shot planned for 5
        // seconds with 5.5 seconds of voice gets 5.8. This is a fraction, unlike the whole seconds
        // in the shot's column.
        seg.seconds = std::max<double>(shot["duration_sec"].get<std::int64_t>(), voice + kVoiceTail);
        const auto out = "seg" + idx + ".mp4";
        ok = media::run_program(media::segment_argv(seg, out), work);
        list += "file '" + out + "'\n";
        // One subtitle stands for the whole segment. Dialogue takes the place of narration when a
        // shot has both, with the speaker and a full-width colon before it when the speaker is
        // known.
        std::string line = str(shot, "narration");
        if (!str(shot, "dialogue").empty())
            line = (str(shot, "speaker").empty() ? "" : str(shot, "speaker") + "：") + str(shot, "dialogue");
        if (!line.empty()) add_cue(t, t + seg.seconds, line);
        t += seg.seconds;
        advance_progress();
    }
    const auto name = media::new_name("mp4");
    ok = ok && write_text_file(work + "/list.txt", list) &&
         write_text_file(work + "/subs.ass", media::subtitles_ass(cues)) &&
         media::run_program(media::compose_argv("list.txt", "mark.png", "subs.ass", "../" + name), work, 120000);
    std::error_code ec;
    // Runs whether or not the film succeeded. `remove_all` deletes symlinks without following
    // them, so the pictures and voices they point to stay. The error code keeps a failed clean-up
    // from throwing and spoiling a finished film.
    fs::remove_all(work, ec);
    if (ok) media::record(svc, sb["user_id"].get<std::int64_t>(), name, "film", "storyboard:" + std::to_string(id));
    svc.db.transaction([&] {
        // Checked in the transaction that writes the result, so a film of an earlier split is not
        // attached to the new one. On failure the address from before the run is written back,
        // which keeps the previous film available.
        const auto epoch = svc.db.scalar_int("SELECT epoch FROM storyboards WHERE id = ?", {id});
        if (epoch == sb["epoch"].get<std::int64_t>())
            touch(svc, id,
                  {{"compose_status", ok ? "done" : "failed"},
                   {"compose_progress", ok ? SqlValue(100) : SqlValue(sb["compose_progress"])},
                   {"output_video_url", ok ? SqlValue("/media/" + name) : SqlValue(sb["output_video_url"])}});
        finish_job(svc, job);
    });
}

// Runs a clip or compose job, which may take long, outside the lock and the transactions of
// `tick`. The busy mark is set before the work starts, because later ticks fetch jobs with `busy =
// 0` and would otherwise start this one again.
void run_heavy(Services& svc, const json& sb, const json& job, bool inline_heavy) {
    svc.db.update("manju_jobs", {{"busy", 1}}, "id = ?", {job["id"]});
    // The rows are copied because the thread outlives the loop in `tick` that owns them. `svc` is
    // held by reference and has to outlive the thread, which is what waiting for heavy work at
    // shutdown is for.
    auto work = [&svc, sb, job] {
        try {
            if (job["kind"] == "clip") heavy_clip(svc, sb, job);
            else heavy_compose(svc, sb, job);
        } catch (const std::exception& e) {
            log_line(std::string("storyboards: ") + job["kind"].get<std::string>() + " failed: " + e.what());
            // An exception that left a thread would end the whole process, so even a failure to
            // record the failure is swallowed here.
            try {
                abandon(svc, job);
            } catch (...) {}
        }
    };
    if (inline_heavy) return work();
    // Counted before the thread is started, so a caller that waits can't see 0 while a thread is
    // just about to begin.
    ++g_heavy;
    std::thread([work] {
        work();
        --g_heavy;
    }).detach();
}

}  // namespace

void wait_for_heavy_work() {
    // Looks every 100 ms, up to 1300 times, so it gives up after about 130 seconds even if a
    // thread is still at work.
    for (int i = 0; i < 1300 && g_heavy.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A busy mark left by an earlier process has no thread behind it, and `tick` would pass over that
// job for ever. This belongs before the first `tick`: later on it would release jobs that are
// running and start them twice.
void resume_after_restart(Services& svc) { svc.db.exec("UPDATE manju_jobs SET busy = 0 WHERE busy = 1"); }

// Drives all jobs and is meant to be called again and again. With `inline_heavy` clips and films
// are finished before it returns; otherwise they are handed to threads and may still be running
// afterwards.
void tick(Services& svc, bool inline_heavy) {
    std::lock_guard lock(g_tick_mutex);
    // Each pass runs one step of every due job; a step that is due again at once (pace 0) runs on the next pass.
    for (int pass = 0; pass < 200; ++pass) {
        // Fetched anew on each pass, so it includes jobs that the pass before made due again.
        // Going by id, older jobs take their step first.
        const auto jobs =
            svc.db.query("SELECT * FROM manju_jobs WHERE busy = 0 AND due_ms <= ? ORDER BY id", {svc.clock.now_ms()});
        if (jobs.empty()) return;
        for (const auto& job : jobs) {
            try {
                const auto sb = svc.db.query_one("SELECT * FROM storyboards WHERE id = ?", {job["storyboard_id"]});
                // The storyboard is gone, or was split again after the job was added: its shots no
                // longer exist, so the job is dropped without touching anything else. The row is
                // read for each job, as an earlier one in this pass may have changed it.
                if (!sb || (*sb)["epoch"] != job["epoch"]) {
                    finish_job(svc, job);
                    continue;
                }
                const auto kind = job["kind"].get<std::string>();
                if (kind == "clip" || kind == "compose") {
                    run_heavy(svc, *sb, job, inline_heavy);
                    continue;
                }
                // Speaking a line takes a moment; it runs outside a transaction so requests are not held meanwhile
                // (its writes touch only the line's own column and the job).
                if (kind == "audio") {
                    step_audio(svc, *sb, job);
                    continue;
                }
                // The step's results and the job's move to its next step are written together, so
                // an error can't leave a step half recorded or make it run twice. A kind not known
                // here is deleted, since it would otherwise stay due for good.
                svc.db.transaction([&] {
                    if (kind == "adapt") step_adapt(svc, *sb, job);
                    else if (kind == "images") step_images(svc, *sb, job);
                    else if (kind == "audit") step_audit(svc, *sb, job);
                    else finish_job(svc, job);
                });
            } catch (const std::exception& e) {
                log_line(std::string("storyboards: job step failed: ") + e.what());
                // Comes after the step's transaction has ended, so the failure mark is not lost
                // with it. If even this throws, the row stays and the job is tried again, and the
                // other jobs of the pass still get their turn.
                try {
                    abandon(svc, job);
                } catch (...) {}
            }
        }
        // In normal running one pass per call is enough, as the next steps lie in the future. With
        // pace 0 or inline work the loop goes on until nothing is due, with 200 passes as the
        // limit.
        if (!inline_heavy && svc.config.ai_pace > 0) return;
    }
}

}  // namespace inkden::storyboards
