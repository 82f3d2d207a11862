/*
 * Keeps one token bucket per kind and user, refilled lazily from elapsed clock time whenever an
 * action is counted, so no timer is needed; a refused action still stores its refill but spends
 * nothing.
 */
#include "core/rate_limit.hpp"

#include <algorithm>
#include <cmath>

#include "core/http_types.hpp"
#include "core/messages.hpp"

namespace inkden {

namespace {
// Idle buckets are full again; beyond this many writers' buckets, full ones are forgotten.
constexpr std::size_t kPruneAbove = 4096;
}  // namespace

void WriteLimiter::take(std::string_view kind, std::int64_t user_id) {
    const int limit = config_.write_limit;
    if (limit <= 0) return;
    const double capacity = limit;
    const double per_ms = capacity / 60000.0;
    const auto now = clock_.now_ms();
    std::lock_guard lock(mutex_);
    // Elapsed time is clamped at zero, so a clock that steps back never removes tokens.
    const auto refilled = [&](const Bucket& b) {
        return std::min(capacity, b.tokens + static_cast<double>(std::max<std::int64_t>(0, now - b.at_ms)) * per_ms);
    };
    if (buckets_.size() > kPruneAbove)
        std::erase_if(buckets_, [&](const auto& entry) { return refilled(entry.second) >= capacity; });
    auto [it, fresh] = buckets_.try_emplace({std::string(kind), user_id}, Bucket{capacity, now});
    Bucket& b = it->second;
    b.tokens = refilled(b);
    b.at_ms = now;
    if (b.tokens < 1.0) {
        // With a limit of 6 and 0.25 tokens left, 0.75 / 0.0001 gives 7500 ms, rounded up to 8
        // seconds.
        const auto wait_s = static_cast<std::int64_t>(std::ceil((1.0 - b.tokens) / per_ms / 1000.0));
        throw HttpError(429, msg::too_many_requests, {{"retry_after", std::max<std::int64_t>(1, wait_s)}});
    }
    b.tokens -= 1.0;
}

}  // namespace inkden
