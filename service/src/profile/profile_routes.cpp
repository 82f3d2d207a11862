// HTTP handlers of the profile area (see profile_store.hpp and feedback.hpp): the avatar, the leaderboard, and
// feedback with its administration. The profile record, daily goal and invitations are served by the workspace
// area, which owns them.
#include <algorithm>

#include "books/books_uploads.hpp"
#include "core/fields.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"
#include "profile/feedback.hpp"
#include "profile/points.hpp"
#include "profile/profile_store.hpp"

namespace inkden {

namespace {

// Used both for new tickets and for the administrators' type filter.
const std::vector<std::string_view> kTicketTypes = {"bug", "feature", "suggestion", "question", "other"};
// Has no "pending": a review moves a ticket on and cannot put it back to waiting.
const std::vector<std::string_view> kReviewStatuses = {"reviewing", "accepted", "rejected", "shipped", "duplicate"};
// The filter list does include "pending", because administrators search for tickets that still
// wait.
const std::vector<std::string_view> kAllStatuses = {"pending",  "reviewing", "accepted",
                                                    "rejected", "shipped",   "duplicate"};

// A query filter that must be one of `allowed` when given; an unknown value is the client's error.
std::string query_choice(const Request& req, const std::string& key, const std::vector<std::string_view>& allowed) {
    // An absent and an empty parameter both give an empty string, which AdminFilter takes as no
    // filter.
    const auto v = req.query_param(key);
    if (!v || v->empty()) return {};
    if (std::find(allowed.begin(), allowed.end(), *v) == allowed.end()) throw HttpError(422, "筛选条件不正确");
    return *v;
}

}  // namespace

// Prepares the tables and then registers the handlers. The handlers keep a reference to svc, so it
// must outlive the router.
void register_profile_routes(Router& router, Services& svc) {
    // The migrations come before apply_admin_phones, which writes to the admin_phones table that
    // profile::migrate creates.
    points::migrate(svc);
    feedback::migrate(svc);
    profile::migrate(svc);
    // On a full disk (a read-only start) the administrators of the last start stay as they were.
    try {
        // Only a full disk is tolerated here; any other error leaves this function and no route is
        // registered.
        profile::apply_admin_phones(svc);
    } catch (const DiskFullError& e) {
        log_line(std::string("[profile] administrators not updated: ") + e.what());
    }

    // The user id comes from the session, not from the request's data, so a writer can change only
    // their own avatar.
    router.post("/api/mobile/me/avatar", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(json{{"avatar", profile::upload_avatar(svc, user.id, req)}}, "头像已更新");
    });

    // upload_avatar builds addresses with this path and stores them on the account, so changing
    // the path here breaks the avatars already saved.
    router.get("/storage/avatars/{name}",
               [&svc](Request& req) { return books::stored_file_response(svc, req.param("name")); });

    // The signed-in user is needed for `is_me` and `my_rank`; the list itself is the same for
    // everyone.
    router.get("/api/mobile/leaderboard/writers", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(profile::leaderboard(svc, user.id, req.query_int("limit", 50, 1, 100)));
    });

    // The bounds keep the offset small: page 100000 with 100 per page skips 9,999,900 rows, far
    // from overflowing.
    router.get("/api/mobile/feedback", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(feedback::own_tickets(svc, user.id, req.query_int("per_page", 20, 1, 100),
                                                  req.query_int("page", 1, 1, 100000)));
    });

    // Checks the fields one after the other, so the client hears about the first wrong one.
    // create_ticket then checks the screenshots against the uploads.
    router.post("/api/mobile/feedback", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        feedback::NewTicket in;
        // A missing type becomes an empty string here, so that it gets its own message instead of
        // the one for a wrong type.
        in.type = fields::one_of(body, "type", kTicketTypes, "反馈类型不正确").value_or("");
        if (in.type.empty()) throw HttpError(422, "请选择反馈类型");
        in.title =
            fields::required_text(body, "title", "请填写标题",
                                  {.max_chars = 120, .too_long = "标题不能超过 120 个字", .invalid = "标题格式不正确"});
        in.description = fields::required_text(
            body, "description", "请填写详细描述",
            {.max_chars = 5000, .too_long = "描述不能超过 5000 个字", .invalid = "描述格式不正确"});
        // Takes the same limit as create_ticket, so the two cannot drift apart. A missing list
        // counts as no screenshots.
        in.screenshots = fields::string_list(body, "screenshots",
                                             {.max_items = feedback::kMaxScreenshots,
                                              .max_chars = 500,
                                              .too_many = "截图最多 6 张",
                                              .too_long = "截图地址无效，请重新上传",
                                              .invalid = "截图格式不正确"})
                             .value_or(std::vector<std::string>{});
        in.app_platform = fields::text(body, "app_platform", {.max_chars = 32, .invalid = "客户端平台格式不正确"});
        in.app_version = fields::text(body, "app_version", {.max_chars = 32, .invalid = "客户端版本格式不正确"});
        // The client's description of its system is informative only: kept short rather than refused.
        if (body.contains("os") && body["os"].is_string()) {
            auto os = body["os"].get<std::string>();
            // The limit counts bytes, so the cut can fall inside a character. With three-byte
            // characters, 200 bytes hold 66 whole ones (198 bytes) and part of the next; the UTF-8
            // check below then leaves the field unset rather than storing broken text.
            if (os.size() > 200) os.resize(200);
            if (valid_utf8(os)) in.os = os;
        }
        // Reads the ticket back after the insert, because the id, status and reward defaults come
        // from the database.
        const auto id = feedback::create_ticket(svc, user.id, in);
        return Response::ok(json{{"ticket", feedback::ticket(svc, id, false)}}, "已提交，等待审核");
    });

    // One route for both roles: the administrator flag decides whether another writer's ticket can
    // be read.
    router.get("/api/mobile/feedback/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(
            json{{"ticket", feedback::ticket_for(svc, user.id, profile::is_admin(svc, user.id), req.param_id("id"))}});
    });

    // The right is checked before the filters are read, so a writer without it gets 403 even with
    // a wrong filter.
    router.get("/api/mobile/admin/feedback", [&svc](Request& req) {
        profile::require_admin(svc, req);
        feedback::AdminFilter f;
        f.status = query_choice(req, "status", kAllStatuses);
        f.type = query_choice(req, "type", kTicketTypes);
        if (auto q = req.query_param("q")) {
            // Counts characters, not bytes, and does so before trimming, so surrounding spaces
            // count towards the 100.
            if (utf8_length(*q) > 100) throw HttpError(422, "搜索词不能超过 100 个字");
            // A search of only spaces becomes empty and so does not filter at all.
            f.q = trim(*q);
        }
        f.per_page = req.query_int("per_page", 50, 1, 100);
        f.page = req.query_int("page", 1, 1, 100000);
        return Response::ok(feedback::all_tickets(svc, f));
    });

    router.get("/api/mobile/admin/feedback/stats", [&svc](Request& req) {
        profile::require_admin(svc, req);
        return Response::ok(feedback::stats(svc));
    });

    // Turns the body into a Review in which the reward fields already fit the status, then leaves
    // storing, paying and notifying to feedback::review.
    router.patch("/api/mobile/admin/feedback/{id}", [&svc](Request& req) {
        const auto admin = profile::require_admin(svc, req);
        const auto id = req.param_id("id");
        const auto body = fields::object_body(req);
        feedback::Review rv;
        // The status is required on every review, even one that only changes the note.
        rv.status = fields::one_of(body, "status", kReviewStatuses, "审核状态不正确").value_or("");
        if (rv.status.empty()) throw HttpError(422, "请选择审核状态");
        // The reward is read only for an accepted ticket; other statuses carry none.
        if (rv.status == "accepted") {
            // An accepted ticket without a reward type is accepted with no reward.
            rv.reward_type = fields::one_of(body, "reward_type", {"none", "points"}, "奖励类型不正确").value_or("none");
            rv.reward_amount =
                fields::strict_integer(body, "reward_amount", 0, 99999, "奖励数量需在 0-99999 之间").value_or(0);
            // Zero is within the allowed range because it fits "none"; with "points" it would mean
            // a reward of nothing, so it is refused.
            if (rv.reward_type == "points" && rv.reward_amount <= 0) throw HttpError(422, "请填写奖励数量");
        } else {
            // The amount keeps its default of 0, and reward fields sent with another status are
            // ignored rather than refused.
            rv.reward_type = "none";
        }
        // A blank note counts as absent, and an absent note clears the stored one. A client that
        // wants to keep the note has to send it again.
        rv.reviewer_note = fields::text(
            body, "reviewer_note", {.max_chars = 500, .blank_is_absent = true, .invalid = "审核备注不能超过 500 个字"});
        // The administrator's own id is passed on and stored as the ticket's reviewer_id.
        return Response::ok(json{{"ticket", feedback::review(svc, admin.id, id, rv)}}, "已保存");
    });
}

}  // namespace inkden
