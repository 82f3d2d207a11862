// The host's handlers and commands against the fake backend: the three commands, the menu, tray, F9 and close handlers.
#include <gtest/gtest.h>

#include <functional>

#include "core/host.hpp"
#include "core/scripts.hpp"
#include "fake_platform.hpp"

using namespace inkden;
using inkden::fake::FakeShell;
using Ops = std::vector<std::string>;

// Main exists here, which shows that the command does not fall back to another window.
TEST(SpawnOverlay, MissingOverlayFails) {
    FakeShell shell;
    shell.add("main", true);
    Host host(shell);
    auto r = host.spawn_overlay(12);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "overlay window missing");
}

// Fixes the whole sequence of a successful spawn. The route is set before the window is shown, so
// the window is pointed at the new room by the time it appears.
TEST(SpawnOverlay, RoutesShowsRestoresFocusesAndLogs) {
    FakeShell shell;
    auto& overlay = shell.add("overlay");
    // Set on the field directly, so that ops holds just what the host did.
    overlay.minimized = true;
    Host host(shell);
    ASSERT_TRUE(host.spawn_overlay(12).ok());
    EXPECT_EQ(overlay.scripts, (std::vector<std::string>{"window.location.hash = '#/overlay/12';"}));
    EXPECT_EQ(overlay.ops, (Ops{"eval", "show", "unminimize", "set_focus"}));
    EXPECT_TRUE(overlay.visible);
    EXPECT_FALSE(overlay.minimized);
    // The log line carries the room number and is written once the steps have succeeded.
    EXPECT_EQ(shell.log, (std::vector<std::string>{"[overlay] spawned for room 12"}));
}

TEST(SpawnOverlay, ShowFailureIsThePlatformText) {
    FakeShell shell;
    shell.add("overlay").fail_show = "cannot map window";
    Host host(shell);
    // This is -(2^53 + 1), which a double cannot hold. Had the id passed through one, the script
    // below would end in 992 instead of 993.
    auto r = host.spawn_overlay(-9007199254740993);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot map window");
    // The script has already run when show fails, so the route has changed although the command
    // reports an error.
    EXPECT_EQ(shell.get("overlay")->scripts.front(), "window.location.hash = '#/overlay/-9007199254740993';");
    EXPECT_TRUE(shell.log.empty());
}

// Closing is a request for a state, so repeating it succeeds, as does closing an overlay that does
// not exist.
TEST(CloseOverlay, TwiceSucceedsAndMissingIsFine) {
    FakeShell shell;
    auto& overlay = shell.add("overlay", true);
    Host host(shell);
    EXPECT_TRUE(host.close_overlay().ok());
    EXPECT_TRUE(host.close_overlay().ok());
    EXPECT_FALSE(overlay.visible);
    // The overlay reference is dead from here on.
    shell.windows.erase("overlay");
    EXPECT_TRUE(host.close_overlay().ok());
}

TEST(CloseOverlay, HideFailureIsThePlatformText) {
    FakeShell shell;
    // Assigning the text turns the failure on for each later hide of this window.
    shell.add("overlay", true).fail_hide = "no";
    Host host(shell);
    EXPECT_EQ(host.close_overlay().error(), "no");
}

TEST(ToggleMainWindow, TwiceRestoresVisibility) {
    // Both starting states are tried with a fresh shell, so one toggle must invert the state and a
    // second must restore it.
    for (bool initially : {true, false}) {
        FakeShell shell;
        auto& main = shell.add("main", initially);
        Host host(shell);
        ASSERT_TRUE(host.toggle_main_window().ok());
        EXPECT_EQ(main.visible, !initially);
        ASSERT_TRUE(host.toggle_main_window().ok());
        EXPECT_EQ(main.visible, initially);
    }
}

TEST(ToggleMainWindow, FailedQueryCountsAsHiddenAndMissingMainIsFine) {
    FakeShell shell;
    auto& main = shell.add("main", true);
    // The window is in fact visible, but the host cannot find that out. It then takes the showing
    // path, so a failed query does not hide the window from the writer.
    main.fail_is_visible = true;
    Host host(shell);
    ASSERT_TRUE(host.toggle_main_window().ok());
    EXPECT_EQ(main.ops, (Ops{"show", "unminimize", "set_focus"}));
    // Destroys the windows, main included; toggling with nothing there still succeeds.
    shell.windows.clear();
    EXPECT_TRUE(host.toggle_main_window().ok());
}

TEST(MenuHandler, ActsOnMainOnlyWhateverHasTheFocus) {
    FakeShell shell;
    auto& main = shell.add("main", true);
    auto& overlay = shell.add("overlay", true);
    // The focus is put on overlay on purpose: a handler that followed the focus would run its
    // scripts there.
    shell.focused = "overlay";
    Host host(shell);
    // Eight ids go in and six scripts come out, since the unknown and the empty id are ignored.
    for (const char* id : {"reload", "zoom_in", "zoom_out", "zoom_reset", "go_back", "go_forward", "unknown", ""})
        host.on_menu(id);
    // The zoom texts come from the same helpers the host uses; their exact wording is pinned in
    // the script tests.
    EXPECT_EQ(main.scripts,
              (std::vector<std::string>{"location.reload()", bump_zoom_script(0.1), bump_zoom_script(-0.1),
                                        zoom_reset_script(), "history.back()", "history.forward()"}));
    EXPECT_TRUE(overlay.scripts.empty());
}

TEST(MenuHandler, MissingMainIsTolerated) {
    FakeShell shell;
    auto& overlay = shell.add("overlay", true);
    Host host(shell);
    // With main gone the zoom is dropped and not redirected to the overlay.
    host.on_menu("zoom_in");
    EXPECT_TRUE(overlay.ops.empty());
}

// A key stroke brings a press and a release. Acting on both would toggle twice and leave the
// window as it was.
TEST(GlobalShortcut, PressTogglesReleaseIgnored) {
    FakeShell shell;
    auto& main = shell.add("main", true);
    Host host(shell);
    host.on_global_shortcut(false);
    EXPECT_TRUE(main.visible);
    host.on_global_shortcut(true);
    EXPECT_FALSE(main.visible);
    // Main is hidden and minimized now, so the next press must undo both.
    main.minimized = true;
    host.on_global_shortcut(true);
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    // The release left no entry, the first press gave hide, and the second gave the other three.
    EXPECT_EQ(main.ops, (Ops{"hide", "show", "unminimize", "set_focus"}));
    shell.windows.clear();
    host.on_global_shortcut(true);  // no main: nothing happens
}

TEST(Tray, LeftReleaseShowsMainOtherEventsIgnored) {
    FakeShell shell;
    auto& main = shell.add("main", false);
    Host host(shell);
    // One left click is a press followed by a release. Reacting to the release alone shows the
    // window once per click, and the right button stays free for the menu.
    host.on_tray_event(TrayEvent::Press, MouseButton::Left);
    host.on_tray_event(TrayEvent::Release, MouseButton::Right);
    host.on_tray_event(TrayEvent::DoubleClick, MouseButton::Left);
    EXPECT_FALSE(main.visible);
    host.on_tray_event(TrayEvent::Release, MouseButton::Left);
    EXPECT_TRUE(main.visible);
}

TEST(Tray, MenuShowsMainAndQuitsWithZero) {
    FakeShell shell;
    auto& main = shell.add("main", false);
    Host host(shell);
    // An id the tray does not know changes neither the window nor the exit code.
    host.on_tray_menu("other");
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(shell.exit_code);
    host.on_tray_menu("tray_show_main");
    EXPECT_EQ(main.ops, (Ops{"show", "unminimize", "set_focus"}));
    host.on_tray_menu("tray_quit");
    // An empty optional does not equal 0, so this also proves that quit was called.
    EXPECT_EQ(shell.exit_code, 0);
}

TEST(CloseHandler, MainHidesOthersClose) {
    FakeShell shell;
    auto& main = shell.add("main", true);
    Host host(shell);
    // The handler hides the window itself and returns HideInstead so that the platform drops the
    // close.
    EXPECT_EQ(host.on_close_requested("main"), CloseDecision::HideInstead);
    EXPECT_FALSE(main.visible);
    // No overlay was added to the shell, so the answer depends on the label alone.
    EXPECT_EQ(host.on_close_requested("overlay"), CloseDecision::Allow);
}

TEST(SecondInstance, BringsMainToFront) {
    FakeShell shell;
    auto& main = shell.add("main", false);
    Host host(shell);
    // A hidden main gets the same three steps as from the tray menu, including the unminimize.
    host.on_second_instance();
    EXPECT_EQ(main.ops, (Ops{"show", "unminimize", "set_focus"}));
}

// Three routes are told apart: Copy goes to the shell as an editing command, Minimize to the
// focused window, and Hide to both windows.
TEST(StandardActions, EditingGoesToTheFocusedViewWindowItemsToTheFocusedWindow) {
    FakeShell shell;
    auto& main = shell.add("main", true);
    auto& overlay = shell.add("overlay", true);
    shell.focused = "overlay";
    Host host(shell);
    host.on_standard_action(StandardAction::Copy);
    host.on_standard_action(StandardAction::Minimize);
    host.on_standard_action(StandardAction::Hide);
    EXPECT_EQ(shell.editing, (std::vector<std::string>{"Copy"}));
    // Overlay was minimized by focus and then hidden with the rest, while main has just the hide.
    EXPECT_EQ(overlay.ops, (Ops{"minimize", "hide"}));
    EXPECT_EQ(main.ops, (Ops{"hide"}));
    host.on_standard_action(StandardAction::Quit);
    EXPECT_EQ(shell.exit_code, 0);
}

// Show All brings back what Hide hid: the mini-window only when it was visible then, and not when an overlay
// command has decided its visibility in between.
TEST(StandardActions, ShowAllRestoresWhatHideHid) {
    // The rows differ in what the overlay was before Hide and what happened to it while hidden.
    struct Case {
        const char* name;
        bool overlay_visible;
        std::function<void(Host&)> between;  // what happens while hidden
        bool overlay_shown_after;
    };
    const std::vector<Case> cases = {
        {"overlay visible", true, [](Host&) {}, true},
        {"overlay already hidden", false, [](Host&) {}, false},
        {"room ended while hidden", true, [](Host& h) { (void)h.close_overlay(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new shell and host per row, since the host remembers what Hide hid from one action to
        // the next.
        FakeShell shell;
        auto& main = shell.add("main", true);
        auto& overlay = shell.add("overlay", c.overlay_visible);
        Host host(shell);
        host.on_standard_action(StandardAction::Hide);
        EXPECT_FALSE(main.visible);
        EXPECT_FALSE(overlay.visible);
        // In the third row the overlay is already hidden when close_overlay runs. Its visibility
        // does not change, yet the command must still cancel the pending restore.
        c.between(host);
        host.on_standard_action(StandardAction::ShowAll);
        EXPECT_TRUE(main.visible);
        EXPECT_EQ(overlay.visible, c.overlay_shown_after);
        // A second Show All without a Hide in between shows main only.
        overlay.visible = false;
        host.on_standard_action(StandardAction::ShowAll);
        EXPECT_FALSE(overlay.visible);
    }
}

TEST(StandardActions, HideThenSpawnLeavesTheOverlayToTheCommand) {
    FakeShell shell;
    shell.add("main", true);
    auto& overlay = shell.add("overlay", true);
    Host host(shell);
    // The overlay is visible at this moment, so the host has a reason to bring it back later. The
    // two commands that follow must overrule that.
    host.on_standard_action(StandardAction::Hide);
    ASSERT_TRUE(host.spawn_overlay(7).ok());  // a new room while hidden shows it at once
    ASSERT_TRUE(host.close_overlay().ok());   // and it ends before the writer comes back
    host.on_standard_action(StandardAction::ShowAll);
    // If the host still held its note from Hide, the overlay would reappear here for a room that
    // has ended.
    EXPECT_FALSE(overlay.visible);
}
