// QR sign-in. The desktop creates a ticket and polls it; the page at /dev/qr/{ticket} stands in for the mobile
// app: a writer opens it (scanned), signs in there and confirms (confirmed); the next poll hands the desktop a
// token once (used). The ticket travels in the code and so is not secret; the poll also needs the secret that
// only the creating client received, so someone who sees a ticket cannot collect the writer's token.
#include <sodium.h>

#include "core/routes.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {

constexpr std::int64_t kTicketTtlSeconds = 120;
constexpr const char* kUnknownTicket = "二维码不存在或已失效";

std::string new_ticket() {
    unsigned char raw[18];
    randombytes_buf(raw, sizeof raw);
    char out[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

// Current status with expiry applied (pending/scanned tickets past their lifetime are expired; so are confirmed
// tickets nobody collected within a further lifetime).
std::string effective_status(const json& row, std::int64_t now) {
    auto status = row["status"].get<std::string>();
    const auto expires = row["expires_at"].get<std::int64_t>();
    if ((status == "pending" || status == "scanned") && now >= expires) return "expired";
    if (status == "confirmed" && now >= expires + kTicketTtlSeconds) return "expired";
    return status;
}

// The poll secret must match the one handed to the ticket's creator (compared as hashes, in constant time).
bool poll_secret_matches(const json& row, const std::string& secret) {
    if (secret.empty() || !row["poll_secret_hash"].is_string()) return false;
    const auto expected = row["poll_secret_hash"].get<std::string>();
    const auto given = Auth::sha256_hex(secret);
    return expected.size() == given.size() && sodium_memcmp(expected.data(), given.data(), given.size()) == 0;
}

Response qr_page(const std::string& html, int status = 200) {
    // The page has no scripts; its one style block is inline and its form posts back here.
    return Response::html(html, status)
        .with_header("Content-Security-Policy",
                     "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'")
        .with_header("Cache-Control", "no-store");
}

std::optional<json> load_ticket(Services& svc, const std::string& ticket) {
    return svc.db.query_one("SELECT * FROM qr_tickets WHERE ticket = ?", {ticket});
}

std::string page(const std::string& title, const std::string& inner) {
    return "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           html_escape(title) +
           "</title><style>body{font-family:system-ui,'Noto Sans CJK SC',sans-serif;background:#f5f3ef;color:#1f1f1f;"
           "display:flex;justify-content:center;padding:48px 16px}main{background:#fff;border-radius:12px;"
           "padding:28px 32px;max-width:360px;width:100%;box-shadow:0 4px 24px rgba(0,0,0,.08)}h1{font-size:20px;"
           "margin:0 0 8px}p{color:#555;line-height:1.6}label{display:block;margin:12px 0 4px;font-size:14px}"
           "input{width:100%;box-sizing:border-box;padding:8px 10px;border:1px solid #ccc;border-radius:6px;"
           "font-size:15px}button{margin-top:18px;width:100%;padding:10px;border:0;border-radius:6px;"
           "background:#2f6b4f;color:#fff;font-size:16px;cursor:pointer}.err{color:#c0392b}</style></"
           "head><body><main>" +
           inner + "</main></body></html>";
}

std::string confirm_form(const std::string& ticket, const std::string& device, const std::string& account,
                         const std::string& error) {
    std::string inner = "<h1>墨巢 · 扫码登录</h1><p>" + html_escape(device.empty() ? "桌面端" : device) +
                        " 正在请求登录你的账号。确认是你本人操作后，输入账号密码并确认登录。</p>";
    if (!error.empty()) inner += "<p class=\"err\">" + html_escape(error) + "</p>";
    inner += "<form method=\"post\" action=\"/dev/qr/" + html_escape(url_encode(ticket)) +
             "/confirm\"><label for=\"username\">账号</label><input id=\"username\" name=\"username\" value=\"" +
             html_escape(account) +
             "\" autocomplete=\"username\"><label for=\"password\">密码</label><input id=\"password\" "
             "name=\"password\" type=\"password\" autocomplete=\"current-password\">"
             "<button type=\"submit\">确认登录</button></form>";
    return page("扫码登录", inner);
}

}  // namespace

void register_qr_routes(Router& r, Services& svc) {
    svc.db.migrate("qr_login", {
                                   {1, R"sql(
CREATE TABLE qr_tickets (
  ticket TEXT PRIMARY KEY,
  device_label TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'pending',
  user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
)sql"},
                                   // Tickets from before the poll secret have no hash and can no longer be collected.
                                   {2, "ALTER TABLE qr_tickets ADD COLUMN poll_secret_hash TEXT;"},
                               });

    r.post("/api/v1/qr-login/create", [&svc](Request& req) {
        const auto body = require_object_body(req);
        auto label = body.contains("device_label") && body["device_label"].is_string()
                         ? body["device_label"].get<std::string>()
                         : std::string("桌面端");
        if (utf8_length(label) > 64 || !valid_utf8(label)) label = "桌面端";
        const auto ticket = new_ticket();
        const auto secret = Auth::random_token();
        const auto now = svc.clock.now();
        svc.db.exec(
            "INSERT INTO qr_tickets(ticket, device_label, created_at, expires_at, poll_secret_hash)"
            " VALUES (?, ?, ?, ?, ?)",
            {ticket, label, now, now + kTicketTtlSeconds, Auth::sha256_hex(secret)});
        return Response::ok({{"ticket", ticket},
                             {"qr_url", svc.config.public_origin() + "/dev/qr/" + ticket},
                             {"ttl_seconds", kTicketTtlSeconds},
                             {"poll_secret", secret}});
    });

    r.get("/api/v1/qr-login/poll", [&svc](Request& req) {
        const auto ticket = req.query_param("ticket").value_or("");
        const auto secret = req.query_param("poll_secret").value_or("");
        if (ticket.empty()) throw HttpError(422, "缺少二维码参数");
        // Reading and handing out the token happen together so a confirmed ticket yields exactly one token.
        return svc.db.transaction([&] {
            auto row = load_ticket(svc, ticket);
            // A wrong secret answers like an unknown ticket: the ticket alone tells a stranger nothing.
            if (!row || !poll_secret_matches(*row, secret)) throw HttpError(404, kUnknownTicket);
            const auto status = effective_status(*row, svc.clock.now());
            if (status == "confirmed") {
                svc.db.exec("UPDATE qr_tickets SET status = 'used' WHERE ticket = ?", {ticket});
                return Response::ok({{"status", "confirmed"},
                                     {"access_token", svc.auth.issue_token((*row)["user_id"].get<std::int64_t>())}});
            }
            if (status != (*row)["status"].get<std::string>())
                svc.db.exec("UPDATE qr_tickets SET status = ? WHERE ticket = ?", {status, ticket});
            return Response::ok({{"status", status}});
        });
    });

    // The stand-in for the mobile app's scanner.
    r.get("/dev/qr/{ticket}", [&svc](Request& req) {
        const auto ticket = req.param("ticket");
        auto row = load_ticket(svc, ticket);
        if (!row) return qr_page(page("扫码登录", "<h1>二维码不存在</h1><p>请在桌面端刷新二维码后重新扫码。</p>"), 404);
        const auto status = effective_status(*row, svc.clock.now());
        if (status == "expired")
            return qr_page(page("扫码登录", "<h1>二维码已失效</h1><p>请在桌面端点击刷新后重新扫码。</p>"), 410);
        if (status == "confirmed" || status == "used")
            return qr_page(page("扫码登录", "<h1>已确认登录</h1><p>桌面端正在登录，可以关闭此页面。</p>"));
        if (status == "pending")
            svc.db.exec("UPDATE qr_tickets SET status = 'scanned' WHERE ticket = ? AND status = 'pending'", {ticket});
        return qr_page(confirm_form(ticket, (*row)["device_label"].get<std::string>(), "", ""));
    });

    // Confirms with the writer's account: a bearer token (API clients, tests) or the form's account and password.
    r.post("/dev/qr/{ticket}/confirm", [&svc](Request& req) {
        const auto ticket = req.param("ticket");
        const bool from_form = req.bearer_token().empty();
        std::optional<User> user;
        std::string account;
        if (!from_form) {
            user = svc.require_user(req);
        }
        auto row = load_ticket(svc, ticket);
        if (!row) throw HttpError(404, kUnknownTicket);
        const auto status = effective_status(*row, svc.clock.now());
        if (status != "pending" && status != "scanned") {
            if (from_form) return qr_page(page("扫码登录", "<h1>二维码已失效</h1><p>请在桌面端刷新二维码。</p>"), 410);
            throw HttpError(410, "二维码已失效");
        }
        if (from_form) {
            auto form = req.form();
            account = trim(form["username"]);
            const auto device = (*row)["device_label"].get<std::string>();
            if (account.empty() || form["password"].empty())
                return qr_page(confirm_form(ticket, device, account, "请填写账号和密码"), 422);
            // The same throttle as the sign-in page: this form is another way to try passwords.
            try {
                user = svc.auth.sign_in(account, form["password"], req.remote);
            } catch (const HttpError& e) {
                if (e.status != 429) throw;
                return qr_page(confirm_form(ticket, device, account, e.what()), 429)
                    .with_header("Retry-After", std::to_string(e.extra.value("retry_after", std::int64_t{60})));
            }
            if (!user) return qr_page(confirm_form(ticket, device, account, "账号或密码错误"), 401);
        }
        svc.db.exec(
            "UPDATE qr_tickets SET status = 'confirmed', user_id = ? WHERE ticket = ? AND status IN "
            "('pending','scanned')",
            {user->id, ticket});
        // The account is named only now, after its password (or token) was checked.
        if (from_form)
            return qr_page(page("扫码登录", "<h1>已确认登录</h1><p>已用账号「" + html_escape(user->name) +
                                                "」确认，桌面端正在登录，可以关闭此页面。</p>"));
        return Response::ok({{"status", "confirmed"}});
    });
}

}  // namespace inkden
