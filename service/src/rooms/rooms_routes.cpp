// HTTP handlers of the sprint rooms under /api/mobile/rooms, the room channel rule and the demo writers.
#include <charconv>

#include "core/fields.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"
#include "rooms/rooms.hpp"
#include "rooms/rooms_demo.hpp"

namespace inkden {

namespace {

constexpr const char* kBadField = "参数不正确";

// Trimmed text; absent, null and blank give nothing.
std::optional<std::string> text_field(const json& body, const char* key, std::size_t max_chars, const char* too_long) {
    return fields::text(body, key,
                        {.max_chars = max_chars, .blank_is_absent = true, .too_long = too_long, .invalid = kBadField});
}

// Counts and minutes are JSON numbers here; text such as "60" is refused.
std::int64_t int_field(const json& body, const char* key, std::int64_t fallback, std::int64_t lo, std::int64_t hi,
                       const char* message) {
    // The fallback is returned without passing the lo..hi check, so each caller has to choose one
    // that is valid in itself.
    return fields::strict_integer(body, key, lo, hi, message).value_or(fallback);
}

// Bad input never stops the start-up: it is logged and counts as 0, which turns the demo off. "3"
// gives 3, while "3x", " 3", "-1" and a number too large for int all give 0.
int demo_writer_count(const std::string& spec) {
    if (spec.empty()) return 0;
    int n = 0;
    auto [p, ec] = std::from_chars(spec.data(), spec.data() + spec.size(), n);
    // from_chars succeeds on a numeric prefix and leaves p at the first character it did not take,
    // so only p at the end proves that the whole text was a number.
    if (ec != std::errc() || p != spec.data() + spec.size() || n < 0) {
        log_line("[rooms] --demo-writers expects a number of writers, got \"" + spec + "\"; no demo writers");
        return 0;
    }
    return n;
}

}  // namespace

// The order matters: the tables exist before anything can query them, and on_created is set before
// the timer thread and the handlers can use the engine. Each handler holds a shared_ptr to the
// engine, which keeps it and its timer alive after this function returns. The services are held by
// reference and must outlive the router.
void register_rooms_routes(Router& router, Services& svc) {
    auto engine = std::make_shared<rooms::Engine>(svc);
    engine->migrate();

    // Only current members may listen to a room.
    std::weak_ptr<rooms::Engine> weak = engine;
    // The rule holds a weak pointer so that the channel registry does not keep the engine alive.
    // Once the engine is gone, lock() gives null and the subscription is refused.
    svc.channels.allow("private-room.", [weak](const User& user, std::string_view rest) {
        std::int64_t room_id = 0;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), room_id);
        // The rest of the channel name must be a positive number and nothing more: "12" asks about
        // room 12, while "", "0" and "12abc" are refused before the engine is asked.
        if (ec != std::errc() || p != rest.data() + rest.size() || room_id <= 0) return false;
        auto e = weak.lock();
        return e && e->is_member(user.id, room_id);
    });

    std::shared_ptr<rooms::DemoWriters> demo;
    if (const int n = demo_writer_count(svc.config.demo_writers); n > 0) {
        demo = std::make_shared<rooms::DemoWriters>(svc, *engine, n);
        std::weak_ptr<rooms::DemoWriters> weak_demo = demo;
        // This has to run without the engine's lock. DemoWriters::tick() holds its own mutex while
        // it calls the engine, and on_room_created() takes that same mutex, so calling it under
        // the engine's lock could deadlock the two threads.
        engine->on_created = [weak_demo](std::int64_t room_id, std::int64_t host_id) {
            if (auto d = weak_demo.lock()) d->on_room_created(room_id, host_id);
        };
        log_line("[rooms] " + std::to_string(n) + " demo writers join every new room");
    }
    // The callback becomes the lasting owner of the demo writers, which refer back to the engine
    // by plain reference, so no ownership cycle arises. Due changes can come about 200 ms late, as
    // they wait for the next tick.
    engine->run_timer(std::chrono::milliseconds(200),
                      demo ? std::function<void()>([demo] { demo->tick(); }) : std::function<void()>());

    const std::string base = "/api/mobile/rooms";

    router.get(base, [&svc, engine](Request& req) {
        svc.require_user(req);
        return Response::ok({{"items", engine->list_open()}});
    });

    router.post(base, [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        auto body = fields::object_body(req);
        rooms::CreateInput in;
        in.name = text_field(body, "name", 60, "房间名最多 60 个字").value_or("");
        in.theme = text_field(body, "theme", 20, "题材主题最多 20 个字");
        in.mood_text = text_field(body, "mood_text", 80, "氛围最多 80 个字");
        // A mode over 10 characters and an unknown short one get the same message, so the client
        // sees one error for both. Blank or null means solo.
        in.mode = text_field(body, "mode", 10, "玩法只能是个人冲量或接力赛").value_or("solo");
        if (in.mode != "solo" && in.mode != "relay") throw HttpError(422, "玩法只能是个人冲量或接力赛");
        in.target_minutes = int_field(body, "target_minutes", 60, 1, 240, "计划时长需在 1 到 240 分钟之间");
        in.target_words = int_field(body, "target_words", 0, 0, 1'000'000, "目标字数不正确");
        // Checked for solo rooms too: a solo request that carries 61 here is refused.
        in.relay_segment_minutes = int_field(body, "relay_segment_minutes", 5, 1, 60, "每棒时长需在 1 到 60 分钟之间");
        return Response::ok({{"room", engine->create(user, in)}});
    });

    router.get(base + "/by-code/{code}", [&svc, engine](Request& req) {
        svc.require_user(req);
        return Response::ok({{"room", engine->find_by_code(trim(req.param("code")))}});
    });

    // The engine receives no user here, so membership plays no part: someone who has not joined
    // can look at the room first.
    router.get(base + "/{id}", [&svc, engine](Request& req) {
        svc.require_user(req);
        return Response::ok(engine->get(req.param_id("id")));
    });

    router.post(base + "/{id}/join", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        return Response::ok(engine->join(user, req.param_id("id")));
    });

    router.post(base + "/{id}/ready", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        auto body = fields::object_body(req);
        const auto ready = fields::boolean(body, "ready", kBadField);
        // A missing mark is refused, not read as false, which would silently withdraw an earlier
        // ready mark.
        if (!ready) throw HttpError(422, kBadField);
        return Response::ok({{"is_ready", engine->set_ready(user, id, *ready)}});
    });

    // Success only means that the countdown has begun. With the default options the room becomes
    // active on the first tick after 5 seconds.
    router.post(base + "/{id}/start", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        engine->start(user, req.param_id("id"));
        return Response::ok(nullptr);
    });

    router.post(base + "/{id}/schedule", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        auto body = fields::object_body(req);
        std::optional<std::int64_t> at;
        if (auto text = fields::text(body, "at", {.max_chars = 64, .invalid = "预约时间格式不正确"})) {
            at = parse_iso_ms(*text);
            // Without this check an unreadable time would leave `at` empty, and the engine would
            // take that as a request to cancel the plan.
            if (!at) throw HttpError(422, "预约时间格式不正确");
        }
        auto stored = engine->schedule(user, id, at);
        return Response::ok({{"scheduled_start_at", stored ? json(iso_ms(*stored)) : json(nullptr)}});
    });

    router.del(base + "/{id}/leave", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        engine->leave(user, req.param_id("id"));
        return Response::ok(nullptr);
    });

    router.post(base + "/{id}/words", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        auto body = fields::object_body(req);
        const auto words = fields::strict_integer(body, "words_current", 0, 100'000'000, "字数不正确");
        // This tests for presence, not value: a count of 0 is a valid report.
        if (!words) throw HttpError(422, "缺少字数");
        const auto sample = fields::text(body, "text_sample", {.trim = false, .invalid = kBadField}).value_or("");
        // The count is the running total, not an increment: after 1200, ten more characters are
        // sent as 1210. The sample is cut from the front, because the newest text stands at its
        // end.
        return Response::ok(engine->report_words(user, id, *words, utf8_tail(sample, 300)));
    });

    router.post(base + "/{id}/cheer", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        auto body = fields::object_body(req);
        auto message = text_field(body, "message", 50, "鼓励的话最多 50 个字");
        if (!message) throw HttpError(422, "鼓励的话不能为空");
        // Leaving the field out sends the cheer without a recipient; 0 is refused and does not
        // mean "everyone".
        const auto to = fields::strict_integer(body, "to_user_id", 1, INT64_MAX, kBadField);
        engine->cheer(user, id, *message, to);
        return Response::ok(nullptr);
    });

    router.post(base + "/{id}/end", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        engine->end(user, req.param_id("id"));
        return Response::ok(nullptr);
    });

    // A POST because the call can move the turn on. The timer advances due turns as well, so the
    // relay does not depend on clients calling this.
    router.post(base + "/{id}/relay/tick", [&svc, engine](Request& req) {
        auto user = svc.require_user(req);
        return Response::ok(engine->relay_tick(user, req.param_id("id")));
    });

    router.get(base + "/{id}/result", [&svc, engine](Request& req) {
        svc.require_user(req);
        return Response::ok(engine->result(req.param_id("id")));
    });
}

}  // namespace inkden
