/*
 * Parses the configuration compiled into the program and pins the values that the rest of the host
 * relies on. The tests start from the same embedded texts through one helper, then look at
 * identity, the two windows, the permission table and the address and folder scopes. The
 * permission table is asked by window label and command name, and the rows cover grants as well as
 * refusals. A last test feeds in broken JSON and expects an error value back. A deliberate change
 * to the packaged settings therefore has to be made here too.
 */
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/embedded.hpp"

using namespace inkden;

// Parses afresh for each caller, so tests share no state. The check is an EXPECT because ASSERT
// cannot be used in a function that returns a value.
static PackagedConfig packaged() {
    auto c = parse_packaged_config(embedded::text(embedded::app_config_json, embedded::app_config_json_size),
                                   embedded::text(embedded::settings_json, embedded::settings_json_size));
    EXPECT_TRUE(c.ok()) << c.error();
    return std::move(c).value();
}

TEST(PackagedConfig, IdentityAndBothWindows) {
    const auto c = packaged();
    EXPECT_EQ(c.product_name, "墨巢");
    EXPECT_EQ(c.version, "0.50.1");
    EXPECT_EQ(c.identifier, "com.larkpress.inkden");
    // Bridge calls are compared with this origin, and the bridge tests send it as their default
    // caller.
    EXPECT_EQ(c.origin(), "inkden://localhost");
    EXPECT_EQ(c.entry, "/index.html");
    // The address may differ between configurations, so the test asks for it to be present and
    // does not pin its text.
    EXPECT_FALSE(c.settings.api_base.empty());

    const WindowConfig* main = c.window("main");
    // The lookup gives a pointer that may be null for an unknown label, so the test must stop here
    // before reading through it.
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->title, "墨巢 — 让作家有自己的家");
    EXPECT_EQ(main->width, 1280);
    EXPECT_EQ(main->height, 800);
    EXPECT_EQ(main->min_width, 960);
    EXPECT_EQ(main->min_height, 640);
    EXPECT_TRUE(main->center && main->visible && main->decorations && main->resizable);
    EXPECT_FALSE(main->always_on_top || main->skip_taskbar);

    const WindowConfig* overlay = c.window("overlay");
    ASSERT_NE(overlay, nullptr);
    // The fragment is the page's route with room 0. Spawning the overlay for room 12 replaces it
    // with '#/overlay/12'.
    EXPECT_EQ(overlay->url, "index.html#/overlay/0");
    EXPECT_EQ(overlay->title, "码字小窗");
    EXPECT_EQ(overlay->width, 300);
    EXPECT_EQ(overlay->height, 380);
    EXPECT_EQ(overlay->min_width, 240);
    EXPECT_EQ(overlay->min_height, 280);
    EXPECT_EQ(overlay->x, 80);
    EXPECT_EQ(overlay->y, 80);
    // The overlay starts hidden and without decorations; showing it is left to the spawn command.
    EXPECT_FALSE(overlay->center || overlay->visible || overlay->decorations);
    EXPECT_TRUE(overlay->always_on_top && overlay->skip_taskbar && overlay->focus);
}

// One row of the permission table: who asks, for what, and the expected answer.
struct PermissionCase {
    const char* label;
    const char* command;
    bool allowed;
};

TEST(PermissionTable, PerWindowLabel) {
    const auto c = packaged();
    const PermissionCase cases[] = {
        // Both windows hold the one capability.
        {"main", "spawn_overlay", true},
        {"overlay", "spawn_overlay", true},
        {"main", "close_overlay", true},
        {"overlay", "toggle_main_window", true},
        {"main", "app.version", true},
        {"overlay", "window.hide", true},
        {"overlay", "window.start_dragging", true},
        {"main", "window.set_size", true},
        {"main", "window.outer_size", true},
        {"main", "window.set_always_on_top", true},
        {"main", "dialog.save", true},
        {"main", "fs.write_text_file", true},
        {"overlay", "fs.write_file", true},
        {"main", "opener.open_url", true},
        {"main", "process.restart", true},
        {"main", "updater.check", true},
        // Not in the set.
        {"main", "fs.read_text_file", false},
        {"main", "fs.remove", false},
        {"main", "window.set_title", false},
        {"main", "window.destroy", false},
        {"main", "shell.execute", false},
        {"overlay", "dialog.message", false},
        {"main", "", false},
        {"main", "window", false},
        // Unknown windows get nothing.
        {"devtools", "app.version", false},
        {"", "spawn_overlay", false},
    };
    // Anything not granted is refused. The empty name and the bare "window" matter here, since a
    // prefix match on "window.hide" would wrongly let them through. Label and command are printed
    // because the loop reports the same source line for each row.
    for (const auto& pc : cases)
        EXPECT_EQ(c.permissions.allows(pc.label, pc.command), pc.allowed) << pc.label << " " << pc.command;
}

TEST(PackagedConfig, UrlScopeIsMailTelAndWebAndSixFolderScopes) {
    const auto c = packaged();
    // Comparing whole vectors fixes the order as well as the contents, so an added pattern fails
    // the test.
    EXPECT_EQ(c.url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_EQ(c.fs_scope.size(), 6u);
}

TEST(PackagedConfig, InvalidTextIsAnErrorValue) {
    // The first text is cut off after its opening brace while the second is valid JSON. The parser
    // must turn that into an error that names the packaged configuration, with no exception
    // reaching the caller.
    auto c = parse_packaged_config("{", "{}");
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.error().find("packaged configuration"), std::string::npos);
}
