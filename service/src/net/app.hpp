// The whole service assembled: storage, accounts, broadcasting, routes and the network server. main() and the
// tests both build one of these.
#pragma once

#include <memory>

#include "core/config.hpp"
#include "core/pipeline.hpp"
#include "core/router.hpp"
#include "core/services.hpp"

namespace inkden {

class Server;

class App {
public:
    // Opens (or creates) the database in config.data_dir, applies every area's migrations and seeds a fresh
    // database from config.seed_file. Expects load_settings() to have run. When the disk is too full for that,
    // opens the database read-only instead (see Database::Mode::read_only).
    explicit App(Config config);
    ~App();

    // Binds and starts the I/O threads; returns the bound port.
    std::uint16_t start();
    void stop();
    void run_until_signal();

    Services& services() { return *services_; }
    Router& router() { return router_; }
    const Pipeline& pipeline() const { return *pipeline_; }
    Config& config() { return config_; }
    Clock& clock() { return clock_; }
    bool seeded_now() const { return seeded_now_; }

    // True when the service started read-only because the disk was full.
    bool read_only() const { return db_->read_only(); }

private:
    void assemble(const std::string& db_path, Database::Mode mode);
    void disassemble();

    Config config_;
    Clock clock_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Auth> auth_;
    Broadcaster broadcaster_;
    ChannelAuthoriser channels_;
    std::unique_ptr<Services> services_;
    Router router_;
    std::unique_ptr<Pipeline> pipeline_;
    std::unique_ptr<Server> server_;
    bool seeded_now_ = false;
};

// Seeds an empty database from the seed settings file (demo writer, other writers, notifications). Returns true
// when it seeded (the database had no users).
bool seed_if_empty(Services& svc, const std::string& seed_file);

}  // namespace inkden
