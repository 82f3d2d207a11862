// HTTP handlers of the companion (/api/mobile/ai-bot) and of character chat (/api/mobile/character-chat). The
// rules live in companion.cpp and character_chat.cpp; this file checks the caller, reads the request and streams.
// Everything a request can get wrong is checked before a stream starts, so those failures are plain JSON errors.
#include <chrono>
#include <thread>

#include "ai/text_generator.hpp"
#include "companion/character_chat.hpp"
#include "companion/companion.hpp"
#include "companion/companion_stream.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {

void pause(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Deltas of a few characters each, as a model's tokens arrive (a benchmark's fault may ask for another size).
std::vector<std::string> deltas_of(const std::string& text, const std::optional<companion::StreamFault>& fault) {
    return stream_pieces(text, fault ? static_cast<std::size_t>(fault->delta_chars) : 4);
}

// Exactly `chars` characters of prose for a benchmark's long reply.
std::string long_reply(const std::string& seed, int chars) {
    const auto prose = utf8_chars(generate_prose({seed, "benchmark", static_cast<std::size_t>(chars)}),
                                  static_cast<std::size_t>(chars));
    std::string out;
    for (auto& c : prose) out += c;
    return out;
}

// An empty result tells the caller to go on with the stream. A fault with a status but no message
// answers with an empty JSON object in place of an error text.
std::optional<Response> fault_response(const std::optional<companion::StreamFault>& fault) {
    if (!fault || !fault->http_status) return std::nullopt;
    if (fault->message) return Response::error(*fault->http_status, *fault->message);
    return Response::raw_json(json::object(), *fault->http_status);
}

// When the fault strikes at delta `i`: what it does.
enum class Strike { none, error, end, reset };
// `i` is the number of deltas already sent, and the test runs before the next one goes out:
// error_after = 3 lets deltas 0, 1 and 2 through, and 0 strikes before any text. If two settings
// name the same delta, error wins over end, and end over reset. A value past the last delta has no
// effect.
Strike strike_at(const std::optional<companion::StreamFault>& f, std::size_t i) {
    if (!f) return Strike::none;
    if (f->error_after && static_cast<std::size_t>(*f->error_after) == i) return Strike::error;
    if (f->end_after && static_cast<std::size_t>(*f->end_after) == i) return Strike::end;
    if (f->reset_after && static_cast<std::size_t>(*f->reset_after) == i) return Strike::reset;
    return Strike::none;
}

const char* kFaultText = "生成中断（模拟故障）";

}  // namespace

// Both migrations run before these routes are added. The handlers hold `svc` by reference, so it
// must outlive the router, while the fault box is shared by pointer because this function returns
// before they run.
void register_companion_routes(Router& router, Services& svc) {
    companion::migrate(svc);
    character_chat::migrate(svc);
    auto faults = std::make_shared<companion::FaultBox>();
    const std::string base = "/api/mobile/ai-bot";

    // The handlers below share one shape: require_user comes first, and the id it returns is
    // passed on to scope the call.
    router.get(base + "/conversations", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::list_conversations(svc, user.id));
    });
    router.post(base + "/conversations", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::create_conversation(svc, user.id), "ok", 201);
    });
    // Answers 200 where plain creation answers 201, since the conversation may already exist.
    router.post(base + "/conversations/find-or-create", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::find_or_create(svc, user.id, require_object_body(req)));
    });
    router.patch(base + "/conversations/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::rename_conversation(svc, user.id, req.param_id("id"), require_object_body(req)),
                            "已保存");
    });
    router.del(base + "/conversations/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        companion::delete_conversation(svc, user.id, req.param_id("id"));
        return Response::ok(nullptr, "已删除");
    });
    router.get(base + "/conversations/{id}/messages", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::conversation_messages(svc, user.id, req.param_id("id")));
    });
    router.post(base + "/conversations/{id}/archive", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::archive_conversation(svc, user.id, req.param_id("id")), "已归档");
    });
    router.get(base + "/references", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::references(svc, user.id));
    });
    router.get(base + "/memories", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::list_memories(svc, user.id));
    });
    router.post(base + "/memories", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(companion::add_memory(svc, user.id, require_object_body(req)), "已记下", 201);
    });
    router.del(base + "/memories/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        companion::delete_memory(svc, user.id, req.param_id("id"));
        return Response::ok(nullptr, "已删除");
    });

    // The order matters: start_chat stores the question and settles the reply, and only then is
    // the armed fault taken. A request refused by start_chat therefore leaves the fault for the
    // next one, and a simulated HTTP failure happens with the question already stored.
    router.post(base + "/conversations/{id}/chat", [&svc, faults](Request& req) {
        const auto user = svc.require_user(req);
        auto plan = std::make_shared<companion::ChatPlan>(
            companion::start_chat(svc, user.id, req.param_id("id"), require_object_body(req)));
        auto fault = faults->take(user.id);
        if (auto r = fault_response(fault)) return *r;
        // Only the reply is replaced; the question stays, since finish_chat may take the title
        // from it.
        if (fault && fault->reply_chars) plan->reply = long_reply(plan->question, *fault->reply_chars);
        const int pace = svc.config.ai_pace_ms;
        // The callback can run after this handler has returned, so it holds the user id, plan and
        // fault by value and takes nothing from `req`.
        return Response::sse([&svc, user_id = user.id, plan, fault, pace](std::shared_ptr<SseWriter> w) {
            std::string sent;
            std::size_t i = 0;
            if (fault && fault->not_json) w->send_event("data: {这不是 JSON");
            for (auto& piece : deltas_of(plan->reply, fault)) {
                // An error sends its event and stores no reply. An end stores the text so far and
                // stops without a done event; a reset stores it too, then breaks the connection,
                // so in both cases the partial reply remains in the conversation.
                switch (strike_at(fault, i)) {
                    case Strike::error: w->send_json({{"error", kFaultText}}); return;
                    case Strike::end: companion::finish_chat(svc, user_id, *plan, sent); return;
                    case Strike::reset: companion::finish_chat(svc, user_id, *plan, sent); return w->reset();
                    case Strike::none: break;
                }
                if (!companion::write_event(*w, {{"delta", piece}}, i)) {
                    // The writer went away (abort, closed page): keep what was sent as the reply.
                    companion::finish_chat(svc, user_id, *plan, sent);
                    return;
                }
                // Added only after a successful write, so a failed piece is left out: if the third
                // delta fails, the stored reply is the first two, 8 characters at the default
                // size.
                sent += piece;
                ++i;
                pause(pace);
            }
            // Stored before the last event is sent, because that event carries the new message id
            // and the conversation with its possibly new title.
            const auto done = companion::finish_chat(svc, user_id, *plan, sent);
            w->send_json({{"done", true}, {"message_id", done["message_id"]}, {"conversation", done["conversation"]}});
        });
    });

    const std::string chat = "/api/mobile/character-chat";
    router.get(chat + "/sessions", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(character_chat::list_sessions(svc, user.id, req));
    });
    router.post(chat + "/sessions", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(character_chat::create_session(svc, user.id, require_object_body(req)), "ok", 201);
    });
    router.get(chat + "/sessions/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(
            character_chat::get_session(svc, user.id, req.param_id("id"), req.query_int("limit", 50, 1, 200)));
    });
    router.post(chat + "/sessions/{id}/to-chapter", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        // The body must be an object although none of its fields is used here; the call is made
        // for the check alone.
        require_object_body(req);
        return Response::ok(character_chat::to_chapter(svc, user.id, req.param_id("id")));
    });
    router.post(chat + "/sessions/{id}/messages/stream", [&svc, faults](Request& req) {
        const auto user = svc.require_user(req);
        auto plan = std::make_shared<character_chat::TurnPlan>(
            character_chat::start_turn(svc, user.id, req.param_id("id"), require_object_body(req)));
        auto fault = faults->take(user.id);
        if (auto r = fault_response(fault)) return *r;
        const int pace = svc.config.ai_pace_ms;
        return Response::sse([&svc, plan, fault, pace](std::shared_ptr<SseWriter> w) {
            // A spent allowance is reported as an event inside the stream, not as an HTTP error as
            // in the companion chat, and it ends the stream before user_saved.
            if (plan->exhausted) {
                w->send_json({{"type", "quota_exhausted"}, {"error", plan->exhausted_message}});
                return;
            }
            // Comes before the blocked check so that the client learns the id of its message even
            // when the reply is refused. If this write fails, the turn stops and no reply is
            // stored.
            if (!w->send_json({{"type", "user_saved"}, {"message_id", plan->user_message_id}})) return;
            const auto& reply = plan->reply;
            if (reply.blocked) {
                w->send_json({{"type", "blocked"}, {"error", reply.refusal}});
                return;
            }
            if (fault && fault->not_json) w->send_event("data: {这不是 JSON");
            // The result is not checked here; a closed connection is left for the first delta's
            // write to notice.
            w->send_json({{"type", "emotion"}, {"emotion", reply.emotion}});
            std::string sent;
            std::size_t i = 0;
            for (auto& piece : deltas_of(reply.text, fault)) {
                switch (strike_at(fault, i)) {
                    case Strike::error: w->send_json({{"type", "error"}, {"error", kFaultText}}); return;
                    case Strike::end: character_chat::finish_turn(svc, *plan, sent, reply.emotion); return;
                    case Strike::reset: character_chat::finish_turn(svc, *plan, sent, reply.emotion); return w->reset();
                    case Strike::none: break;
                }
                if (!companion::write_event(*w, {{"type", "delta"}, {"delta", piece}}, i)) {
                    // Unlike the companion chat, a turn that loses its client before the first
                    // delta stores no reply, so no empty message is added.
                    if (!sent.empty()) character_chat::finish_turn(svc, *plan, sent, reply.emotion);
                    return;
                }
                sent += piece;
                ++i;
                pause(pace);
            }
            // The done event is filled from the stored message, so the client ends up with the
            // text, emotion and token counts as saved.
            const auto m = character_chat::finish_turn(svc, *plan, sent, reply.emotion);
            w->send_json({{"type", "done"},
                          {"message_id", m["id"]},
                          {"content", m["content"]},
                          {"emotion", m["emotion"]},
                          {"tokens_in", m["tokens_in"]},
                          {"tokens_out", m["tokens_out"]}});
        });
    });

    // Decided once, at registration: without test_hooks this route is not added. It holds the only
    // call here that arms the box, so the take calls in both streams depend on it.
    if (svc.config.test_hooks) {
        // Arms one fault for the caller's next companion or character stream.
        router.post("/api/dev/ai-fault", [&svc, faults](Request& req) {
            const auto user = svc.require_user(req);
            // The body is read before the fault is armed, and the fault is kept under the caller's
            // own id, so it is meant for that writer's streams alone.
            faults->arm(user.id, companion::read_fault(require_object_body(req)));
            return Response::ok(nullptr, "已设置");
        });
    }
}

}  // namespace inkden
