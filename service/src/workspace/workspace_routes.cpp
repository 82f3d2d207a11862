// HTTP handlers of the workspace home (see workspace_store.hpp and notes_store.hpp): profile and daily goal,
// announcements, the daily quote and challenge, invitations, quick notes, custom notebooks and the writer's
// daily output.
#include <cstdint>
#include <memory>

#include "core/fields.hpp"
#include "core/rate_limit.hpp"
#include "core/routes.hpp"
#include "profile/points.hpp"
#include "workspace/notes_store.hpp"
#include "workspace/workspace_activity.hpp"
#include "workspace/workspace_store.hpp"

namespace inkden {

namespace {

// A text field that may be emptied: absent keeps the stored value, blank or null clears it.
std::optional<std::optional<std::string>> clearable_text(const json& body, const char* key,
                                                         const fields::TextRule& rule) {
    // The outer optional says whether the field was sent, the inner one whether it holds text. A
    // key that is absent must leave here, before fields::text, because afterwards it could not be
    // told apart from a null.
    if (!body.contains(key)) return std::nullopt;
    auto v = fields::text(body, key, rule);
    if (v && v->empty()) v.reset();
    // The return wraps v, so an empty v becomes a present outer value with nothing inside, which
    // means "clear". Returning std::nullopt here would mean "leave as stored".
    return v;
}

// Shared by creation and update, so both apply the same limits and messages; they differ only in
// whether a name must be present.
workspace::NotebookInput notebook_input(const json& body, bool creating) {
    workspace::NotebookInput in;
    // On creation a missing name has to reach required_text to be refused. On an update the name
    // is checked only when sent, so a body with just a color passes.
    if (creating || body.contains("name"))
        in.name = fields::required_text(
            body, "name", "请填写笔记本名称",
            {.max_chars = 80, .too_long = "笔记本名称不能超过 80 个字", .invalid = "请填写笔记本名称"});
    in.description = clearable_text(body, "description", {.max_chars = 200, .invalid = "简介不能超过 200 个字"});
    in.color = clearable_text(body, "color", {.max_chars = 7, .invalid = "颜色格式不正确"});
    return in;
}

}  // namespace

// Prepares the tables, then registers the handlers. They capture svc by reference, so it must
// outlive the router.
void register_workspace_routes(Router& router, Services& svc) {
    // This comes before the seeding, which queries the announcements table that workspace::migrate
    // creates.
    workspace::migrate(svc);
    points::migrate(svc);
    workspace::seed_announcements(svc);
    workspace::migrate_activity(svc);
    // Quick notes and notebooks are created one at a time by hand; a flood of them is a script's.
    auto writes = std::make_shared<WriteLimiter>(svc.clock, svc.config);

    // Characters written per day over the last `days` days (a year by default, at most two).
    router.get("/api/mobile/me/writing-activity", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        // The upper bound of 731 is 365 + 366, two years with a leap day in one of them, and it
        // keeps the cast to int lossless.
        const auto days = static_cast<int>(req.query_int("days", 365, 1, 731));
        return Response::ok(workspace::writing_activity(svc, user.id, days));
    });

    router.get("/api/mobile/me/profile", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(workspace::profile(svc, user.id));
    });

    // A partial update: update_profile writes just the fields that are present in the input, so a
    // client can send a single one.
    router.patch("/api/mobile/me/profile", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        workspace::ProfileInput in;
        constexpr const char* kBadHandle = "handle 需以字母开头，3-30 位字母、数字或下划线";
        in.name =
            fields::text(body, "name", {.max_chars = 30, .blank_is_absent = true, .invalid = "昵称不能超过 30 个字"});
        // A blank name or handle counts as not sent, so the stored one stays. Signature and
        // introduction lack that flag, so they can be emptied. The handle's pattern is checked in
        // update_profile, which answers with the same wording as kBadHandle.
        in.handle = fields::text(body, "handle", {.max_chars = 30, .blank_is_absent = true, .invalid = kBadHandle});
        in.signature =
            fields::text(body, "signature", {.max_chars = 200, .trim = false, .invalid = "个性签名不能超过 200 个字"});
        in.introduction =
            fields::text(body, "introduction", {.max_chars = 1000, .trim = false, .invalid = "简介不能超过 1000 个字"});
        in.daily_word_goal = fields::integer(body, "daily_word_goal", 0, 50000, "每日目标需在 0-50000 字之间");
        workspace::update_profile(svc, user.id, in);
        // The user is read again after the update, so the answer carries the stored values.
        return Response::ok(json{{"user", svc.auth.user_record(user.id)}}, "已保存");
    });

    router.get("/api/mobile/industry/announcements", [&svc](Request& req) {
        // The user is not needed further, because the list is the same for each signed-in writer.
        svc.require_user(req);
        return Response::ok(workspace::announcements(svc, req.query_int("per_page", 10, 1, 50)));
    });

    router.get("/api/mobile/industry/announcements/{id}", [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(workspace::read_announcement(svc, req.param_id("id")));
    });

    router.get("/api/mobile/daily/quote", [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(workspace::daily_quote(svc));
    });

    router.get("/api/mobile/daily/challenge", [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(workspace::daily_challenge(svc));
    });

    router.get("/api/mobile/invite/me", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(workspace::invite_overview(svc, user.id));
    });

    router.post("/api/mobile/invite/claim", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        // A missing code becomes an empty text, which claim_invite refuses by its pattern with the
        // same message as a malformed one.
        auto code = fields::text(body, "invite_code", {.max_chars = 32, .invalid = "邀请码格式不对"}).value_or("");
        workspace::claim_invite(svc, user.id, std::move(code));
        return Response::ok(nullptr, "已绑定");
    });

    router.get("/api/mobile/notes", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        workspace::NoteFilter filter;
        // An unreadable book id matches no note (the list is empty rather than an error).
        if (auto b = req.query_param("book_id"); b && !b->empty())
            filter.book_id = fields::as_int(json(*b)).value_or(-1);
        // An empty source, as in "?source=", means no filter, just as an empty book id does.
        if (auto s = req.query_param("source"); s && !s->empty()) filter.source = *s;
        filter.per_page = req.query_int("per_page", 30, 1, 100);
        filter.page = req.query_int("page", 1, 1, 100000);
        return Response::ok(workspace::list_quick_notes(svc, user.id, filter));
    });

    // The limiter is captured as a shared_ptr by value, so it lives on after registration ends.
    // Both creation routes use this one limiter, under separate names.
    router.post("/api/mobile/notes", [&svc, writes](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        const auto content =
            fields::required_text(body, "content", "内容不能为空",
                                  {.max_chars = 2000, .too_long = "闪念不能超过 2000 字", .invalid = "内容不能为空"});
        std::optional<std::int64_t> book = fields::integer(body, "book_id", 0, INT64_MAX, "作品编号不正确");
        // An absent id is left alone, since comparing an empty optional with 0 gives false.
        if (book == 0) book.reset();  // 0 means no book
        const auto source = fields::text(body, "source", {.max_chars = 32, .invalid = "来源不正确"});
        // Taken after the body has passed its checks, so malformed input never reaches the
        // limiter, and before the insert, so a refusal stores nothing.
        writes->take("quick_note", user.id);
        return Response::ok(workspace::create_quick_note(svc, user.id, content, book, source), "已保存");
    });

    router.del("/api/mobile/notes/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        workspace::delete_quick_note(svc, user.id, req.param_id("id"));
        return Response::ok(nullptr, "已删除");
    });

    // No target state is read from the request: each call flips the pin, so sending it twice
    // restores the first state.
    router.patch("/api/mobile/notes/{id}/pin", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(workspace::toggle_pin(svc, user.id, req.param_id("id")));
    });

    router.get("/api/mobile/custom-notebooks", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(workspace::list_notebooks(svc, user.id));
    });

    router.post("/api/mobile/custom-notebooks", [&svc, writes](Request& req) {
        const auto user = svc.require_user(req);
        // Parsed before the limiter is asked, as for quick notes.
        const auto input = notebook_input(fields::object_body(req), true);
        writes->take("notebook", user.id);
        // Creation returns just the id, so the record for the answer is read back from the store.
        const auto id = workspace::create_notebook(svc, user.id, input);
        return Response::ok(json{{"notebook", workspace::notebook_record(svc, id)}}, "已创建");
    });

    router.patch("/api/mobile/custom-notebooks/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        workspace::update_notebook(svc, user.id, id, notebook_input(fields::object_body(req), false));
        // notebook_record is not given the writer, so it must stay after update_notebook, which
        // is, and which answers 404 for another writer's notebook.
        return Response::ok(json{{"notebook", workspace::notebook_record(svc, id)}}, "已保存");
    });

    router.del("/api/mobile/custom-notebooks/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        workspace::trash_notebook(svc, user.id, req.param_id("id"));
        return Response::ok(nullptr, "已移到回收站");
    });
}

}  // namespace inkden
