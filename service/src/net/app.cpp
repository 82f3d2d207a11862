#include "net/app.hpp"

#include <sys/statvfs.h>

#include <filesystem>

#include "core/db_startup.hpp"
#include "core/log.hpp"
#include "core/routes.hpp"
#include "net/server.hpp"

namespace inkden {

namespace {

// Less room than this and even the database's write-ahead log and shared index may not grow: the service starts
// read-only rather than fail at its first write.
constexpr unsigned long long kLeastRoomBytes = 1024 * 1024;

bool disk_nearly_full(const std::string& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return false;
    return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < kLeastRoomBytes;
}

}  // namespace

App::App(Config config) : config_(std::move(config)) {
    namespace fs = std::filesystem;
    fs::create_directories(config_.data_dir);
    // The data folder holds the database, uploads and the broadcasting secret: private to the service's user.
    std::error_code ec;
    fs::permissions(config_.data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) log_line("warning: cannot restrict data folder " + config_.data_dir + ": " + ec.message());
    const auto path = (std::filesystem::path(config_.data_dir) / "inkden-local.sqlite3").string();
    if (disk_nearly_full(config_.data_dir)) {
        log_line("warning: the disk holding " + config_.data_dir + " is full; starting read-only");
        assemble(path, Database::Mode::read_only);
        return;
    }
    try {
        assemble(path, Database::Mode::read_write);
    } catch (const DiskFullError& e) {
        // The writer can at least read their work: reads are served, every write is answered 507 until the
        // service starts again with room on the disk.
        log_line(std::string("warning: the disk is full (") + e.what() + "); starting read-only");
        disassemble();
        assemble(path, Database::Mode::read_only);
    }
}

void App::assemble(const std::string& db_path, Database::Mode mode) {
    db_ = std::make_unique<Database>(db_path, mode);
    if (mode == Database::Mode::read_only) skip_writes_while_starting(db_.get());
    auth_ = std::make_unique<Auth>(*db_, clock_);
    services_ = std::unique_ptr<Services>(new Services{config_, clock_, *db_, *auth_, broadcaster_, channels_});
    register_all_routes(router_, *services_);
    seeded_now_ = seed_if_empty(*services_, config_.seed_file);
    skip_writes_while_starting(nullptr);
    pipeline_ = std::make_unique<Pipeline>(*services_, router_);
}

void App::disassemble() {
    // In the reverse order of assembly: the routes own the areas' background threads, which use the services.
    pipeline_.reset();
    router_ = Router();
    channels_.clear();
    services_.reset();
    auth_.reset();
    db_.reset();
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
