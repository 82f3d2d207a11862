/*
 * Limits password attempts per account and per address with sliding windows of timestamps.
 * begin_attempt checks both lists and books the attempt in both; the caller then reports the
 * outcome through succeeded or withdraw, and silence means failure. One mutex guards both tables.
 */
#include "auth/sign_in_throttle.hpp"

#include <algorithm>

namespace inkden {

namespace {

// Tables are swept of stale entries when they grow past this, so a flood of made-up accounts cannot grow memory
// without bound.
constexpr std::size_t kSweepAt = 4096;
// Account keys are cut to this many bytes: enough to tell real accounts apart, bounded for garbage input.
constexpr std::size_t kMaxKeyBytes = 128;

// Lower-casing makes "Anna" and "anna" share one budget. Every table access must go through this,
// or withdraw and succeeded would miss the booked entry.
std::string account_key(std::string_view account) {
    std::string key(account.substr(0, kMaxKeyBytes));
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

SignInThrottle::SignInThrottle(const Clock& clock, Limits limits) : clock_(clock), limits_(limits) {}

// Strips the port so that new connections from one host share a budget: "[abc]:80" gives "abc",
// "host:80" gives "host". Text without a colon is kept whole.
std::string SignInThrottle::address_of(std::string_view remote) {
    if (!remote.empty() && remote.front() == '[') {
        const auto close = remote.find(']');
        return std::string(remote.substr(1, close == std::string_view::npos ? remote.size() - 1 : close - 1));
    }
    const auto colon = remote.rfind(':');
    if (colon == std::string_view::npos) return std::string(remote);
    return std::string(remote.substr(0, colon));
}

std::int64_t SignInThrottle::wait_ms(Times& times, int limit, std::int64_t now) const {
    while (!times.empty() && times.front() <= now - limits_.window_ms) times.pop_front();
    // With limit 3, a 60000 ms window, failures at 1000, 2000 and 3000 and now at 10000, the entry
    // at index 0 decides: 1000 + 60000 - 10000 = 51000 ms to wait.
    if (static_cast<int>(times.size()) < limit) return 0;
    // The attempt is allowed again when enough of the oldest failures have left the window.
    return times[times.size() - static_cast<std::size_t>(limit)] + limits_.window_ms - now;
}

// The caller must hold the mutex and no references into the table, since entries are erased here.
void SignInThrottle::prune(std::map<std::string, Times>& table, std::int64_t now) {
    if (table.size() < kSweepAt) return;
    for (auto it = table.begin(); it != table.end();) {
        auto& times = it->second;
        while (!times.empty() && times.front() <= now - limits_.window_ms) times.pop_front();
        it = times.empty() ? table.erase(it) : std::next(it);
    }
}

std::int64_t SignInThrottle::begin_attempt(std::string_view account, std::string_view address) {
    const auto now = clock_.now_ms();
    std::lock_guard lock(mutex_);
    prune(accounts_, now);
    prune(addresses_, now);
    auto& by_account = accounts_[account_key(account)];
    auto& by_address = addresses_[std::string(address)];
    const auto wait =
        std::max(wait_ms(by_account, limits_.per_account, now), wait_ms(by_address, limits_.per_address, now));
    // Rounds up, so 1 ms left reads as 1 second and never as 0, which would mean allowed. A
    // refused attempt is not booked and does not lengthen the wait.
    if (wait > 0) return (wait + 999) / 1000;
    // Booking before the password check makes parallel guesses count against each other.
    by_account.push_back(now);
    by_address.push_back(now);
    return 0;
}

void SignInThrottle::withdraw(std::string_view account, std::string_view address) {
    std::lock_guard lock(mutex_);
    for (auto* entry : {&accounts_, &addresses_}) {
        auto it = entry == &accounts_ ? entry->find(account_key(account)) : entry->find(std::string(address));
        if (it == entry->end() || it->second.empty()) continue;
        it->second.pop_back();
        if (it->second.empty()) entry->erase(it);
    }
}

void SignInThrottle::succeeded(std::string_view account, std::string_view address) {
    std::lock_guard lock(mutex_);
    // Success clears the account's failures, but the address loses just this attempt, so signing
    // in to one account does not wipe guesses made against others.
    accounts_.erase(account_key(account));
    auto it = addresses_.find(std::string(address));
    if (it != addresses_.end() && !it->second.empty()) {
        it->second.pop_back();
        if (it->second.empty()) addresses_.erase(it);
    }
}

}  // namespace inkden
