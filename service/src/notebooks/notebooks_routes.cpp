// HTTP handlers of the custom notebooks' notes and the trash (see notebook_notes.hpp and trash.hpp).
#include <memory>

#include "core/fields.hpp"
#include "core/rate_limit.hpp"
#include "core/routes.hpp"
#include "notebooks/notebook_notes.hpp"
#include "notebooks/trash.hpp"
#include "workspace/notes_store.hpp"

namespace inkden {

namespace {

// Shared by create and update, so both enforce the same limits and messages. Trimming is turned
// off for the body, so blanks at its ends are kept as part of the note.
notebooks::NoteInput note_input(const json& body) {
    notebooks::NoteInput in;
    in.title = fields::text(body, "title",
                            {.max_chars = 120, .too_long = "标题不能超过 120 个字", .invalid = "标题格式不正确"});
    in.content_html = fields::text(body, "content_html",
                                   {.max_chars = 2'000'000,
                                    .trim = false,
                                    .too_long = "笔记内容过长（最多 200 万字）",
                                    .invalid = "笔记内容格式不正确"});
    return in;
}

// An empty result from `one_of` is turned into the same 422 text, so callers get a plain string
// and never have to handle a missing kind.
std::string trash_kind(const json& body, const std::vector<std::string_view>& allowed) {
    auto kind = fields::one_of(body, "type", allowed, "回收站类型不正确");
    if (!kind) throw HttpError(422, "回收站类型不正确");
    return *kind;
}

}  // namespace

// The handlers hold `svc` by reference, so it must outlive the router they are registered with.
void register_notebooks_routes(Router& router, Services& svc) {
    // Expired items are purged at start and then every hour.
    auto sweeper = std::make_shared<trash::Sweeper>(svc, std::chrono::hours(1));
    const std::string base = "/api/mobile/custom-notebooks";
    // The create handler holds the limiter through this shared pointer, which keeps its state
    // alive after this function returns and common to all requests.
    auto writes = std::make_shared<WriteLimiter>(svc.clock, svc.config);

    router.get(base + "/{id}/notes", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(notebooks::list_notes(svc, user.id, req.param_id("id")));
    });

    router.post(base + "/{id}/notes", [&svc, writes](Request& req) {
        const auto user = svc.require_user(req);
        const auto input = note_input(fields::object_body(req));
        // Taken after the body has been read, so a request that throws there doesn't count against
        // the writer. It comes before the insert, so an attempt on a missing notebook does count.
        writes->take("notebook_note", user.id);
        const auto id = notebooks::create_note(svc, user.id, req.param_id("id"), input);
        // Reads the note back once the insert is committed, so the answer carries the stored word
        // count and times rather than an echo of the request.
        return Response::ok(json{{"note", notebooks::get_note(svc, user.id, id)}}, "已创建");
    });

    router.get(base + "/notes/{noteId}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(json{{"note", notebooks::get_note(svc, user.id, req.param_id("noteId"))}});
    });

    router.patch(base + "/notes/{noteId}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto id = req.param_id("noteId");
        // A save without changes writes nothing, and the read below then returns the old
        // `updated_at`.
        notebooks::update_note(svc, user.id, id, note_input(fields::object_body(req)));
        return Response::ok(json{{"note", notebooks::get_note(svc, user.id, id)}}, "已保存");
    });

    router.del(base + "/notes/{noteId}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        notebooks::trash_note(svc, user.id, req.param_id("noteId"));
        return Response::ok(nullptr, "已移到回收站");
    });

    router.get(base + "/trash", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(trash::list_notebook_trash(svc, user.id));
    });

    router.post(base + "/trash/restore", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        // The notebooks page may only restore its own two kinds; a book or chapter is refused here
        // although `trash::restore` would accept it.
        const auto kind = trash_kind(body, {"notebook", "note"});
        trash::restore(svc, user.id, kind, fields::required_integer(body, "id", 1, INT64_MAX, "编号不正确"));
        return Response::ok(nullptr, "已恢复");
    });

    router.del(base + "/trash/{type}/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto kind = req.param("type");
        // The kind comes from the path here, not from a JSON body, so it is compared directly
        // instead of through `trash_kind`.
        if (kind != "notebook" && kind != "note") throw HttpError(422, "回收站类型不正确");
        trash::purge(svc, user.id, kind, req.param_id("id"));
        return Response::ok(nullptr, "已彻底删除");
    });

    // The handler never uses `sweeper`; capturing it is what keeps it alive. Without the capture
    // the last reference would go when this function returns, and the destructor would stop the
    // hourly thread.
    router.get("/api/mobile/trash", [&svc, sweeper](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(trash::list(svc, user.id));
    });

    router.post("/api/mobile/trash/restore", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        // These names must match the keys of the kind table in the trash module: a name listed
        // only here would pass this check and then get a 422 from `restore`.
        const auto kind = trash_kind(body, {"book", "chapter", "note", "notebook", "setting"});
        trash::restore(svc, user.id, kind, fields::required_integer(body, "id", 1, INT64_MAX, "编号不正确"));
        return Response::ok(nullptr, "已恢复");
    });

    router.del("/api/mobile/trash/{type}/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto kind = req.param("type");
        // Asks the kind table itself, so a kind added there can be purged without a change here.
        if (!trash::known_kind(kind)) throw HttpError(422, "回收站类型不正确");
        trash::purge(svc, user.id, kind, req.param_id("id"));
        return Response::ok(nullptr, "已彻底删除");
    });
}

}  // namespace inkden
