// Accounts and bearer tokens: argon2id password hashes, random tokens stored only as their SHA-256, and the
// `require_user` check every signed-in call starts with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sign_in_throttle.hpp"
#include "core/clock.hpp"
#include "core/db.hpp"
#include "core/http_types.hpp"

namespace inkden {

struct User {
    std::int64_t id = 0;
    std::string name;
    std::string avatar;
    bool is_author = false;
    bool is_admin = false;
};

struct NewUser {
    std::string name;
    std::optional<std::string> phone;
    std::optional<std::string> password;  // plain text; only its hash is stored
    std::string avatar;
    bool is_author = false;
    bool is_admin = false;
};

class Auth {
public:
    Auth(Database& db, Clock& clock);

    // Creates the accounts tables (area "auth").
    void migrate();

    static std::string hash_password(std::string_view password);
    static bool verify_password(const std::string& hash, std::string_view password);
    // Random printable token (43 characters, base64url); the caller shows it once, storage keeps its hash.
    static std::string random_token();
    static std::string sha256_hex(std::string_view data);

    std::int64_t create_user(const NewUser& u);
    std::optional<User> find_user(std::int64_t id);
    std::optional<User> find_by_phone(std::string_view phone);
    // Password sign-in by account name or phone number.
    std::optional<User> check_password(std::string_view account, std::string_view password);
    // The same behind the sign-in throttle, for every place a person types a password (sign-in, the QR
    // confirmation page). `remote` is the client's "address:port". Throws HttpError 429 ("登录尝试过于频繁，请
    // {n} 秒后再试", `retry_after` in seconds) once the account or the address has used up its failures.
    std::optional<User> sign_in(std::string_view account, std::string_view password, std::string_view remote);
    SignInThrottle& throttle() { return throttle_; }

    std::string issue_token(std::int64_t user_id);
    // True when a token was removed.
    bool revoke_token(std::string_view token);
    std::optional<User> user_for_token(std::string_view token);

    // The signed-in writer of the request, or HttpError 401 (no token: "请先登录"; unknown or revoked token:
    // "登录已失效，请重新登录").
    User require_user(const Request& req);
    // The user record as the interface reads it: every column of `users` except secrets, `is_*` columns as
    // booleans. Columns that other areas add by migration appear here automatically.
    json user_record(std::int64_t id);

private:
    std::optional<json> find_account(std::string_view account);
    std::optional<User> check_row(const std::optional<json>& row, std::string_view password);

    Database& db_;
    Clock& clock_;
    SignInThrottle throttle_;
};

// Password hashes run argon2id with 64 MB each; this many run at once at most, further ones wait their turn
// (briefly) or are refused with 503 so a flood of sign-ins cannot exhaust memory.
inline constexpr int kMaxConcurrentHashes = 2;

}  // namespace inkden
