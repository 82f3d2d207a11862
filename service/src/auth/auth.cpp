/*
 * Keeps accounts and bearer tokens in the database and turns credentials into users. A password
 * sign-in finds the account row, books an attempt with the throttle, runs argon2 behind a
 * process-wide gate, then settles the booking by outcome. Tokens are handed out in plain form but
 * stored and looked up by their SHA-256, so issuing, checking and revoking all hash first.
 * migrate() has to run before any method that touches the tables.
 */
#include "auth/auth.hpp"

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/messages.hpp"

namespace inkden {

namespace {

// The row must carry `id`, since at() throws without it; the other columns fall back to defaults
// when absent. Flags are stored as integers, and any non-zero value counts as true.
User user_from_row(const json& r) {
    User u;
    u.id = r.at("id").get<std::int64_t>();
    u.name = r.value("name", std::string());
    u.avatar = r.value("avatar", std::string());
    u.is_author = r.value("is_author", std::int64_t{0}) != 0;
    u.is_admin = r.value("is_admin", std::int64_t{0}) != 0;
    return u;
}

// These are the columns user_from_row reads. password_hash is left out, so a lookup that needs it
// has to add it itself, as find_account does.
constexpr const char* kUserColumns = "id, name, avatar, is_author, is_admin";

// Requests waiting for a hash slot beyond this are refused at once; a waiter gives up after kHashWait.
constexpr int kMaxHashWaiters = 6;
constexpr auto kHashWait = std::chrono::seconds(10);

// Counting gate around the memory-hungry argon2 calls.
class HashSlots {
public:
    // Gives back a slot on scope exit, including when hashing throws. It does not acquire one:
    // construct it only after acquire() returned true, or running_ drops below the real number of
    // hashes. Copying is disabled because a copy would release the same slot twice.
    class Held {
    public:
        explicit Held(HashSlots& s) : s_(s) {}
        ~Held() { s_.release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        HashSlots& s_;
    };

    // Returns false when the service is too busy to take another hash now.
    bool acquire() {
        std::unique_lock lock(mutex_);
        if (running_ < kMaxConcurrentHashes) {
            ++running_;
            return true;
        }
        // With two hashes running and six callers waiting, the ninth is turned away here without
        // blocking.
        if (waiting_ >= kMaxHashWaiters) return false;
        ++waiting_;
        // The mutex is released while sleeping, so release() can get in. The predicate is checked
        // again on each wake-up because a newcomer may already have taken the freed slot; on
        // timeout its last value decides.
        const bool got = cv_.wait_for(lock, kHashWait, [&] { return running_ < kMaxConcurrentHashes; });
        // Runs on success and timeout alike; otherwise timed-out callers would fill the waiting
        // quota for good.
        --waiting_;
        if (got) ++running_;
        return got;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        // One slot was freed, so one waiter is enough. Notifying after the lock is dropped spares
        // it from waking into a held mutex.
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int running_ = 0;
    int waiting_ = 0;
};

// hash_password and verify_password are static and have no Auth instance to hold the gate, so they
// share this single one, built on first use.
HashSlots& hash_slots() {
    static HashSlots slots;
    return slots;
}

constexpr const char* kSignInBusy = "登录请求过多，请稍后再试";

}  // namespace

Auth::Auth(Database& db, Clock& clock) : db_(db), clock_(clock), throttle_(clock) {}

void Auth::migrate() {
    db_.migrate("auth", {
                            {1, R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  phone TEXT UNIQUE,
  password_hash TEXT,
  avatar TEXT NOT NULL DEFAULT '',
  bio TEXT NOT NULL DEFAULT '',
  is_author INTEGER NOT NULL DEFAULT 0,
  is_admin INTEGER NOT NULL DEFAULT 0,
  daily_word_goal INTEGER NOT NULL DEFAULT 2000,
  created_at INTEGER NOT NULL
);
CREATE TABLE auth_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL
);
CREATE INDEX auth_tokens_user ON auth_tokens(user_id);
)sql"},
                        });
}

std::string Auth::hash_password(std::string_view password) {
    if (!hash_slots().acquire()) throw HttpError(503, kSignInBusy);
    HashSlots::Held held(hash_slots());
    char out[crypto_pwhash_STRBYTES];
    // Interactive limits keep sign-in fast on the writer's machine while staying argon2id.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    // The text includes the salt and cost parameters, so verify_password needs nothing besides
    // this string, and hashes made with other limits still verify.
    return out;
}

bool Auth::verify_password(const std::string& hash, std::string_view password) {
    // Answers before a slot is taken, so an empty hash costs no argon2 run.
    if (hash.empty()) return false;
    if (!hash_slots().acquire()) throw HttpError(503, kSignInBusy);
    HashSlots::Held held(hash_slots());
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string Auth::random_token() {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    // The length macro counts the terminating NUL: 32 bytes become 43 characters, so the buffer
    // holds 44.
    char out[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

std::string Auth::sha256_hex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Two hex digits per byte plus the NUL: 32 bytes need 65 characters.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::int64_t Auth::create_user(const NewUser& u) {
    std::optional<std::string> hash;
    // Hashing comes before the insert, so a busy gate throws with no row written. Without a
    // password the hash stays unset, and check_row then turns down every password sign-in for that
    // account.
    if (u.password) hash = hash_password(*u.password);
    return db_
        .exec(
            "INSERT INTO users(name, phone, password_hash, avatar, is_author, is_admin, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)",
            {u.name, u.phone, hash, u.avatar, u.is_author, u.is_admin, clock_.now()})
        .last_insert_id;
}

std::optional<User> Auth::find_user(std::int64_t id) {
    auto r = db_.query_one(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id});
    if (!r) return std::nullopt;
    return user_from_row(*r);
}

std::optional<User> Auth::find_by_phone(std::string_view phone) {
    auto r = db_.query_one(std::string("SELECT ") + kUserColumns + " FROM users WHERE phone = ?", {phone});
    if (!r) return std::nullopt;
    return user_from_row(*r);
}

std::optional<User> Auth::check_password(std::string_view account, std::string_view password) {
    return check_row(find_account(account), password);
}

std::optional<json> Auth::find_account(std::string_view account) {
    // One writer's name may equal another's phone number, so two rows can match; the lowest id
    // wins, which keeps the choice stable.
    return db_.query_one(std::string("SELECT ") + kUserColumns +
                             ", password_hash FROM users WHERE name = ? OR phone = ? ORDER BY id LIMIT 1",
                         {account, account});
}

std::optional<User> Auth::sign_in(std::string_view account, std::string_view password, std::string_view remote) {
    auto row = find_account(account);
    // Failures count against the account itself, so its name and its phone number share one budget; unknown
    // names are counted as typed, which answers the same way and so does not reveal which accounts exist.
    const auto key = row ? "user:" + std::to_string((*row)["id"].get<std::int64_t>()) : "name:" + std::string(account);
    const auto address = SignInThrottle::address_of(remote);
    // A result of 0 means the attempt is already booked as a failure, before the password is
    // looked at. Every path below either leaves that booking or takes it back.
    if (const auto wait = throttle_.begin_attempt(key, address); wait > 0)
        throw HttpError(429, "登录尝试过于频繁，请 " + std::to_string(wait) + " 秒后再试", {{"retry_after", wait}});
    std::optional<User> user;
    try {
        user = check_row(row, password);
    } catch (const HttpError& e) {
        // A 503 means no hash slot was free and the password was never compared, so the attempt is
        // not held against the writer. Other errors leave it counted.
        if (e.status == 503) throttle_.withdraw(key, address);
        throw;
    }
    // A wrong password skips this and returns empty, which leaves the booked failure standing.
    if (user) throttle_.succeeded(key, address);
    return user;
}

std::optional<User> Auth::check_row(const std::optional<json>& r, std::string_view password) {
    if (!r || !(*r)["password_hash"].is_string()) {
        // Spend the same time as a real check so the answer does not reveal which accounts exist.
        static const std::string dummy = hash_password("inkden-timing-equaliser");
        // The result is ignored on purpose: even a matching password must not sign in an account
        // that is missing or has no hash.
        verify_password(dummy, password);
        return std::nullopt;
    }
    if (!verify_password((*r)["password_hash"].get<std::string>(), password)) return std::nullopt;
    return user_from_row(*r);
}

std::string Auth::issue_token(std::int64_t user_id) {
    auto token = random_token();
    const auto now = clock_.now();
    // Only the hash is written, so the returned string is the single copy of the token and cannot
    // be recovered from the table.
    db_.exec("INSERT INTO auth_tokens(token_hash, user_id, created_at, last_used_at) VALUES (?, ?, ?, ?)",
             {sha256_hex(token), user_id, now, now});
    return token;
}

bool Auth::revoke_token(std::string_view token) {
    if (token.empty()) return false;
    return db_.exec("DELETE FROM auth_tokens WHERE token_hash = ?", {sha256_hex(token)}).changes > 0;
}

std::optional<User> Auth::user_for_token(std::string_view token) {
    if (token.empty()) return std::nullopt;
    // The lookup goes by primary key on the hash, and the inner join yields nothing unless the
    // user row exists too.
    auto r = db_.query_one(
        "SELECT u.id, u.name, u.avatar, u.is_author, u.is_admin FROM auth_tokens t JOIN users u ON u.id = t.user_id"
        " WHERE t.token_hash = ?",
        {sha256_hex(token)});
    if (!r) return std::nullopt;
    return user_from_row(*r);
}

User Auth::require_user(const Request& req) {
    const auto token = req.bearer_token();
    if (token.empty()) throw HttpError(401, msg::not_signed_in);
    auto u = user_for_token(token);
    if (!u) throw HttpError(401, msg::token_invalid);
    return *u;
}

json Auth::user_record(std::int64_t id) {
    auto r = db_.query_one("SELECT * FROM users WHERE id = ?", {id});
    if (!r) throw HttpError(404, msg::not_found);
    json out = json::object();
    for (auto& [k, v] : r->items()) {
        // Columns are passed through unless named here, so a migration that adds a private column
        // to `users` must extend this list.
        if (k == "password_hash" || k == "phone") continue;
        // rfind with position 0 tests the prefix only. An `is_admin` of 1 becomes true, while a
        // NULL flag is not an integer and is copied unchanged.
        if (k.rfind("is_", 0) == 0 && v.is_number_integer()) out[k] = v.get<std::int64_t>() != 0;
        else out[k] = v;
    }
    return out;
}

}  // namespace inkden
