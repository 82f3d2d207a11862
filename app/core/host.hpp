// The host's handlers and commands, written against the platform interface. Everything
// here runs on the event-loop thread; the bridge (bridge.hpp) moves page calls off it and back.
#pragma once

#include <cstdint>
#include <string_view>

#include "menu.hpp"
#include "platform.hpp"

namespace inkden {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kOverlayLabel = "overlay";

enum class MouseButton { Left, Middle, Right };
enum class TrayEvent { Press, Release, DoubleClick, Enter, Move, Leave };
enum class CloseDecision { Allow, HideInstead };

class Host {
public:
    explicit Host(Shell& shell) : shell_(shell) {}

    // Application menu: the menu ids act on `main` only, whichever window has the focus.
    void on_menu(std::string_view id);
    void on_standard_action(StandardAction action);
    void on_tray_menu(std::string_view id);
    void on_tray_event(TrayEvent event, MouseButton button);
    // F9; `pressed` is false for the release, which is ignored.
    void on_global_shortcut(bool pressed);
    // The user asks to close a window: `main` is hidden instead; other windows close.
    CloseDecision on_close_requested(std::string_view label);
    // A second launch of the program (the counterpart of the macOS Dock re-open): bring `main` to front.
    void on_second_instance();

    // The page commands; the error is the plain string the page's promise rejects with.
    Status spawn_overlay(std::int64_t room_id);
    Status close_overlay();
    Status toggle_main_window();

    // show, unminimize, set focus, in that order, each failure ignored.
    static void bring_to_front(Window& window);

private:
    Shell& shell_;
    // The mini-window was visible when Hide hid the application, so Show All brings it back. Cleared by Show All and
    // by the overlay commands, which decide its visibility themselves.
    bool overlay_hidden_by_hide_ = false;
};

}  // namespace inkden
