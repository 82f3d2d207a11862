// World building: the settings of a book (people, places, worlds, power systems, factions, items, timeline
// events) with aliases, importance, free metadata, a trash, suggestions from the local writer, where a setting
// is mentioned in the chapters, and the entities the chapter scan finds with their merging into settings.
#include <algorithm>
#include <array>
#include <set>

#include "books/books_store.hpp"
#include "books/chapters_text.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"
#include "outlines/outlines.hpp"
#include "worldbuild/worldbuild_entities.hpp"
#include "worldbuild/worldbuild_generate.hpp"

namespace inkden {

namespace {

constexpr const char* kSettingNotFound = "设定不存在";
constexpr std::array<const char*, 7> kTypes = {"character", "place", "world", "system", "faction", "item", "timeline"};

bool known_type(const std::string& t) {
    return std::find_if(kTypes.begin(), kTypes.end(), [&](const char* k) { return t == k; }) != kTypes.end();
}

void migrate_worldbuild(Services& svc) {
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
}

json parse_or(const json& text, json fallback) {
    if (!text.is_string()) return fallback;
    auto j = json::parse(text.get<std::string>(), nullptr, false);
    return j.is_discarded() || j.type() != fallback.type() ? fallback : j;
}

json setting_record(const Config& config, const json& row) {
    json s{{"id", row["id"]},
           {"book_id", row["book_id"]},
           {"type", row["type"]},
           {"name", row["name"]},
           {"aliases", parse_or(row["aliases"], json::array())},
           {"importance", row["importance"]},
           {"cover_url", row["cover_url"].is_string() ? json(books::public_media_url(config, row["cover_url"].get<std::string>()))
                                                       : json(nullptr)},
           {"linked_entity_id", row["linked_entity_id"]},
           {"meta", parse_or(row["meta"], json::object())},
           {"created_at", books::iso_or_null(row["created_at"])},
           {"updated_at", books::iso_or_null(row["updated_at"])}};
    if (row["summary"].is_string()) s["summary"] = row["summary"];
    if (row["content"].is_string()) s["content"] = row["content"];
    if (!row["deleted_at"].is_null()) s["deleted_at"] = books::iso_or_null(row["deleted_at"]);
    return s;
}

// The setting row when the writer owns its book (a live book); `trashed` selects live or trashed settings.
json require_setting(Services& svc, std::int64_t user_id, std::int64_t id, bool trashed = false) {
    auto row = svc.db.query_one(std::string("SELECT s.* FROM settings s JOIN books b ON b.id = s.book_id"
                                            " WHERE s.id = ? AND b.user_id = ? AND b.deleted_at IS NULL AND s.deleted_at IS ") +
                                    (trashed ? "NOT NULL" : "NULL"),
                                {id, user_id});
    if (!row) throw HttpError(404, kSettingNotFound);
    return *row;
}

json load_setting(Services& svc, std::int64_t id) {
    return setting_record(svc.config, svc.db.query_one("SELECT * FROM settings WHERE id = ?", {id}).value());
}

json counts_of(Services& svc, std::int64_t book_id) {
    json counts = json::object();
    for (auto* t : kTypes) counts[t] = 0;
    for (auto& row : svc.db.query("SELECT type, COUNT(*) AS n FROM settings WHERE book_id = ? AND deleted_at IS NULL GROUP BY type",
                                  {book_id})) {
        const auto t = row["type"].get<std::string>();
        if (counts.contains(t)) counts[t] = row["n"];
    }
    return counts;
}

// Column values of the setting fields present in `body`.
std::vector<std::pair<std::string, SqlValue>> setting_fields(const json& body, const json& old_meta, bool creating) {
    std::vector<std::pair<std::string, SqlValue>> cols;
    if (creating) {
        if (!body.contains("type") || !body["type"].is_string() || !known_type(body["type"].get<std::string>()))
            throw HttpError(422, "设定类型不正确");
        cols.emplace_back("type", body["type"].get<std::string>());
    }
    if (creating || body.contains("name")) {
        const auto raw = books::read_text(body, "name", 0, "请填写名称");
        const auto name = raw ? chapters::trim_all_space(*raw) : std::string();
        if (name.empty()) throw HttpError(422, "请填写名称");
        if (utf8_length(name) > 200) throw HttpError(422, "名称不能超过 200 个字");
        cols.emplace_back("name", name);
    }
    if (body.contains("aliases") && !body["aliases"].is_null()) {
        if (!body["aliases"].is_array()) throw HttpError(422, "别名格式不正确");
        json clean = json::array();
        for (auto& a : body["aliases"]) {
            if (!a.is_string()) throw HttpError(422, "别名格式不正确");
            const auto alias = chapters::trim_all_space(a.get<std::string>());
            if (alias.empty() || std::find(clean.begin(), clean.end(), alias) != clean.end()) continue;
            if (utf8_length(alias) > 50) throw HttpError(422, "别名不能超过 50 个字");
            clean.push_back(alias);
        }
        if (clean.size() > 20) throw HttpError(422, "别名最多 20 个");
        cols.emplace_back("aliases", clean.dump());
    }
    if (auto v = books::read_text(body, "summary", 500, "简介不能超过 500 个字")) cols.emplace_back("summary", *v);
    if (auto v = books::read_text(body, "content", 0, "详细描述格式不正确")) cols.emplace_back("content", *v);
    if (auto v = books::read_int(body, "importance", 1, 10, "重要度需在 1-10 之间")) cols.emplace_back("importance", *v);
    if (body.contains("linked_entity_id")) {
        if (body["linked_entity_id"].is_null()) {
            cols.emplace_back("linked_entity_id", nullptr);
        } else {
            const auto id = books::as_int(body["linked_entity_id"]);
            if (!id || *id <= 0) throw HttpError(422, "关联实体不正确");
            cols.emplace_back("linked_entity_id", *id);
        }
    }
    if (body.contains("meta") && !body["meta"].is_null()) {
        if (!body["meta"].is_object()) throw HttpError(422, "meta 必须是对象");
        // A partial `meta` is merged into the stored one; a key sent as null is removed.
        json merged = old_meta.is_object() ? old_meta : json::object();
        for (auto& [k, v] : body["meta"].items()) {
            if (v.is_null()) merged.erase(k);
            else merged[k] = v;
        }
        cols.emplace_back("meta", merged.dump());
    }
    return cols;
}

// Excerpts of `text` around the places where one of `terms` occurs, and how often they occur (non-overlapping,
// longer terms first).
struct MentionScan {
    int count = 0;
    json snippets = json::array();
};

std::size_t back_to_char_start(const std::string& s, std::size_t i) {
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

MentionScan scan_mentions(const std::string& text, std::vector<std::string> terms) {
    std::sort(terms.begin(), terms.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
    std::vector<std::pair<std::size_t, std::size_t>> hits;  // start, end
    for (auto& t : terms) {
        if (t.empty()) continue;
        for (auto pos = text.find(t); pos != std::string::npos; pos = text.find(t, pos + t.size())) {
            const auto end = pos + t.size();
            const bool overlaps = std::any_of(hits.begin(), hits.end(), [&](auto& h) { return pos < h.second && end > h.first; });
            if (!overlaps) hits.emplace_back(pos, end);
        }
    }
    std::sort(hits.begin(), hits.end());
    MentionScan out;
    out.count = static_cast<int>(hits.size());
    for (std::size_t k = 0; k < hits.size() && k < 3; ++k) {
        const auto from = back_to_char_start(text, hits[k].first > 45 ? hits[k].first - 45 : 0);
        const auto to = back_to_char_start(text, std::min(text.size(), hits[k].second + 45));
        std::string snippet = text.substr(from, to - from);
        std::replace(snippet.begin(), snippet.end(), '\n', ' ');
        out.snippets.push_back((from > 0 ? "…" : "") + trim(snippet) + (to < text.size() ? "…" : ""));
    }
    return out;
}

}  // namespace

void register_worldbuild_routes(Router& router, Services& svc) {
    migrate_worldbuild(svc);

    router.get("/api/mobile/worldbuild/books/{bookId}/settings", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        std::string sql = "SELECT * FROM settings WHERE book_id = ? AND deleted_at IS NULL";
        SqlParams params{book_id};
        if (auto t = req.query_param("type"); t && !t->empty()) {
            if (!known_type(*t)) throw HttpError(422, "设定类型不正确");
            sql += " AND type = ?";
            params.push_back(*t);
        }
        sql += " ORDER BY importance DESC, id";
        json items = json::array();
        for (auto& row : svc.db.query(sql, params)) items.push_back(setting_record(svc.config, row));
        return Response::ok(json{{"items", items}, {"counts", counts_of(svc, book_id)}});
    });

    router.get("/api/mobile/worldbuild/settings/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = require_setting(svc, user.id, req.param_id("id"));
        return Response::ok(json{{"setting", setting_record(svc.config, row)}});
    });

    router.post("/api/mobile/worldbuild/books/{bookId}/settings", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        const auto cols = setting_fields(body, json::object(), true);
        const auto now = svc.clock.now_ms();
        std::string names = "book_id, created_at, updated_at", marks = "?, ?, ?";
        SqlParams params{book_id, now, now};
        for (auto& [col, value] : cols) {
            names += ", " + col;
            marks += ", ?";
            params.push_back(value);
        }
        const auto id = svc.db.exec("INSERT INTO settings(" + names + ") VALUES (" + marks + ")", params).last_insert_id;
        books::touch_book(svc, book_id);
        return Response::ok(json{{"setting", load_setting(svc, id)}}, "已创建");
    });

    router.patch("/api/mobile/worldbuild/settings/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        const auto id = req.param_id("id");
        svc.db.transaction([&] {
            const auto row = require_setting(svc, user.id, id);
            const auto cols = setting_fields(body, parse_or(row["meta"], json::object()), false);
            if (cols.empty()) return;
            std::string sets = "updated_at = ?";
            SqlParams params{svc.clock.now_ms()};
            for (auto& [col, value] : cols) {
                sets += ", " + col + " = ?";
                params.push_back(value);
            }
            params.push_back(id);
            svc.db.exec("UPDATE settings SET " + sets + " WHERE id = ?", params);
            books::touch_book(svc, row["book_id"].get<std::int64_t>());
        });
        return Response::ok(json{{"setting", load_setting(svc, id)}}, "已保存");
    });

    router.del("/api/mobile/worldbuild/settings/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = require_setting(svc, user.id, req.param_id("id"));
        svc.db.exec("UPDATE settings SET deleted_at = ? WHERE id = ?", {svc.clock.now_ms(), row["id"].get<std::int64_t>()});
        return Response::ok(nullptr, "已移到回收站");
    });

    router.get("/api/mobile/worldbuild/books/{bookId}/settings-trash", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        json items = json::array();
        for (auto& row : svc.db.query("SELECT * FROM settings WHERE book_id = ? AND deleted_at IS NOT NULL ORDER BY deleted_at DESC, id DESC",
                                      {book_id}))
            items.push_back(setting_record(svc.config, row));
        return Response::ok(json{{"items", items}});
    });

    router.post("/api/mobile/worldbuild/settings/{id}/restore", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = require_setting(svc, user.id, req.param_id("id"), true);
        const auto id = row["id"].get<std::int64_t>();
        svc.db.exec("UPDATE settings SET deleted_at = NULL, updated_at = ? WHERE id = ?", {svc.clock.now_ms(), id});
        return Response::ok(json{{"setting", load_setting(svc, id)}}, "已恢复");
    });

    // Only settings already in the trash can be deleted for good.
    router.del("/api/mobile/worldbuild/settings/{id}/purge", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = require_setting(svc, user.id, req.param_id("id"), true);
        svc.db.exec("DELETE FROM settings WHERE id = ?", {row["id"].get<std::int64_t>()});
        return Response::ok(nullptr, "已彻底删除");
    });

    router.post("/api/mobile/worldbuild/books/{bookId}/ai-generate", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        const std::string type = body.value("type", std::string("character"));
        if (!known_type(type)) throw HttpError(422, "设定类型不正确");
        const auto count = books::read_int(body, "count", 1, 20, "生成数量需在 1-20 之间").value_or(5);
        const auto book_name = svc.db.query_one("SELECT name FROM books WHERE id = ?", {book_id}).value()["name"].get<std::string>();
        const auto texts = worldbuild::chapter_texts(svc, book_id);
        std::set<std::string> taken;
        for (auto& row : svc.db.query("SELECT name, aliases, meta FROM settings WHERE book_id = ?", {book_id}))
            for (auto& t : worldbuild::setting_terms(row)) taken.insert(t);
        json items = json::array();
        for (auto& s : worldbuild::suggest_settings(type, static_cast<int>(count), book_name, texts, taken))
            items.push_back(json{{"type", type}, {"name", s.name}, {"summary", s.summary}, {"content", s.content}, {"importance", s.importance}});
        return Response::ok(json{{"items", items}});
    });

    router.get("/api/mobile/worldbuild/settings/{id}/mentions", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = require_setting(svc, user.id, req.param_id("id"));
        const auto terms = worldbuild::setting_terms(row);
        json items = json::array();
        std::int64_t total = 0;
        for (auto& c : svc.db.query("SELECT c.id, c.name, c.content FROM chapters c LEFT JOIN volumes v ON v.id = c.volume_id"
                                    " WHERE c.book_id = ? AND c.deleted_at IS NULL"
                                    " ORDER BY v.id IS NOT NULL, v.sort_order, c.sort_order, c.id",
                                    {row["book_id"].get<std::int64_t>()})) {
            auto scan = scan_mentions(worldbuild::plain_text(c["content"].get<std::string>()), terms);
            if (scan.count == 0) continue;
            total += scan.count;
            items.push_back(json{{"chapter_id", c["id"]}, {"chapter_name", c["name"]}, {"mentions_count", scan.count},
                                 {"snippets", scan.snippets}});
        }
        return Response::ok(json{{"items", items}, {"total_chapters", items.size()}, {"total_mentions", total}});
    });

    // Outlines cite a setting as the source of an imported character card or background entry, or from a chapter
    // synopsis; the outlines area keeps those links.
    router.get("/api/mobile/worldbuild/settings/{id}/outline-refs", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = require_setting(svc, user.id, req.param_id("id"));
        return Response::ok(outlines::setting_outline_refs(svc, user.id, row["id"].get<std::int64_t>()));
    });

    // Merging a scanned entity into a setting links the two; the entity's name and aliases that the setting does
    // not already answer to are kept as `merged_aliases`, so mentions and later scans recognise them.
    router.post("/api/mobile/worldbuild/settings/{id}/merge-entity", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        const auto entity_id = body.contains("entity_id") ? books::as_int(body["entity_id"]) : std::nullopt;
        if (!entity_id || *entity_id <= 0) throw HttpError(422, "请选择要合并的实体");
        const auto id = req.param_id("id");
        svc.db.transaction([&] {
            const auto row = require_setting(svc, user.id, id);
            const auto entity = svc.db.query_one("SELECT * FROM scan_entities WHERE id = ? AND book_id = ?",
                                                 {*entity_id, row["book_id"].get<std::int64_t>()});
            if (!entity) throw HttpError(404, "实体不存在");
            json meta = parse_or(row["meta"], json::object());
            json merged = meta.contains("merged_aliases") && meta["merged_aliases"].is_array() ? meta["merged_aliases"] : json::array();
            const auto known = worldbuild::setting_terms(row);
            std::vector<std::string> incoming{(*entity)["name"].get<std::string>()};
            for (auto& a : parse_or((*entity)["aliases"], json::array()))
                if (a.is_string()) incoming.push_back(a.get<std::string>());
            for (auto& term : incoming) {
                const auto t = chapters::trim_all_space(term);
                if (t.empty() || std::find(known.begin(), known.end(), t) != known.end() ||
                    std::find(merged.begin(), merged.end(), t) != merged.end())
                    continue;
                merged.push_back(t);
            }
            meta["merged_aliases"] = merged;
            svc.db.exec("UPDATE settings SET linked_entity_id = ?, meta = ?, updated_at = ? WHERE id = ?",
                        {*entity_id, meta.dump(), svc.clock.now_ms(), id});
            books::touch_book(svc, row["book_id"].get<std::int64_t>());
        });
        return Response::ok(json{{"setting", load_setting(svc, id)}}, "已合并");
    });

    // The entities the chapter scan finds in a book, rescanned on every read.
    router.get("/api/mobile/notebook/books/{bookId}/entities", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        std::string sql = "SELECT * FROM scan_entities WHERE book_id = ?";
        SqlParams params{book_id};
        if (auto t = req.query_param("type"); t && !t->empty()) {
            if (!known_type(*t)) throw HttpError(422, "设定类型不正确");
            sql += " AND type = ?";
            params.push_back(*t);
        }
        worldbuild::refresh_entities(svc, book_id);
        json items = json::array();
        for (auto& row : svc.db.query(sql + " ORDER BY mention_count DESC, id", params)) items.push_back(worldbuild::entity_record(row));
        return Response::ok(json{{"items", items}});
    });
}

}  // namespace inkden
