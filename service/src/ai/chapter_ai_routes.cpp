// HTTP handlers of the chapter's AI help. Every chapter id is checked to be the writer's (404 otherwise) before
// any generation starts; the two streamed calls answer with paced event streams (see PacedEvents).
#include <memory>

#include "ai/chapter_ai.hpp"
#include "ai/consistency.hpp"
#include "ai/mentions.hpp"
#include "ai/text_generator.hpp"
#include "books/chapters_store.hpp"
#include "core/fields.hpp"
#include "core/routes.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {

constexpr std::size_t kMaxContext = 5000;  // the editor sends at most 1,500 characters of context
constexpr std::size_t kMaxSelection = 5000;
constexpr std::size_t kMaxBatch = 1000;
constexpr std::size_t kMaxDirection = 500;

// Prompt, selection and context of the inline calls, with their limits.
struct InlineInput {
    std::string selection, context;
};
// Missing fields become empty strings, which the generators take as "nothing selected" or "no
// context". Trimming is off so that line breaks and spaces at the edges of the writer's text
// survive.
InlineInput read_inline(const json& body) {
    return {fields::text(body, "selection",
                         {.max_chars = kMaxSelection,
                          .trim = false,
                          .too_long = "选中的内容不能超过 5000 字",
                          .invalid = "选中的内容格式不正确"})
                .value_or(""),
            fields::text(body, "context",
                         {.max_chars = kMaxContext,
                          .trim = false,
                          .too_long = "上下文不能超过 5000 字",
                          .invalid = "上下文格式不正确"})
                .value_or("")};
}

// The events of a stream, handed out one by one; `on_end` runs once when the last one has been taken.
struct EventQueue {
    // Filled completely before streaming starts; `next` then moves forward and does not return.
    std::vector<json> events;
    std::size_t next = 0;
    std::function<void()> on_end;
    std::optional<std::string> take() {
        if (next >= events.size()) {
            // Runs on the take after the last event, so a stream dropped earlier does not reach
            // it. The exchange empties the callback before calling it, and further takes do
            // nothing more.
            if (on_end) std::exchange(on_end, nullptr)();
            return std::nullopt;
        }
        // dump() without an indent writes one line and escapes line breaks inside strings, so a
        // chunk containing a newline still fits in a single data line.
        return "data: " + events[next++].dump();
    }
};

// The callback shares ownership of the queue, because the handler that built it has returned by
// the time events are taken.
Response stream_events(Services& svc, std::shared_ptr<EventQueue> queue) {
    return Response::paced_sse(std::chrono::milliseconds(svc.config.ai_pace_ms), [queue] { return queue->take(); });
}

}  // namespace

// The tables are set up before any route that uses them is added. Handlers keep a reference to
// `svc`, so it must outlive the router.
void register_chapter_ai_routes(Router& router, Services& svc) {
    ai::migrate(svc);
    ai::migrate_mentions(svc);

    // Works out the whole continuation first and then streams it in pieces; the pacing affects
    // delivery, not generation. The body is checked before a call number is taken, so a rejected
    // request does not advance the writer's counter.
    router.post("/api/mobile/notebook/chapters/{id}/continue", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter = books::require_chapter(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        const auto cursor = fields::text(body, "cursor_text",
                                         {.max_chars = kMaxContext,
                                          .trim = false,
                                          .too_long = "续写上下文不能超过 5000 字",
                                          .invalid = "续写上下文格式不正确"})
                                .value_or("");
        // Falls back to 200 characters when the request gives no length.
        const auto length = fields::integer(body, "length", 1, 2000, "续写字数应在 1 到 2000 之间").value_or(200);
        // `style` is the direction to continue in: the tool dock's agent sends the writer's free-text goal here.
        const auto direction =
            fields::text(
                body, "style",
                {.max_chars = kMaxDirection, .too_long = "推进目标不能超过 500 字", .invalid = "推进目标格式不正确"})
                .value_or("");
        const auto chapter_id = chapter["id"].get<std::int64_t>();
        const auto call = ai::next_call(svc, user.id);
        const auto stored = chapter["content"].get<std::string>();
        // Takes the stored form, since the setting references are read from it, while the text to
        // go on from is plain.
        const auto cast = ai::chapter_cast(svc, chapter["book_id"].get<std::int64_t>(), stored);
        // Without text before the cursor the continuation goes on from the end of the chapter.
        const auto before = trim_all_space(cursor).empty() ? stored_text::plain_text(stored) : cursor;
        const auto text =
            ai::continuation_text(before, cast, chapter_id, call, static_cast<std::size_t>(length), direction);
        auto queue = std::make_shared<EventQueue>();
        queue->events.push_back({{"type", "start"}});
        // Mixing in the call number varies the cuts between calls even if two texts come out the
        // same.
        for (auto& piece : ai::chunk_pieces(text, fnv1a(text) ^ static_cast<std::uint64_t>(call)))
            queue->events.push_back({{"type", "chunk"}, {"content", piece}});
        queue->events.push_back({{"type", "done"}});
        return stream_events(svc, queue);
    });

    // Stores the question, answers it from the chapter's plain text and streams the answer under
    // the thread's id. Unlike the inline calls, this one leaves a record that ai-history returns.
    router.post("/api/mobile/notebook/chapters/{id}/ask", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter = books::require_chapter(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        const auto question =
            fields::required_text(body, "question", "问题不能为空",
                                  {.max_chars = 1000, .too_long = "问题不能超过 1000 字", .invalid = "问题格式不正确"});
        const auto chapter_id = chapter["id"].get<std::int64_t>();
        const auto text = stored_text::plain_text(chapter["content"].get<std::string>());
        auto queue = std::make_shared<EventQueue>();
        // An empty chapter is reported as an event in a normal stream rather than as an HTTP
        // error. It returns before the thread, the message and the call number, so nothing is
        // recorded.
        if (trim_all_space(text).empty()) {
            queue->events.push_back({{"type", "error"}, {"message", "这一章还是空的，先写点内容再问吧"}});
            return stream_events(svc, queue);
        }
        const auto thread = ai::thread_for(svc, user.id, chapter_id);
        // Saved before the answer is made, so the question stays in the history even when its
        // answer is abandoned.
        ai::add_message(svc, thread, "user", question);
        const auto answer = ai::answer_text(text, question, chapter_id, ai::next_call(svc, user.id));
        // Both the start and done events carry the thread id, the same value ai-history gives as
        // conversation_id.
        queue->events.push_back({{"type", "start"}, {"conversation_id", thread}});
        for (auto& piece : stream_pieces(answer, 12)) queue->events.push_back({{"type", "chunk"}, {"content", piece}});
        queue->events.push_back({{"type", "done"}, {"conversation_id", thread}});
        // The answer joins the thread once it was delivered in full; an abandoned answer is not kept.
        queue->on_end = [&svc, thread, answer] { ai::add_message(svc, thread, "assistant", answer); };
        return stream_events(svc, queue);
    });

    // Replies in one piece, without a stream, and stores neither prompt nor result; the call
    // number is the one thing it writes itself.
    router.post("/api/mobile/notebook/chapters/{id}/inline-edit", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter = books::require_chapter(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        const auto prompt =
            fields::required_text(body, "prompt", "请说说想怎么改",
                                  {.max_chars = 500, .too_long = "要求不能超过 500 字", .invalid = "要求格式不正确"});
        const auto in = read_inline(body);
        const auto result = ai::inline_edit(prompt, in.selection, in.context, chapter["id"].get<std::int64_t>(),
                                            ai::next_call(svc, user.id));
        return Response::ok({{"result", result}});
    });

    // The list is the same for every writer, but a signed-in user is still required.
    router.get("/api/mobile/notebook/ai-scenes", [&svc](Request& req) {
        svc.require_user(req);
        return Response::ok(ai::scene_list());
    });

    router.post("/api/mobile/notebook/chapters/{id}/scene-apply", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter = books::require_chapter(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        const auto slug =
            fields::required_text(body, "slug", "请选择场景模板", {.max_chars = 64, .invalid = "场景模板不存在"});
        const auto* scene = ai::find_scene(slug);
        // Checked before the pointer is dereferenced and before a call number is taken. The
        // message matches the one for a malformed slug, so the client sees one error for both.
        if (!scene) throw HttpError(422, "场景模板不存在");
        const auto in = read_inline(body);
        const auto result = ai::apply_scene(*scene, in.selection, in.context, chapter["id"].get<std::int64_t>(),
                                            ai::next_call(svc, user.id));
        // Sends back the scene's slug and name so the client can label the result without a lookup
        // of its own.
        return Response::ok({{"result", result}, {"scene", {{"slug", scene->slug}, {"name", scene->name}}}});
    });

    // Has no chapter in its path, since polishing works on the passage alone. An optional
    // chapter_id in the body is checked to be the writer's but has no influence on the text.
    router.post("/api/mobile/notebook/polish", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        const auto content = fields::required_text(
            body, "content", "请先选中要润色的文字",
            {.max_chars = 2000, .trim = false, .too_long = "润色单次不超过 2000 字", .invalid = "润色内容格式不正确"});
        // Trimming is off to keep the passage as selected, so one made of nothing but whitespace
        // has to be turned away here.
        if (trim_all_space(content).empty()) throw HttpError(422, "请先选中要润色的文字");
        // These names repeat kPolishStyles and the comparisons in ai::polish. A new style must be
        // added in all three places; if it is missing from polish, it comes out as natural.
        const auto style =
            fields::one_of(body, "style", {"natural", "expressive", "concise", "formal"}, "润色风格不正确")
                .value_or("natural");
        if (auto chapter_id = fields::integer(body, "chapter_id", 1, INT64_MAX, "章节编号不正确"))
            books::require_chapter(svc, user.id, *chapter_id);
        return Response::ok({{"polished", ai::polish(content, style, ai::next_call(svc, user.id))}});
    });

    // Checks the current chapter alone unless a wider scope is asked for. It takes no call number
    // here, unlike the generating routes.
    router.post("/api/mobile/notebook/chapters/{id}/consistency-check", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter = books::require_chapter(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        const auto scope = fields::one_of(body, "scope", {"current", "with_prev_3", "whole_book"}, "检查范围不正确")
                               .value_or("current");
        return Response::ok(ai::consistency_report(svc, chapter, scope));
    });

    router.get("/api/mobile/notebook/chapters/{id}/suggestions", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter = books::require_chapter(svc, user.id, req.param_id("id"));
        return Response::ok(ai::list_suggestions(svc, user.id, chapter["id"].get<std::int64_t>()));
    });

    // Passes the whole chapter record, not just its id as the suggestions route does.
    router.post("/api/mobile/notebook/chapters/{id}/ai-scan-mentions", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter = books::require_chapter(svc, user.id, req.param_id("id"));
        return Response::ok(ai::ai_scan(svc, user.id, chapter));
    });

    // The id in this path is a suggestion's, not a chapter's, so there is no chapter check; the
    // user id goes along with it to ignore_suggestion.
    router.post("/api/mobile/notebook/suggestions/{id}/ignore", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        ai::ignore_suggestion(svc, user.id, req.param_id("id"));
        return Response::ok(nullptr, "已忽略");
    });

    router.post("/api/mobile/notebook/suggestions/batch", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        const auto ids = fields::id_list(body, "ids", kMaxBatch, "建议编号不正确");
        // The field readers return an empty optional when there is no value. Other routes put a
        // default in its place, but a batch has no sensible default for either field, so both are
        // required before they are dereferenced.
        if (!ids) throw HttpError(422, "建议编号不正确");
        const auto action = fields::one_of(body, "action", {"accept", "ignore"}, "操作只能是 accept 或 ignore");
        if (!action) throw HttpError(422, "操作只能是 accept 或 ignore");
        const auto n = ai::batch_suggestions(svc, user.id, *ids, *action);
        // Reports the count that batch_suggestions returned, not the number of ids sent.
        return Response::ok({{"processed", n}, {"action", *action}});
    });

    // Safe to call before any question was asked: it creates no thread and gives a null
    // conversation id with an empty list.
    router.get("/api/mobile/notebook/chapters/{id}/ai-history", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto chapter = books::require_chapter(svc, user.id, req.param_id("id"));
        return Response::ok(ai::history(svc, user.id, chapter["id"].get<std::int64_t>()));
    });
}

}  // namespace inkden
