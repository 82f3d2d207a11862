// Per-writer limits on the write routes that publish or create (practice works and comments, notes, notebooks): a
// token bucket per writer and kind of action, so a script cannot flood the community or the database while a
// writer at work never meets the limit. Time comes from the service clock, so tests move it instead of sleeping.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "core/config.hpp"

namespace inkden {

class WriteLimiter {
public:
    // The limit is read from `config.write_limit` at every action: that many actions of one kind per writer in a
    // burst, refilled at that many per minute; 0 turns the limit off.
    WriteLimiter(const Clock& clock, const Config& config) : clock_(clock), config_(config) {}

    // Counts one action of `kind` by `user_id`, or throws 429 "操作太频繁，请稍后再试" with `retry_after` (seconds)
    // when the writer's bucket for it is empty.
    void take(std::string_view kind, std::int64_t user_id);

private:
    struct Bucket {
        double tokens = 0;
        std::int64_t at_ms = 0;
    };
    const Clock& clock_;
    const Config& config_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::int64_t>, Bucket> buckets_;
};

}  // namespace inkden
