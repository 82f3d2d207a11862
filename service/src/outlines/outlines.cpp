/*
 * Keeps each writer's book outlines in the database and carries their content over into books and
 * world-building settings. A request is checked by read_generate_request, stored as a pending row
 * by start_generation, and turned into a done or failed row by finish_generation, in that order
 * and with the same request object. A finished outline can then be tied to a book by bind_book,
 * which import_to_worldbuild requires before it turns characters and background into settings.
 * Characters, chapters and background are held as JSON text in the outline row, while the import
 * and mention tables link outlines to settings and let setting_outline_refs look the other way.
 */
#include "outlines/outlines.hpp"
#include "core/json_parse.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "books/books_store.hpp"
#include "core/fields.hpp"
#include "core/text_util.hpp"

namespace inkden::outlines {

namespace {

constexpr const char* kChapterNotFound = "大纲章节不存在";

// The first `max` code points of UTF-8 text.
std::string cut(const std::string& text, std::size_t max) {
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx) and stops at the start of
    // character max + 1, so a character is not split. For "大纲a" with max 2 the loop stops at byte
    // 6, after two three-byte characters.
    std::size_t count = 0, i = 0;
    while (i < text.size()) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == max) break;
            ++count;
        }
        ++i;
    }
    return text.substr(0, i);
}

// Turns a JSON text column into a value, with the fallback used when the column is not text or
// does not parse. Valid JSON of another kind than the fallback comes back as it is, which is why
// callers still test is_array or is_object.
json parse_or(const json& text, json fallback) {
    if (!text.is_string()) return fallback;
    auto j = parse_json(text.get<std::string>());
    return j.is_discarded() ? fallback : j;
}

// A missing key, a null and a value that is not text all read as an empty string, so callers need
// a single emptiness test.
std::string str(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The user id is part of the lookup, so another writer's outline gives the same 404 as one that
// does not exist.
json require_outline(Services& svc, std::int64_t user_id, std::int64_t id) {
    auto row = svc.db.query_one("SELECT * FROM outlines WHERE id = ? AND user_id = ?", {id, user_id});
    if (!row) throw HttpError(404, kOutlineNotFound);
    return *row;
}

// The bound book when it is still one of the writer's live books.
std::optional<json> bound_book(Services& svc, std::int64_t user_id, const json& row) {
    // The outline row keeps its book_id when the book is only marked deleted, so a set book_id
    // alone does not mean a usable book. Going through this lookup makes such an outline count as
    // unbound, and bind_book can then attach it to another book.
    if (!row["book_id"].is_number_integer()) return std::nullopt;
    return svc.db.query_one("SELECT id, name FROM books WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                            {row["book_id"].get<std::int64_t>(), user_id});
}

// Returns null for a key outside this list; the import then uses the key itself as the setting's
// name.
const char* background_label(const std::string& key) {
    if (key == "setting") return "时空背景";
    if (key == "world_rules") return "世界规则";
    if (key == "tone") return "整体调性";
    if (key == "power_system") return "力量体系";
    if (key == "factions") return "势力格局";
    return nullptr;
}

// A background value (text or list of text) as setting content.
std::string background_text(const json& value) {
    // Text passes unchanged, and a list becomes one dashed line per item: ["a","b"] gives "- a\n-
    // b". Null becomes empty text, and other values are kept as their JSON text rather than
    // dropped.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string out;
        for (auto& v : value)
            out += (out.empty() ? "" : "\n") + std::string("- ") + (v.is_string() ? v.get<std::string>() : v.dump());
        return out;
    }
    return value.is_null() ? "" : value.dump();
}

// Builds the full reply for one outline from an already loaded row, but queries the bound book and
// the import counts afresh. That lets import_to_worldbuild pass the row it read before its inserts
// and still get the new counts.
json outline_record(Services& svc, std::int64_t user_id, const json& row) {
    const auto book = bound_book(svc, user_id, row);
    json counts{{"characters", 0}, {"backgrounds", 0}};
    if (book) {
        // Counts are restricted to the currently bound book, so they start from zero again after
        // the outline is bound to a different one. Import rows carry the kind "character" or
        // "background", and whatever is not "character" lands under backgrounds.
        for (auto& r : svc.db.query(
                 "SELECT kind, COUNT(*) AS n FROM outline_imports WHERE outline_id = ? AND book_id = ? GROUP BY kind",
                 {row["id"].get<std::int64_t>(), (*book)["id"].get<std::int64_t>()}))
            counts[r["kind"].get<std::string>() == "character" ? "characters" : "backgrounds"] = r["n"];
    }
    const auto chapters = parse_or(row["chapters"], json::array());
    return {{"id", row["id"]},
            {"title", row["title"]},
            {"status", row["status"]},
            {"logline", row["logline"]},
            {"main_line", row["main_line"]},
            {"genre", row["genre"]},
            {"chapters_count", chapters.size()},
            {"created_at", iso_or_null(row["created_at"])},
            {"updated_at", iso_or_null(row["updated_at"])},
            {"book", book ? json{{"id", (*book)["id"]}, {"name", (*book)["name"]}} : json(nullptr)},
            {"characters", parse_or(row["characters"], json::array())},
            {"chapters", chapters},
            {"background", parse_or(row["background"], json::object())},
            {"imported_counts", counts}};
}

// An absent list reads as empty, leaving the caller to decide whether that is allowed. The limit
// of 3 is handed to the field reader, ahead of the duplicate removal here, which keeps the first
// occurrence and the chosen order: [5,2,5] becomes [5,2].
std::vector<std::int64_t> recipe_ids(const json& body, const char* key, const char* invalid) {
    auto ids = fields::id_list(body, key, 3, invalid).value_or(std::vector<std::int64_t>{});
    std::vector<std::int64_t> out;
    for (auto id : ids)
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    return out;
}

}  // namespace

// Creates the tables and then settles leftover pending rows of all users. It belongs at service
// start, before start_generation can run, because the update cannot tell a leftover row from one
// whose generation is still under way.
void migrate(Services& svc) {
    svc.db.migrate("outlines", {
                                   {1, R"sql(
CREATE TABLE outlines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  title TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  logline TEXT NOT NULL DEFAULT '',
  main_line TEXT NOT NULL DEFAULT '',
  genre TEXT NOT NULL DEFAULT '',
  characters TEXT NOT NULL DEFAULT '[]',
  chapters TEXT NOT NULL DEFAULT '[]',
  background TEXT NOT NULL DEFAULT '{}',
  request TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX outlines_user ON outlines(user_id, id);

-- Which outline entry became which setting, so an entry is never imported twice into the same book.
CREATE TABLE outline_imports (
  outline_id INTEGER NOT NULL REFERENCES outlines(id) ON DELETE CASCADE,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  entry_key TEXT NOT NULL,
  setting_id INTEGER NOT NULL REFERENCES settings(id) ON DELETE CASCADE,
  PRIMARY KEY (outline_id, book_id, kind, entry_key)
);
CREATE INDEX outline_imports_setting ON outline_imports(setting_id);

-- Settings cited by a chapter synopsis (0-based chapter position).
CREATE TABLE outline_mentions (
  outline_id INTEGER NOT NULL REFERENCES outlines(id) ON DELETE CASCADE,
  chapter_index INTEGER NOT NULL,
  setting_id INTEGER NOT NULL REFERENCES settings(id) ON DELETE CASCADE,
  PRIMARY KEY (outline_id, chapter_index, setting_id)
);
CREATE INDEX outline_mentions_setting ON outline_mentions(setting_id);
)sql"},
                               });
    // A generation is held in memory until it answers; one cut short by a stopped service never will. On a full
    // disk (a read-only start) the marking waits for the next start: reads must work meanwhile.
    try {
        // Failed rows stay listed but cannot be bound, since bind_book accepts only the status
        // "done". Errors other than a full disk are not caught here and go on to the caller.
        svc.db.exec("UPDATE outlines SET status = 'failed' WHERE status = 'pending'");
    } catch (const DiskFullError& e) {
        log_line(std::string("[outlines] pending generations not marked: ") + e.what());
    }
}

// Collects references written as @[name](setting:id), in text order and with duplicates kept.
// "@[李雷](setting:12)" gives the name 李雷 and id 12. Whether the setting exists is left to the
// caller, as update_chapter does against the bound book.
std::vector<SettingRef> parse_setting_refs(const std::string& text) {
    static const std::string kMid = "](setting:";
    std::vector<SettingRef> out;
    std::size_t pos = 0;
    while ((pos = text.find("@[", pos)) != std::string::npos) {
        const auto name_start = pos + 2;
        const auto close = text.find(']', name_start);
        // With no closing bracket after this point, no later opening could be completed either, so
        // the scan ends instead of moving on.
        if (close == std::string::npos) break;
        // The name holds no closing bracket, so a reference can only end at the first one.
        if (text.compare(close, kMid.size(), kMid) != 0) {
            // Resumes just after this opening rather than after the bracket found, so text that
            // merely looks like a start does not hide a later reference. In "@[x] @[b](setting:3)"
            // the first opening fails and the second is still found.
            pos = name_start;
            continue;
        }
        auto p = close + kMid.size();
        const auto digits = p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
        // At least one digit and a closing parenthesis are required. Up to 18 digits are accepted
        // because 999999999999999999 still fits a signed 64-bit integer, so std::stoll below
        // cannot throw for being out of range.
        if (p == digits || p >= text.size() || text[p] != ')' || p - digits > 18) {
            pos = name_start;
            continue;
        }
        out.push_back({text.substr(name_start, close - name_start), std::stoll(text.substr(digits, p - digits))});
        pos = p + 1;
    }
    return out;
}

// Returns one page of the writer's outlines, newest first, without the characters, chapters and
// background that get_outline adds. Pages count from 1 and per_page must be above zero, as it is
// the divisor for last_page: page 3 at 20 per page skips 40 rows.
json list_outlines(Services& svc, std::int64_t user_id, std::int64_t page, std::int64_t per_page) {
    const auto total = svc.db.scalar_int("SELECT COUNT(*) FROM outlines WHERE user_id = ?", {user_id});
    json items = json::array();
    // The conditions on the book sit in the join, not in WHERE, so an outline with no book or a
    // deleted one stays in the list. Its item simply has no book_name.
    for (auto& row :
         svc.db.query("SELECT o.*, b.name AS live_book_name FROM outlines o"
                      " LEFT JOIN books b ON b.id = o.book_id AND b.user_id = o.user_id AND b.deleted_at IS NULL"
                      " WHERE o.user_id = ? ORDER BY o.id DESC LIMIT ? OFFSET ?",
                      {user_id, per_page, (page - 1) * per_page})) {
        json item{{"id", row["id"]},
                  {"title", row["title"]},
                  {"status", row["status"]},
                  {"logline", row["logline"]},
                  {"main_line", row["main_line"]},
                  {"genre", row["genre"]},
                  {"chapters_count", parse_or(row["chapters"], json::array()).size()},
                  {"created_at", iso_or_null(row["created_at"])}};
        if (row["live_book_name"].is_string()) item["book_name"] = row["live_book_name"];
        items.push_back(item);
    }
    // Rounds up, with a minimum of one page even for an empty list: 41 outlines at 20 per page
    // give (41 + 19) / 20 = 3.
    const auto last_page = std::max<std::int64_t>(1, (total + per_page - 1) / per_page);
    return {
        {"items", items},
        {"pagination", {{"current_page", page}, {"per_page", per_page}, {"total", total}, {"last_page", last_page}}}};
}

json get_outline(Services& svc, std::int64_t user_id, std::int64_t outline_id) {
    return outline_record(svc, user_id, require_outline(svc, user_id, outline_id));
}

// Checks the whole request before a row exists, so a refused request leaves no failed outline
// behind. Recipe ids are looked up in the catalogue here, and the result is the input that both
// generation steps share.
GenerateRequest read_generate_request(Services& svc, std::int64_t user_id, const json& body) {
    GenerateRequest req;
    auto& in = req.input;
    static const json kEmpty = json::object();
    // A missing extra object is read as an empty one, so each field taken from it falls back to
    // its own default, such as channel 1 and a target of 0 words.
    const json* extra = fields::object(body, "extra", "extra 必须是对象");
    const json& ex = extra ? *extra : kEmpty;
    in.title_hint = fields::text(ex, "title_hint", {.max_chars = 30, .too_long = "作品名最多 30 个字"}).value_or("");
    in.channel = static_cast<int>(fields::integer(ex, "channel", 1, 3, "频道不正确").value_or(1));
    in.target_words = fields::integer(ex, "target_words", 0, 10'000'000, "字数目标不正确").value_or(0);
    in.main_line = fields::text(body, "main_line", {.max_chars = 200, .too_long = "主线最多 200 个字"}).value_or("");
    const auto mode = fields::one_of(ex, "mode", {"character", "event"}, "开书思路不正确");
    // An explicit mode wins. Without one, a request that has a main line is taken as event mode
    // and one without as character mode.
    in.mode = mode ? *mode : (in.main_line.empty() ? "character" : "event");
    in.genre_id = fields::text(body, "genre", {.max_chars = 40, .blank_is_absent = true}).value_or("");
    if (!in.genre_id.empty() && !find_genre(in.genre_id)) throw HttpError(422, "题材不存在");
    in.archetype_ids = recipe_ids(body, "archetype_ids", "故事原型最多选 3 个");
    for (auto id : in.archetype_ids)
        if (!find_archetype(id)) throw HttpError(422, "故事原型不存在");
    // The modes need different input: character mode wants at least one character type and one
    // archetype, event mode a main line and at least one archetype. In event mode character_ids is
    // not read from the body at all, so the list stays empty and is stored that way.
    if (in.mode == "character") {
        in.character_ids = recipe_ids(body, "character_ids", "人物构型最多选 3 个");
        for (auto id : in.character_ids)
            if (!find_character_type(id)) throw HttpError(422, "人物构型不存在");
        if (in.character_ids.empty() || in.archetype_ids.empty())
            throw HttpError(422, "请至少选择 1 个人物构型和 1 个故事原型");
    } else {
        if (in.main_line.empty()) throw HttpError(422, "请先写一句话主线");
        if (in.archetype_ids.empty()) throw HttpError(422, "请至少选择 1 个故事原型");
    }
    if (auto book_id = fields::integer(body, "book_id", 1, std::numeric_limits<std::int64_t>::max(), "作品不正确")) {
        // Only the book's id and name are fixed at this point. Its settings are read later, in
        // finish_generation, so edits made in between still reach the outline.
        req.book_id = books::require_book(svc, user_id, *book_id);
        in.book_name =
            svc.db.query_one("SELECT name FROM books WHERE id = ?", {*req.book_id}).value()["name"].get<std::string>();
    }
    return req;
}

// Inserts the pending row and returns its id, which finish_generation needs to complete that same
// row. The row exists before any generating is done, so the outline can already be listed and read
// with the status "pending".
std::int64_t start_generation(Services& svc, std::int64_t user_id, const GenerateRequest& req) {
    const auto& in = req.input;
    const auto now = svc.clock.now_ms();
    const auto* genre = in.genre_id.empty() ? nullptr : find_genre(in.genre_id);
    // The choices are kept next to the outline because bind_book later takes the channel and
    // target word count from here when it creates a book. The genre is stored by id here, while
    // the genre column gets the label.
    const json request{{"mode", in.mode},
                       {"channel", in.channel},
                       {"target_words", in.target_words},
                       {"character_ids", in.character_ids},
                       {"archetype_ids", in.archetype_ids},
                       {"genre", in.genre_id}};
    // Opened from a book, the outline belongs to that book from the start.
    return svc.db
        .insert("outlines", {{"user_id", user_id},
                             {"book_id", req.book_id},
                             {"title", in.title_hint.empty() ? in.book_name.value_or("") : in.title_hint},
                             {"status", "pending"},
                             {"main_line", in.main_line},
                             {"genre", genre ? genre->label : ""},
                             {"request", request.dump()},
                             {"created_at", now},
                             {"updated_at", now}})
        .last_insert_id;
}

// Generates the outline and completes the row made by start_generation, then returns the full
// record. On an error the row is marked failed and the same error is passed on, so the caller
// still has to handle it.
json finish_generation(Services& svc, std::int64_t user_id, std::int64_t outline_id, const GenerateRequest& req) {
    try {
        // Works on a copy, because the book's settings are added to the input and the caller's
        // request is const.
        GenerateInput in = req.input;
        if (req.book_id) {
            // The book's settings as they are when the outline is written.
            for (auto& s :
                 svc.db.query("SELECT s.id, s.type, s.name, s.summary FROM settings s JOIN books b ON b.id = s.book_id"
                              " WHERE s.book_id = ? AND b.user_id = ? AND s.deleted_at IS NULL"
                              " ORDER BY s.importance DESC, s.id LIMIT 40",
                              {*req.book_id, user_id}))
                in.book_settings.push_back(
                    {s["id"].get<std::int64_t>(), str(s, "type"), str(s, "name"), str(s, "summary")});
        }
        const auto out = generate_outline(in);
        // Content and the status "done" are written in one update, so a row does not show as done
        // with its chapters still empty. The title and genre stored at the start are replaced by
        // the generator's own.
        svc.db.update("outlines",
                      {{"title", out.title},
                       {"status", "done"},
                       {"logline", out.logline},
                       {"genre", out.genre},
                       {"characters", out.characters.dump()},
                       {"chapters", out.chapters.dump()},
                       {"background", out.background.dump()},
                       {"updated_at", svc.clock.now_ms()}},
                      "id = ? AND user_id = ?", {outline_id, user_id});
    } catch (...) {
        // Covers errors from the settings query, the generator and the saving update alike. If
        // this update throws too, its error replaces the first one and the row stays pending until
        // migrate marks it at a later start.
        svc.db.update("outlines", {{"status", "failed"}, {"updated_at", svc.clock.now_ms()}}, "id = ?", {outline_id});
        throw;
    }
    // Sits outside the try block on purpose of order: an error while reading the finished outline
    // back must not turn a done row into a failed one.
    return get_outline(svc, user_id, outline_id);
}

json update_chapter(Services& svc, std::int64_t user_id, std::int64_t outline_id, std::int64_t position,
                    const json& body) {
    // Both fields are optional, and an absent one leaves the stored value alone. An empty summary
    // is different from an absent one: when present it is written.
    const auto summary =
        fields::text(body, "summary", {.max_chars = 2000, .trim = false, .too_long = "章节梗概最多 2000 个字"});
    const auto events = fields::string_list(body, "key_events",
                                            {.max_items = 20,
                                             .max_chars = 200,
                                             .dedupe = false,
                                             .too_many = "关键事件最多 20 条",
                                             .too_long = "每条关键事件最多 200 个字",
                                             .invalid = "关键事件格式不正确"});
    // The chapter text and its mention rows change in one transaction, since setting_outline_refs
    // reads the mentions without parsing the summary again.
    return svc.db.transaction([&] {
        const auto row = require_outline(svc, user_id, outline_id);
        auto chapters = parse_or(row["chapters"], json::array());
        // position is 0-based, so eight chapters accept 0 to 7. The kind of the stored JSON is
        // tested before it is indexed, and an entry that is not an object counts as a missing
        // chapter.
        if (!chapters.is_array() || position < 0 || position >= static_cast<std::int64_t>(chapters.size()) ||
            !chapters[position].is_object())
            throw HttpError(404, kChapterNotFound);
        // A reference into chapters, not a copy: the edits below go into the array that is dumped
        // back to the row at the end.
        auto& chapter = chapters[position];
        if (summary) chapter["summary"] = *summary;
        if (events) chapter["key_events"] = *events;

        // Only references to live settings of the bound book count; they feed world building's outline references.
        json mentions = json::array();
        // The chapter's mentions are rebuilt on each save, even when only key events changed, from
        // the summary as it now stands. With no live bound book the old mentions are removed and
        // none are added.
        svc.db.exec("DELETE FROM outline_mentions WHERE outline_id = ? AND chapter_index = ?", {outline_id, position});
        if (const auto book = bound_book(svc, user_id, row)) {
            std::set<std::int64_t> seen;
            for (auto& ref : parse_setting_refs(str(chapter, "summary"))) {
                // A setting cited twice is looked up and stored once; a second row would break the
                // primary key on outline, chapter and setting.
                if (!seen.insert(ref.id).second) continue;
                const auto s = svc.db.query_one(
                    "SELECT id, name FROM settings WHERE id = ? AND book_id = ? AND deleted_at IS NULL",
                    {ref.id, (*book)["id"].get<std::int64_t>()});
                if (!s) continue;
                // The reply carries the setting's current name, which may differ from the name
                // written inside the reference.
                mentions.push_back(json{{"setting_id", (*s)["id"]}, {"name", (*s)["name"]}});
                svc.db.insert("outline_mentions",
                              {{"outline_id", outline_id}, {"chapter_index", position}, {"setting_id", ref.id}});
            }
        }
        svc.db.update("outlines", {{"chapters", chapters.dump()}, {"updated_at", svc.clock.now_ms()}}, "id = ?",
                      {outline_id});
        return json{{"chapter", chapter}, {"mentions", mentions}};
    });
}

// Ties a finished outline to a new or an existing book and tells which book it is. Creating the
// book and storing the link share one transaction, so the two belong together.
json bind_book(Services& svc, std::int64_t user_id, std::int64_t outline_id, const json& body) {
    const auto mode = fields::one_of(body, "mode", {"create", "existing"}, "开书方式不正确");
    if (!mode) throw HttpError(422, "请选择开书方式");
    std::optional<std::int64_t> wanted;
    if (*mode == "existing")
        wanted = fields::required_integer(body, "book_id", 1, std::numeric_limits<std::int64_t>::max(),
                                          "请选择要绑定的作品");
    return svc.db.transaction([&] {
        const auto row = require_outline(svc, user_id, outline_id);
        // An outline that already has a live book keeps it, whatever the body asks for, so a
        // repeated request does not create a second book. This comes before the status test, so an
        // outline opened from a book gets its answer even while still pending.
        if (const auto book = bound_book(svc, user_id, row))
            return json{{"created", false}, {"book_id", (*book)["id"]}, {"book_name", (*book)["name"]}};
        if (row["status"] != "done") throw HttpError(422, "大纲还没有生成完成");
        std::int64_t book_id = 0;
        bool created = false;
        if (wanted) {
            book_id = books::require_book(svc, user_id, *wanted);
        } else {
            const auto request = parse_or(row["request"], json::object());
            // Outline texts are shortened to fit the book's fields, counted in characters rather
            // than bytes. The name is tested after trimming, so a title made of blanks also gets
            // the placeholder name.
            auto name = cut(trim(str(row, "title")), 30);
            if (name.empty()) name = "未命名作品";
            const auto logline = str(row, "logline");
            const auto main_line = str(row, "main_line");
            // Like any new book: one volume and an empty first chapter, so the editor opens on something to write in.
            book_id = books::create_book(svc, user_id,
                                         {{"name", name},
                                          {"one_liner", cut(logline, 60)},
                                          {"intro", cut(main_line.empty() ? logline : main_line, 500)},
                                          {"type", request.value("channel", 1)},
                                          {"target_words", request.value("target_words", std::int64_t{0})}});
            created = true;
        }
        svc.db.update("outlines", {{"book_id", book_id}, {"updated_at", svc.clock.now_ms()}}, "id = ?", {outline_id});
        // Read back from the books table so that both ways of binding report the name as it is
        // stored.
        const auto name = svc.db.query_one("SELECT name FROM books WHERE id = ?", {book_id}).value()["name"];
        return json{{"created", created}, {"book_id", book_id}, {"book_name", name}};
    });
}

// Copies the outline's characters, background or both into the bound book as settings; leaving
// types out means both. It can be repeated: entries with an import row are skipped, so a second
// call brings in only what is new.
json import_to_worldbuild(Services& svc, std::int64_t user_id, std::int64_t outline_id, const json& body) {
    auto types =
        fields::string_list(
            body, "types", {.max_items = 2, .max_chars = 20, .too_many = "导入类型不正确", .invalid = "导入类型不正确"})
            .value_or(std::vector<std::string>{"character", "background"});
    for (auto& t : types)
        if (t != "character" && t != "background") throw HttpError(422, "导入类型不正确");
    if (types.empty()) throw HttpError(422, "请选择要导入的内容");
    const bool want_characters = std::find(types.begin(), types.end(), "character") != types.end();
    const bool want_background = std::find(types.begin(), types.end(), "background") != types.end();

    return svc.db.transaction([&] {
        const auto row = require_outline(svc, user_id, outline_id);
        const auto book = bound_book(svc, user_id, row);
        if (!book) throw HttpError(422, "请先绑定作品再导入");
        const auto book_id = (*book)["id"].get<std::int64_t>();
        const auto now = svc.clock.now_ms();
        const json source_meta{{"source", "outline"}, {"outline_id", outline_id}};
        int new_characters = 0, new_backgrounds = 0;

        // Links the entry to a live setting of the same type and name, or creates the setting. False when the entry
        // was imported before.
        auto import_entry = [&](const std::string& kind, const std::string& key, const std::string& type,
                                const std::string& name, const std::string& summary, const std::string& content,
                                int importance) {
            // The check is on the entry's key within this outline and book, not on its content or
            // on whether the setting is still live. The same entry can therefore be imported again
            // once the outline is bound to a different book.
            if (svc.db.query_one(
                    "SELECT 1 FROM outline_imports WHERE outline_id = ? AND book_id = ? AND kind = ? AND entry_key = ?",
                    {outline_id, book_id, kind, key}))
                return false;
            std::int64_t setting_id = 0;
            if (auto same = svc.db.query_one(
                    "SELECT id FROM settings WHERE book_id = ? AND type = ? AND name = ? AND deleted_at IS NULL",
                    {book_id, type, name})) {
                // An existing setting is only linked; its summary and content are left as the
                // writer has them. The entry still counts as imported, so two cards with the same
                // name give one setting, two import rows and a count of 2.
                setting_id = (*same)["id"].get<std::int64_t>();
            } else {
                setting_id = svc.db
                                 .insert("settings", {{"book_id", book_id},
                                                      {"type", type},
                                                      {"name", name},
                                                      {"summary", cut(summary, 500)},
                                                      {"content", content},
                                                      {"importance", importance},
                                                      {"meta", source_meta.dump()},
                                                      {"created_at", now},
                                                      {"updated_at", now}})
                                 .last_insert_id;
            }
            svc.db.insert("outline_imports", {{"outline_id", outline_id},
                                              {"book_id", book_id},
                                              {"kind", kind},
                                              {"entry_key", key},
                                              {"setting_id", setting_id}});
            return true;
        };

        if (want_characters) {
            const auto cards = parse_or(row["characters"], json::array());
            // The array test is in the loop condition, so stored JSON of another kind imports
            // nothing. The index i serves as the entry key, so keys follow a card's position and
            // skipped items still use up a number.
            for (std::size_t i = 0; cards.is_array() && i < cards.size(); ++i) {
                const auto& card = cards[i];
                if (!card.is_object()) continue;
                auto name = cut(trim(str(card, "name")), 200);
                if (name.empty()) name = "角色 " + std::to_string(i + 1);
                // The summary joins role and archetype with " · " and drops the separator when
                // either is missing.
                std::string summary = str(card, "role");
                if (!str(card, "archetype").empty()) summary += (summary.empty() ? "" : " · ") + str(card, "archetype");
                std::string content;
                static const std::pair<const char*, const char*> kCardFields[] = {
                    {"archetype", "构型"}, {"frame", "外框"}, {"core", "内核"}, {"arc", "弧线"}};
                for (auto [key, label] : kCardFields)
                    if (!str(card, key).empty())
                        content += (content.empty() ? "" : "\n") + std::string(label) + "：" + str(card, key);
                // The first card gets importance 8 and the others 6, so it comes ahead of them
                // where settings are ordered by importance, as in finish_generation.
                if (import_entry("character", std::to_string(i), "character", name, summary, content, i == 0 ? 8 : 6))
                    ++new_characters;
            }
        }
        if (want_background) {
            const auto background = parse_or(row["background"], json::object());
            auto add = [&](const std::string& key, std::string name, const json& value) {
                // Power systems and factions have setting types of their own; every other key,
                // including those made for list blocks, becomes a "world" setting.
                const std::string type = key == "power_system" ? "system" : key == "factions" ? "faction" : "world";
                const auto content = background_text(value);
                if (import_entry("background", key, type, cut(name, 200), cut(content, 100), content, 6))
                    ++new_backgrounds;
            };
            // Background may be a list of key and value blocks or an object. List entries get keys
            // such as "list:0", which keeps two blocks with the same title apart and cannot be
            // confused with plain object keys like "tone".
            if (background.is_array()) {
                for (std::size_t i = 0; i < background.size(); ++i) {
                    const auto& block = background[i];
                    if (!block.is_object()) continue;
                    auto name = trim(str(block, "key"));
                    add("list:" + std::to_string(i), name.empty() ? "背景设定 " + std::to_string(i + 1) : name,
                        block.contains("value") ? block["value"] : json(""));
                }
            } else if (background.is_object()) {
                for (auto& [key, value] : background.items()) {
                    const char* label = background_label(key);
                    add(key, label ? label : key, value);
                }
            }
        }
        // A call that brought in nothing new leaves the book untouched.
        if (new_characters + new_backgrounds > 0) books::touch_book(svc, book_id);
        const std::string message = new_characters + new_backgrounds == 0
                                        ? "没有新的内容需要导入"
                                        : "已导入 " + std::to_string(new_characters) + " 个人物、" +
                                              std::to_string(new_backgrounds) + " 条背景设定到zizu";
        // Runs after the inserts in the same transaction, so imported_counts holds the total for
        // this book so far, while imported holds just what this call added.
        const auto record = outline_record(svc, user_id, row);
        return json{{"message", message},
                    {"imported", {{"characters", new_characters}, {"backgrounds", new_backgrounds}}},
                    {"imported_counts", record["imported_counts"]}};
    });
}

// Lists where a setting is used in the writer's outlines: first the entries it was imported from
// or linked to, then the chapters whose summaries cite it. Both parts go from the newest outline
// to the oldest, and total is simply the number of items returned.
json setting_outline_refs(Services& svc, std::int64_t user_id, std::int64_t setting_id) {
    json items = json::array();
    for (auto& r :
         svc.db.query("SELECT i.kind, o.id, o.title FROM outline_imports i JOIN outlines o ON o.id = i.outline_id"
                      " WHERE i.setting_id = ? AND o.user_id = ? ORDER BY o.id DESC",
                      {setting_id, user_id}))
        items.push_back({{"kind", r["kind"] == "character" ? "character_root" : "background_root"},
                         {"outline_id", r["id"]},
                         {"outline_title", r["title"]},
                         {"chapter_index", nullptr},
                         {"chapter_title", nullptr}});
    for (auto& r : svc.db.query("SELECT m.chapter_index, o.id, o.title, o.chapters FROM outline_mentions m"
                                " JOIN outlines o ON o.id = m.outline_id"
                                " WHERE m.setting_id = ? AND o.user_id = ? ORDER BY o.id DESC, m.chapter_index",
                                {setting_id, user_id})) {
        const auto chapters = parse_or(r["chapters"], json::array());
        const auto index = r["chapter_index"].get<std::int64_t>();
        json title = nullptr;
        // The mention row stores only a position, so the title is taken from the chapters as they
        // are now. A position past the end, a chapter that is not an object or an empty title
        // gives null, and the reference is still listed.
        if (chapters.is_array() && index < static_cast<std::int64_t>(chapters.size()) && chapters[index].is_object()) {
            const auto t = str(chapters[index], "title");
            if (!t.empty()) title = t;
        }
        items.push_back({{"kind", "chapter_ref"},
                         {"outline_id", r["id"]},
                         {"outline_title", r["title"]},
                         {"chapter_index", index},
                         {"chapter_title", title}});
    }
    return {{"items", items}, {"total", items.size()}};
}

}  // namespace inkden::outlines
