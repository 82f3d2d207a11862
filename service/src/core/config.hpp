// Process settings: command line, the deployment settings file and the per-data-directory broadcasting secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace inkden {

struct Config {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8003;               // 0 picks a free port (tests)
    std::string data_dir;                    // SQLite file and the broadcasting secret live here
    std::string releases_dir;                // published application releases (--releases); default <data_dir>/releases
    std::string frontend_dir;                // built interface served at `/`; empty: not served
    std::string config_file;                 // deployment settings (broadcasting key)
    std::string seed_file;                   // demo accounts
    std::string app_key;                     // broadcasting application key
    std::string app_secret;                  // broadcasting secret (never logged)
    std::vector<std::string> extra_origins;  // further allowed CORS origins (--allow-origin)
    std::vector<std::string> admin_phones;   // --admin-phone: accounts with these phone numbers are administrators
    std::string demo_writers;                // --demo-writers, read by areas that simulate other writers
    // --project-root: further folders a script may be written into as game-project files, besides
    // <data_dir>/projects. Anything outside them is refused, so a request can never write elsewhere on the machine.
    std::vector<std::string> project_roots;
    std::size_t body_limit = 16 * 1024 * 1024;
    int threads = 4;
    bool quiet = false;              // no request log (benchmarks)
    bool test_hooks = false;         // --test-hooks: routes under /api/dev/ that tests use to create fixtures
    int activity_timeout = 30;       // seconds, announced to broadcasting clients
    int ai_outline_delay_ms = 1500;  // --ai-outline-delay-ms: how long an outline generation is held before it answers
    int ai_pace_ms = 80;             // --ai-pace-ms: pause between the pieces of a streamed AI answer (0 = none)
    int ai_daily_limit = 200;        // --ai-daily-limit: companion chat messages per writer per day
    int character_chat_daily_limit = 100;  // --character-chat-daily-limit: character chat messages per day
    double ai_pace = 1.0;    // --media-pace: scales the delays of paced media jobs (0 = run on the next turn)
    int quota_images = 200;  // --quota-images: pictures a writer may have drawn per day
    int quota_clips = 30;    // --quota-clips: shot clips a writer may have made per day
    int write_limit = 30;    // --write-limit: practice works and comments, notes and notebooks a writer may create
                             // per minute, each kind on its own (a burst of as many); 0 turns the limit off

    // Origin of this service as a browser sees it, e.g. http://127.0.0.1:8003 (uses the bound port).
    std::string public_origin() const;
};

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses argv. Throws ConfigError with a usage message on bad input; returns nullopt after printing --help.
std::optional<Config> parse_command_line(int argc, char** argv);

// Reads the broadcasting key from the settings file, and the secret from --app-secret or the data directory
// (creating a new random one, mode 0600, on first start).
void load_settings(Config& config);

// Default locations compiled in by the build (settings file and seed file of this checkout).
std::string default_config_file();
std::string default_seed_file();

}  // namespace inkden
