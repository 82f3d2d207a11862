// HTTP handlers of outlines and the book opener under /api/mobile/outline. The rules live in outlines.cpp.
#include <chrono>

#include "core/routes.hpp"
#include "outlines/outline_generator.hpp"
#include "outlines/outlines.hpp"

namespace inkden {

namespace {

// A chapter's 0-based position: decimal digits only, anything else names no chapter.
std::int64_t chapter_position(const Request& req) {
    const auto& raw = req.param("index");
    if (raw.empty() || raw.size() > 6 || raw.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(404, "大纲章节不存在");
    return std::stoll(raw);
}

}  // namespace

void register_outlines_routes(Router& router, Services& svc) {
    outlines::migrate(svc);
    const std::string base = "/api/mobile/outline";

    router.get(base + "/recipes", [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(outlines::recipes_json());
    });

    router.get(base + "/my", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(outlines::list_outlines(svc, user.id, req.query_int("page", 1, 1, 100000),
                                                    req.query_int("per_page", 20, 1, 100)));
    });

    // Generation stands in for a slow remote model: the outline is stored as pending at once, and the answer is
    // held on a timer (no thread waits) before it is written and returned as done.
    router.post(base + "/generate", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        auto request = std::make_shared<outlines::GenerateRequest>(outlines::read_generate_request(svc, user.id, body));
        const auto id = outlines::start_generation(svc, user.id, *request);
        return Response::after(
            std::chrono::milliseconds(svc.config.ai_outline_delay_ms), [&svc, user_id = user.id, id, request] {
                return Response::ok(outlines::finish_generation(svc, user_id, id, *request), "大纲已生成");
            });
    });

    router.get(base + "/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(outlines::get_outline(svc, user.id, req.param_id("id")));
    });

    router.patch(base + "/{id}/chapters/{index}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        return Response::ok(outlines::update_chapter(svc, user.id, req.param_id("id"), chapter_position(req), body),
                            "已保存");
    });

    router.post(base + "/{id}/bind-book", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        return Response::ok(outlines::bind_book(svc, user.id, req.param_id("id"), body));
    });

    router.post(base + "/{id}/import-to-worldbuild", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = require_object_body(req);
        auto result = outlines::import_to_worldbuild(svc, user.id, req.param_id("id"), body);
        const auto message = result["message"].get<std::string>();
        return Response::ok(result, message);
    });
}

}  // namespace inkden
