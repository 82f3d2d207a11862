// Test fixture for service tests: a complete service (temporary data directory, free port, seeded demo data)
// and a small blocking HTTP client.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/app.hpp"

namespace inkden::testing {

using json = nlohmann::json;

struct HttpResult {
    int status = 0;
    std::map<std::string, std::string> headers;  // keys lower case
    std::string body;
    json json_body() const { return json::parse(body, nullptr, false); }
    std::string message() const {
        auto j = json_body();
        return j.is_object() && j.contains("message") && j["message"].is_string() ? j["message"].get<std::string>()
                                                                                  : std::string();
    }
};

// One request on a fresh connection. `headers` may include Authorization, Content-Type, Origin ...
HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = {}, const std::map<std::string, std::string>& headers = {});

// Writes raw bytes and reads until the server closes or `timeout_ms` passes (for malformed-request tests).
std::string raw_exchange(std::uint16_t port, const std::string& bytes, int timeout_ms = 3000);

// The seeded demo writer (service/seed.json).
struct DemoAccount {
    std::string name;
    std::string password;
    std::string phone;
};
DemoAccount demo_account();

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    HttpResult get(const std::string& target, const std::string& token = {});
    HttpResult del(const std::string& target, const std::string& token = {});
    HttpResult post_json(const std::string& target, const json& body, const std::string& token = {});
    HttpResult post_form(const std::string& target, const std::string& form, const std::string& token = {});
    // Signs the demo writer in with the password and returns the bearer token.
    std::string sign_in_demo();

    Services& svc() { return app_->services(); }
    std::uint16_t port() const { return port_; }

    std::string data_dir_;
    std::unique_ptr<App> app_;
    std::uint16_t port_ = 0;
};

}  // namespace inkden::testing
