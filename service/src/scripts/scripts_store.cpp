/*
 * Keeps scripts in SQL tables as a tree of acts, scenes and beats, with clues, variables and
 * snapshots beside it, and turns the rows into JSON records. An edit first resolves its target
 * through an ownership check, then reads the body into checked values, writes them, and moves the
 * script's updated_at. Reads go through acts_of, which builds the nested tree that records, clue
 * states and snapshots share. Saving a scene's beats replaces the whole list but keeps known ids,
 * because jumps inside payloads refer to beats by id. Refusals are HttpError 422 with a stable
 * code, and missing or foreign rows are 404.
 */
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "books/books_store.hpp"
#include "core/fields.hpp"
#include "core/json_parse.hpp"
#include "core/text_util.hpp"
#include "scripts/scripts.hpp"

namespace inkden::scripts {

namespace {

// Upper bound for ids read from a body: any positive 64-bit integer is accepted as a number, and
// whether it names a usable row is checked separately.
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();
// Compared with the length of the serialized payload, so it counts bytes of JSON text including
// keys and quotes, not characters typed.
constexpr std::size_t kMaxPayloadBytes = 20000;

// Runs a field reader and gives its 422 the area's stable code.
template <class Fn>
auto coded(const char* code, Fn&& fn) {
    // The exception is caught by reference and rethrown with a bare throw, so the caller sees the
    // same object with the code added. Errors of another status pass unchanged.
    try {
        return fn();
    } catch (HttpError& e) {
        // A code already present wins, so a reader that sets a more precise one is not overwritten
        // by the general code of the wrapper.
        if (e.status == 422 && !e.extra.contains("code")) e.extra["code"] = code;
        throw;
    }
}

// Reads a JSON text column. A NULL column and text that does not parse both give the fallback, so
// one damaged row does not stop a whole script from loading. Valid JSON is returned whatever its
// type; the fallback's type is not enforced.
json parse_or(const json& text, json fallback) {
    if (!text.is_string()) return fallback;
    auto j = parse_json(text.get<std::string>());
    return j.is_discarded() ? fallback : j;
}

// Acts, scenes and beats carry no time of their own, so an edit below the script must call this
// for the script to move up in list_rows, which sorts by updated_at.
void touch(Services& svc, std::int64_t script_id) {
    svc.db.exec("UPDATE scripts SET updated_at = ? WHERE id = ?", {svc.clock.now_ms(), script_id});
}

// A missing title is refused with the text in `missing`. The too-long message spells out 200, so
// `max` has to stay 200 unless that text changes with it.
std::string checked_title(const json& body, const char* key, std::size_t max, const char* missing) {
    return coded("bad_title", [&] {
        return fields::required_text(body, key, missing,
                                     {.max_chars = max, .too_long = "标题最多 200 个字", .invalid = "标题格式不正确"});
    });
}

// The type has no default: the field reader gives an empty optional when the field is absent, and
// that case is turned into a refusal of its own with the same code but a clearer message.
std::string checked_type(const json& body) {
    auto type = coded("bad_type", [&] {
        return fields::one_of(body, "script_type", {"game", "short_drama"}, "剧本类型不正确");
    });
    // refuse never returns, which is what makes the dereference below valid.
    if (!type) refuse("bad_type", "请选择剧本类型");
    return *type;
}

// Turns a beat row into its JSON form, with the payload text parsed back into JSON. Snapshots
// store this same form, so renaming a key here would leave restore_snapshot unable to find it in
// copies already stored.
json beat_record(const json& row) {
    return {{"id", row["id"]},
            {"beat_type", row["beat_type"]},
            {"speaker_setting_id", row["speaker_setting_id"]},
            {"speaker_name", row["speaker_name"]},
            {"text", row["text"]},
            {"payload", parse_or(row["payload"], json::object())}};
}

// The column cast_ids is exposed as "cast", and the 0 or 1 in interior becomes a boolean.
// insert_script and restore_snapshot read these same keys when they write scenes, so the three
// must change together.
json scene_record(const json& row, json beats) {
    return {{"id", row["id"]},
            {"code", row["code"]},
            {"title", row["title"]},
            {"interior", row["interior"].get<std::int64_t>() != 0},
            {"location", row["location"]},
            {"time_slot", row["time_slot"]},
            {"mood", row["mood"]},
            {"cast", parse_or(row["cast_ids"], json::array())},
            {"beats", std::move(beats)}};
}

json scene_beats(Services& svc, std::int64_t scene_id) {
    json beats = json::array();
    for (auto& b : svc.db.query("SELECT * FROM script_beats WHERE scene_id = ? ORDER BY sort_order, id", {scene_id}))
        beats.push_back(beat_record(b));
    return beats;
}

// Builds the tree from the bottom up with three queries, whatever the number of scenes: beats are
// grouped by scene, scenes pick up their beats and are grouped by act, then acts pick up their
// scenes. The rows arrive sorted by sort_order across the whole script, and appending keeps that
// order within a group. The id settles ties.
json acts_of(Services& svc, std::int64_t script_id) {
    std::map<std::int64_t, json> beats_of;
    for (auto& b :
         svc.db.query("SELECT * FROM script_beats WHERE script_id = ? ORDER BY sort_order, id", {script_id})) {
        auto& list = beats_of[b["scene_id"].get<std::int64_t>()];
        // The first beat of a scene makes operator[] create a null entry, which becomes a list
        // here.
        if (list.is_null()) list = json::array();
        list.push_back(beat_record(b));
    }
    std::map<std::int64_t, json> scenes_of;
    for (auto& s :
         svc.db.query("SELECT * FROM script_scenes WHERE script_id = ? ORDER BY sort_order, id", {script_id})) {
        auto& list = scenes_of[s["act_id"].get<std::int64_t>()];
        if (list.is_null()) list = json::array();
        // A scene without beats has no entry in the map and gets an empty array, so readers such
        // as capture can loop over "beats" without testing for it.
        auto it = beats_of.find(s["id"].get<std::int64_t>());
        list.push_back(scene_record(s, it == beats_of.end() ? json::array() : it->second));
    }
    json acts = json::array();
    for (auto& a : svc.db.query("SELECT * FROM script_acts WHERE script_id = ? ORDER BY sort_order, id", {script_id})) {
        auto it = scenes_of.find(a["id"].get<std::int64_t>());
        acts.push_back(
            {{"id", a["id"]}, {"title", a["title"]}, {"scenes", it == scenes_of.end() ? json::array() : it->second}});
    }
    return acts;
}

// `where` is pasted into the SQL, so it must be fixed text with ? placeholders, and values go
// through `params`. The test on deleted_at sits in the join rather than in WHERE: a script whose
// book is marked deleted is still listed, merely without the book's name.
json list_rows(Services& svc, std::string_view where, const SqlParams& params) {
    json items = json::array();
    for (auto& row :
         svc.db.query("SELECT s.id, s.title, s.script_type, s.book_id, s.updated_at, b.name AS book_name,"
                      " (SELECT COUNT(*) FROM script_acts a WHERE a.script_id = s.id) AS acts_count"
                      " FROM scripts s LEFT JOIN books b ON b.id = s.book_id AND b.deleted_at IS NULL WHERE " +
                          std::string(where) + " ORDER BY s.updated_at DESC, s.id DESC",
                      params)) {
        json item{{"id", row["id"]},
                  {"title", row["title"]},
                  {"script_type", row["script_type"]},
                  {"book_id", row["book_id"]},
                  {"acts_count", row["acts_count"]},
                  {"updated_at", iso_or_null(row["updated_at"])}};
        // The key is left out, not set to null, when there is no book or the book is marked
        // deleted; book_id can still hold a number in the second case.
        if (row["book_name"].is_string()) item["book_name"] = row["book_name"];
        items.push_back(item);
    }
    return json{{"items", items}};
}

// An act has no user column, so ownership is checked through its script. An act of another user
// gives the same 404 as one that does not exist, which reveals nothing about foreign ids.
json require_act(Services& svc, std::int64_t user_id, std::int64_t act_id) {
    auto row = svc.db.query_one(
        "SELECT a.* FROM script_acts a JOIN scripts s ON s.id = a.script_id WHERE a.id = ? AND s.user_id = ?",
        {act_id, user_id});
    if (!row) throw HttpError(404, kActNotFound);
    return *row;
}

// Character settings of the script's book that a cast or a speaker may name.
std::set<std::int64_t> book_characters(Services& svc, const json& script) {
    std::set<std::int64_t> ids;
    // A script without a book has no characters to choose from, so the set is empty and a speaker
    // id or a cast member is then refused.
    if (!script["book_id"].is_number_integer()) return ids;
    for (auto& r :
         svc.db.query("SELECT id FROM settings WHERE book_id = ? AND type = 'character' AND deleted_at IS NULL",
                      {script["book_id"].get<std::int64_t>()}))
        ids.insert(r["id"].get<std::int64_t>());
    return ids;
}

// Gives the position after the last sibling. With orders 0, 1 and 4 the result is 5; with no
// siblings MAX is NULL, COALESCE gives -1 and the result is 0. Gaps are harmless because
// sort_order is only compared. `table` and `parent` are pasted into the SQL, so they must be
// literals from the code.
std::int64_t next_order(Services& svc, const char* table, const char* parent, std::int64_t parent_id) {
    return svc.db.scalar_int(
        "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM " + std::string(table) + " WHERE " + parent + " = ?",
        {parent_id});
}

// The current acts, scenes and beats as a snapshot body, and its number of beats.
std::pair<json, std::int64_t> capture(Services& svc, std::int64_t script_id) {
    // The body has the single key "acts", which is where restore_snapshot looks. Title, clues and
    // variables are not part of a snapshot.
    const auto acts = acts_of(svc, script_id);
    std::int64_t beats = 0;
    for (auto& a : acts)
        for (auto& s : a["scenes"]) beats += static_cast<std::int64_t>(s["beats"].size());
    return {json{{"acts", acts}}, beats};
}

// Opens no transaction of its own. A caller about to delete or change rows must call this first
// and inside its transaction, so that the copy shows the old state and disappears if the change is
// rolled back. The count is stored beside the data so that list_snapshots need not parse it.
std::int64_t take_snapshot(Services& svc, std::int64_t script_id, const std::string& label) {
    const auto [data, beats] = capture(svc, script_id);
    const auto now = svc.clock.now_ms();
    return svc.db
        .insert("script_snapshots", {{"script_id", script_id},
                                     {"label", label},
                                     {"beats_count", beats},
                                     {"data", data.dump()},
                                     {"created_ms", now}})
        .last_insert_id;
}

// One beat from a request after its fields have been checked. Whether the id belongs to the scene
// is not known yet; save_beats_at settles that against the stored rows.
struct IncomingBeat {
    // Empty for a beat to be inserted, set for an existing row to be updated in place.
    std::optional<std::int64_t> id;
    std::string beat_type;
    std::optional<std::int64_t> speaker_setting_id;
    std::optional<std::string> speaker_name;
    std::string text;
    json payload;
};

// `at` follows the beat being read, so that a refusal can name its position.
std::vector<IncomingBeat> read_beats(const json& body, const std::set<std::int64_t>& characters,
                                     std::optional<std::size_t>& at) {
    // A failure at this point concerns the list as a whole, so `at` is still empty and the error
    // carries no index.
    const json* list = coded("too_many_beats",
                             [&] { return fields::array(body, "beats", kMaxBeatsPerScene, "一个场最多 500 个节拍"); });
    if (!list) refuse("bad_beats", "缺少节拍列表");
    std::vector<IncomingBeat> out;
    out.reserve(list->size());
    for (const auto& item : *list) {
        // A beat that passes is appended exactly once, so the size of `out` is the position of the
        // current item, counted from 0.
        at = out.size();
        if (!item.is_object()) refuse("bad_beats", "节拍格式不正确");
        IncomingBeat b;
        b.id = coded("foreign_beat", [&] { return fields::strict_integer(item, "id", 1, kMaxId, "节拍不属于本场"); });
        const auto type = coded("bad_beat_type", [&] {
            return fields::one_of(item, "beat_type", {"narration", "line", "choice", "marker", "note"},
                                  "节拍类型不正确");
        });
        if (!type) refuse("bad_beat_type", "节拍类型不正确");
        b.beat_type = *type;
        b.speaker_setting_id = coded("bad_speaker", [&] {
            return fields::strict_integer(item, "speaker_setting_id", 1, kMaxId, "说话人不正确");
        });
        // Checked here because the column has no foreign key: the database would accept any number
        // as a speaker.
        if (b.speaker_setting_id && !characters.count(*b.speaker_setting_id))
            refuse("bad_speaker", "说话人不是本作品的人物");
        b.speaker_name = coded("bad_speaker", [&] {
            return fields::text(item, "speaker_name",
                                {.max_chars = 100, .too_long = "说话人最多 100 个字", .invalid = "说话人不正确"});
        });
        // Not trimmed, unlike most text fields would need, since leading and trailing blanks can
        // be part of the writing. A missing text becomes an empty string, not a refusal.
        b.text = coded("bad_text", [&] {
                     return fields::text(item, "text",
                                         {.max_chars = 10000,
                                          .trim = false,
                                          .too_long = "节拍文字最多 10000 个字",
                                          .invalid = "节拍文字格式不正确"});
                 }).value_or("");
        const json* payload =
            coded("bad_payload", [&] { return fields::object(item, "payload", "节拍数据格式不正确"); });
        // A missing payload becomes an empty object, so the checks below can call contains on it.
        b.payload = payload ? *payload : json::object();
        // The payload is free-form apart from the few keys checked below, so its total size is the
        // only bound on the rest.
        if (b.payload.dump().size() > kMaxPayloadBytes) refuse("bad_payload", "节拍数据过大");
        if (b.payload.contains("options") && !b.payload["options"].is_array()) refuse("bad_payload", "选项格式不正确");
        // Validation, export and the playthrough read these as flags and options as objects.
        for (const char* flag : {"os", "vo"})
            if (b.payload.contains(flag) && !b.payload[flag].is_boolean()) refuse("bad_payload", "节拍数据格式不正确");
        // Unknown keys inside an option are left alone; only its being an object and the type of
        // "starred" are enforced.
        if (b.payload.contains("options"))
            for (const auto& o : b.payload["options"])
                if (!o.is_object() || (o.contains("starred") && !o["starred"].is_boolean()))
                    refuse("bad_payload", "选项格式不正确");
        out.push_back(std::move(b));
    }
    // The list is read in full, so a later error must not be blamed on its last beat.
    at.reset();
    return out;
}

}  // namespace

// Sets the code itself, so passing through coded does not change it. Being noreturn, it lets
// callers use an optional right after testing it with this call.
[[noreturn]] void refuse(const char* code, const std::string& message) {
    throw HttpError(422, message, {{"code", code}});
}

// Code "S1" and title "Rain" give "S1 Rain". With one of them empty the other stands alone without
// a stray space, and with both empty the label is empty.
std::string scene_label(const json& scene) {
    const auto code = scene.value("code", std::string());
    const auto title = scene.value("title", std::string());
    if (code.empty()) return title;
    if (title.empty()) return code;
    return code + " " + title;
}

// Tests only how the key begins, in the order listed: "affection_mei" gives affection,
// "items_found" gives item, and "has_item" gives flag because the word is not at the start. No
// word boundary is needed, so "status" counts as stat.
std::string var_kind_of(const std::string& key) {
    for (const char* kind : {"affection", "stat", "item", "unlock"})
        if (key.rfind(kind, 0) == 0) return kind;
    return "flag";
}

// Creates the tables, then cleans stored JSON. script_id is repeated in scenes and beats so that
// acts_of can load a script without joins. AUTOINCREMENT matters too: ids of deleted rows are not
// handed out again, which lets restore_snapshot put rows back under their old ids. The unique pair
// in script_vars is what the upsert in register_var relies on.
void migrate(Services& svc) {
    svc.db.migrate("scripts", {{1, R"sql(
CREATE TABLE scripts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  title TEXT NOT NULL,
  script_type TEXT NOT NULL,
  meta TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX scripts_user ON scripts(user_id, book_id);

CREATE TABLE script_acts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  script_id INTEGER NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX script_acts_script ON script_acts(script_id, sort_order);

CREATE TABLE script_scenes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  script_id INTEGER NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  act_id INTEGER NOT NULL REFERENCES script_acts(id) ON DELETE CASCADE,
  code TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  interior INTEGER NOT NULL DEFAULT 1,
  location TEXT NOT NULL DEFAULT '',
  time_slot TEXT NOT NULL DEFAULT '',
  mood TEXT NOT NULL DEFAULT '',
  cast_ids TEXT NOT NULL DEFAULT '[]',
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX script_scenes_act ON script_scenes(act_id, sort_order);
CREATE INDEX script_scenes_script ON script_scenes(script_id);

CREATE TABLE script_beats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  script_id INTEGER NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  scene_id INTEGER NOT NULL REFERENCES script_scenes(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0,
  beat_type TEXT NOT NULL,
  speaker_setting_id INTEGER,
  speaker_name TEXT,
  text TEXT NOT NULL DEFAULT '',
  payload TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX script_beats_scene ON script_beats(scene_id, sort_order);
CREATE INDEX script_beats_script ON script_beats(script_id);

CREATE TABLE script_clues (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  script_id INTEGER NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX script_clues_script ON script_clues(script_id);

CREATE TABLE script_vars (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  script_id INTEGER NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  var_key TEXT NOT NULL,
  var_kind TEXT NOT NULL,
  UNIQUE (script_id, var_key)
);

CREATE TABLE script_snapshots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  script_id INTEGER NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  label TEXT NOT NULL DEFAULT '',
  beats_count INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL,
  created_ms INTEGER NOT NULL
);
CREATE INDEX script_snapshots_script ON script_snapshots(script_id, created_ms);
)sql"}});
    // Beats (and snapshots of them) stored before bodies were bounded may nest deeper than anything can read.
    svc.db.prune_deep_json("script_beats", "payload");
    // Has to follow the schema step, which creates the tables it reads.
    svc.db.prune_deep_json("script_snapshots", "data");
}

// The gate for calls that take a script id: the user is part of the query, so a foreign script and
// a missing one both end in 404. The row is returned because some callers need its book_id.
json require_script(Services& svc, std::int64_t user_id, std::int64_t script_id) {
    auto row = svc.db.query_one("SELECT * FROM scripts WHERE id = ? AND user_id = ?", {script_id, user_id});
    if (!row) throw HttpError(404, kScriptNotFound);
    return *row;
}

// Scenes hold a script id but no user, so the join supplies the owner. Callers take script_id from
// the returned row, not from the request.
json require_scene(Services& svc, std::int64_t user_id, std::int64_t scene_id) {
    auto row = svc.db.query_one(
        "SELECT c.* FROM script_scenes c JOIN scripts s ON s.id = c.script_id WHERE c.id = ? AND s.user_id = ?",
        {scene_id, user_id});
    if (!row) throw HttpError(404, kSceneNotFound);
    return *row;
}

// The book is checked before listing, since the query alone would answer an unknown book id with
// an empty list.
json list_book_scripts(Services& svc, std::int64_t user_id, std::int64_t book_id) {
    books::require_book(svc, user_id, book_id);
    return list_rows(svc, "s.user_id = ? AND s.book_id = ?", {user_id, book_id});
}

// Tests the column itself, so a script that still points at a book marked deleted does not show up
// here.
json list_standalone_scripts(Services& svc, std::int64_t user_id) {
    return list_rows(svc, "s.user_id = ? AND s.book_id IS NULL", {user_id});
}

// Writes a script with its whole tree in one transaction, so a failure part way leaves nothing
// behind. Ids in `acts` are ignored and missing keys get defaults. Neither the book nor the text
// is checked here, which is left to the caller. A jump may be given as "@k", the beat at position
// k of the same scene, counted from 0.
std::int64_t insert_script(Services& svc, std::int64_t user_id, std::optional<std::int64_t> book_id,
                           const std::string& title, const std::string& script_type, const json& acts) {
    const auto now = svc.clock.now_ms();
    return svc.db.transaction([&] {
        const auto script_id = svc.db
                                   .insert("scripts", {{"user_id", user_id},
                                                       {"book_id", book_id},
                                                       {"title", title},
                                                       {"script_type", script_type},
                                                       {"created_at", now},
                                                       {"updated_at", now}})
                                   .last_insert_id;
        int act_order = 0;
        for (auto& act : acts) {
            const auto act_id =
                svc.db
                    .insert("script_acts",
                            {{"script_id", script_id}, {"title", act.value("title", "")}, {"sort_order", act_order++}})
                    .last_insert_id;
            int scene_order = 0;
            for (auto& scene : act.value("scenes", json::array())) {
                const auto scene_id =
                    svc.db
                        .insert("script_scenes", {{"script_id", script_id},
                                                  {"act_id", act_id},
                                                  {"code", scene.value("code", "")},
                                                  {"title", scene.value("title", "")},
                                                  {"interior", scene.value("interior", true)},
                                                  {"location", scene.value("location", "")},
                                                  {"time_slot", scene.value("time_slot", "")},
                                                  {"mood", scene.value("mood", "")},
                                                  {"cast_ids", scene.value("cast", json::array()).dump()},
                                                  {"sort_order", scene_order++}})
                        .last_insert_id;
                // Filled in the same order as `beats`, so ids[i] is the row of beats[i]. It starts
                // afresh for each scene, which is why "@k" cannot reach into another scene.
                std::vector<std::int64_t> ids;
                const auto beats = scene.value("beats", json::array());
                int beat_order = 0;
                // First pass: the rows are stored with an empty payload just to obtain ids. A jump
                // can point forward, to a beat not inserted yet, so payloads wait for the second
                // pass.
                for (auto& beat : beats)
                    ids.push_back(
                        svc.db
                            .insert(
                                "script_beats",
                                {{"script_id", script_id},
                                 {"scene_id", scene_id},
                                 {"sort_order", beat_order++},
                                 {"beat_type", beat.value("beat_type", "narration")},
                                 {"speaker_setting_id", SqlValue::from_json(beat.value("speaker_setting_id", json()))},
                                 {"speaker_name", SqlValue::from_json(beat.value("speaker_name", json()))},
                                 {"text", beat.value("text", "")},
                                 {"payload", "{}"}})
                            .last_insert_id);
                // Jumps name beats by position until their ids exist.
                auto resolve = [&](json& next) {
                    // Numbers and null stay as they are, and so does a string without the "@"
                    // prefix, such as "end".
                    if (!next.is_string()) return;
                    const auto s = next.get<std::string>();
                    if (s.size() > 1 && s[0] == '@') {
                        // What follows "@" must start with a number, because stoul throws
                        // otherwise and the whole insert is rolled back.
                        const auto k = std::stoul(s.substr(1));
                        // With ids 41, 42 and 43, "@2" becomes 43, while "@3" is past the last
                        // beat and becomes "end".
                        next = k < ids.size() ? json(ids[k]) : json("end");
                    }
                };
                // Second pass: all ids of the scene are known now, so jumps in the payload itself
                // and in its options can be replaced.
                for (std::size_t i = 0; i < beats.size(); ++i) {
                    // value returns a copy, so editing the payload leaves the input untouched.
                    auto payload = beats[i].value("payload", json::object());
                    if (payload.contains("next")) resolve(payload["next"]);
                    if (payload.contains("options") && payload["options"].is_array())
                        for (auto& o : payload["options"])
                            if (o.is_object() && o.contains("next")) resolve(o["next"]);
                    // Runs even for a beat without jumps, since the first pass stored only "{}"
                    // for it.
                    svc.db.exec("UPDATE script_beats SET payload = ? WHERE id = ?", {payload.dump(), ids[i]});
                }
            }
        }
        return script_id;
    });
}

// Without a book id the script stands alone. The book, title and type are checked before the first
// write, so a refused request creates nothing.
json create_script(Services& svc, std::int64_t user_id, std::optional<std::int64_t> book_id, const json& body) {
    if (book_id) books::require_book(svc, user_id, *book_id);
    const auto title = checked_title(body, "title", 200, "请填写剧本标题");
    const auto type = checked_type(body);
    // A new script starts with one act holding one empty scene, so there is a place to write at
    // once. The inner json::array calls are needed because nested braces alone could be read as an
    // object.
    const json acts =
        json::array({{{"title", "第 1 幕"}, {"scenes", json::array({{{"code", "S0"}, {"title", "新场"}}})}}});
    return script_record(svc, insert_script(svc, user_id, book_id, title, type, acts));
}

// Assembles the full record and does not check the owner: callers do that first, or pass an id
// they have just created. The LEFT JOIN keeps a script without a usable book, as in list_rows.
json script_record(Services& svc, std::int64_t script_id) {
    auto row = svc.db.query_one(
        "SELECT s.*, b.name AS book_name FROM scripts s LEFT JOIN books b ON b.id = s.book_id AND b.deleted_at IS NULL"
        " WHERE s.id = ?",
        {script_id});
    if (!row) throw HttpError(404, kScriptNotFound);
    // Read once and used for both the clue states and the record, so the two agree.
    const auto acts = acts_of(svc, script_id);
    json clues = json::array();
    // The status is worked out from the current acts on each read and is not stored, so editing
    // beats needs no update of the clues.
    for (auto& c : svc.db.query("SELECT id, name, note FROM script_clues WHERE script_id = ? ORDER BY id", {script_id}))
        clues.push_back({{"id", c["id"]},
                         {"name", c["name"]},
                         {"note", c["note"]},
                         {"status", clue_status(acts, c["name"].get<std::string>())}});
    json vars = json::array();
    for (auto& v :
         svc.db.query("SELECT id, var_key, var_kind FROM script_vars WHERE script_id = ? ORDER BY id", {script_id}))
        vars.push_back(v);
    json record{{"id", (*row)["id"]},
                {"title", (*row)["title"]},
                {"script_type", (*row)["script_type"]},
                {"book_id", (*row)["book_id"]},
                {"acts_count", acts.size()},
                {"updated_at", iso_or_null((*row)["updated_at"])},
                {"acts", acts},
                {"clues", clues},
                {"vars", vars},
                {"meta", parse_or((*row)["meta"], json::object())}};
    if ((*row)["book_name"].is_string()) record["book_name"] = (*row)["book_name"];
    return record;
}

// The check must come first, since script_record would return any user's script.
json get_script(Services& svc, std::int64_t user_id, std::int64_t script_id) {
    require_script(svc, user_id, script_id);
    return json{{"script", script_record(svc, script_id)}};
}

// The title is the only thing that can change here, and it is required. The time is set in the
// same statement, so touch is not needed.
void update_script(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body) {
    require_script(svc, user_id, script_id);
    const auto title = checked_title(body, "title", 200, "请填写剧本标题");
    svc.db.update("scripts", {{"title", title}, {"updated_at", svc.clock.now_ms()}}, "id = ?", {script_id});
}

// The title is optional and defaults to an empty string. The act goes after the existing ones, and
// the reply has the shape acts_of gives for an act without scenes.
json add_act(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body) {
    require_script(svc, user_id, script_id);
    const auto title =
        coded("bad_title", [&] {
            return fields::text(body, "title",
                                {.max_chars = 100, .too_long = "幕标题最多 100 个字", .invalid = "幕标题格式不正确"});
        }).value_or("");
    // The count is taken before the insert: with 199 acts one more fits, with 200 it is refused.
    if (svc.db.scalar_int("SELECT COUNT(*) FROM script_acts WHERE script_id = ?", {script_id}) >= 200)
        refuse("too_many_acts", "一个剧本最多 200 幕");
    const auto id = svc.db
                        .insert("script_acts", {{"script_id", script_id},
                                                {"title", title},
                                                {"sort_order", next_order(svc, "script_acts", "script_id", script_id)}})
                        .last_insert_id;
    touch(svc, script_id);
    return {{"id", id}, {"title", title}, {"scenes", json::array()}};
}

// Without a title in the body nothing is written and the script's time does not move, so an empty
// request does not reorder the list.
void rename_act(Services& svc, std::int64_t user_id, std::int64_t act_id, const json& body) {
    const auto act = require_act(svc, user_id, act_id);
    const auto title = coded("bad_title", [&] {
        return fields::text(body, "title",
                            {.max_chars = 100, .too_long = "幕标题最多 100 个字", .invalid = "幕标题格式不正确"});
    });
    if (!title) return;
    svc.db.update("script_acts", {{"title", *title}}, "id = ?", {act_id});
    touch(svc, act["script_id"].get<std::int64_t>());
}

// The owning script is taken from the act's row, so the new scene cannot end up with an act of one
// script and the id of another.
json add_scene(Services& svc, std::int64_t user_id, std::int64_t act_id, const json& body) {
    const auto act = require_act(svc, user_id, act_id);
    const auto script_id = act["script_id"].get<std::int64_t>();
    const auto title =
        coded("bad_title", [&] {
            return fields::text(body, "title",
                                {.max_chars = 100, .too_long = "场标题最多 100 个字", .invalid = "场标题格式不正确"});
        }).value_or("");
    const auto code =
        coded("bad_code", [&] {
            return fields::text(body, "code",
                                {.max_chars = 20, .too_long = "场次编号最多 20 个字", .invalid = "场次编号格式不正确"});
        }).value_or("");
    // The limit counts scenes over the whole script, whereas the position below is worked out
    // within the act.
    if (svc.db.scalar_int("SELECT COUNT(*) FROM script_scenes WHERE script_id = ?", {script_id}) >= 1000)
        refuse("too_many_scenes", "一个剧本最多 1000 场");
    const auto id = svc.db
                        .insert("script_scenes", {{"script_id", script_id},
                                                  {"act_id", act_id},
                                                  {"code", code},
                                                  {"title", title},
                                                  {"sort_order", next_order(svc, "script_scenes", "act_id", act_id)}})
                        .last_insert_id;
    touch(svc, script_id);
    // Read back because the insert leaves several columns to the table's defaults, such as
    // interior 1 and an empty cast, and the reply must show them.
    return scene_record(*svc.db.query_one("SELECT * FROM script_scenes WHERE id = ?", {id}), json::array());
}

// A partial update: fields absent from the body keep their values. Columns are collected while the
// checks run and written in one statement at the end, so a refusal of the last field leaves the
// earlier ones unwritten as well.
void update_scene(Services& svc, std::int64_t user_id, std::int64_t scene_id, const json& body) {
    const auto scene = require_scene(svc, user_id, scene_id);
    const auto script_id = scene["script_id"].get<std::int64_t>();
    Database::Columns columns;
    // `key` serves as both the body key and the column name, so the two must be spelled alike for
    // fields read this way.
    auto text_field = [&](const char* key, std::size_t max, const char* code, const char* too_long) {
        if (auto v = coded(code, [&] { return fields::text(body, key, {.max_chars = max, .too_long = too_long}); }))
            columns.emplace_back(key, *v);
    };
    text_field("code", 20, "bad_code", "场次编号最多 20 个字");
    text_field("title", 100, "bad_title", "场标题最多 100 个字");
    text_field("location", 100, "bad_location", "地点最多 100 个字");
    text_field("mood", 100, "bad_mood", "氛围最多 100 个字");
    if (auto interior = coded("bad_interior", [&] { return fields::boolean(body, "interior", "内外景不正确"); }))
        columns.emplace_back("interior", *interior);
    // Null is treated like a missing field and leaves the slot alone. The empty string is in the
    // list of allowed values, so a slot can be cleared with it.
    if (body.contains("time_slot") && !body["time_slot"].is_null()) {
        auto slot = coded("bad_slot", [&] {
            return fields::one_of(body, "time_slot", {"", "morning", "noon", "evening", "night"}, "时段不正确");
        });
        if (!slot) refuse("bad_slot", "时段不正确");
        columns.emplace_back("time_slot", *slot);
    }
    // A given cast replaces the stored one as a whole; there is no adding or removing of single
    // members.
    if (auto cast = coded("bad_cast", [&] { return fields::id_list(body, "cast", 100, "登场角色不正确"); })) {
        // The script row is fetched only here because it holds the book_id, which the scene row
        // lacks.
        const auto characters = book_characters(svc, require_script(svc, user_id, script_id));
        json ids = json::array();
        for (auto id : *cast) {
            if (!characters.count(id)) refuse("bad_cast", "登场角色不是本作品的人物");
            // Drops repeats and keeps the order of first appearance: 7, 3, 7 is stored as [7,3].
            // The linear search is cheap with at most 100 entries.
            if (std::find(ids.begin(), ids.end(), json(id)) == ids.end()) ids.push_back(id);
        }
        columns.emplace_back("cast_ids", ids.dump());
    }
    // With no column to set there is no valid UPDATE to build, and the script's time should not
    // move either.
    if (columns.empty()) return;
    svc.db.update("script_scenes", columns, "id = ?", {scene_id});
    touch(svc, script_id);
}

namespace {

// Makes the scene hold exactly the beats in the body. Suppose rows 5, 6 and 7 are stored and the
// list has 7, a new beat, then 5: row 6 is deleted, 7 gets order 0, the new row order 1, and 5
// order 2. Ids survive a reorder, so jumps that name them stay valid. `at` belongs to the caller
// and outlives an exception.
json save_beats_at(Services& svc, std::int64_t user_id, std::int64_t scene_id, const json& body,
                   std::optional<std::size_t>& at) {
    const auto scene = require_scene(svc, user_id, scene_id);
    const auto script_id = scene["script_id"].get<std::int64_t>();
    // The body is read before the transaction opens, so a malformed one is refused without any
    // write.
    const auto beats = read_beats(body, book_characters(svc, require_script(svc, user_id, script_id)), at);
    return svc.db.transaction([&] {
        std::set<std::int64_t> stored;
        for (auto& r : svc.db.query("SELECT id FROM script_beats WHERE scene_id = ?", {scene_id}))
            stored.insert(r["id"].get<std::int64_t>());
        std::set<std::int64_t> kept;
        // Checks all given ids before the first write. Beats without an id are skipped, as they
        // are new.
        for (std::size_t i = 0; i < beats.size(); ++i)
            if (const auto& id = beats[i].id) {
                at = i;
                // The update further down selects by id alone, so this test is what keeps a
                // request from changing a beat of another scene or script.
                if (!stored.count(*id)) refuse("foreign_beat", "节拍不属于本场");
                // insert reports false when the id was already there. Without this, the later copy
                // would silently overwrite the earlier one.
                if (!kept.insert(*id).second) refuse("duplicate_beat", "同一节拍出现了两次");
            }
        at.reset();

        // Back the script up before the change once the newest copy is old enough.
        const auto newest = svc.db.scalar_int(
            "SELECT COALESCE(MAX(created_ms), 0) FROM script_snapshots WHERE script_id = ?", {script_id});
        // Any snapshot counts as the newest, including one made by hand. With none at all,
        // `newest` is 0 and the age is the full clock value, so the first save over existing beats
        // makes a copy. A script without beats has nothing worth keeping. This must run before the
        // deletes below, or the copy would lack the removed beats.
        if (svc.clock.now_ms() - newest > kAutoSnapshotAgeMs &&
            svc.db.scalar_int("SELECT COUNT(*) FROM script_beats WHERE script_id = ?", {script_id}) > 0)
            take_snapshot(svc, script_id, "自动存档");

        // Stored beats that the request did not name are the ones the writer removed. An empty
        // list therefore clears the scene.
        for (auto id : stored)
            if (!kept.count(id)) svc.db.exec("DELETE FROM script_beats WHERE id = ?", {id});
        json out = json::array();
        std::int64_t order = 0;
        for (auto& b : beats) {
            // The position in the request decides sort_order, counted from 0 without gaps,
            // whatever the old values were.
            const Database::Columns columns{{"sort_order", order++},
                                            {"beat_type", b.beat_type},
                                            {"speaker_setting_id", b.speaker_setting_id},
                                            {"speaker_name", b.speaker_name},
                                            {"text", b.text},
                                            {"payload", b.payload.dump()}};
            std::int64_t id;
            if (b.id) {
                id = *b.id;
                svc.db.update("script_beats", columns, "id = ?", {id});
            } else {
                // Only a new row needs its script and scene set; an updated one was shown above to
                // belong to this scene.
                auto all = columns;
                all.emplace_back("script_id", script_id);
                all.emplace_back("scene_id", scene_id);
                id = svc.db.insert("script_beats", all).last_insert_id;
            }
            // Same keys as beat_record, in the order of the request, so the client can match new
            // beats to the ids they were given.
            out.push_back({{"id", id},
                           {"beat_type", b.beat_type},
                           {"speaker_setting_id", b.speaker_setting_id ? json(*b.speaker_setting_id) : json()},
                           {"speaker_name", b.speaker_name ? json(*b.speaker_name) : json()},
                           {"text", b.text},
                           {"payload", b.payload}});
        }
        touch(svc, script_id);
        return json{{"beats", out}};
    });
}

}  // namespace

json save_beats(Services& svc, std::int64_t user_id, std::int64_t scene_id, const json& body) {
    // Declared outside the try so that the handler can still read it after the inner call has
    // thrown. It is empty when the failure concerns no single beat, and then no index is added.
    std::optional<std::size_t> at;
    try {
        return save_beats_at(svc, user_id, scene_id, body, at);
    } catch (HttpError& e) {
        // A refused beat is named by its position in the list, so the writer's editor can mark it.
        if (e.status == 422 && at) e.extra["index"] = *at;
        throw;
    }
}

// The note is optional and the name is required. Nothing here makes names unique, so the same name
// can be added twice as separate rows.
json add_clue(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body) {
    require_script(svc, user_id, script_id);
    const auto name = coded("bad_clue_name", [&] {
        return fields::required_text(
            body, "name", "请填写线索名",
            {.max_chars = 100, .too_long = "线索名最多 100 个字", .invalid = "线索名格式不正确"});
    });
    const auto note = coded("bad_clue_note", [&] {
                          return fields::text(body, "note", {.max_chars = 500, .too_long = "线索备注最多 500 个字"});
                      }).value_or("");
    if (svc.db.scalar_int("SELECT COUNT(*) FROM script_clues WHERE script_id = ?", {script_id}) >= 500)
        refuse("too_many_clues", "一个剧本最多 500 条线索");
    const auto id =
        svc.db.insert("script_clues", {{"script_id", script_id}, {"name", name}, {"note", note}}).last_insert_id;
    touch(svc, script_id);
    // The status depends on the script's beats as well as the name, so the tree is loaded to give
    // the same answer script_record would.
    return {{"id", id}, {"name", name}, {"note", note}, {"status", clue_status(acts_of(svc, script_id), name)}};
}

// The join checks the owner and also supplies script_id, which has to be fetched before the row is
// gone so that touch can use it.
void delete_clue(Services& svc, std::int64_t user_id, std::int64_t clue_id) {
    auto row = svc.db.query_one(
        "SELECT c.script_id FROM script_clues c JOIN scripts s ON s.id = c.script_id WHERE c.id = ? AND s.user_id = ?",
        {clue_id, user_id});
    if (!row) throw HttpError(404, kClueNotFound);
    svc.db.exec("DELETE FROM script_clues WHERE id = ?", {clue_id});
    touch(svc, (*row)["script_id"].get<std::int64_t>());
}

// Adds a variable or, when the script already has the key, changes its kind and keeps its id. A
// request without a kind uses the one var_kind_of derives from the key, also for an existing
// variable: "score" stored as stat becomes flag if sent again without a kind.
json register_var(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body) {
    require_script(svc, user_id, script_id);
    const auto key = coded("bad_var_key", [&] {
        return fields::required_text(
            body, "var_key", "请填写变量名",
            {.max_chars = 100, .too_long = "变量名最多 100 个字", .invalid = "变量名格式不正确"});
    });
    auto kind =
        coded("bad_var_kind", [&] {
            return fields::one_of(body, "var_kind", {"flag", "affection", "stat", "item", "unlock"}, "变量类型不正确");
        }).value_or(var_kind_of(key));
    if (svc.db.scalar_int("SELECT COUNT(*) FROM script_vars WHERE script_id = ?", {script_id}) >= 500)
        refuse("too_many_vars", "一个剧本最多 500 个变量");
    svc.db.exec(
        "INSERT INTO script_vars (script_id, var_key, var_kind) VALUES (?, ?, ?)"
        " ON CONFLICT (script_id, var_key) DO UPDATE SET var_kind = excluded.var_kind",
        {script_id, key, kind});
    touch(svc, script_id);
    // Selected by key because the upsert may have updated an older row, in which case the last
    // insert id would not be its id.
    return *svc.db.query_one("SELECT id, var_key, var_kind FROM script_vars WHERE script_id = ? AND var_key = ?",
                             {script_id, key});
}

// Works on the same record get_script returns, so findings refer to what the client sees.
json validate(Services& svc, std::int64_t user_id, std::int64_t script_id) {
    require_script(svc, user_id, script_id);
    return validate_record(script_record(svc, script_id));
}

// Leaves out the data column, which holds a whole script per row. Newest come first, and the id
// decides between copies of the same millisecond.
json list_snapshots(Services& svc, std::int64_t user_id, std::int64_t script_id) {
    require_script(svc, user_id, script_id);
    json items = json::array();
    for (auto& r : svc.db.query("SELECT id, label, beats_count, created_ms FROM script_snapshots WHERE script_id = ?"
                                " ORDER BY created_ms DESC, id DESC",
                                {script_id}))
        items.push_back({{"id", r["id"]},
                         {"label", r["label"]},
                         {"beats_count", r["beats_count"]},
                         {"created_at", format_datetime(r["created_ms"].get<std::int64_t>() / 1000)}});
    return json{{"items", items}};
}

// Makes a copy on request, with an optional label. Unlike the automatic copy in save_beats_at, it
// is made regardless of the age of the newest one and even if the script has no beats.
json create_snapshot(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body) {
    require_script(svc, user_id, script_id);
    const auto label = coded("bad_label", [&] {
                           return fields::text(body, "label", {.max_chars = 50, .too_long = "快照名最多 50 个字"});
                       }).value_or("");
    if (svc.db.scalar_int("SELECT COUNT(*) FROM script_snapshots WHERE script_id = ?", {script_id}) >= 200) {
        // Keeps the history bounded: the oldest copy makes room.
        svc.db.exec(
            "DELETE FROM script_snapshots WHERE id = (SELECT id FROM script_snapshots WHERE script_id = ?"
            " ORDER BY created_ms, id LIMIT 1)",
            {script_id});
    }
    return json{{"id", take_snapshot(svc, script_id, label)}};
}

// Replaces acts, scenes and beats with those of a snapshot; the script's title, clues and
// variables stay as they are. The current state is saved first, so a restore can itself be undone.
// Deletes and inserts share one transaction, so a failure brings back the old tree and drops the
// backup made for it.
void restore_snapshot(Services& svc, std::int64_t user_id, std::int64_t script_id, std::int64_t snapshot_id) {
    require_script(svc, user_id, script_id);
    // The script id is part of the query, so a snapshot of another script cannot be loaded into
    // this one, even for the same user.
    auto snap =
        svc.db.query_one("SELECT * FROM script_snapshots WHERE id = ? AND script_id = ?", {snapshot_id, script_id});
    if (!snap) throw HttpError(404, kSnapshotNotFound);
    const auto data = parse_or((*snap)["data"], json::object());
    svc.db.transaction([&] {
        // Has to come before the deletes, which would otherwise leave it an empty tree to copy.
        take_snapshot(svc, script_id, "恢复前自动备份");
        svc.db.exec("DELETE FROM script_acts WHERE script_id = ?", {script_id});
        svc.db.exec("DELETE FROM script_scenes WHERE script_id = ?", {script_id});
        svc.db.exec("DELETE FROM script_beats WHERE script_id = ?", {script_id});
        int act_order = 0;
        for (auto& act : data.value("acts", json::array())) {
            // The old id is written back explicitly. Jumps in payloads name beats by id, so fresh
            // ids would break them. The ids are free because this script's rows have just been
            // deleted and AUTOINCREMENT does not reuse them. Parents go in before children so that
            // the foreign keys find their rows.
            svc.db.insert("script_acts", {{"id", act["id"].get<std::int64_t>()},
                                          {"script_id", script_id},
                                          {"title", act.value("title", "")},
                                          {"sort_order", act_order++}});
            int scene_order = 0;
            for (auto& scene : act.value("scenes", json::array())) {
                svc.db.insert("script_scenes", {{"id", scene["id"].get<std::int64_t>()},
                                                {"script_id", script_id},
                                                {"act_id", act["id"].get<std::int64_t>()},
                                                {"code", scene.value("code", "")},
                                                {"title", scene.value("title", "")},
                                                {"interior", scene.value("interior", true)},
                                                {"location", scene.value("location", "")},
                                                {"time_slot", scene.value("time_slot", "")},
                                                {"mood", scene.value("mood", "")},
                                                {"cast_ids", scene.value("cast", json::array()).dump()},
                                                {"sort_order", scene_order++}});
                int beat_order = 0;
                // Payloads are written as they were saved, in a single pass: their jumps already
                // hold real ids, so the "@k" step of insert_script is not needed.
                for (auto& b : scene.value("beats", json::array()))
                    svc.db.insert("script_beats",
                                  {{"id", b["id"].get<std::int64_t>()},
                                   {"script_id", script_id},
                                   {"scene_id", scene["id"].get<std::int64_t>()},
                                   {"sort_order", beat_order++},
                                   {"beat_type", b.value("beat_type", "narration")},
                                   {"speaker_setting_id", SqlValue::from_json(b.value("speaker_setting_id", json()))},
                                   {"speaker_name", SqlValue::from_json(b.value("speaker_name", json()))},
                                   {"text", b.value("text", "")},
                                   {"payload", b.value("payload", json::object()).dump()}});
            }
        }
        touch(svc, script_id);
    });
}

}  // namespace inkden::scripts
