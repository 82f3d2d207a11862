// Limits password guessing: failed sign-in attempts are counted per account and per client address within a
// sliding window; once either count is used up, further attempts are refused until the oldest failure leaves
// the window. Time comes from the service clock, so tests move it instead of sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace inkden {

class SignInThrottle {
public:
    struct Limits {
        int per_account = 5;   // failures of one account within the window
        int per_address = 20;  // failures from one client address (any accounts) within the window
        std::int64_t window_ms = 15 * 60 * 1000;
    };

    explicit SignInThrottle(const Clock& clock) : SignInThrottle(clock, Limits{}) {}
    SignInThrottle(const Clock& clock, Limits limits);

    // Seconds until another attempt for `account` from `address` is allowed; 0 when it is allowed now. When it
    // is allowed the attempt is counted at once (as a failure until `succeeded` says otherwise), so attempts
    // running in parallel cannot all slip under the limit.
    std::int64_t begin_attempt(std::string_view account, std::string_view address);
    // The attempt begun last for this pair was right: the account's failures are forgiven and the address's
    // count loses that attempt. Addresses keep their other failures, so signing into one's own account does not
    // reset a guessing budget spent on others.
    void succeeded(std::string_view account, std::string_view address);
    // The attempt begun last for this pair was never decided (the service was too busy to check it): it no
    // longer counts against either.
    void withdraw(std::string_view account, std::string_view address);

    // The address part of "host:port" ("[::1]:5000" and "::1:5000" give "::1").
    static std::string address_of(std::string_view remote);

private:
    using Times = std::deque<std::int64_t>;
    std::int64_t wait_ms(Times& times, int limit, std::int64_t now) const;
    void prune(std::map<std::string, Times>& table, std::int64_t now);

    const Clock& clock_;
    Limits limits_;
    std::mutex mutex_;
    std::map<std::string, Times> accounts_;
    std::map<std::string, Times> addresses_;
};

}  // namespace inkden
