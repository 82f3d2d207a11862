// HTTP handlers of world building (see worldbuild_store.hpp): settings with their trash, suggestions, mentions,
// merging scanned entities, and the entities the chapter scan finds.
#include <cstdint>

#include "books/books_store.hpp"
#include "core/fields.hpp"
#include "core/routes.hpp"
#include "outlines/outlines.hpp"
#include "worldbuild/worldbuild_store.hpp"

namespace inkden {

namespace {

constexpr const char* kBadType = "设定类型不正确";
// `meta` is free-form, but only a little of it is ever shown; a larger object is a client's error.
constexpr std::size_t kMaxMetaBytes = 64 * 1024;

std::vector<std::string_view> setting_types() {
    return {std::begin(worldbuild::kSettingTypes), std::end(worldbuild::kSettingTypes)};
}

// The setting fields present in `body`.
worldbuild::SettingInput setting_input(const json& body, bool creating) {
    worldbuild::SettingInput in;
    if (creating) {
        in.type = fields::one_of(body, "type", setting_types(), kBadType);
        if (!in.type) throw HttpError(422, kBadType);
    }
    if (creating || body.contains("name"))
        in.name =
            fields::required_text(body, "name", "请填写名称",
                                  {.max_chars = 200, .too_long = "名称不能超过 200 个字", .invalid = "请填写名称"});
    // The limit is checked while the list is read, and repeats are dropped in one pass.
    in.aliases = fields::string_list(body, "aliases",
                                     {.max_items = 20,
                                      .max_chars = 50,
                                      .too_many = "别名最多 20 个",
                                      .too_long = "别名不能超过 50 个字",
                                      .invalid = "别名格式不正确"});
    in.summary = fields::text(body, "summary", {.max_chars = 500, .trim = false, .invalid = "简介不能超过 500 个字"});
    in.content = fields::text(body, "content", {.trim = false, .invalid = "详细描述格式不正确"});
    in.importance = fields::integer(body, "importance", 1, 10, "重要度需在 1-10 之间");
    if (body.contains("linked_entity_id"))
        in.linked_entity_id = fields::integer(body, "linked_entity_id", 1, INT64_MAX, "关联实体不正确");
    if (const json* meta = fields::object(body, "meta", "meta 必须是对象")) {
        if (meta->dump().size() > kMaxMetaBytes) throw HttpError(422, "设定的附加信息过大");
        in.meta = *meta;
    }
    return in;
}

// The `type` filter of a list request, checked.
std::optional<std::string> type_filter(const Request& req) {
    auto t = req.query_param("type");
    if (!t || t->empty()) return std::nullopt;
    if (!worldbuild::known_type(*t)) throw HttpError(422, kBadType);
    return t;
}

}  // namespace

void register_worldbuild_routes(Router& router, Services& svc) {
    worldbuild::migrate(svc);

    router.get("/api/mobile/worldbuild/books/{bookId}/settings", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        return Response::ok(worldbuild::list_settings(svc, book_id, type_filter(req)));
    });

    router.get("/api/mobile/worldbuild/settings/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = worldbuild::require_setting(svc, user.id, req.param_id("id"));
        return Response::ok(json{{"setting", worldbuild::setting_record(svc.config, row)}});
    });

    router.post("/api/mobile/worldbuild/books/{bookId}/settings", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        const auto id = worldbuild::create_setting(svc, book_id, setting_input(fields::object_body(req), true));
        return Response::ok(json{{"setting", worldbuild::load_setting(svc, id)}}, "已创建");
    });

    router.patch("/api/mobile/worldbuild/settings/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        worldbuild::update_setting(svc, user.id, id, setting_input(fields::object_body(req), false));
        return Response::ok(json{{"setting", worldbuild::load_setting(svc, id)}}, "已保存");
    });

    router.del("/api/mobile/worldbuild/settings/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        worldbuild::trash_setting(svc, worldbuild::require_setting(svc, user.id, req.param_id("id")));
        return Response::ok(nullptr, "已移到回收站");
    });

    router.get("/api/mobile/worldbuild/books/{bookId}/settings-trash", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        return Response::ok(worldbuild::trashed_settings(svc, book_id));
    });

    router.post("/api/mobile/worldbuild/settings/{id}/restore", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = worldbuild::require_setting(svc, user.id, req.param_id("id"), true);
        worldbuild::restore_setting(svc, row);
        return Response::ok(json{{"setting", worldbuild::load_setting(svc, row["id"].get<std::int64_t>())}}, "已恢复");
    });

    // Only settings already in the trash can be deleted for good.
    router.del("/api/mobile/worldbuild/settings/{id}/purge", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        worldbuild::purge_setting(svc, worldbuild::require_setting(svc, user.id, req.param_id("id"), true));
        return Response::ok(nullptr, "已彻底删除");
    });

    router.post("/api/mobile/worldbuild/books/{bookId}/ai-generate", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        const auto body = fields::object_body(req);
        const auto type = fields::one_of(body, "type", setting_types(), kBadType).value_or("character");
        const auto count = fields::integer(body, "count", 1, 20, "生成数量需在 1-20 之间").value_or(5);
        return Response::ok(worldbuild::suggest(svc, book_id, type, static_cast<int>(count)));
    });

    router.get("/api/mobile/worldbuild/settings/{id}/mentions", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(worldbuild::mentions(svc, worldbuild::require_setting(svc, user.id, req.param_id("id"))));
    });

    // Outlines cite a setting as the source of an imported character card or background entry, or from a chapter
    // synopsis; the outlines area keeps those links.
    router.get("/api/mobile/worldbuild/settings/{id}/outline-refs", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto row = worldbuild::require_setting(svc, user.id, req.param_id("id"));
        return Response::ok(outlines::setting_outline_refs(svc, user.id, row["id"].get<std::int64_t>()));
    });

    // Merging a scanned entity into a setting links the two; the entity's name and aliases that the setting does
    // not already answer to are kept as `merged_aliases`, so mentions and later scans recognise them.
    router.post("/api/mobile/worldbuild/settings/{id}/merge-entity", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        const auto entity_id = fields::required_integer(body, "entity_id", 1, INT64_MAX, "请选择要合并的实体");
        const auto id = req.param_id("id");
        worldbuild::merge_entity(svc, user.id, id, entity_id);
        return Response::ok(json{{"setting", worldbuild::load_setting(svc, id)}}, "已合并");
    });

    // The entities the chapter scan finds in a book, rescanned on every read.
    router.get("/api/mobile/notebook/books/{bookId}/entities", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("bookId"));
        return Response::ok(worldbuild::list_entities(svc, book_id, type_filter(req)));
    });
}

}  // namespace inkden
