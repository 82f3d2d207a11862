// Sign-in with a phone number and a four-digit code. There is no SMS gateway: the code goes to the service log.
#include <sodium.h>

#include <regex>

#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {

constexpr std::int64_t kCodeTtlSeconds = 300;
constexpr std::int64_t kResendSeconds = 60;
constexpr int kMaxAttempts = 5;

// Eleven digits in all: the leading 1, one digit from 3 to 9, then nine more. An empty string
// fails too, which is how a request without a phone is refused.
bool valid_phone(const std::string& phone) {
    static const std::regex re("^1[3-9][0-9]{9}$");
    return std::regex_match(phone, re);
}

// sodium_bin2hex writes two characters per byte and a closing zero, so the buffer is one longer
// than the text and pop_back drops that zero. 16 bytes give 32 characters.
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

// A new writer's display name: "墨友" and the last four digits, made unique.
std::string name_for_phone(Services& svc, const std::string& phone) {
    // Needs a phone of at least four characters; the caller passes one that met valid_phone before
    // it was stored. For a number ending in 8000 the names tried are 墨友8000, 墨友8000_2, 墨友8000_3
    // and so on.
    const std::string base = "墨友" + phone.substr(phone.size() - 4);
    std::string name = base;
    for (int i = 2; svc.db.scalar_int("SELECT COUNT(*) FROM users WHERE name = ?", {name}) > 0; ++i)
        name = base + "_" + std::to_string(i);
    return name;
}

}  // namespace

// The two handlers meet in the sms_codes table: the first writes a row and hands out its key, the
// second finds the row by that key and uses it up. Times in this table are in seconds.
void register_sms_routes(Router& r, Services& svc) {
    svc.db.migrate("sms", {
                              {1, R"sql(
CREATE TABLE sms_codes (
  key TEXT PRIMARY KEY,
  phone TEXT NOT NULL,
  code TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE INDEX sms_codes_phone ON sms_codes(phone, created_at);
)sql"},
                          });

    r.post("/api/v1/verificationCodes", [&svc](Request& req) {
        const auto body = require_object_body(req);
        const auto phone =
            fields::text(body, "phone", {.max_chars = 32, .invalid = "请输入正确的 11 位手机号"}).value_or("");
        if (!valid_phone(phone)) throw HttpError(422, "请输入正确的 11 位手机号");
        const auto now = svc.clock.now();
        const auto last =
            svc.db.scalar_int("SELECT COALESCE(MAX(created_at), 0) FROM sms_codes WHERE phone = ?", {phone});
        // COALESCE makes `last` 0 for a phone without codes, so a first request passes. With a
        // code sent 45 seconds ago the answer asks for another 15 seconds.
        if (last > 0 && now - last < kResendSeconds)
            throw HttpError(429,
                            "验证码发送过于频繁，请 " + std::to_string(kResendSeconds - (now - last)) + " 秒后再试");
        const auto key = "sms_" + random_hex(16);
        char code[8];
        // Padding keeps small draws at four digits, 42 becoming "0042", the same form the sign-in
        // handler compares against.
        std::snprintf(code, sizeof code, "%04u", randombytes_uniform(10000));
        svc.db.exec("INSERT INTO sms_codes(key, phone, code, created_at, expires_at) VALUES (?, ?, ?, ?, ?)",
                    {key, phone, std::string(code), now, now + kCodeTtlSeconds});
        log_line("SMS code for " + phone + ": " + code);
        // The answer carries the key but not the code; the client sends the key back as
        // `verification_key`.
        return Response::raw_json(
            {{"key", key}, {"expired_at", format_datetime(now + kCodeTtlSeconds)}, {"message", "验证码已发送"}}, 201);
    });

    r.post("/api/v1/authorizations/sms", [&svc](Request& req) {
        const auto body = require_object_body(req);
        // The key is the service's own string; the code may come as text or, from some clients, as a number.
        const fields::TextRule key_rule{.max_chars = 64, .invalid = "验证码参数格式不正确"};
        const auto key = fields::text(body, "verification_key", key_rule).value_or("");
        std::string code;
        if (auto it = body.find("verification_code"); it != body.end() && !it->is_null()) {
            if (it->is_number_integer()) {
                const auto n = fields::as_int(*it);
                // The range check comes before the padding so the result is four digits long. A
                // client that sends 0042 as a number delivers 42, which turns back into "0042".
                if (!n || *n < 0 || *n > 9999) throw HttpError(422, "验证码错误");
                char buf[8];
                std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(*n));
                code = buf;
            } else {
                code = fields::text(body, "verification_code", {.max_chars = 16, .invalid = "验证码格式不正确"})
                           .value_or("");
            }
        }
        if (key.empty() || code.empty()) throw HttpError(422, "请先发送验证码并填写");

        // The check and the consumption happen in one transaction so a code signs in at most once.
        const auto user_id = svc.db.transaction([&]() -> std::int64_t {
            auto row = svc.db.query_one("SELECT * FROM sms_codes WHERE key = ?", {key});
            if (!row) throw HttpError(422, "验证码无效，请重新获取");
            const auto now = svc.clock.now();
            // These refusals come before the comparison, so even the right code fails once it is
            // used, expired or has met kMaxAttempts wrong tries. A code is still good in the very
            // second of expires_at.
            if (!(*row)["used_at"].is_null()) throw HttpError(422, "验证码已使用，请重新获取");
            if ((*row)["expires_at"].get<std::int64_t>() < now) throw HttpError(422, "验证码已过期，请重新获取");
            if ((*row)["attempts"].get<std::int64_t>() >= kMaxAttempts)
                throw HttpError(422, "验证码错误次数过多，请重新获取");
            const auto expected = (*row)["code"].get<std::string>();
            // sodium_memcmp compares equal lengths in constant time, so the sizes are compared
            // first. The text "42" does not match "0042" and counts as a wrong try.
            if (code.size() != expected.size() || sodium_memcmp(code.data(), expected.data(), code.size()) != 0) {
                svc.db.exec("UPDATE sms_codes SET attempts = attempts + 1 WHERE key = ?", {key});
                return 0;
            }
            // Marked used before the account is looked up or created; if creating the user throws,
            // the transaction takes this mark back as well.
            svc.db.exec("UPDATE sms_codes SET used_at = ? WHERE key = ?", {now, key});
            // The phone comes from the stored row, not from the request, so a code signs in just
            // the number it was made for. A number without an account gets one here.
            const auto phone = (*row)["phone"].get<std::string>();
            if (auto u = svc.auth.find_by_phone(phone)) return u->id;
            NewUser nu;
            nu.name = name_for_phone(svc, phone);
            nu.phone = phone;
            return svc.auth.create_user(nu);
        });
        // A wrong code is answered outside the transaction so its attempt counter is kept.
        if (user_id == 0) throw HttpError(422, "验证码错误");
        return token_response(svc, user_id);
    });
}

}  // namespace inkden
