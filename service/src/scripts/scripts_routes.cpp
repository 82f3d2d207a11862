// HTTP handlers of the script workshop under /api/mobile/script. The rules live in the scripts area module.
#include <limits>

#include "core/fields.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"
#include "scripts/scripts.hpp"

namespace inkden {

// Binds each script workshop URL to one function of the scripts module. A handler resolves the
// user first, before it touches the body or the path ids, then passes user.id on with those ids
// and, where the call needs one, the JSON object body. Results go back through Response::ok;
// changes with nothing to return send null data and a short notice, and export alone builds a raw
// file response. The handlers hold svc by reference, so the Services object must outlive the
// router.
void register_scripts_routes(Router& router, Services& svc) {
    // Runs before the first route is added, so no handler below can be called ahead of it.
    scripts::migrate(svc);
    const std::string base = "/api/mobile/script";

    router.get(base + "/books/{bookId}/scripts", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::list_book_scripts(svc, user.id, req.param_id("bookId")));
    });
    router.post(base + "/books/{bookId}/scripts", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        return Response::ok(scripts::create_script(svc, user.id, req.param_id("bookId"), body), "剧本已创建");
    });
    router.post(base + "/books/{bookId}/scripts/adapt", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        return Response::ok(scripts::adapt_chapters(svc, user.id, req.param_id("bookId"), body), "改编完成");
    });
    router.get(base + "/standalone/scripts", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::list_standalone_scripts(svc, user.id));
    });
    router.post(base + "/standalone/scripts", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        // nullopt says that the script belongs to no book; otherwise this is the same
        // create_script call as in the book route.
        return Response::ok(scripts::create_script(svc, user.id, std::nullopt, body), "剧本已创建");
    });
    router.post(base + "/example", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        // 0 is accepted as a way to say "no book": it ends as nullopt below, just like an empty
        // result, while 7 is passed on as 7.
        const auto book = fields::integer(body, "book_id", 0, std::numeric_limits<std::int64_t>::max(), "作品不正确");
        return Response::ok(
            scripts::create_sample(svc, user.id, book && *book > 0 ? std::optional(*book) : std::nullopt),
            "示例已生成");
    });

    router.get(base + "/scripts/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::get_script(svc, user.id, req.param_id("id")));
    });
    router.patch(base + "/scripts/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        // C++ leaves the order of argument evaluation open, so param_id and require_object_body
        // may run either way round and nothing may depend on which comes first. Only require_user,
        // a statement of its own, is certain to precede both.
        scripts::update_script(svc, user.id, req.param_id("id"), require_object_body(req));
        return Response::ok(nullptr, "已保存");
    });
    router.post(base + "/scripts/{id}/acts", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::add_act(svc, user.id, req.param_id("id"), require_object_body(req)));
    });
    router.patch(base + "/acts/{actId}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        scripts::rename_act(svc, user.id, req.param_id("actId"), require_object_body(req));
        return Response::ok(nullptr, "已保存");
    });
    router.post(base + "/acts/{actId}/scenes", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::add_scene(svc, user.id, req.param_id("actId"), require_object_body(req)));
    });
    router.patch(base + "/scenes/{sceneId}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        scripts::update_scene(svc, user.id, req.param_id("sceneId"), require_object_body(req));
        return Response::ok(nullptr, "已保存");
    });
    router.post(base + "/scenes/{sceneId}/beats/batch", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::save_beats(svc, user.id, req.param_id("sceneId"), require_object_body(req)),
                            "已保存");
    });
    router.post(base + "/scripts/{id}/clues", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::add_clue(svc, user.id, req.param_id("id"), require_object_body(req)));
    });
    router.del(base + "/clues/{clueId}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        scripts::delete_clue(svc, user.id, req.param_id("clueId"));
        return Response::ok(nullptr, "已删除");
    });
    // validate_record reports a key used in a condition or an effect but missing from the script's
    // vars as an error, so variables have to be registered here for such a script to validate
    // without one.
    router.post(base + "/scripts/{id}/vars", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::register_var(svc, user.id, req.param_id("id"), require_object_body(req)));
    });
    // Takes no body: validate gets only the ids, so edits the client has not saved yet play no
    // part in the result.
    router.post(base + "/scripts/{id}/validate", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::validate(svc, user.id, req.param_id("id")));
    });
    router.post(base + "/scenes/{sceneId}/ai/draft", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::ai_draft(svc, user.id, req.param_id("sceneId"), require_object_body(req)));
    });
    router.post(base + "/scripts/{id}/ai/polish", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::ai_polish(svc, user.id, req.param_id("id"), require_object_body(req)));
    });
    // This handler and the next read no body either. Both functions apply fixed rules to the
    // stored record, so repeating the request on unchanged data gives the same answer.
    router.post(base + "/scripts/{id}/ai/consistency", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::ai_consistency(svc, user.id, req.param_id("id")));
    });
    router.post(base + "/scripts/{id}/ai/foreshadow", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::ai_foreshadow(svc, user.id, req.param_id("id")));
    });
    router.post(base + "/scripts/{id}/export", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        auto file = scripts::export_script(svc, user.id, req.param_id("id"), require_object_body(req));
        Response res;
        res.content_type = file.content_type;
        // Moves only the data, which spares a copy of the whole file; file.name must stay intact
        // because the header below still reads it.
        res.body = std::move(file.data);
        // A plain ASCII name for clients that only read `filename`, the UTF-8 one for the Chinese title.
        const auto dot = file.name.rfind('.');
        // Only the text from the last dot on goes into the plain name: 第一.幕.docx gives
        // script.docx, and a name without a dot gives just script.
        res.with_header("Content-Disposition", "attachment; filename=\"script" +
                                                   (dot == std::string::npos ? "" : file.name.substr(dot)) +
                                                   "\"; filename*=UTF-8''" + url_encode(file.name));
        // The interface reads the name from a page on another origin (the desktop shell's) too.
        res.with_header("Access-Control-Expose-Headers", "Content-Disposition");
        return res;
    });
    // The notice speaks only of the written files. When the git commit fails, push_project still
    // succeeds and returns committed as false, so a client has to read that field to learn of it.
    router.post(base + "/scripts/{id}/push-project", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::push_project(svc, user.id, req.param_id("id"), require_object_body(req)),
                            "已写入游戏工程");
    });
    router.get(base + "/scripts/{id}/snapshots", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::list_snapshots(svc, user.id, req.param_id("id")));
    });
    router.post(base + "/scripts/{id}/snapshots", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(scripts::create_snapshot(svc, user.id, req.param_id("id"), require_object_body(req)),
                            "已存档");
    });
    router.post(base + "/scripts/{id}/snapshots/{snapshotId}/restore", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        scripts::restore_snapshot(svc, user.id, req.param_id("id"), req.param_id("snapshotId"));
        return Response::ok(nullptr, "已恢复");
    });
}

}  // namespace inkden
