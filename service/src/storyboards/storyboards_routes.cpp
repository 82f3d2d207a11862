// HTTP handlers of storyboards (see storyboards.hpp), the image operations of world-building settings, and the
// media files both produce. A timer thread runs the paced job steps.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "books/books_media.hpp"
#include "books/books_uploads.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/routes.hpp"
#include "storyboards/media.hpp"
#include "storyboards/setting_images.hpp"
#include "storyboards/storyboards.hpp"

namespace inkden {

namespace {

// Runs the due job steps every 100 ms until the routes (and with them this object) go away.
class JobTimer {
public:
    // Resuming comes before the thread starts, so jobs cut off by a stop are due again when the
    // first tick looks for work. The service reference is kept for the object's whole life, so the
    // services must outlive the timer.
    explicit JobTimer(Services& svc) : svc_(svc) {
        storyboards::resume_after_restart(svc_);
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                // The 100 ms is a pause counted from the end of the previous tick, not a fixed
                // rate, so a slow tick delays the next one and two never overlap on this thread.
                // The predicate ends the wait early on shutdown and ignores spurious wake-ups.
                cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
                if (stopping_) break;
                // The lock is dropped while the tick runs, so the destructor can set the stop flag
                // in the meantime; the loop sees it once the tick is over.
                lock.unlock();
                // An exception leaving a thread function ends the process, so a failed tick is
                // logged here and the next one runs as usual.
                try {
                    storyboards::tick(svc_);
                } catch (const std::exception& e) {
                    log_line(std::string("[storyboards] timer failed: ") + e.what());
                }
                lock.lock();
            }
        });
    }
    ~JobTimer() {
        {
            // Setting the flag under the mutex keeps it from changing between the thread's check
            // and its sleep, where the notification would be lost.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        // Joining comes first: once the thread has ended, no further tick from it can start heavy
        // work, so the wait below covers whatever it left running.
        if (thread_.joinable()) thread_.join();
        storyboards::wait_for_heavy_work();
    }

private:
    Services& svc_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

// Reads the storyboard again after a change, so the reply carries the status now stored. It takes
// no user, so callers settle ownership first.
Response storyboard_state(Services& svc, std::int64_t id, const std::string& message = "ok") {
    const auto sb = storyboards::load(svc, id);
    return Response::ok(json{{"id", sb["id"]}, {"status", sb["status"]}}, message);
}

}  // namespace

void register_storyboards_routes(Router& router, Services& svc) {
    // Must run before the timer is built, because its constructor already works on the stored jobs
    // and its thread starts ticking at once.
    storyboards::migrate(svc);
    media::register_routes(router, svc);
    auto timer = std::make_shared<JobTimer>(svc);
    const std::string base = "/api/mobile/manju";

    // The handler never uses `timer`; its captured copy is what keeps the timer alive once
    // registration returns. Without it the thread would be stopped and joined at the end of this
    // function.
    router.get(base + "/chapters/{chapterId}/storyboard", [&svc, timer](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(storyboards::for_chapter(svc, user.id, req.param_id("chapterId")));
    });

    router.post(base + "/chapters/{chapterId}/storyboard", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        // The range check alone lets 2 and 4 through, so the next line narrows it: a span of 4
        // passes here and then gets 422. Without a value the span is 1.
        const auto span = fields::strict_integer(body, "span", 1, 5, "取材范围只能是 1、3 或 5 章").value_or(1);
        if (span != 1 && span != 3 && span != 5) throw HttpError(422, "取材范围只能是 1、3 或 5 章");
        const auto id = storyboards::create(svc, user.id, req.param_id("chapterId"), static_cast<int>(span));
        return storyboard_state(svc, id, "已开始改编");
    });

    router.get(base + "/storyboards/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        // `load` is not scoped to a writer, so this check has to come first.
        const auto sb = storyboards::require_storyboard(svc, user.id, req.param_id("id"));
        return Response::ok(storyboards::load(svc, sb["id"].get<std::int64_t>()));
    });

    router.post(base + "/storyboards/{id}/retry", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto sb = storyboards::require_storyboard(svc, user.id, req.param_id("id"));
        // `sb` is the row as it was before the retry; only its id is used afterwards.
        storyboards::retry(svc, sb);
        return storyboard_state(svc, sb["id"].get<std::int64_t>(), "已重新开始");
    });

    router.post(base + "/storyboards/{id}/render-images", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto sb = storyboards::require_storyboard(svc, user.id, req.param_id("id"));
        // Refusals (409, 422) leave as exceptions, so the fixed "rendering" status is sent only
        // when shots were queued.
        const auto n = storyboards::render_images(svc, sb);
        return Response::ok(json{{"status", "rendering"}, {"pending_shots", n}}, "开始出图");
    });

    router.post(base + "/storyboards/{id}/render-audio", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        // The ownership look-up is evaluated as the argument, so another writer's storyboard gives
        // 404 before the job's own 409 or 422 can show anything about it.
        storyboards::render_audio(svc, storyboards::require_storyboard(svc, user.id, req.param_id("id")));
        return Response::ok(json{{"audio_status", "rendering"}}, "开始配音");
    });

    router.post(base + "/shots/{shotId}/render-video", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        storyboards::render_clip(svc, storyboards::require_shot(svc, user.id, req.param_id("shotId")));
        return Response::ok(json{{"video_status", "rendering"}}, "开始生成视频");
    });

    router.post(base + "/storyboards/{id}/compose", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        storyboards::compose(svc, storyboards::require_storyboard(svc, user.id, req.param_id("id")));
        return Response::ok(json{{"compose_status", "rendering"}}, "开始合成");
    });

    router.post(base + "/storyboards/{id}/audit", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        storyboards::audit(svc, storyboards::require_storyboard(svc, user.id, req.param_id("id")));
        return Response::ok(json{{"consistency_status", "auditing"}}, "开始检查");
    });

    router.post(base + "/storyboards/{id}/rematch", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto sb = storyboards::require_storyboard(svc, user.id, req.param_id("id"));
        // Unlike the paced jobs, this finishes within the request and returns the updated
        // characters directly.
        return Response::ok(json{{"characters", storyboards::rematch(svc, sb)}});
    });

    // Held 0.5 s per name, as a model reading the chapter would take.
    router.post(base + "/storyboards/{id}/setup-characters", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto sb = storyboards::require_storyboard(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        const auto names = fields::string_list(body, "names",
                                               {.max_items = 30,
                                                .max_chars = 30,
                                                .too_many = "一次最多建档 30 个人物",
                                                .too_long = "人物名不能超过 30 个字",
                                                .invalid = "人物名单格式不正确"});
        // Also guards the hold below, which reads the size of the list.
        if (!names || names->empty()) throw HttpError(422, "请选择要建档的人物");
        // Three names give 1500 ms and the maximum of 30 gives 15000 ms, before pacing is applied.
        const auto hold =
            std::chrono::milliseconds(storyboards::paced(svc, 500 * static_cast<std::int64_t>(names->size())));
        // The callback runs after this handler has returned, so the row and the names are captured
        // by value.
        return Response::after(hold, [&svc, sb, names = *names] {
            try {
                const auto r = storyboards::setup_characters(svc, sb, names);
                // An error only when every name failed. With three names, three in `not_found`
                // gives 422, while two gives ok even if nothing was created, since the third may
                // already have had a setting.
                if (r.created.empty() && !r.not_found.empty() && r.not_found.size() == names.size())
                    return Response::error(422, "AI 提取不到这些人物，请手动创建",
                                           json{{"not_found", r.not_found}, {"characters", r.characters}});
                return Response::ok(
                    json{{"characters", r.characters}, {"created", r.created}, {"not_found", r.not_found}}, "已建档");
            } catch (const HttpError& e) {
                return Response::error(e.status, e.what(), e.extra);
            }
        });
    });

    setting_images::register_routes(router, svc);
}

}  // namespace inkden
