// Wall clock with an adjustable offset so tests can move time forward (code expiry, ticket lifetimes).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace inkden {

class Clock {
public:
    std::int64_t now_ms() const {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + offset_ms_.load();
    }
    std::int64_t now() const { return now_ms() / 1000; }  // Unix seconds
    void advance(std::chrono::milliseconds by) { offset_ms_ += by.count(); }

private:
    std::atomic<std::int64_t> offset_ms_{0};
};

}  // namespace inkden
