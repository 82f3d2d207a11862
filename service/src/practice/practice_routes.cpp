// HTTP handlers of practice under /api/mobile/practices (see practice.hpp). Literal segments (`types`, `topics`,
// `my`, `questions`, `daily`, `challenges`) are matched before the `{practiceId}` parameter by the router.
#include <limits>
#include <memory>

#include "core/fields.hpp"
#include "core/rate_limit.hpp"
#include "core/routes.hpp"
#include "practice/practice.hpp"

namespace inkden {

namespace {

// Upper bound for ids sent in a body: only the lower bound of 1 then narrows the range.
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();
constexpr const char* kBase = "/api/mobile/practices";

std::string at(const char* tail) { return std::string(kBase) + tail; }

}  // namespace

// Sets up the tables before any handler that reads them is registered. The handlers hold svc by
// reference and run long after this function has returned, so svc must outlive the router.
void register_practice_routes(Router& r, Services& svc) {
    practice::migrate(svc);
    // Works and comments are public at once: a writer may publish only so many a minute.
    auto writes = std::make_shared<WriteLimiter>(svc.clock, svc.config);

    // The user is not needed for the answer; require_user is called for its check alone. A new
    // route that drops the line would lose that check without any compile error.
    r.get(at("/types"), [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(practice::types(svc));
    });
    r.get(at("/recommendations"), [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(practice::recommendations(svc));
    });
    // Types are addressed by their url, while the routes that start with {practiceId} take the
    // numeric id of a single period.
    r.get(at("/types/{url}/active"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::active(svc, user.id, req.param("url")));
    });
    r.get(at("/types/{url}/history"), [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(practice::history(svc, req.param("url")));
    });
    r.get(at("/types/{url}/questions"), [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(practice::questions(svc, req.param("url")));
    });
    r.get(at("/daily"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::daily(svc, user.id));
    });
    // A request without a filter gets the active ones. Any other text is handed on unchanged, so
    // judging unknown values is left to practice::challenges.
    r.get(at("/challenges"), [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(practice::challenges(svc, req.query_param("filter").value_or("active")));
    });
    r.get(at("/questions/{id}"), [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(practice::question(svc, req.param_id("id")));
    });
    // The numbers are the default, the lowest and the highest value. With at most 100000 pages of
    // 50, page times per_page stays within 5,000,000, far from overflowing.
    r.get(at("/my/topics"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::my_topics(svc, user.id, req.query_int("page", 1, 1, 100000),
                                                req.query_int("per_page", 30, 1, 50)));
    });
    r.get(at("/topics/{id}"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::topic(svc, user.id, req.param_id("id")));
    });
    // A POST although it takes no body, because a score costs the author points and stores a
    // result. It does not go through the write limiter; neither does guidance.
    r.post(at("/topics/{id}/score"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::score(svc, user.id, req.param_id("id")), "已评分");
    });
    r.post(at("/topics/{id}/guidance"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::guidance(svc, user.id, req.param_id("id")));
    });
    r.get(at("/topics/{id}/comments"), [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(practice::comments(svc, req.param_id("id")));
    });
    // writes is captured by value: each copy of the shared pointer keeps the one limiter alive
    // after registration ends, and comments and submissions both use it.
    r.post(at("/topics/{id}/comments"), [&svc, writes](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        // The limit is written out in the message too, so changing kCommentMaxChars means changing
        // the text. The title and body limits below are doubled in the same way.
        const auto content = fields::required_text(body, "content", "评论不能为空",
                                                   {.max_chars = practice::kCommentMaxChars,
                                                    .too_long = "评论不能超过 500 字",
                                                    .invalid = "评论内容格式不正确"});
        // Taken after the content has been checked, so a rejected comment does not use up the
        // writer's allowance, and before the insert, so the limit applies ahead of the write.
        writes->take("practice_comment", user.id);
        return Response::ok(practice::add_comment(svc, user.id, req.param_id("id"), content), "评论成功");
    });
    r.post(at("/topics/{id}/like"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::toggle_like(svc, user.id, req.param_id("id")));
    });
    r.post(at("/topics/{id}/collect"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::toggle_collect(svc, user.id, req.param_id("id")));
    });
    r.get(at("/{practiceId}/topics"), [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(practice::practice_topics(svc, user.id, req.param_id("practiceId")));
    });
    r.get(at("/{practiceId}/leaderboard"), [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(practice::leaderboard(svc, req.param_id("practiceId")));
    });
    // Checks run from the form of the request to its meaning: field types and upper lengths here,
    // then the limiter, then the rules that need the database inside practice::submit.
    r.post(at("/{practiceId}/submit"), [&svc, writes](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        practice::Submission in;
        in.title = fields::required_text(body, "title", "请填写作品标题",
                                         {.max_chars = practice::kTitleMaxChars,
                                          .too_long = "标题不能超过 80 个字",
                                          .invalid = "作品标题格式不正确"});
        // Only the upper length is checked here. The message about 30 characters answers a missing
        // body; the minimum itself is left to submit.
        in.body = fields::required_text(
            body, "body", "正文至少 30 字",
            {.max_chars = practice::kBodyMaxChars, .too_long = "正文不能超过 20000 字", .invalid = "正文格式不正确"});
        // The question is optional, as Submission's field shows. An id of zero or below falls
        // outside the range given here.
        in.question_id = fields::integer(body, "question_id", 1, kMaxId, "题目编号格式不正确");
        writes->take("practice_submit", user.id);
        // The inner braces form a key and value pair, so the answer is an object with the new work
        // under topic, not the bare work.
        return Response::ok({{"topic", practice::submit(svc, user.id, req.param_id("practiceId"), in)}}, "提交成功");
    });
}

}  // namespace inkden
