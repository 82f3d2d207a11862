// Sign-in paths over HTTP: password, SMS codes, QR tickets, sign-out.
#include "test_support.hpp"

#include <chrono>

#include "auth/sign_in_throttle.hpp"

namespace inkden::testing {
namespace {

// Test fixture whose helpers drive the SMS flow through the HTTP endpoints of the service under
// test. A test calls request_code to get a key and its code, then passes both, or a code from
// wrong, to sms_sign_in. The tests also reach into the service itself through svc(), to read
// stored rows and to move its clock forward instead of sleeping.
class SignInTest : public ServiceTest {
protected:
    // Requests a code for `phone` and reads it back from storage (the log is the only other place it goes).
    std::pair<std::string, std::string> request_code(const std::string& phone) {
        auto r = post_json("/api/v1/verificationCodes", {{"phone", phone}});
        EXPECT_EQ(r.status, 201) << r.body;
        const auto key = r.json_body().value("key", std::string());
        // The response carries only the key that names the code, so the code is looked up by that
        // key. With no matching row the pair holds an empty code, which a caller can catch by
        // checking its size.
        auto row = svc().db.query_one("SELECT code FROM sms_codes WHERE key = ?", {key});
        return {key, row ? (*row)["code"].get<std::string>() : std::string()};
    }
    // Returns the raw result without checking it, because callers test refusals as well as
    // successes.
    HttpResult sms_sign_in(const std::string& key, const std::string& code) {
        return post_json("/api/v1/authorizations/sms", {{"verification_key", key}, {"verification_code", code}});
    }
    // Yields a four-digit code that is sure to differ from the real one, even when the real one
    // happens to be 0000.
    static std::string wrong(const std::string& code) { return code == "0000" ? "0001" : "0000"; }
};

TEST_F(SignInTest, PasswordSignInUserRecordAndSignOut) {
    const auto demo = demo_account();
    struct Case {
        json body;
        int status;
        std::string message;
    };
    // A wrong password and an unknown account must give the same status and text, so the answer
    // does not tell which accounts exist. An empty password and a missing username are refused as
    // incomplete with 422, and a body that is valid JSON but not an object gets 400.
    const std::vector<Case> refused = {
        {{{"username", demo.name}, {"password", demo.password + "x"}}, 401, "账号或密码错误"},
        {{{"username", "无此用户"}, {"password", demo.password}}, 401, "账号或密码错误"},
        {{{"username", demo.name}, {"password", ""}}, 422, "请填写账号和密码"},
        {{{"password", demo.password}}, 422, "请填写账号和密码"},
        {json::array({1, 2}), 400, "请求内容格式不正确"},
    };
    for (auto& c : refused) {
        auto r = post_json("/api/v1/authorizations", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.message(), c.message) << c.body;
    }

    // The phone number works as the account too.
    auto by_phone = post_json("/api/v1/authorizations", {{"username", demo.phone}, {"password", demo.password}});
    // ASSERT stops the test here on failure, so the token is never read out of an error body.
    ASSERT_EQ(by_phone.status, 201);
    const auto token = by_phone.json_body()["access_token"].get<std::string>();

    auto me = get("/api/v1/user", token);
    ASSERT_EQ(me.status, 200);
    auto user = me.json_body();
    EXPECT_EQ(user["name"], demo.name);
    EXPECT_TRUE(user["is_author"].is_boolean());
    EXPECT_TRUE(user["is_admin"].is_boolean());
    EXPECT_TRUE(user["avatar"].is_string());
    EXPECT_TRUE(user["daily_word_goal"].is_number_integer());
    // The user record must leave out the password hash and the phone number even for the account's
    // own owner.
    EXPECT_FALSE(user.contains("password_hash"));
    EXPECT_FALSE(user.contains("phone"));

    // Tokens are stored hashed, never as issued.
    EXPECT_EQ(svc().db.scalar_int("SELECT COUNT(*) FROM auth_tokens WHERE token_hash = ?", {token}), 0);

    // Signing out must kill the token on the server: the same token that just worked now gets 401.
    // The message for a dead token differs from the one for a request that carries no token.
    EXPECT_EQ(del("/api/v1/authorizations/current", token).status, 200);
    auto after = get("/api/v1/user", token);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.message(), "登录已失效，请重新登录");
    EXPECT_EQ(get("/api/v1/user").message(), "请先登录");
}

TEST_F(SignInTest, SmsCodeSignsInOnceAndRegistersUnknownNumbers) {
    auto [key, code] = request_code("13712345678");
    ASSERT_EQ(code.size(), 4u);

    // A wrong guess must not use up the code, since the right one is still accepted under the same
    // key just below.
    auto bad = sms_sign_in(key, wrong(code));
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(bad.message(), "验证码错误");

    auto ok = sms_sign_in(key, code);
    ASSERT_EQ(ok.status, 201) << ok.body;
    auto me = get("/api/v1/user", ok.json_body()["access_token"].get<std::string>()).json_body();
    // The new account's default name ends in the last four digits of its phone number: 13712345678
    // gives 5678.
    EXPECT_EQ(me["name"], "墨友5678");

    auto reused = sms_sign_in(key, code);
    EXPECT_EQ(reused.status, 422);
    EXPECT_EQ(reused.message(), "验证码已使用，请重新获取");

    // A known number signs into its existing account.
    auto [dkey, dcode] = request_code(demo_account().phone);
    auto demo = sms_sign_in(dkey, dcode);
    ASSERT_EQ(demo.status, 201);
    EXPECT_EQ(get("/api/v1/user", demo.json_body()["access_token"].get<std::string>()).json_body()["name"],
              demo_account().name);
}

TEST_F(SignInTest, SmsCodesExpireLimitAttemptsAndResends) {
    auto [key, code] = request_code("13800001111");
    // Six minutes is past the code's lifetime. The next code is requested after this jump, so its
    // own lifetime starts fresh.
    svc().clock.advance(std::chrono::minutes(6));
    auto expired = sms_sign_in(key, code);
    EXPECT_EQ(expired.status, 422);
    EXPECT_EQ(expired.message(), "验证码已过期，请重新获取");

    auto [key2, code2] = request_code("13800002222");
    // Asking again at once is refused.
    EXPECT_EQ(post_json("/api/v1/verificationCodes", {{"phone", "13800002222"}}).status, 429);
    // Five wrong guesses are each answered as plain mistakes. The sixth try is refused even though
    // it carries the right code, so the limit belongs to the key and not to the guess.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sms_sign_in(key2, wrong(code2)).message(), "验证码错误");
    auto locked = sms_sign_in(key2, code2);
    EXPECT_EQ(locked.status, 422);
    EXPECT_EQ(locked.message(), "验证码错误次数过多，请重新获取");

    // An unknown key and blank fields are told apart by their messages.
    EXPECT_EQ(sms_sign_in("no-such-key", "1234").message(), "验证码无效，请重新获取");
    EXPECT_EQ(sms_sign_in("", "").message(), "请先发送验证码并填写");

    // In order: eleven digits with an unaccepted second digit, ten digits, twelve digits, eleven
    // characters ending in a letter, and nothing at all.
    for (std::string phone : {"12812345678", "1381234567", "138123456789", "1381234567a", ""}) {
        auto r = post_json("/api/v1/verificationCodes", {{"phone", phone}});
        EXPECT_EQ(r.status, 422) << phone;
        EXPECT_EQ(r.message(), "请输入正确的 11 位手机号") << phone;
    }
}

// Walks one ticket through pending, scanned, confirmed and used. Opening the page, posting the
// right password and polling with the secret each move it one step, so the order of the calls
// below matters.
TEST_F(SignInTest, QrTicketLifecycle) {
    auto created = post_json("/api/v1/qr-login/create", {{"device_label", "桌面端 · macOS"}});
    ASSERT_EQ(created.status, 200);
    auto data = created.json_body()["data"];
    const auto ticket = data["ticket"].get<std::string>();
    EXPECT_EQ(data["ttl_seconds"], 120);
    EXPECT_EQ(data["qr_url"], "http://127.0.0.1:" + std::to_string(port()) + "/dev/qr/" + ticket);

    const auto secret = data["poll_secret"].get<std::string>();
    EXPECT_GE(secret.size(), 40u);
    // The secret is kept only as a hash.
    EXPECT_EQ(svc().db.scalar_int("SELECT COUNT(*) FROM qr_tickets WHERE poll_secret_hash = ?", {secret}), 0);
    // Gives the whole response so that refusals can be checked, while poll below unwraps the data
    // of a poll made with the real secret.
    auto poll_with = [&](const std::string& s) {
        return get("/api/v1/qr-login/poll?ticket=" + ticket + "&poll_secret=" + s);
    };
    auto poll = [&] { return poll_with(secret).json_body()["data"]; };
    EXPECT_EQ(poll()["status"], "pending");

    const auto demo = demo_account();
    // This GET changes state: loading the page is what turns the ticket from pending to scanned.
    auto page = get("/dev/qr/" + ticket);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers["content-type"].find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("桌面端 · macOS"), std::string::npos);
    // Whoever opens the page learns no account name before a password check.
    EXPECT_EQ(page.body.find(demo.name), std::string::npos);
    EXPECT_NE(page.headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(poll()["status"], "scanned");

    // The page's form checks the password before confirming.
    auto refused = post_form("/dev/qr/" + ticket + "/confirm", "username=" + demo.name + "&password=nope");
    // A failed password leaves the ticket scanned, so the user can try again on the same page.
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(poll()["status"], "scanned");
    // The form body is joined without escaping, so the demo name and password must not contain
    // characters such as an ampersand or a plus sign.
    auto confirmed =
        post_form("/dev/qr/" + ticket + "/confirm", "username=" + demo.name + "&password=" + demo.password);
    EXPECT_EQ(confirmed.status, 200);
    EXPECT_NE(confirmed.body.find(demo.name), std::string::npos);

    // Someone who saw the ticket (it is drawn in the code) but not the creator's secret gets nothing.
    for (std::string wrong : {std::string(), std::string("x"), secret.substr(1), secret + "x"}) {
        // The ticket is already confirmed, so a token is waiting while these polls run. The cut
        // and lengthened secrets would get through a check that compared only part of the value.
        // The good poll that follows also shows that refused polls do not use up the token.
        auto stranger = poll_with(wrong);
        EXPECT_EQ(stranger.status, 404) << wrong;
        EXPECT_EQ(stranger.message(), "二维码不存在或已失效");
        EXPECT_EQ(stranger.body.find("access_token"), std::string::npos);
    }

    // This poll has a side effect: it hands over the token and moves the ticket to used. An extra
    // call before it would take the token away from the checks below.
    auto first = poll();
    EXPECT_EQ(first["status"], "confirmed");
    ASSERT_TRUE(first["access_token"].is_string());
    EXPECT_EQ(get("/api/v1/user", first["access_token"].get<std::string>()).json_body()["name"], demo.name);
    // The token is handed out once.
    auto second = poll();
    EXPECT_EQ(second["status"], "used");
    EXPECT_FALSE(second.contains("access_token"));

    EXPECT_EQ(get("/api/v1/qr-login/poll?ticket=unknown").status, 404);
}

TEST_F(SignInTest, QrTicketsExpireAndCannotBeConfirmedLate) {
    const auto token = sign_in_demo();
    auto created = post_json("/api/v1/qr-login/create", json::object()).json_body()["data"];
    const auto ticket = created["ticket"].get<std::string>();
    const auto poll =
        "/api/v1/qr-login/poll?ticket=" + ticket + "&poll_secret=" + created["poll_secret"].get<std::string>();
    // One second past the 120-second lifetime.
    svc().clock.advance(std::chrono::seconds(121));
    EXPECT_EQ(get(poll).json_body()["data"]["status"], "expired");
    EXPECT_EQ(get("/dev/qr/" + ticket).status, 410);
    // The bearer token is still good, so 410 comes from the ticket's age. The poll after it checks
    // that the late confirmation did not revive the ticket.
    EXPECT_EQ(post_json("/dev/qr/" + ticket + "/confirm", json::object(), token).status, 410);
    EXPECT_EQ(get(poll).json_body()["data"]["status"], "expired");

    // Bearer confirmation (the API form) works while the ticket is live.
    auto live = post_json("/api/v1/qr-login/create", json::object()).json_body()["data"];
    const auto live_ticket = live["ticket"].get<std::string>();
    // The page was never opened for this ticket, so a bearer confirmation does not need the
    // scanned step first.
    EXPECT_EQ(post_json("/dev/qr/" + live_ticket + "/confirm", json::object(), token).status, 200);
    EXPECT_TRUE(
        get("/api/v1/qr-login/poll?ticket=" + live_ticket + "&poll_secret=" + live["poll_secret"].get<std::string>())
            .json_body()["data"]["access_token"]
            .is_string());
}

// Tests the throttle directly with small limits. An attempt is counted when it begins, and
// begin_attempt returns 0 to let it through or the number of seconds to wait. The caller then
// reports success or withdraws the attempt; if it does neither, the attempt stays counted as a
// failure.
TEST(SignInThrottle, CountsFailuresPerAccountAndAddressWithinTheWindow) {
    Clock clock;
    SignInThrottle t(clock, {.per_account = 3, .per_address = 5, .window_ms = 60'000});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.begin_attempt("ann", "10.0.0.1"), 0) << i;
    // The fourth try within the window waits until the oldest failure leaves it; case does not matter.
    EXPECT_EQ(t.begin_attempt("ANN", "10.0.0.2"), 60);
    // 20 of the 60 seconds have gone, so 40 remain.
    clock.advance(std::chrono::seconds(20));
    EXPECT_EQ(t.begin_attempt("ann", "10.0.0.2"), 40);
    // Refused attempts are not counted, so waiting is enough.
    clock.advance(std::chrono::milliseconds(40'001));
    // 20,000 ms plus 40,001 ms is one millisecond past the window, so the three counted failures
    // have left it.
    EXPECT_EQ(t.begin_attempt("ann", "10.0.0.2"), 0);

    // One address trying many accounts runs out of its own budget.
    Clock c2;
    SignInThrottle u(c2, {.per_account = 3, .per_address = 5, .window_ms = 60'000});
    // Each account is tried once, far below its limit of 3, so only the address limit of 5 can
    // refuse the sixth try. The same account then gets through from another address.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(u.begin_attempt("acct" + std::to_string(i), "10.0.0.9"), 0);
    EXPECT_GT(u.begin_attempt("acct9", "10.0.0.9"), 0);
    EXPECT_EQ(u.begin_attempt("acct9", "10.0.0.10"), 0);

    // Success forgives the account's failures and takes back that one attempt from the address.
    Clock c3;
    SignInThrottle v(c3, {.per_account = 3, .per_address = 3, .window_ms = 60'000});
    EXPECT_EQ(v.begin_attempt("bo", "a"), 0);
    EXPECT_EQ(v.begin_attempt("bo", "a"), 0);
    EXPECT_EQ(v.begin_attempt("bo", "a"), 0);
    v.succeeded("bo", "a");
    // After three attempts, success clears the account and brings the address from 3 down to 2.
    // This attempt fills the address again, so the next is refused although the account has only
    // one counted.
    EXPECT_EQ(v.begin_attempt("bo", "a"), 0);
    EXPECT_GT(v.begin_attempt("bo", "a"), 0);

    // An attempt the service was too busy to check is withdrawn from both counts.
    Clock c4;
    SignInThrottle w(c4, {.per_account = 1, .per_address = 1, .window_ms = 60'000});
    EXPECT_EQ(w.begin_attempt("cy", "b"), 0);
    w.withdraw("cy", "b");
    // With both limits at 1, this passes only if the withdrawal emptied both counts.
    EXPECT_EQ(w.begin_attempt("cy", "b"), 0);
    EXPECT_GT(w.begin_attempt("cy", "b"), 0);

    // The port after the last colon is dropped, along with any brackets, so connections from one
    // host on different ports share a budget.
    EXPECT_EQ(SignInThrottle::address_of("127.0.0.1:5123"), "127.0.0.1");
    EXPECT_EQ(SignInThrottle::address_of("[::1]:5123"), "::1");
    EXPECT_EQ(SignInThrottle::address_of("::1:5123"), "::1");
}

TEST_F(SignInTest, WrongPasswordsAreThrottledPerAccountAcrossSignInAndQrPage) {
    const auto demo = demo_account();
    auto attempt = [&](const std::string& account, const std::string& password) {
        return post_json("/api/v1/authorizations", {{"username", account}, {"password", password}});
    };
    // Name and phone number are one account.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt(i % 2 ? demo.name : demo.phone, "wrong").status, 401) << i;
    // The password is right this time, so the 429 shows that the throttle outranks a correct
    // password.
    auto blocked = attempt(demo.name, demo.password);
    EXPECT_EQ(blocked.status, 429);
    // The wait runs from the first failure of the 15-minute window (a little of it has passed already).
    const auto wait = blocked.json_body()["retry_after"].get<int>();
    // The window is 900 seconds; the lower bound leaves the test about 20 seconds to run the
    // attempts.
    EXPECT_GT(wait, 880);
    EXPECT_LE(wait, 900);
    EXPECT_EQ(blocked.message(), "登录尝试过于频繁，请 " + std::to_string(wait) + " 秒后再试");
    EXPECT_EQ(blocked.headers["retry-after"], std::to_string(wait));

    // The QR page's password check is held back the same way.
    auto ticket = post_json("/api/v1/qr-login/create", json::object()).json_body()["data"]["ticket"].get<std::string>();
    auto qr = post_form("/dev/qr/" + ticket + "/confirm", "username=" + demo.name + "&password=" + demo.password);
    EXPECT_EQ(qr.status, 429);
    // Only the start of the message is matched, because the number of seconds left may have
    // changed since the earlier refusal.
    EXPECT_NE(qr.body.find("登录尝试过于频繁，请 "), std::string::npos);
    EXPECT_FALSE(qr.headers["retry-after"].empty());

    svc().clock.advance(std::chrono::minutes(15));
    EXPECT_EQ(attempt(demo.phone, demo.password).status, 201);
    // Success forgave the account's failures.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt(demo.name, "wrong").status, 401);
    EXPECT_EQ(attempt(demo.name, demo.password).status, 201);
}

TEST_F(SignInTest, OneAddressGuessingManyAccountsIsThrottled) {
    const auto demo = demo_account();
    // Made-up accounts answer like real ones, and count against the address.
    for (int i = 0; i < 20; ++i) {
        // A new name each time keeps every account at one failure, so what fills up is the address
        // budget of 20.
        auto r = post_json("/api/v1/authorizations", {{"username", "guess" + std::to_string(i)}, {"password", "x"}});
        EXPECT_EQ(r.status, 401) << i;
    }
    // The demo account has no failures of its own, yet its correct password is refused because the
    // address is spent.
    auto r = post_json("/api/v1/authorizations", {{"username", demo.name}, {"password", demo.password}});
    EXPECT_EQ(r.status, 429);
    svc().clock.advance(std::chrono::minutes(15));
    EXPECT_EQ(post_json("/api/v1/authorizations", {{"username", demo.name}, {"password", demo.password}}).status, 201);
}

TEST_F(SignInTest, Conventions) {
    for (auto [id, name] : std::vector<std::pair<int, std::string>>{{3, "隐私政策"}, {4, "用户协议"}}) {
        auto r = get("/api/mobile/conventions/" + std::to_string(id));
        ASSERT_EQ(r.status, 200);
        auto d = r.json_body()["data"];
        EXPECT_EQ(d["name"], name);
        EXPECT_NE(d["content"].get<std::string>().find("<h2>"), std::string::npos);
    }
    // An unknown number and an id that is not a number both answer 404.
    EXPECT_EQ(get("/api/mobile/conventions/5").status, 404);
    EXPECT_EQ(get("/api/mobile/conventions/abc").status, 404);
}

}  // namespace
}  // namespace inkden::testing
