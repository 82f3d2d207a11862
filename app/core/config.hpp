// The packaged configuration (app/inkden.conf.json, with the version filled in by CMake) and the deployment
// settings of the build profile (config/<profile>.json): both are compiled into the executable as text and
// parsed at start-up on the start-up thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace inkden {

struct WindowConfig {
    std::string label;
    std::string url;  // relative to the scheme's root, e.g. "index.html#/overlay/0"
    std::string title;
    int width = 800, height = 600;  // inner size, logical pixels
    int min_width = 0, min_height = 0;
    std::optional<int> x, y;  // position; used when not centred
    bool center = false;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool hidden_title = false;
    bool drag_drop_enabled = true;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::set<std::string, std::less<>> commands;  // "spawn_overlay", "window.hide", "fs.write_text_file", ...
};

// Every call a page makes is checked here first; anything not granted to the calling window is refused.
class PermissionTable {
public:
    PermissionTable() = default;
    explicit PermissionTable(std::vector<Capability> capabilities) : capabilities_(std::move(capabilities)) {}
    bool allows(std::string_view window_label, std::string_view command) const;
    const std::vector<Capability>& capabilities() const { return capabilities_; }

private:
    std::vector<Capability> capabilities_;
};

struct DeploymentSettings {
    std::string profile;
    std::string api_base;
    std::string update_endpoint;
    std::string update_pubkey;
    std::string web_url;
    std::string download_url;
    std::string support_email;
};

struct PackagedConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string scheme;  // the private scheme, e.g. "inkden"; pages live at <scheme>://localhost/
    std::string entry;   // "/index.html"
    std::string copyright;
    std::vector<WindowConfig> windows;
    PermissionTable permissions;
    std::vector<std::string> fs_scope;
    std::vector<std::string> url_scope;
    DeploymentSettings settings;

    const WindowConfig* window(std::string_view label) const;
    std::string origin() const { return scheme + "://localhost"; }
};

Result<PackagedConfig> parse_packaged_config(std::string_view app_json, std::string_view settings_json);

}  // namespace inkden
