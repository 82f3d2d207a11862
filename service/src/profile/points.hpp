// Writers' points: a balance on the account and a ledger of every change. Spending and earning happen in one
// transaction with the balance check, so two concurrent charges can never spend the same points twice, and a
// reward keyed by what earned it is paid at most once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/services.hpp"

namespace inkden::points {

// What a new account starts with.
inline constexpr std::int64_t kStartingBalance = 100;

// Adds `users.points` and the ledger. Safe to call from every area that uses points.
void migrate(Services& svc);

std::int64_t balance(Services& svc, std::int64_t user_id);

// Takes `amount` (> 0) for `reason`, or throws HttpError 402 "积分不足：需要 {amount} 积分，当前仅有 {balance} 积分"
// without changing anything. `ref` says what was paid for (e.g. "topic:12"). Returns the new balance.
std::int64_t charge(Services& svc, std::int64_t user_id, std::int64_t amount, const std::string& reason,
                    const std::string& ref = "");

// Gives `amount` (> 0). With a non-empty `once_key` the award is paid at most once per user and key (a second call
// returns std::nullopt and changes nothing); otherwise always. Returns the new balance when paid.
std::optional<std::int64_t> award(Services& svc, std::int64_t user_id, std::int64_t amount, const std::string& reason,
                                  const std::string& once_key = "");

// The latest ledger entries, newest first: `{id, delta, balance, reason, ref, created_at}`.
json ledger(Services& svc, std::int64_t user_id, std::int64_t limit = 50);

}  // namespace inkden::points
