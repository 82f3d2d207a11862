/*
 * Turns menu, tray, shortcut, close and page-command calls into operations on windows that the
 * shell finds by label. Window pointers are looked up during each call and not stored, and a null
 * result is checked before use. The state kept between calls is overlay_hidden_by_hide_: Hide sets
 * it, Show All consumes it and both overlay commands clear it. The event handlers drop failures of
 * window calls, while the page commands return a failed show or hide to their caller.
 */
#include "host.hpp"

#include <string>

#include "scripts.hpp"

namespace inkden {

void Host::bring_to_front(Window& window) {
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus();
}

// The ids are the ones application_menu() gives its custom items; an id not listed here has no
// effect.
void Host::on_menu(std::string_view id) {
    Window* main = shell_.window(kMainLabel);
    if (!main) return;
    // Script failures are ignored everywhere in these handlers.
    if (id == "reload") (void)main->eval(kReloadScript);
    else if (id == "zoom_in") (void)main->eval(bump_zoom_script(0.1));
    else if (id == "zoom_out") (void)main->eval(bump_zoom_script(-0.1));
    else if (id == "zoom_reset") (void)main->eval(zoom_reset_script());
    else if (id == "go_back") (void)main->eval(kGoBackScript);
    else if (id == "go_forward") (void)main->eval(kGoForwardScript);
}

void Host::on_standard_action(StandardAction action) {
    Window* main = shell_.window(kMainLabel);
    Window* focused = shell_.focused_window();
    // Minimize, Maximize and CloseWindow follow the focus, so they can act on the mini-window.
    // `main` is the fallback and can be null as well, hence the checks in those cases.
    Window* target = focused ? focused : main;
    switch (action) {
        case StandardAction::About: shell_.show_about(); break;
        case StandardAction::Hide:
            // macOS hides the whole application: both windows. Show All restores what was visible.
            if (main) (void)main->hide();
            if (Window* overlay = shell_.window(kOverlayLabel)) {
                // Asked before hide(), which would change the answer. A failed query counts as not
                // visible, so Show All does not open a window that may have been hidden already.
                auto visible = overlay->is_visible();
                const bool was_visible = visible.ok() && *visible;
                // Set but not reset here: a second Hide finds the overlay already hidden, and must
                // not erase the memory of the first one.
                if (overlay->hide().ok() && was_visible) overlay_hidden_by_hide_ = true;
            }
            break;
        case StandardAction::ShowAll:
            if (main) bring_to_front(*main);
            if (overlay_hidden_by_hide_) {
                overlay_hidden_by_hide_ = false;
                // Shown without the focus: Show All leaves `main` in front, the mini-window floats above it anyway.
                if (Window* overlay = shell_.window(kOverlayLabel)) (void)overlay->show();
            }
            break;
        case StandardAction::Quit: shell_.quit(0); break;
        case StandardAction::Undo: shell_.editing_command("Undo"); break;
        case StandardAction::Redo: shell_.editing_command("Redo"); break;
        case StandardAction::Cut: shell_.editing_command("Cut"); break;
        case StandardAction::Copy: shell_.editing_command("Copy"); break;
        case StandardAction::Paste: shell_.editing_command("Paste"); break;
        case StandardAction::SelectAll: shell_.editing_command("SelectAll"); break;
        case StandardAction::FullScreen:
            if (main) (void)main->toggle_fullscreen();
            break;
        case StandardAction::Minimize:
            if (target) (void)target->minimize();
            break;
        case StandardAction::Maximize:
            if (target) (void)target->toggle_maximize();
            break;
        case StandardAction::CloseWindow:
            if (target) (void)target->close();
            break;
        case StandardAction::NoAction: break;
    }
}

void Host::on_tray_menu(std::string_view id) {
    if (id == "tray_quit") {
        shell_.quit(0);
    } else if (id == "tray_show_main") {
        if (Window* main = shell_.window(kMainLabel)) bring_to_front(*main);
    }
}

void Host::on_tray_event(TrayEvent event, MouseButton button) {
    // Reacting to the release alone raises the window once per click, not on both press and
    // release.
    if (event != TrayEvent::Release || button != MouseButton::Left) return;
    if (Window* main = shell_.window(kMainLabel)) bring_to_front(*main);
}

void Host::on_global_shortcut(bool pressed) {
    if (!pressed) return;
    Window* main = shell_.window(kMainLabel);
    if (!main) return;
    auto visible = main->is_visible();
    // A failed visibility query takes the else branch, so the key then shows the window instead of
    // hiding it.
    if (visible.ok() && *visible) (void)main->hide();
    else bring_to_front(*main);
}

CloseDecision Host::on_close_requested(std::string_view label) {
    if (label != kMainLabel) return CloseDecision::Allow;
    if (Window* main = shell_.window(kMainLabel)) (void)main->hide();
    // Keeps the window alive, so that later lookups of `main` from the tray, the shortcut or a
    // second launch still find it.
    return CloseDecision::HideInstead;
}

void Host::on_second_instance() {
    if (Window* main = shell_.window(kMainLabel)) bring_to_front(*main);
}

// The route script is sent before show() so the page is already directed to the room, though eval
// does not wait for it to finish. Just a missing window or a failed show() is reported; routing,
// unminimize and focus are best effort.
Status Host::spawn_overlay(std::int64_t room_id) {
    Window* overlay = shell_.window(kOverlayLabel);
    if (!overlay) return make_error("overlay window missing");
    overlay_hidden_by_hide_ = false;
    (void)overlay->eval(overlay_route_script(room_id));
    if (auto shown = overlay->show(); !shown) return shown;
    (void)overlay->unminimize();
    (void)overlay->set_focus();
    shell_.log_info("[overlay] spawned for room " + std::to_string(room_id));
    return {};
}

Status Host::close_overlay() {
    // Cleared even if the window is absent; otherwise a later Show All could reopen an overlay
    // that the page had closed.
    overlay_hidden_by_hide_ = false;
    Window* overlay = shell_.window(kOverlayLabel);
    if (!overlay) return {};
    return overlay->hide();
}

Status Host::toggle_main_window() {
    Window* main = shell_.window(kMainLabel);
    if (!main) return {};
    auto visible = main->is_visible();
    if (visible.ok() && *visible) return main->hide();
    // Not bring_to_front(), because that discards the result of show(), which the page needs to
    // receive.
    if (auto shown = main->show(); !shown) return shown;
    (void)main->unminimize();
    (void)main->set_focus();
    return {};
}

}  // namespace inkden
