// Book structure: volumes, chapters, their order, and the chapter text with its version stamp. A save names the
// version it was based on (`if_unchanged_since`); when the stored chapter is newer the save is refused with the
// envelope code 409 and the stored copy, unless the writer forces it.
#include <algorithm>
#include <set>

#include "books/books_store.hpp"
#include "books/chapters_text.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"
#include "workspace/workspace_activity.hpp"

namespace inkden {

namespace {

using books::iso_or_null;

constexpr const char* kUnassignedVolumeName = "未分卷";

// The chapter row when the writer owns it and neither it nor its book is trashed; otherwise 404.
json require_chapter(Services& svc, std::int64_t user_id, std::int64_t chapter_id) {
    auto row = svc.db.query_one(
        "SELECT c.* FROM chapters c JOIN books b ON b.id = c.book_id"
        " WHERE c.id = ? AND b.user_id = ? AND c.deleted_at IS NULL AND b.deleted_at IS NULL",
        {chapter_id, user_id});
    if (!row) throw HttpError(404, books::kChapterNotFound);
    return *row;
}

json require_volume(Services& svc, std::int64_t user_id, std::int64_t volume_id) {
    auto row = svc.db.query_one(
        "SELECT v.* FROM volumes v JOIN books b ON b.id = v.book_id"
        " WHERE v.id = ? AND b.user_id = ? AND b.deleted_at IS NULL",
        {volume_id, user_id});
    if (!row) throw HttpError(404, books::kVolumeNotFound);
    return *row;
}

json chapter_record(const json& row) {
    json target = row["target_words"];
    return json{{"id", row["id"]},
                {"book_id", row["book_id"]},
                {"volume_id", row["volume_id"]},
                {"name", row["name"]},
                {"content", row["content"]},
                {"target_words", target},
                {"words_count", row["words_count"]},
                {"created_at", iso_or_null(row["created_at"])},
                {"updated_at", iso_or_null(row["updated_at"])}};
}

json chapter_summary(const json& row) {
    return json{{"id", row["id"]},
                {"name", row["name"]},
                {"words_count", row["words_count"]},
                {"updated_at", iso_or_null(row["updated_at"])},
                {"volume_id", row["volume_id"]}};
}

json volume_record(Services& svc, std::int64_t volume_id) {
    auto v = svc.db.query_one("SELECT * FROM volumes WHERE id = ?", {volume_id}).value();
    json chapters = json::array();
    for (auto& c : svc.db.query("SELECT id, name, words_count, updated_at, volume_id FROM chapters"
                                " WHERE volume_id = ? AND deleted_at IS NULL ORDER BY sort_order, id",
                                {volume_id}))
        chapters.push_back(chapter_summary(c));
    return json{{"id", v["id"]}, {"book_id", v["book_id"]}, {"name", v["name"]}, {"chapters", chapters}};
}

json structure(Services& svc, std::int64_t book_id) {
    const auto book = books::book_record(svc, book_id);
    json volumes = json::array();
    const auto volume_rows = svc.db.query("SELECT id, name FROM volumes WHERE book_id = ? ORDER BY sort_order, id", {book_id});
    std::map<std::int64_t, json> chapters_of;
    json unassigned = json::array();
    for (auto& c : svc.db.query("SELECT id, name, words_count, updated_at, volume_id FROM chapters"
                                " WHERE book_id = ? AND deleted_at IS NULL ORDER BY sort_order, id",
                                {book_id})) {
        if (c["volume_id"].is_null()) {
            unassigned.push_back(chapter_summary(c));
        } else {
            auto& list = chapters_of[c["volume_id"].get<std::int64_t>()];
            if (list.is_null()) list = json::array();
            list.push_back(chapter_summary(c));
        }
    }
    // Volume 0 (chapters outside any volume) leads the list whenever it holds chapters, and stands alone for a
    // book without volumes.
    if (!unassigned.empty() || volume_rows.empty())
        volumes.push_back(json{{"id", 0}, {"name", kUnassignedVolumeName}, {"chapters", unassigned}});
    for (auto& v : volume_rows) {
        auto it = chapters_of.find(v["id"].get<std::int64_t>());
        volumes.push_back(json{{"id", v["id"]},
                               {"name", v["name"]},
                               {"chapters", it == chapters_of.end() ? json::array() : it->second}});
    }
    return json{{"book", book}, {"volumes", volumes}};
}

std::int64_t next_chapter_order(Services& svc, std::int64_t book_id, std::optional<std::int64_t> volume_id) {
    if (volume_id)
        return svc.db.scalar_int("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM chapters WHERE volume_id = ? AND deleted_at IS NULL",
                                 {*volume_id});
    return svc.db.scalar_int(
        "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM chapters WHERE book_id = ? AND volume_id IS NULL AND deleted_at IS NULL",
        {book_id});
}

// The volume a request names (`volume_id`), checked to belong to the book. 0 and null mean no volume.
std::optional<std::int64_t> book_volume(Services& svc, std::int64_t book_id, const json& value) {
    if (value.is_null()) return std::nullopt;
    const auto id = books::as_int(value);
    if (!id) throw HttpError(422, "卷编号不正确");
    if (*id == 0) return std::nullopt;
    if (svc.db.scalar_int("SELECT id FROM volumes WHERE id = ? AND book_id = ?", {*id, book_id}) == 0)
        throw HttpError(404, books::kVolumeNotFound);
    return id;
}

// Reads and checks a reorder list; returns it with every id verified to belong to the book.
struct ReorderVolume {
    std::int64_t id;
    std::int64_t order;
    std::vector<std::pair<std::int64_t, std::int64_t>> chapters;  // id, order
};

std::vector<ReorderVolume> read_reorder(Services& svc, std::int64_t book_id, const json& body) {
    constexpr const char* kBad = "排序数据格式不正确";
    if (!body.is_object() || !body.contains("volumes") || !body["volumes"].is_array()) throw HttpError(422, kBad);
    std::vector<ReorderVolume> out;
    std::set<std::int64_t> seen_volumes, seen_chapters;
    std::int64_t index = 0;
    for (auto& v : body["volumes"]) {
        if (!v.is_object() || !v.contains("id")) throw HttpError(422, kBad);
        const auto id = books::as_int(v["id"]);
        if (!id || *id < 0) throw HttpError(422, kBad);
        if (!seen_volumes.insert(*id).second) throw HttpError(422, "排序数据中有重复的卷");
        if (*id != 0 && svc.db.scalar_int("SELECT id FROM volumes WHERE id = ? AND book_id = ?", {*id, book_id}) == 0)
            throw HttpError(404, books::kVolumeNotFound);
        ReorderVolume rv{*id, v.contains("order") ? books::as_int(v["order"]).value_or(index) : index, {}};
        ++index;
        if (v.contains("chapters") && !v["chapters"].is_null()) {
            if (!v["chapters"].is_array()) throw HttpError(422, kBad);
            std::int64_t ci = 0;
            for (auto& c : v["chapters"]) {
                const auto cid = c.is_object() && c.contains("id") ? books::as_int(c["id"]) : books::as_int(c);
                if (!cid) throw HttpError(422, kBad);
                if (!seen_chapters.insert(*cid).second) throw HttpError(422, "排序数据中有重复的章节");
                if (svc.db.scalar_int("SELECT id FROM chapters WHERE id = ? AND book_id = ? AND deleted_at IS NULL",
                                      {*cid, book_id}) == 0)
                    throw HttpError(404, books::kChapterNotFound);
                const auto order = c.is_object() && c.contains("order") ? books::as_int(c["order"]).value_or(ci) : ci;
                rv.chapters.emplace_back(*cid, order);
                ++ci;
            }
        }
        out.push_back(std::move(rv));
    }
    return out;
}

json conflict_payload(const json& row) {
    return json{{"remote_name", row["name"]},
                {"remote_content", row["content"]},
                {"remote_words_count", row["words_count"]},
                {"remote_updated_at", iso_or_null(row["updated_at"])}};
}

}  // namespace

void register_chapters_routes(Router& router, Services& svc) {
    router.get("/api/mobile/notebook/books/{id}/structure", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        return Response::ok(structure(svc, book_id));
    });

    router.post("/api/mobile/notebook/books/{id}/volumes", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = req.json_body();
        std::string name;
        if (auto v = books::read_text(body, "name", 50, "卷名不能超过 50 个字")) name = chapters::trim_all_space(*v);
        const auto now = svc.clock.now_ms();
        const auto id = svc.db.transaction([&] {
            if (name.empty()) {
                const auto n = svc.db.scalar_int("SELECT COUNT(*) FROM volumes WHERE book_id = ?", {book_id});
                name = "第" + chapters::chinese_number(n + 1) + "卷";
            }
            const auto order = svc.db.scalar_int("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM volumes WHERE book_id = ?", {book_id});
            const auto vid = svc.db.exec("INSERT INTO volumes(book_id, name, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                                         {book_id, name, order, now, now})
                                 .last_insert_id;
            books::touch_book(svc, book_id);
            return vid;
        });
        return Response::ok(volume_record(svc, id), "已新建卷");
    });

    router.patch("/api/mobile/notebook/volumes/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto volume = require_volume(svc, user.id, req.param_id("id"));
        const auto body = req.json_body();
        const auto raw = books::read_text(body, "name", 0, "卷名不能为空");
        const auto name = raw ? chapters::trim_all_space(*raw) : std::string();
        if (name.empty()) throw HttpError(422, "卷名不能为空");
        if (utf8_length(name) > 50) throw HttpError(422, "卷名不能超过 50 个字");
        svc.db.exec("UPDATE volumes SET name = ?, updated_at = ? WHERE id = ?", {name, svc.clock.now_ms(), volume["id"].get<std::int64_t>()});
        books::touch_book(svc, volume["book_id"].get<std::int64_t>());
        return Response::ok(volume_record(svc, volume["id"].get<std::int64_t>()), "已改名");
    });

    router.del("/api/mobile/notebook/volumes/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto volume = require_volume(svc, user.id, req.param_id("id"));
        const auto volume_id = volume["id"].get<std::int64_t>();
        const auto book_id = volume["book_id"].get<std::int64_t>();
        // Chapters are never lost with their volume: they join the target volume, or the chapters outside any
        // volume when no target is named.
        std::optional<std::int64_t> target;
        if (auto t = req.query_param("move_chapters_to"); t && !t->empty()) {
            target = book_volume(svc, book_id, json(*t));
            if (target && *target == volume_id) throw HttpError(422, "不能把章节合并到要删除的卷");
        }
        svc.db.transaction([&] {
            auto order = next_chapter_order(svc, book_id, target);
            for (auto& c : svc.db.query("SELECT id FROM chapters WHERE volume_id = ? ORDER BY sort_order, id", {volume_id}))
                svc.db.exec("UPDATE chapters SET volume_id = ?, sort_order = ? WHERE id = ?", {target, order++, c["id"].get<std::int64_t>()});
            svc.db.exec("DELETE FROM volumes WHERE id = ?", {volume_id});
            books::touch_book(svc, book_id);
        });
        return Response::ok(nullptr, "已删除卷");
    });

    router.post("/api/mobile/notebook/books/{id}/reorder", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = req.json_body();
        svc.db.transaction([&] {
            for (auto& v : read_reorder(svc, book_id, body)) {
                std::optional<std::int64_t> volume;
                if (v.id != 0) {
                    volume = v.id;
                    svc.db.exec("UPDATE volumes SET sort_order = ? WHERE id = ?", {v.order, v.id});
                }
                for (auto& [cid, order] : v.chapters)
                    svc.db.exec("UPDATE chapters SET volume_id = ?, sort_order = ? WHERE id = ?", {volume, order, cid});
            }
            books::touch_book(svc, book_id);
        });
        return Response::ok(nullptr, "已保存排序");
    });

    router.post("/api/mobile/notebook/books/{id}/chapters", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        std::optional<std::int64_t> volume;
        if (body.contains("volume_id")) {
            volume = book_volume(svc, book_id, body["volume_id"]);
        } else {
            // Without a choice the chapter goes to the end of the last volume.
            const auto last = svc.db.scalar_int("SELECT id FROM volumes WHERE book_id = ? ORDER BY sort_order DESC, id DESC LIMIT 1",
                                                {book_id});
            if (last) volume = last;
        }
        std::string name;
        if (auto v = books::read_text(body, "name", 100, "章节名不能超过 100 个字")) name = chapters::trim_all_space(*v);
        const std::string content = books::read_text(body, "content", 0, "章节内容格式不正确").value_or("");
        const auto now = svc.clock.now_ms();
        const auto id = svc.db.transaction([&] {
            if (name.empty()) {
                const auto n = svc.db.scalar_int("SELECT COUNT(*) FROM chapters WHERE book_id = ? AND deleted_at IS NULL", {book_id});
                name = "第" + chapters::chinese_number(n + 1) + "章";
            }
            const auto cid = svc.db.exec("INSERT INTO chapters(book_id, volume_id, name, content, words_count, sort_order,"
                                         " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                         {book_id, volume, name, content, chapters::count_characters(content),
                                          next_chapter_order(svc, book_id, volume), now, now})
                                 .last_insert_id;
            books::touch_book(svc, book_id);
            return cid;
        });
        auto record = chapter_record(svc.db.query_one("SELECT * FROM chapters WHERE id = ?", {id}).value());
        record["book_words_count"] = books::book_words(svc, book_id);
        return Response::ok(record, "已新建章节");
    });

    router.get("/api/mobile/notebook/chapters/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(chapter_record(require_chapter(svc, user.id, req.param_id("id"))));
    });

    router.patch("/api/mobile/notebook/chapters/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter_id = req.param_id("id");
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");

        std::optional<std::string> name;
        if (auto v = books::read_text(body, "name", 100, "章节名不能超过 100 个字")) {
            name = chapters::trim_all_space(*v);
            if (name->empty()) name = "未命名章节";
        }
        const auto content = books::read_text(body, "content", 0, "章节内容格式不正确");
        std::optional<std::optional<std::int64_t>> target;  // outer: present; inner: null clears
        if (body.contains("target_words")) {
            if (body["target_words"].is_null()) {
                target = std::optional<std::int64_t>{};
            } else {
                const auto t = books::as_int(body["target_words"]);
                if (!t || *t < 0 || *t > 200000) throw HttpError(422, "本章目标字数不正确");
                target = *t == 0 ? std::optional<std::int64_t>{} : t;
            }
        }
        const bool force = body.value("force", false) == true;
        std::optional<std::int64_t> base;
        if (!force && body.contains("if_unchanged_since") && !body["if_unchanged_since"].is_null()) {
            if (!body["if_unchanged_since"].is_string()) throw HttpError(422, "版本时间格式不正确");
            base = chapters::parse_iso_ms(body["if_unchanged_since"].get<std::string>());
            if (!base) throw HttpError(422, "版本时间格式不正确");
        }

        // Check and write in one transaction so two saves cannot both pass the version check.
        return svc.db.transaction([&]() -> Response {
            const auto row = require_chapter(svc, user.id, chapter_id);
            const auto book_id = row["book_id"].get<std::int64_t>();
            const auto stored = row["updated_at"].get<std::int64_t>();
            if (base && stored > *base)
                return Response::raw_json(json{{"code", 409}, {"message", "远端已被修改"}, {"data", conflict_payload(row)}});

            std::string sets;
            SqlParams params;
            auto set = [&](const char* col, SqlValue v) {
                sets += std::string(sets.empty() ? "" : ", ") + col + " = ?";
                params.push_back(std::move(v));
            };
            if (name) set("name", *name);
            if (content) {
                const auto count = chapters::count_characters(*content);
                set("content", *content);
                set("words_count", count);
                // Only growth counts towards the day's output; cutting text never takes it back.
                workspace::record_added_characters(svc, user.id, count - chapters::count_characters(row["content"].get<std::string>()));
            }
            if (target) set("target_words", *target);
            // The version stamp follows the text and title only: changing the chapter's target must not make the
            // editor's next save look stale. Stamps strictly increase, even for saves within one millisecond.
            if (name || content) {
                set("updated_at", std::max(svc.clock.now_ms(), stored + 1));
                books::touch_book(svc, book_id);
            }
            if (!sets.empty()) {
                params.push_back(chapter_id);
                svc.db.exec("UPDATE chapters SET " + sets + " WHERE id = ?", params);
            }
            auto record = chapter_record(svc.db.query_one("SELECT * FROM chapters WHERE id = ?", {chapter_id}).value());
            record["book_words_count"] = books::book_words(svc, book_id);
            return Response::ok(record, "已保存");
        });
    });

    router.del("/api/mobile/notebook/chapters/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = require_chapter(svc, user.id, req.param_id("id"));
        svc.db.exec("UPDATE chapters SET deleted_at = ? WHERE id = ?", {svc.clock.now_ms(), row["id"].get<std::int64_t>()});
        books::touch_book(svc, row["book_id"].get<std::int64_t>());
        return Response::ok(nullptr, "已移到回收站");
    });
}

}  // namespace inkden
