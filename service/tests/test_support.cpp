/*
 * Drives a complete service inside the test process and talks to it over loopback sockets. SetUp
 * starts an App on an empty data directory and keeps the port it reports; the verb helpers add
 * headers and hand over to http_request, which opens a new connection per call. TearDown stops the
 * App and deletes the directory. The demo account is read from the same seed file the service is
 * configured with, so sign_in_demo uses matching credentials.
 */
#include "test_support.hpp"

#include <sodium.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.hpp"

namespace inkden::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Connect, write and read are called without an error code, so a transport failure throws, while a
// 4xx or 5xx answer comes back as a normal result.
HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body, const std::map<std::string, std::string>& headers) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Has to follow the body assignment, because it derives Content-Length from the body.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default response limit to 64 MiB; a larger body makes the read throw.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buf, parser);
    auto res = parser.release();
    HttpResult out;
    out.status = static_cast<int>(res.result_int());
    for (auto& f : res) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Lower-case keys let tests look headers up in one spelling; if a header repeats, the last
        // value wins.
        out.headers[name] = std::string(f.value());
    }
    out.body = res.body();
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return out;
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, int timeout_ms) {
    asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::error_code ec;
    // A server may refuse the input and close before everything is written, so the error is not
    // thrown and the loop still collects any reply.
    asio::write(sock, asio::buffer(bytes), ec);
    std::string out;
    std::array<char, 4096> buf;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Switched on only after the write, which should block until done; from here an idle server
    // yields would_block, so the deadline gets checked.
    sock.non_blocking(true);
    while (std::chrono::steady_clock::now() < deadline) {
        auto n = sock.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (ec) break;
        out.append(buf.data(), n);
    }
    return out;
}

DemoAccount demo_account() {
    std::ifstream in(default_seed_file());
    std::stringstream ss;
    ss << in.rdbuf();
    auto seed = json::parse(ss.str());
    auto& d = seed["demo_writer"];
    return {d["name"].get<std::string>(), d["password"].get<std::string>(), d.value("phone", std::string())};
}

void ServiceTest::SetUp() {
    ASSERT_GE(sodium_init(), 0);
    set_logging(false);
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/inkden-test-XXXXXX";
    data_dir_ = mkdtemp(tmpl);
    Config c;
    // Port 0 lets the system pick a free port, which start() returns.
    c.port = 0;
    c.data_dir = data_dir_;
    c.config_file = default_config_file();
    c.seed_file = default_seed_file();
    c.threads = 2;
    c.quiet = true;
    load_settings(c);
    app_ = std::make_unique<App>(c);
    port_ = app_->start();
}

void ServiceTest::TearDown() {
    // The service goes first, so it is no longer using the directory when that is removed.
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
}

HttpResult ServiceTest::get(const std::string& target, const std::string& token) {
    std::map<std::string, std::string> h;
    if (!token.empty()) h["Authorization"] = "Bearer " + token;
    return http_request(port_, "GET", target, {}, h);
}

HttpResult ServiceTest::del(const std::string& target, const std::string& token) {
    std::map<std::string, std::string> h;
    if (!token.empty()) h["Authorization"] = "Bearer " + token;
    return http_request(port_, "DELETE", target, {}, h);
}

HttpResult ServiceTest::post_json(const std::string& target, const json& body, const std::string& token) {
    std::map<std::string, std::string> h{{"Content-Type", "application/json"}};
    if (!token.empty()) h["Authorization"] = "Bearer " + token;
    return http_request(port_, "POST", target, body.dump(), h);
}

HttpResult ServiceTest::post_form(const std::string& target, const std::string& form, const std::string& token) {
    std::map<std::string, std::string> h{{"Content-Type", "application/x-www-form-urlencoded"}};
    if (!token.empty()) h["Authorization"] = "Bearer " + token;
    return http_request(port_, "POST", target, form, h);
}

std::string ServiceTest::sign_in_demo() {
    auto d = demo_account();
    auto r = post_json("/api/v1/authorizations", {{"username", d.name}, {"password", d.password}});
    // EXPECT, since ASSERT cannot be used in a function returning a value.
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json_body().value("access_token", std::string());
}

}  // namespace inkden::testing
