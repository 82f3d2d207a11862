// One thread that runs submitted tasks in order: page calls run here, off the event-loop thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform.hpp"

namespace inkden {

class SerialWorker final : public Executor {
public:
    SerialWorker();
    ~SerialWorker() override;  // finishes the queued tasks, then joins
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void submit(std::function<void()> task) override;

private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs `fn` on the event loop and waits for its result. Called on the loop thread it runs `fn` directly.
template <class F>
auto call_on_loop(EventLoop& loop, F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (loop.on_loop_thread()) return fn();
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
    loop.post([&] {
        R r = fn();
        std::lock_guard lock(m);
        result.emplace(std::move(r));
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
}

}  // namespace inkden
