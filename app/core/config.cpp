/*
 * Parses the two packaged JSON texts into one PackagedConfig and answers lookups on it. Required
 * keys are read with at(), which throws when they are absent, and optional ones with value() and a
 * default; parse_packaged_config turns such exceptions into one error, so a caller gets a complete
 * configuration or none.
 */
#include "config.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace inkden {

using nlohmann::json;

// Grants add up: a label may appear in several capabilities, and one that lists the command is
// enough. Labels and commands are compared exactly, without wildcards, and an empty table refuses
// everything.
bool PermissionTable::allows(std::string_view window_label, std::string_view command) const {
    for (const Capability& c : capabilities_) {
        if (std::find(c.windows.begin(), c.windows.end(), window_label) == c.windows.end()) continue;
        if (c.commands.find(command) != c.commands.end()) return true;
    }
    return false;
}

// Gives the first window with this label, or null. The pointer leads into the `windows` vector, so
// it is valid only while that vector is unchanged.
const WindowConfig* PackagedConfig::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

namespace {

WindowConfig parse_window(const json& j) {
    WindowConfig w;
    w.label = j.at("label").get<std::string>();
    w.url = j.at("url").get<std::string>();
    w.title = j.value("title", "");
    w.width = j.at("width").get<int>();
    w.height = j.at("height").get<int>();
    w.min_width = j.value("minWidth", 0);
    w.min_height = j.value("minHeight", 0);
    // Position stays unset when its key is absent, which keeps "not given" distinct from 0.
    if (j.contains("x")) w.x = j.at("x").get<int>();
    if (j.contains("y")) w.y = j.at("y").get<int>();
    w.center = j.value("center", false);
    w.decorations = j.value("decorations", true);
    w.always_on_top = j.value("alwaysOnTop", false);
    w.skip_taskbar = j.value("skipTaskbar", false);
    w.visible = j.value("visible", true);
    w.focus = j.value("focus", true);
    w.resizable = j.value("resizable", true);
    w.hidden_title = j.value("hiddenTitle", false);
    w.drag_drop_enabled = j.value("dragDropEnabled", true);
    return w;
}

// Merges two notations into one set of full command names. Entries of `commands` are taken as
// written, while `permissions` maps a prefix to operations: {"window": ["hide", "show"]} adds
// "window.hide" and "window.show". Names listed twice collapse in the set.
Capability parse_capability(const json& j) {
    Capability c;
    c.identifier = j.at("identifier").get<std::string>();
    c.windows = j.at("windows").get<std::vector<std::string>>();
    const json commands = j.value("commands", json::array());
    for (const auto& cmd : commands) c.commands.insert(cmd.get<std::string>());
    const json permissions = j.value("permissions", json::object());  // a named copy: items() must not dangle
    for (const auto& [plugin, ops] : permissions.items())
        for (const auto& op : ops) c.commands.insert(plugin + "." + op.get<std::string>());
    return c;
}

}  // namespace

Result<PackagedConfig> parse_packaged_config(std::string_view app_json, std::string_view settings_json) {
    try {
        const json app = json::parse(app_json);
        PackagedConfig c;
        c.product_name = app.at("productName").get<std::string>();
        c.version = app.at("version").get<std::string>();
        c.identifier = app.at("identifier").get<std::string>();
        c.scheme = app.at("scheme").get<std::string>();
        c.entry = app.at("entry").get<std::string>();
        c.copyright = app.value("copyright", "");
        // Packaged paths start with a slash, so "index.html" becomes "/index.html" and can match a
        // record exactly.
        if (c.entry.empty() || c.entry.front() != '/') c.entry.insert(c.entry.begin(), '/');
        for (const auto& w : app.at("windows")) c.windows.push_back(parse_window(w));
        const json& security = app.at("security");
        std::vector<Capability> caps;
        for (const auto& cap : security.at("capabilities")) caps.push_back(parse_capability(cap));
        c.permissions = PermissionTable(std::move(caps));
        c.fs_scope = security.at("fsScope").get<std::vector<std::string>>();
        c.url_scope = security.at("urlScope").get<std::vector<std::string>>();

        const json s = json::parse(settings_json);
        c.settings.profile = s.value("profile", "");
        c.settings.api_base = s.at("api_base").get<std::string>();
        if (s.contains("update")) {
            // Indexing the const object is valid here only because contains() has confirmed the
            // key. Without an `update` section both fields stay empty.
            c.settings.update_endpoint = s["update"].value("endpoint", "");
            c.settings.update_pubkey = s["update"].value("pubkey", "");
        }
        c.settings.web_url = s.value("web_url", "");
        c.settings.download_url = s.value("download_url", "");
        c.settings.support_email = s.value("support_email", "");
        return c;
    } catch (const std::exception& e) {
        return make_error(std::string("packaged configuration is invalid: ") + e.what());
    }
}

}  // namespace inkden
