/*
 * Stores a book's settings and scanned entities in two SQLite tables and turns the rows into JSON
 * records. Work on one setting starts with require_setting, which ties the id to the writer
 * through the book and returns the raw row; trash, restore, purge and mentions take such a row and
 * make no owner check of their own. Writes pass through columns_of and reads through
 * setting_record, which unpacks the JSON text held in aliases and meta. Updates and merges read
 * and write inside one transaction, because the new meta is built from the stored one.
 */
#include "worldbuild/worldbuild_store.hpp"
#include "core/json_parse.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

#include "books/books_store.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "storyboards/media.hpp"
#include "storyboards/setting_images.hpp"
#include "worldbuild/worldbuild_entities.hpp"
#include "worldbuild/worldbuild_generate.hpp"

namespace inkden::worldbuild {

namespace {

// The fallback also states the expected type: text that does not parse, or parses to another type,
// gives the fallback. With an array as fallback, the stored text "{}" yields [], so callers can
// iterate the result without checking it again.
json parse_or(const json& text, json fallback) {
    if (!text.is_string()) return fallback;
    auto j = parse_json(text.get<std::string>());
    return j.is_discarded() || j.type() != fallback.type() ? fallback : j;
}

json counts_of(Services& svc, std::int64_t book_id) {
    json counts = json::object();
    // GROUP BY returns no row for a type without settings, so each known type starts at 0 and
    // stays in the answer.
    for (auto t : kSettingTypes) counts[std::string(t)] = 0;
    for (auto& row :
         svc.db.query("SELECT type, COUNT(*) AS n FROM settings WHERE book_id = ? AND deleted_at IS NULL GROUP BY type",
                      {book_id})) {
        const auto t = row["type"].get<std::string>();
        // A stored type outside kSettingTypes is left out of the counts instead of adding a key of
        // its own.
        if (counts.contains(t)) counts[t] = row["n"];
    }
    return counts;
}

// Column values of the fields present in `input`; `old_meta` is what a partial `meta` merges into.
Database::Columns columns_of(const Config& config, const SettingInput& input, const json& old_meta) {
    // Columns are added just for the fields that were sent. An insert then takes the schema
    // defaults for the rest and an update leaves them alone; an input without fields gives an
    // empty list, which update_setting tests for.
    Database::Columns cols;
    if (input.type) cols.emplace_back("type", *input.type);
    if (input.name) cols.emplace_back("name", *input.name);
    if (input.aliases) cols.emplace_back("aliases", json(*input.aliases).dump());
    if (input.summary) cols.emplace_back("summary", *input.summary);
    if (input.content) cols.emplace_back("content", *input.content);
    if (input.importance) cols.emplace_back("importance", *input.importance);
    if (input.linked_entity_id) cols.emplace_back("linked_entity_id", *input.linked_entity_id);
    if (input.meta) {
        // Starting from the stored object keeps the keys the input does not name. Stored
        // {"性别":"男","face":"a.png"} with the input {"face":null,"年龄":18} becomes
        // {"性别":"男","年龄":18}.
        json merged = old_meta.is_object() ? old_meta : json::object();
        for (auto& [k, v] : input.meta->items()) {
            if (v.is_null()) merged.erase(k);
            else merged[k] = v;
        }
        // The page sends back pictures as it was given them, with the service's origin of the moment.
        cols.emplace_back("meta", setting_images::stored_pictures(config, std::move(merged)).dump());
    }
    return cols;
}

// A setting is linked only to an entity the chapter scan found in the setting's own book: another book's entity
// id would tie the setting to someone else's chapters.
void check_linked_entity(Services& svc, std::int64_t book_id, const SettingInput& input) {
    if (!input.linked_entity_id) return;
    if (svc.db.scalar_int("SELECT COUNT(*) FROM scan_entities WHERE id = ? AND book_id = ?",
                          {*input.linked_entity_id, book_id}) == 0)
        throw HttpError(422, "关联实体不属于这部作品");
}

}  // namespace

bool known_type(std::string_view type) {
    return std::find(std::begin(kSettingTypes), std::end(kSettingTypes), type) != std::end(kSettingTypes);
}

// linked_entity_id has no REFERENCES clause, so the database does not tie it to scan_entities; the
// book check is made in this code before a link is written. Both tables point at books(id) and
// lose their rows with the book when foreign keys are enforced. The settings_book index starts
// with book_id and deleted_at, the two columns the live and trash lists filter on.
void migrate(Services& svc) {
    svc.db.migrate("worldbuild", {
                                     {1, R"sql(
CREATE TABLE settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  name TEXT NOT NULL,
  aliases TEXT NOT NULL DEFAULT '[]',
  summary TEXT,
  content TEXT,
  importance INTEGER NOT NULL DEFAULT 5,
  cover_url TEXT,
  linked_entity_id INTEGER,
  meta TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX settings_book ON settings(book_id, deleted_at, type);
)sql"},
                                     {2, R"sql(
CREATE TABLE scan_entities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  name TEXT NOT NULL,
  aliases TEXT NOT NULL DEFAULT '[]',
  description TEXT,
  importance INTEGER,
  first_chapter_index INTEGER,
  mention_count INTEGER,
  updated_at INTEGER NOT NULL,
  UNIQUE (book_id, type, name)
);
)sql"},
                                 });
    // A `meta` stored before bodies were bounded may nest deeper than SQLite's JSON functions accept.
    svc.db.prune_deep_json("settings", "meta");
}

// Expects a full settings row, since it reads every column by name. Unreadable aliases become []
// and an unreadable meta {}, so one damaged row does not break a whole list. Picture addresses are
// made public here on the way out, the reverse of the step columns_of takes before storing them.
json setting_record(const Config& config, const json& row) {
    json s{{"id", row["id"]},
           {"book_id", row["book_id"]},
           {"type", row["type"]},
           {"name", row["name"]},
           {"aliases", parse_or(row["aliases"], json::array())},
           {"importance", row["importance"]},
           {"cover_url",
            row["cover_url"].is_string()
                ? json(media::public_url(config, books::public_media_url(config, row["cover_url"].get<std::string>())))
                : json(nullptr)},
           {"linked_entity_id", row["linked_entity_id"]},
           {"meta", setting_images::public_pictures(config, parse_or(row["meta"], json::object()))},
           {"created_at", iso_or_null(row["created_at"])},
           {"updated_at", iso_or_null(row["updated_at"])}};
    // A NULL summary or content leaves its key out, while cover_url and linked_entity_id are sent
    // as null. The key deleted_at appears just on trashed settings, so its presence tells the two
    // states apart.
    if (row["summary"].is_string()) s["summary"] = row["summary"];
    if (row["content"].is_string()) s["content"] = row["content"];
    if (!row["deleted_at"].is_null()) s["deleted_at"] = iso_or_null(row["deleted_at"]);
    return s;
}

// The join puts ownership and the live state of the book into the look-up itself, so a missing id,
// another writer's setting, a trashed book and the wrong trash state all give the same 404. The
// result is the raw row, with aliases and meta still JSON text; pass it through setting_record
// before sending it out.
json require_setting(Services& svc, std::int64_t user_id, std::int64_t id, bool trashed) {
    auto row = svc.db.query_one(std::string("SELECT s.* FROM settings s JOIN books b ON b.id = s.book_id"
                                            " WHERE s.id = ? AND b.user_id = ? AND b.deleted_at IS NULL"
                                            " AND s.deleted_at IS ") +
                                    (trashed ? "NOT NULL" : "NULL"),
                                {id, user_id});
    if (!row) throw HttpError(404, kSettingNotFound);
    return *row;
}

// Looks at neither the owner nor the trash state, so access has to be settled before the call. It
// suits reading a setting back after a write.
json load_setting(Services& svc, std::int64_t id) {
    const auto row = svc.db.query_one("SELECT * FROM settings WHERE id = ?", {id});
    if (!row) throw HttpError(404, kSettingNotFound);
    return setting_record(svc.config, *row);
}

// The type filter narrows the items but not the counts: asking for "place" still returns the live
// count of each known type in the book.
json list_settings(Services& svc, std::int64_t book_id, const std::optional<std::string>& type) {
    std::string sql = "SELECT * FROM settings WHERE book_id = ? AND deleted_at IS NULL";
    SqlParams params{book_id};
    if (type) {
        sql += " AND type = ?";
        params.push_back(*type);
    }
    json items = json::array();
    // The id breaks ties between settings of equal importance, so repeated reads keep one order.
    for (auto& row : svc.db.query(sql + " ORDER BY importance DESC, id", params))
        items.push_back(setting_record(svc.config, row));
    return json{{"items", items}, {"counts", counts_of(svc, book_id)}};
}

// The latest deletion comes first; settings trashed in the same millisecond fall back to the
// higher id.
json trashed_settings(Services& svc, std::int64_t book_id) {
    json items = json::array();
    for (auto& row : svc.db.query(
             "SELECT * FROM settings WHERE book_id = ? AND deleted_at IS NOT NULL ORDER BY deleted_at DESC, id DESC",
             {book_id}))
        items.push_back(setting_record(svc.config, row));
    return json{{"items", items}};
}

std::int64_t create_setting(Services& svc, std::int64_t book_id, const SettingInput& input) {
    // All checks come before the insert, so a refused input leaves no row behind. An empty name is
    // refused here as well as in update_setting, but a name of blanks would pass, so trimming
    // belongs to the caller.
    if (!input.type || !known_type(*input.type)) throw HttpError(422, "设定类型不正确");
    if (!input.name || input.name->empty()) throw HttpError(422, "请填写名称");
    check_linked_entity(svc, book_id, input);
    const auto now = svc.clock.now_ms();
    // One reading of the clock serves both stamps, so a new setting has equal created_at and
    // updated_at.
    Database::Columns cols{{"book_id", book_id}, {"created_at", now}, {"updated_at", now}};
    // There is no stored meta yet, so the merge starts from an empty object and a key sent as null
    // simply does not appear.
    for (auto& c : columns_of(svc.config, input, json::object())) cols.push_back(std::move(c));
    const auto id = svc.db.insert("settings", cols).last_insert_id;
    books::touch_book(svc, book_id);
    return id;
}

void update_setting(Services& svc, std::int64_t user_id, std::int64_t id, const SettingInput& input) {
    if (input.name && input.name->empty()) throw HttpError(422, "请填写名称");
    // The look-up and the write share a transaction, so the meta that is merged into is the one
    // being replaced. A 404 or 422 thrown inside leaves before the update is reached.
    svc.db.transaction([&] {
        const auto row = require_setting(svc, user_id, id);
        check_linked_entity(svc, row["book_id"].get<std::int64_t>(), input);
        auto cols = columns_of(svc.config, input, parse_or(row["meta"], json::object()));
        // With no field sent, neither the setting's updated_at nor the book is touched. The test
        // must come before the stamp is added, since the list would not be empty afterwards.
        if (cols.empty()) return;
        cols.emplace_back("updated_at", svc.clock.now_ms());
        svc.db.update("settings", cols, "id = ?", {id});
        books::touch_book(svc, row["book_id"].get<std::int64_t>());
    });
}

// Expects a live row from require_setting. Only deleted_at changes, so the trashed setting still
// shows when it was last edited.
void trash_setting(Services& svc, const json& row) {
    svc.db.update("settings", {{"deleted_at", svc.clock.now_ms()}}, "id = ?", {row["id"].get<std::int64_t>()});
}

// Expects a row looked up with trashed set. Clearing deleted_at brings the setting back into lists
// and counts with its old fields, and updated_at moves to the time of the restore.
void restore_setting(Services& svc, const json& row) {
    svc.db.update("settings", {{"deleted_at", nullptr}, {"updated_at", svc.clock.now_ms()}}, "id = ?",
                  {row["id"].get<std::int64_t>()});
}

// The statement does not test deleted_at; that a live setting is not purged depends on the caller
// having looked the row up as trashed.
void purge_setting(Services& svc, const json& row) {
    svc.db.exec("DELETE FROM settings WHERE id = ?", {row["id"].get<std::int64_t>()});
}

json suggest(Services& svc, std::int64_t book_id, const std::string& type, int count) {
    if (!known_type(type)) throw HttpError(422, "设定类型不正确");
    const auto texts = chapter_texts(svc, book_id);
    // The query has no deleted_at condition, so names of trashed settings also count as taken and
    // are not suggested while they can still be restored.
    std::set<std::string> taken;
    for (auto& row : svc.db.query("SELECT name, aliases, meta FROM settings WHERE book_id = ?", {book_id}))
        for (auto& t : setting_terms(row)) taken.insert(t);
    // The suggestions are returned without ids because nothing is stored; one becomes a setting
    // through create_setting.
    json items = json::array();
    for (auto& s : suggest_settings(type, count, books::book_name(svc, book_id), texts, taken))
        items.push_back(json{{"type", type},
                             {"name", s.name},
                             {"summary", s.summary},
                             {"content", s.content},
                             {"importance", s.importance}});
    return json{{"items", items}};
}

MentionScan scan_mentions(const std::string& text, std::vector<std::string> terms) {
    // Lengths are in bytes. Placing longer terms first lets 林远之 claim its bytes before 林远 is tried
    // at the same spot, so the pair counts once.
    std::sort(terms.begin(), terms.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
    // Hits so far by start; they never overlap, so a new one only needs checking against its neighbours (a
    // chapter can hold a short name hundreds of thousands of times).
    std::map<std::size_t, std::size_t> taken;  // start → end
    for (auto& t : terms) {
        // An empty term would match at every position and advance by 0, and the loop below would
        // not end.
        if (t.empty()) continue;
        for (auto pos = text.find(t); pos != std::string::npos; pos = text.find(t, pos + t.size())) {
            const auto end = pos + t.size();
            // lower_bound gives the first hit starting at or after pos, which overlaps when it
            // starts before end; the hit before it overlaps when it ends after pos. With bytes 0
            // to 9 taken, a term at 3 is refused, while one at 9 only touches the hit and is kept.
            const auto next = taken.lower_bound(pos);
            if (next != taken.end() && next->first < end) continue;
            if (next != taken.begin() && std::prev(next)->second > pos) continue;
            taken.emplace(pos, end);
        }
    }
    const std::vector<std::pair<std::size_t, std::size_t>> hits(taken.begin(), taken.end());
    MentionScan out;
    out.count = static_cast<int>(hits.size());
    // The map is ordered by start, so the excerpts show the first three hits in the text,
    // whichever term they belong to. The count above still covers all hits.
    for (std::size_t k = 0; k < hits.size() && k < 3; ++k) {
        // Offsets are unsigned, so a hit within the first 45 bytes starts its excerpt at 0 instead
        // of wrapping round. Both cuts go through utf8_char_start because 45 bytes can end inside
        // a multi-byte character.
        const auto from = utf8_char_start(text, hits[k].first > 45 ? hits[k].first - 45 : 0);
        const auto to = utf8_char_start(text, std::min(text.size(), hits[k].second + 45));
        std::string snippet = text.substr(from, to - from);
        std::replace(snippet.begin(), snippet.end(), '\n', ' ');
        out.snippets.push_back((from > 0 ? "…" : "") + trim(snippet) + (to < text.size() ? "…" : ""));
    }
    return out;
}

json mentions(Services& svc, const json& row) {
    const auto terms = setting_terms(row);
    json items = json::array();
    std::int64_t total = 0;
    // The LEFT JOIN keeps chapters that lie in no volume. For them v.id IS NOT NULL is 0, so they
    // sort before the chapters in volumes.
    for (auto& c :
         svc.db.query("SELECT c.id, c.name, c.content FROM chapters c LEFT JOIN volumes v ON v.id = c.volume_id"
                      " WHERE c.book_id = ? AND c.deleted_at IS NULL"
                      " ORDER BY v.id IS NOT NULL, v.sort_order, c.sort_order, c.id",
                      {row["book_id"].get<std::int64_t>()})) {
        // Terms are searched in the text without tags, so a name in a reference's attribute does
        // not count but its visible text does.
        auto scan = scan_mentions(stored_text::plain_text(c["content"].get<std::string>()), terms);
        // Chapters without a hit are left out, so total_chapters is the number of chapters that
        // mention the setting, not the size of the book.
        if (scan.count == 0) continue;
        total += scan.count;
        items.push_back(json{{"chapter_id", c["id"]},
                             {"chapter_name", c["name"]},
                             {"mentions_count", scan.count},
                             {"snippets", scan.snippets}});
    }
    return json{{"items", items}, {"total_chapters", items.size()}, {"total_mentions", total}};
}

void merge_entity(Services& svc, std::int64_t user_id, std::int64_t setting_id, std::int64_t entity_id) {
    svc.db.transaction([&] {
        const auto row = require_setting(svc, user_id, setting_id);
        const auto book_id = row["book_id"].get<std::int64_t>();
        // The entity is looked up within the setting's book, so an id from another book reads as
        // absent.
        const auto entity =
            svc.db.query_one("SELECT * FROM scan_entities WHERE id = ? AND book_id = ?", {entity_id, book_id});
        if (!entity) throw HttpError(404, "实体不存在");
        json meta = parse_or(row["meta"], json::object());
        json merged = meta.contains("merged_aliases") && meta["merged_aliases"].is_array() ? meta["merged_aliases"]
                                                                                           : json::array();
        std::unordered_set<std::string> known;
        for (auto& t : setting_terms(row)) known.insert(t);  // includes the aliases merged before
        // The entity's main name goes first and is therefore the first to be added, ahead of its
        // aliases.
        std::vector<std::string> incoming{(*entity)["name"].get<std::string>()};
        for (auto& a : parse_or((*entity)["aliases"], json::array()))
            if (a.is_string()) incoming.push_back(a.get<std::string>());
        for (auto& term : incoming) {
            auto t = trim_all_space(term);
            // insert both tests and records the name, so repeats within the entity are dropped
            // too. A setting 林远 with alias 阿远 and an entity 远哥 with 阿远, " 远哥 ", 小林, 小林 gains 远哥
            // and 小林.
            if (t.empty() || !known.insert(t).second) continue;
            merged.push_back(std::move(t));
        }
        meta["merged_aliases"] = merged;
        // The aliases column stays as the writer left it. A later merge replaces the link, but the
        // names gathered so far remain in meta.
        svc.db.update("settings",
                      {{"linked_entity_id", entity_id}, {"meta", meta.dump()}, {"updated_at", svc.clock.now_ms()}},
                      "id = ?", {setting_id});
        books::touch_book(svc, book_id);
    });
}

json list_entities(Services& svc, std::int64_t book_id, const std::optional<std::string>& type) {
    // The refresh comes before the query so that the list matches the current chapters; a read of
    // this list can therefore write to the database.
    refresh_entities(svc, book_id);
    std::string sql = "SELECT * FROM scan_entities WHERE book_id = ?";
    SqlParams params{book_id};
    // The type is not checked here: an unknown one matches no row and gives an empty list.
    if (type) {
        sql += " AND type = ?";
        params.push_back(*type);
    }
    json items = json::array();
    for (auto& row : svc.db.query(sql + " ORDER BY mention_count DESC, id", params))
        items.push_back(entity_record(row));
    return json{{"items", items}};
}

}  // namespace inkden::worldbuild
