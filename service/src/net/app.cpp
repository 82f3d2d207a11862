#include "net/app.hpp"

#include <filesystem>

#include "core/log.hpp"
#include "core/routes.hpp"
#include "net/server.hpp"

namespace inkden {

App::App(Config config) : config_(std::move(config)) {
    namespace fs = std::filesystem;
    fs::create_directories(config_.data_dir);
    // The data folder holds the database, uploads and the broadcasting secret: private to the service's user.
    std::error_code ec;
    fs::permissions(config_.data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) log_line("warning: cannot restrict data folder " + config_.data_dir + ": " + ec.message());
    db_ = std::make_unique<Database>((std::filesystem::path(config_.data_dir) / "inkden-local.sqlite3").string());
    auth_ = std::make_unique<Auth>(*db_, clock_);
    services_ = std::unique_ptr<Services>(new Services{config_, clock_, *db_, *auth_, broadcaster_, channels_});
    register_all_routes(router_, *services_);
    seeded_now_ = seed_if_empty(*services_, config_.seed_file);
    pipeline_ = std::make_unique<Pipeline>(*services_, router_);
}

App::~App() { stop(); }

std::uint16_t App::start() {
    server_ = std::make_unique<Server>(*services_, *pipeline_);
    const auto port = server_->listen();
    server_->start(config_.threads);
    return port;
}

void App::stop() {
    if (server_) server_->stop();
}

void App::run_until_signal() {
    if (server_) server_->run_until_signal();
}

}  // namespace inkden
