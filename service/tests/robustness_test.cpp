// Bad input, CORS, notifications ownership and the interface's static files.
#include "test_support.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/pipeline.hpp"
#include "core/text_util.hpp"

namespace inkden::testing {
namespace {

class RobustnessTest : public ServiceTest {};

TEST_F(RobustnessTest, BadRequestsGetTheirStatusAndMessageWhileServiceKeepsServing) {
    const auto token = sign_in_demo();
    struct Case {
        std::string name;
        // Sent byte for byte, since an HTTP client would not produce most of these requests.
        std::string raw;  // complete request bytes
        int status;
        std::string message;
    };
    const std::string host = "Host: 127.0.0.1\r\n";
    // Only the header declares 64 MiB; a few bytes of body follow. The 413 must therefore come
    // from the declared length, without waiting for the rest.
    const std::string big = std::to_string(64 * 1024 * 1024);
    // Declared lengths have to fit the bytes: the malformed JSON is exactly 9 long, so it fails in
    // parsing and not for a missing remainder. In the last case the id decodes to a 1 followed by
    // other text, and it must not be read as notification 1.
    const std::vector<Case> cases = {
        {"malformed json",
         "POST /api/v1/authorizations HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"user\":}",
         400, "请求内容不是有效的 JSON"},
        {"body over the limit",
         "POST /api/v1/authorizations HTTP/1.1\r\n" + host + "Content-Length: " + big + "\r\n\r\n{\"a\":", 413,
         "请求内容过大"},
        {"invalid token",
         "GET /api/mobile/notifications HTTP/1.1\r\n" + host + "Authorization: Bearer not-a-token\r\n\r\n", 401,
         "登录已失效，请重新登录"},
        {"no token", "GET /api/mobile/notifications/unread-count HTTP/1.1\r\n" + host + "\r\n", 401, "请先登录"},
        {"unknown route", "GET /api/mobile/no-such-thing HTTP/1.1\r\n" + host + "\r\n", 404, "接口不存在"},
        {"wrong method", "PUT /api/v1/user HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405, "不支持的请求方法"},
        {"not http", "HELLO THERE\r\n\r\n", 400, "请求格式不正确"},
        {"non-numeric id",
         "POST /api/mobile/notifications/1%27%20OR%201=1/read HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
             "\r\nContent-Length: 0\r\n\r\n",
         404, "内容不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = raw_exchange(port(), c.raw, 1500);
        ASSERT_EQ(raw.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << raw;
        const auto body = raw.substr(raw.find("\r\n\r\n") + 4);
        // With exceptions switched off, a body that is not JSON yields a discarded value, so the
        // next line fails with the body printed instead of the test aborting.
        auto j = json::parse(body, nullptr, false);
        ASSERT_TRUE(j.is_object()) << body;
        EXPECT_EQ(j["message"], c.message);
        // Asked after every case, so a request that brings the service down is named by the trace.
        EXPECT_EQ(get("/api/health").status, 200);
    }
    // Nothing above changed the demo writer's data.
    EXPECT_EQ(get("/api/mobile/notifications/unread-count", token).json_body()["data"]["count"], 3);
}

TEST_F(RobustnessTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    const std::string req = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
    // All three requests are sent together. The last asks for the connection to be closed, which
    // marks the end of the exchange.
    auto raw = raw_exchange(port(), req + req + "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::size_t n = 0;
    // Counts the success status lines; the ++pos steps past each match so that the search does not
    // find it again.
    for (std::size_t pos = 0; (pos = raw.find("HTTP/1.1 200", pos)) != std::string::npos; ++pos) ++n;
    EXPECT_EQ(n, 3u);
}

TEST_F(RobustnessTest, CorsAllowsOwnAndHostOriginsOnly) {
    const auto own = "http://127.0.0.1:" + std::to_string(port());
    for (std::string origin : {own, std::string("inkden://localhost")}) {
        auto pre = http_request(port(), "OPTIONS", "/api/v1/user", {},
                                {{"Origin", origin},
                                 {"Access-Control-Request-Method", "GET"},
                                 {"Access-Control-Request-Headers", "authorization"}});
        EXPECT_EQ(pre.status, 204) << origin;
        // The answer repeats the caller's origin exactly and does not use a wildcard.
        EXPECT_EQ(pre.headers["access-control-allow-origin"], origin);
        EXPECT_NE(pre.headers["access-control-allow-headers"].find("Authorization"), std::string::npos);
        auto res = http_request(port(), "GET", "/api/health", {}, {{"Origin", origin}});
        EXPECT_EQ(res.headers["access-control-allow-origin"], origin);
    }
    // The last origin begins with the allowed one, so comparing only the start of the text would
    // accept it. The word null is what browsers send for opaque origins.
    for (std::string origin : {"https://evil.example", "null", "inkden://localhost.evil"}) {
        auto pre = http_request(port(), "OPTIONS", "/api/v1/user", {},
                                {{"Origin", origin}, {"Access-Control-Request-Method", "GET"}});
        EXPECT_EQ(pre.status, 403) << origin;
        EXPECT_EQ(pre.headers.count("access-control-allow-origin"), 0u);
        auto res = http_request(port(), "GET", "/api/health", {}, {{"Origin", origin}});
        // A plain request from a foreign origin simply lacks the header, and the browser then
        // withholds the answer from the page. Only the preflight is refused with a status.
        EXPECT_EQ(res.headers.count("access-control-allow-origin"), 0u) << origin;
    }
}

TEST_F(RobustnessTest, NotificationsBelongToTheirWriter) {
    const auto token = sign_in_demo();
    auto list = get("/api/mobile/notifications?limit=2", token).json_body()["data"];
    ASSERT_EQ(list["items"].size(), 2u);
    // The unread count covers the whole list and not the page of two that was asked for.
    EXPECT_EQ(list["unread_count"], 3);
    const auto& first = list["items"][0];
    for (auto field : {"id", "type", "title", "created_at_relative", "read"})
        EXPECT_TRUE(first.contains(field)) << field;
    EXPECT_EQ(first["created_at_relative"], "5 分钟前");

    // Another writer cannot see or mark the demo writer's notifications.
    auto [other_key, other_code] = [&] {
        auto r = post_json("/api/v1/verificationCodes", {{"phone", "13611112222"}});
        auto key = r.json_body()["key"].get<std::string>();
        // The code is read from the table, because signing in needs it and the response is used
        // only for the key.
        return std::make_pair(
            key, (*svc().db.query_one("SELECT code FROM sms_codes WHERE key = ?", {key}))["code"].get<std::string>());
    }();
    const auto other =
        post_json("/api/v1/authorizations/sms", {{"verification_key", other_key}, {"verification_code", other_code}})
            .json_body()["access_token"]
            .get<std::string>();
    const auto id = std::to_string(first["id"].get<int>());
    // Someone else's notification gets the same 404 as one that does not exist, for marking and
    // for deleting alike.
    EXPECT_EQ(post_json("/api/mobile/notifications/" + id + "/read", json::object(), other).status, 404);
    EXPECT_EQ(del("/api/mobile/notifications/" + id, other).status, 404);
    EXPECT_EQ(get("/api/mobile/notifications", other).json_body()["data"]["items"].size(), 0u);

    // The demo writer starts with three unread, so marking one leaves two. That also shows that
    // the other writer's attempt changed nothing.
    auto read = post_json("/api/mobile/notifications/" + id + "/read", json::object(), token);
    EXPECT_EQ(read.json_body()["data"]["unread_count"], 2);
    // Marking again does not lower the count further.
    EXPECT_EQ(post_json("/api/mobile/notifications/" + id + "/read", json::object(), token)
                  .json_body()["data"]["unread_count"],
              2);
    EXPECT_EQ(post_json("/api/mobile/notifications/read-all", json::object(), token).status, 200);
    EXPECT_EQ(get("/api/mobile/notifications/unread-count", token).json_body()["data"]["count"], 0);
    EXPECT_EQ(del("/api/mobile/notifications/" + id, token).status, 200);
    // Three remain after one deletion, so the demo data holds four notifications, one of them
    // already read at the start.
    EXPECT_EQ(get("/api/mobile/notifications?limit=100", token).json_body()["data"]["items"].size(), 3u);
}

TEST(StaticFiles, ServesFilesWithTypesFallsBackToIndexAndStaysInsideRoot) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto root = fs::temp_directory_path() / ("inkden-static-" + std::to_string(::getpid()));
    fs::create_directories(root / "assets");
    std::ofstream(root / "index.html") << "<!doctype html><title>墨巢</title>";
    std::ofstream(root / "assets" / "app.js") << "export {}";
    // Placed directly beside the root, so the paths that climb out would reach a real file. Their
    // 404 then proves the refusal and not merely a missing file.
    std::ofstream(root.parent_path() / "secret.txt") << "secret";
    struct Case {
        std::string path;
        int status;
        std::string type;
        std::string body_start;
    };
    // A path like /workspace belongs to the interface and gets the index page, while a missing
    // script stays a 404 instead of arriving as HTML. The climbing paths come plain, with encoded
    // dots and with encoded slashes.
    const std::vector<Case> cases = {
        {"/", 200, "text/html; charset=utf-8", "<!doctype"},
        {"/assets/app.js", 200, "text/javascript; charset=utf-8", "export"},
        {"/workspace", 200, "text/html; charset=utf-8", "<!doctype"},
        {"/assets/missing.js", 404, "", ""},
        {"/../secret.txt", 404, "", ""},
        {"/assets/%2e%2e/%2e%2e/secret.txt", 404, "", ""},
        {"/assets/..%2f..%2fsecret.txt", 404, "", ""},
    };
    for (auto& c : cases) {
        // Built by hand and passed straight to serve_static, so no client or router tidies the
        // path first.
        Request req;
        req.method = "GET";
        req.path = c.path;
        auto res = serve_static(root.string(), req);
        EXPECT_EQ(res.status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(res.content_type, c.type) << c.path;
            EXPECT_EQ(res.body.rfind(c.body_start, 0), 0u) << c.path;
        }
    }
    fs::remove_all(root);
}

TEST(TextUtil, RelativeTimes) {
    const std::int64_t now = 1'700'000'000;
    // Each pair sits on the two sides of a unit change, and the division rounds down: 3599 seconds
    // are 59 minutes, 3600 are one hour.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "刚刚"},        {59, "刚刚"},         {60, "1 分钟前"},  {3599, "59 分钟前"},
        {3600, "1 小时前"}, {86399, "23 小时前"}, {86400, "1 天前"}, {29 * 86400, "29 天前"},
    };
    for (auto& [ago, text] : cases) EXPECT_EQ(relative_time_zh(now, now - ago), text) << ago;
    // Only the length is checked, because the calendar day may depend on the machine's time zone.
    EXPECT_EQ(relative_time_zh(now, now - 40 * 86400).size(), 10u);  // a YYYY-MM-DD date
}

}  // namespace
}  // namespace inkden::testing
