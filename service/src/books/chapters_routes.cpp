// HTTP handlers of the book structure: volumes, chapters, their order and the chapter saves with their version
// check (see chapters_store.hpp).
#include <cstdint>

#include "ai/mentions.hpp"
#include "books/books_store.hpp"
#include "books/chapters_store.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {

// One message serves for each malformed reorder list, whichever element is at fault.
constexpr const char* kBadOrder = "排序数据格式不正确";
// A book holds far fewer volumes and chapters than this; longer lists are refused before any work.
constexpr std::size_t kMaxReorderVolumes = 1000;
// Limits the chapters of the whole request, not just those of one volume.
constexpr std::size_t kMaxReorderChapters = 20000;

// Reads a reorder list: `volumes: [{id, order?, chapters: [{id, order?} | id]}]`. Positions default to the order
// of the list.
std::vector<books::ReorderVolume> read_reorder(const json& body) {
    // The volume list is required, while a volume's own `chapters` may be left out, which leaves
    // its chapters where they are.
    const json* list = fields::array(body, "volumes", kMaxReorderVolumes, kBadOrder);
    if (!list) throw HttpError(422, kBadOrder);
    std::vector<books::ReorderVolume> out;
    std::size_t chapters_total = 0;
    std::int64_t index = 0;
    for (const auto& v : *list) {
        if (!v.is_object()) throw HttpError(422, kBadOrder);
        // Id 0 is allowed for a volume and stands for the chapters outside any volume. The default
        // position is the place in the list, whatever orders were given before it: `[{id: 7}, {id:
        // 9, order: 5}, {id: 3}]` gets 0, 5 and 2.
        books::ReorderVolume rv{fields::required_integer(v, "id", 0, INT64_MAX, kBadOrder),
                                fields::integer(v, "order", INT32_MIN, INT32_MAX, kBadOrder).value_or(index),
                                {}};
        ++index;
        if (const json* it = fields::array(v, "chapters", kMaxReorderChapters, kBadOrder)) {
            // The limit on each array does not bound their sum: two volumes with 12000 chapters
            // each pass it one by one, but the second brings the total to 24000 and is refused.
            chapters_total += it->size();
            if (chapters_total > kMaxReorderChapters) throw HttpError(422, kBadOrder);
            std::int64_t ci = 0;
            for (const auto& c : *it) {
                // A bare value that is not an integer becomes 0 and fails the test below, as
                // chapter ids start at 1. The list `[11, {id: 12}, {id: 13, order: 9}]` is read as
                // the pairs (11, 0), (12, 1) and (13, 9).
                const auto id = c.is_object() ? fields::required_integer(c, "id", 1, INT64_MAX, kBadOrder)
                                              : fields::as_int(c).value_or(0);
                if (id < 1) throw HttpError(422, kBadOrder);
                const auto order =
                    c.is_object() ? fields::integer(c, "order", INT32_MIN, INT32_MAX, kBadOrder).value_or(ci) : ci;
                rv.chapters.emplace_back(id, order);
                ++ci;
            }
        }
        out.push_back(std::move(rv));
    }
    return out;
}

}  // namespace

// Handlers that take a book or volume id first find the user, then look the record up through a
// require_ function, which answers 404 for another writer's record. The store functions called
// afterwards take the book or volume as already checked, so a new handler must keep this order.
void register_chapters_routes(Router& router, Services& svc) {
    router.get("/api/mobile/notebook/books/{id}/structure", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        return Response::ok(books::structure(svc, book_id));
    });

    router.post("/api/mobile/notebook/books/{id}/volumes", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        // An empty name is fine here, since create_volume then numbers the volume itself; renaming
        // insists on a text.
        auto name = fields::text(body, "name", {.max_chars = 50, .invalid = "卷名不能超过 50 个字"}).value_or("");
        const auto id = books::create_volume(svc, book_id, std::move(name));
        return Response::ok(books::volume_record(svc, id), "已新建卷");
    });

    router.patch("/api/mobile/notebook/volumes/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto volume = books::require_volume(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        const auto name =
            fields::required_text(body, "name", "卷名不能为空",
                                  {.max_chars = 50, .too_long = "卷名不能超过 50 个字", .invalid = "卷名不能为空"});
        books::rename_volume(svc, volume, name);
        return Response::ok(books::volume_record(svc, volume["id"].get<std::int64_t>()), "已改名");
    });

    router.del("/api/mobile/notebook/volumes/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto volume = books::require_volume(svc, user.id, req.param_id("id"));
        // Without the parameter, or with an empty one, the target stays 0 and the chapters end up
        // outside any volume instead of being deleted with theirs.
        std::int64_t target = 0;
        if (auto t = req.query_param("move_chapters_to"); t && !t->empty()) {
            const auto id = fields::as_int(json(*t));
            if (!id || *id < 0) throw HttpError(422, "卷编号不正确");
            target = *id;
        }
        books::delete_volume(svc, volume, target);
        return Response::ok(nullptr, "已删除卷");
    });

    router.post("/api/mobile/notebook/books/{id}/reorder", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        books::reorder(svc, book_id, read_reorder(fields::object_body(req)));
        return Response::ok(nullptr, "已保存排序");
    });

    router.post("/api/mobile/notebook/books/{id}/chapters", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        books::NewChapter chapter;
        // `volume_id` null or 0 puts the chapter outside any volume; leaving it out picks the last volume.
        if (body.contains("volume_id")) {
            chapter.volume_given = true;
            chapter.volume_id = fields::integer(body, "volume_id", 0, INT64_MAX, "卷编号不正确").value_or(0);
        }
        chapter.name =
            fields::text(body, "name", {.max_chars = 100, .invalid = "章节名不能超过 100 个字"}).value_or("");
        // Content is not trimmed, so leading indents and trailing line breaks are stored as
        // written.
        chapter.content = fields::text(body, "content", {.trim = false, .invalid = "章节内容格式不正确"}).value_or("");
        const auto id = books::create_chapter(svc, book_id, chapter);
        return Response::ok(books::chapter_with_book_total(svc, id), "已新建章节");
    });

    router.get("/api/mobile/notebook/chapters/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(books::chapter_record(books::require_chapter(svc, user.id, req.param_id("id"))));
    });

    router.patch("/api/mobile/notebook/chapters/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter_id = req.param_id("id");
        // No require_chapter here: save_chapter does the ownership check itself, inside the
        // transaction that also compares versions and writes.
        const auto body = fields::object_body(req);

        books::ChapterSave save;
        // A missing name leaves the title alone, while an empty one is replaced by a fixed title.
        // This differs from creation, where an empty name is turned into a numbered one.
        if ((save.name = fields::text(body, "name", {.max_chars = 100, .invalid = "章节名不能超过 100 个字"})) &&
            save.name->empty())
            save.name = "未命名章节";
        save.content = fields::text(body, "content", {.trim = false, .invalid = "章节内容格式不正确"});
        // Testing for the key separates a target that was not sent, which stays as it is, from one
        // sent as null.
        if (body.contains("target_words")) {
            const auto t = fields::integer(body, "target_words", 0, 200000, "本章目标字数不正确");
            save.target_words = t && *t > 0 ? t : std::nullopt;  // null and 0 clear the target
        }
        const bool force = fields::boolean(body, "force", "force 只能是 true 或 false").value_or(false);
        const auto since = fields::text(body, "if_unchanged_since", {.max_chars = 64, .invalid = "版本时间格式不正确"});
        // With `force` the time is not parsed and `based_on` stays unset, so save_chapter skips
        // its version check and overwrites. Sending no time has the same effect.
        if (since && !force) {
            save.based_on = parse_iso_ms(*since);
            if (!save.based_on) throw HttpError(422, "版本时间格式不正确");
        }

        auto outcome = books::save_chapter(svc, user.id, chapter_id, save);
        // Nothing has been written at this point. The answer carries the stored title and text, so
        // that the editor can show both versions.
        if (outcome.conflict)
            return Response::raw_json(json{{"code", 409}, {"message", "远端已被修改"}, {"data", outcome.data}});
        if (save.content) {
            // The reference suggestions follow the saved text; a failure there never fails the save itself.
            try {
                // Runs after the save has been committed and reads the chapter again, so the
                // matcher works on the stored row. Saves of only a title or target skip it.
                ai::match_on_save(svc, user.id, books::require_chapter(svc, user.id, chapter_id));
            } catch (const std::exception& e) {
                log_line(std::string("error: reference matcher: ") + e.what());
            }
        }
        return Response::ok(outcome.data, "已保存");
    });

    router.del("/api/mobile/notebook/chapters/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        books::trash_chapter(svc, books::require_chapter(svc, user.id, req.param_id("id")));
        return Response::ok(nullptr, "已移到回收站");
    });
}

}  // namespace inkden
