/*
 * Keeps each user's points in users.points and records each change in points_ledger. charge and
 * award open a transaction, check their condition there and then call apply, which changes the
 * balance and writes the ledger row together. New code that moves points should take the same
 * path, or the ledger's balances no longer match the account.
 */
#include "profile/points.hpp"

#include "core/http_types.hpp"
#include "core/text_util.hpp"

namespace inkden::points {

// The column default gives existing accounts 100 points as well as new ones. It is written out in
// the SQL, so it does not follow kStartingBalance if that changes. The unique index covers only
// rows with a once_key, so a user may have many unkeyed rows but one per key.
void migrate(Services& svc) {
    svc.db.migrate("points", {{1, R"sql(
ALTER TABLE users ADD COLUMN points INTEGER NOT NULL DEFAULT 100;
CREATE TABLE points_ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  delta INTEGER NOT NULL,
  balance INTEGER NOT NULL,
  reason TEXT NOT NULL,
  ref TEXT NOT NULL DEFAULT '',
  once_key TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX points_ledger_user ON points_ledger(user_id, id);
CREATE UNIQUE INDEX points_ledger_once ON points_ledger(user_id, once_key) WHERE once_key IS NOT NULL;
)sql"}});
}

std::int64_t balance(Services& svc, std::int64_t user_id) {
    return svc.db.scalar_int("SELECT points FROM users WHERE id = ?", {user_id});
}

namespace {

// Adds a signed delta and logs the result: from 100, a delta of -30 stores 70 and a ledger row of
// -30 with balance 70. It checks nothing and opens no transaction, so it must be called inside
// one.
std::int64_t apply(Services& svc, std::int64_t user_id, std::int64_t delta, const std::string& reason,
                   const std::string& ref, const std::optional<std::string>& once_key) {
    svc.db.exec("UPDATE users SET points = points + ? WHERE id = ?", {delta, user_id});
    const auto now = balance(svc, user_id);
    svc.db.insert("points_ledger", {{"user_id", user_id},
                                    {"delta", delta},
                                    {"balance", now},
                                    {"reason", reason},
                                    {"ref", ref},
                                    {"once_key", once_key},
                                    {"created_at", svc.clock.now_ms()}});
    return now;
}

}  // namespace

std::int64_t charge(Services& svc, std::int64_t user_id, std::int64_t amount, const std::string& reason,
                    const std::string& ref) {
    // A negative amount would turn the charge into a gift, since apply is given its negation.
    if (amount <= 0) throw std::invalid_argument("points::charge needs a positive amount");
    return svc.db.transaction([&] {
        // Read in the same transaction as the update, so the balance that was checked is the one
        // that is reduced.
        const auto have = balance(svc, user_id);
        // Spending everything is allowed: with 30 points a charge of 30 leaves 0, and a charge of
        // 31 throws.
        if (have < amount)
            throw HttpError(
                402, "积分不足：需要 " + std::to_string(amount) + " 积分，当前仅有 " + std::to_string(have) + " 积分");
        return apply(svc, user_id, -amount, reason, ref, std::nullopt);
    });
}

std::optional<std::int64_t> award(Services& svc, std::int64_t user_id, std::int64_t amount, const std::string& reason,
                                  const std::string& once_key) {
    if (amount <= 0) throw std::invalid_argument("points::award needs a positive amount");
    return svc.db.transaction([&]() -> std::optional<std::int64_t> {
        // The lookup makes a repeated award an ordinary empty result rather than a violation of
        // the unique index.
        if (!once_key.empty() &&
            svc.db.scalar_int("SELECT COUNT(*) FROM points_ledger WHERE user_id = ? AND once_key = ?",
                              {user_id, once_key}) > 0)
            return std::nullopt;
        // The key is also stored as the ref that ledger shows. An empty key becomes NULL, which
        // keeps the row out of the unique index.
        return apply(svc, user_id, amount, reason, once_key,
                     once_key.empty() ? std::nullopt : std::optional<std::string>(once_key));
    });
}

json ledger(Services& svc, std::int64_t user_id, std::int64_t limit) {
    json out = json::array();
    for (auto& r :
         svc.db.query("SELECT id, delta, balance, reason, ref, created_at FROM points_ledger WHERE user_id = ?"
                      " ORDER BY id DESC LIMIT ?",
                      {user_id, limit})) {
        // The stored milliseconds are replaced in place by the text form, so the row can be moved
        // into the answer as it is.
        r["created_at"] = iso_ms(r["created_at"].get<std::int64_t>());
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace inkden::points
