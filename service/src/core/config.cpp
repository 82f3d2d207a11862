/*
 * Builds the process settings in two steps and reports bad input as ConfigError.
 * parse_command_line fills a Config from argv and then derives the paths left empty. load_settings
 * must run after it, because it reads the settings file and uses the data directory chosen there.
 * It takes the application key from that file, and the secret from the command line, from a file
 * in the data directory, or from fresh random bytes that it stores for the next start.
 */
#include "core/config.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace inkden {

namespace {

const char* kUsage =
    "usage: inkden-local [--port N] [--bind ADDR] [--data-dir DIR] [--frontend DIR] [--releases DIR] [--config FILE]\n"
    "                    [--seed FILE] [--app-secret SECRET] [--allow-origin ORIGIN]... [--threads N]\n"
    "                    [--admin-phone PHONE]... [--project-root DIR]...\n"
    "                    [--demo-writers SPEC] [--ai-outline-delay-ms MS] [--ai-pace-ms MS] [--ai-daily-limit N]\n"
    "                    [--character-chat-daily-limit N] [--media-pace X] [--quota-images N] [--quota-clips N]\n"
    "                    [--write-limit N]\n"
    "                    [--quiet] [--test-hooks]\n";

// Resolves the link to the running binary, so the result does not depend on where the process was
// started; the working directory is only the fallback when the link cannot be read.
fs::path executable_dir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
}

// Looks for `relative` in the directories above the executable (build/service/ → repository root).
std::string find_upwards(const std::string& relative) {
    auto dir = executable_dir();
    // Checks the executable's own directory and up to three above it. For
    // /repo/build/service/inkden-local these are /repo/build/service, /repo/build, /repo and /.
    // The count ends the climb, since the parent of / is / again and never becomes empty.
    for (int i = 0; i < 4 && !dir.empty(); ++i) {
        if (fs::exists(dir / relative)) return (dir / relative).string();
        dir = dir.parent_path();
    }
    return {};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whitespace is refused anywhere in the secret, so a file's line ending has to be stripped before
// this check.
bool valid_secret(const std::string& s) { return s.size() >= 16 && s.find_first_of(" \r\n\t") == std::string::npos; }

}  // namespace

std::string Config::public_origin() const {
    // The wildcard addresses mean "listen everywhere" and are no address to browse to, so loopback
    // stands in for them.
    std::string host = bind == "0.0.0.0" || bind == "::" || bind.empty() ? "127.0.0.1" : bind;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port);
}

std::string default_config_file() {
#ifdef INKDEN_DEFAULT_CONFIG_FILE
    // The compiled-in path wins only if it exists at run time; otherwise the search above the
    // executable decides, and its result may be empty.
    if (fs::exists(INKDEN_DEFAULT_CONFIG_FILE)) return INKDEN_DEFAULT_CONFIG_FILE;
#endif
    return find_upwards("config/local.json");
}

std::string default_seed_file() {
#ifdef INKDEN_DEFAULT_SEED_FILE
    if (fs::exists(INKDEN_DEFAULT_SEED_FILE)) return INKDEN_DEFAULT_SEED_FILE;
#endif
    return find_upwards("service/seed.json");
}

std::optional<Config> parse_command_line(int argc, char** argv) {
    Config c;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string value;
        std::string name = a;
        const auto eq = a.find('=');
        // Accepts --name=value beside --name value. The cut is at the first '=', so --config=a=b
        // yields the value a=b.
        bool has_inline = a.rfind("--", 0) == 0 && eq != std::string::npos;
        if (has_inline) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        // Without an inline value this advances i past the next argument, so a branch calls it
        // once and keeps the result in a variable if it needs it again.
        auto need = [&]() -> std::string {
            if (has_inline) return value;
            if (i + 1 >= argc) throw ConfigError(name + " needs a value\n" + kUsage);
            return argv[++i];
        };
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            return std::nullopt;
        } else if (name == "--port") {
            auto v = need();
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || p < 0 || p > 65535) throw ConfigError("bad --port " + v);
            c.port = static_cast<std::uint16_t>(p);
        } else if (name == "--bind") c.bind = need();
        else if (name == "--data-dir") c.data_dir = need();
        else if (name == "--frontend") c.frontend_dir = need();
        else if (name == "--releases") c.releases_dir = need();
        else if (name == "--config") c.config_file = need();
        else if (name == "--seed") c.seed_file = need();
        else if (name == "--app-secret") c.app_secret = need();
        else if (name == "--allow-origin") c.extra_origins.push_back(need());
        else if (name == "--demo-writers") c.demo_writers = need();
        else if (name == "--admin-phone") c.admin_phones.push_back(need());
        else if (name == "--project-root") {
            auto v = need();
            if (v.empty() || v[0] != '/') throw ConfigError("--project-root needs an absolute path: " + v);
            c.project_roots.push_back(v);
        } else if (name == "--threads") {
            // atoi gives 0 for text that does not start with a number, and the lower bound then
            // refuses it.
            c.threads = std::atoi(need().c_str());
            if (c.threads < 1 || c.threads > 64) throw ConfigError("bad --threads");
        } else if (name == "--ai-outline-delay-ms") {
            auto v = need();
            char* end = nullptr;
            long ms = std::strtol(v.c_str(), &end, 10);
            // For an empty string strtol returns 0 with end at the terminator, which would pass as
            // a delay of 0; hence the separate test. *end catches trailing characters, as in 80x.
            if (v.empty() || !end || *end || ms < 0 || ms > 600000) throw ConfigError("bad --ai-outline-delay-ms " + v);
            c.ai_outline_delay_ms = static_cast<int>(ms);
        } else if (name == "--ai-pace-ms" || name == "--ai-daily-limit" || name == "--character-chat-daily-limit") {
            auto v = need();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || !end || *end || n < 0 || n > 1000000) throw ConfigError("bad " + name + " " + v);
            (name == "--ai-pace-ms"       ? c.ai_pace_ms
             : name == "--ai-daily-limit" ? c.ai_daily_limit
                                          : c.character_chat_daily_limit) = static_cast<int>(n);
        } else if (name == "--media-pace") {
            auto v = need();
            char* end = nullptr;
            const double pace = std::strtod(v.c_str(), &end);
            // The range test is written as a negated "inside" so that NaN, which strtod accepts as
            // text, is refused too: its comparisons are all false.
            if (v.empty() || !end || *end || !(pace >= 0 && pace <= 100)) throw ConfigError("bad --media-pace " + v);
            c.ai_pace = pace;
        } else if (name == "--quota-images" || name == "--quota-clips") {
            auto v = need();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || !end || *end || n < 0 || n > 100000) throw ConfigError("bad " + name + " " + v);
            (name == "--quota-images" ? c.quota_images : c.quota_clips) = static_cast<int>(n);
        } else if (name == "--write-limit") {
            auto v = need();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || !end || *end || n < 0 || n > 100000) throw ConfigError("bad --write-limit " + v);
            c.write_limit = static_cast<int>(n);
        } else if (name == "--quiet") c.quiet = true;
        else if (name == "--test-hooks") c.test_hooks = true;
        else throw ConfigError("unknown option " + a + "\n" + kUsage);
    }
    if (c.data_dir.empty()) {
        // An empty XDG_DATA_HOME counts as unset. With HOME=/home/me the directory becomes
        // /home/me/.local/share/inkden-local; with neither variable it is relative to the working
        // directory.
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        c.data_dir = xdg && *xdg ? std::string(xdg) + "/inkden-local"
                     : home      ? std::string(home) + "/.local/share/inkden-local"
                                 : "inkden-local-data";
    }
    // Has to follow the data directory default above, as it is built from the final value.
    if (c.releases_dir.empty()) c.releases_dir = c.data_dir + "/releases";
    if (c.config_file.empty()) c.config_file = default_config_file();
    if (c.seed_file.empty()) c.seed_file = default_seed_file();
    return c;
}

void load_settings(Config& c) {
    if (c.config_file.empty()) throw ConfigError("no settings file found; pass --config FILE");
    nlohmann::json settings;
    try {
        // Only JSON errors are translated below; the ConfigError that read_file throws for an
        // unreadable file passes through unchanged.
        settings = nlohmann::json::parse(read_file(c.config_file));
    } catch (const nlohmann::json::exception& e) {
        throw ConfigError("settings file " + c.config_file + " is not valid JSON: " + e.what());
    }
    auto key = settings.value("/broadcasting/key"_json_pointer, std::string());
    if (key.empty()) throw ConfigError("settings file " + c.config_file + " has no broadcasting.key");
    c.app_key = key;

    std::error_code ec;
    // A directory that already exists is no error here, so this can run at every start. It comes
    // before the secret is read or created inside it.
    fs::create_directories(c.data_dir, ec);
    if (ec) throw ConfigError("cannot create data directory " + c.data_dir + ": " + ec.message());
    // A secret from the command line takes precedence and is not written to disk, so a stored one
    // stays as it was.
    if (!c.app_secret.empty()) {
        if (!valid_secret(c.app_secret)) throw ConfigError("--app-secret must be at least 16 characters");
        return;
    }
    const auto path = (fs::path(c.data_dir) / "broadcasting.secret").string();
    if (fs::exists(path)) {
        // The file is written below with a closing newline, which is not part of the secret and
        // which valid_secret would refuse.
        auto text = read_file(path);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!valid_secret(text)) throw ConfigError(path + " does not hold a usable secret");
        c.app_secret = text;
        return;
    }
    // First start of this data directory: a fresh random secret, readable by the owner only.
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    // Two hex digits per byte plus the terminator: 32 bytes need 65 characters.
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    // O_EXCL makes the open fail if the file has appeared since the check above, so a secret
    // another process has just stored is not overwritten. The mode is given at creation, leaving
    // no moment with wider access.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw ConfigError("cannot create " + path);
    std::string line = std::string(hex) + "\n";
    // A short write counts as a failure, so the process does not go on with a secret that the file
    // holds only in part.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok) throw ConfigError("cannot write " + path);
    c.app_secret = hex;
}

}  // namespace inkden
