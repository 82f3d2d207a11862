// Desktop integration of the GTK backend: the menu bar with its accelerators, the tray icon and the global F9
// key grab. Each reports to the Host; none holds product logic.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/host.hpp"
#include "core/menu.hpp"
#include "core/result.hpp"

namespace inkden::gtk {

struct MenuBar {
    GtkWidget* widget = nullptr;     // GtkMenuBar, packed at the top of `main`
    GtkAccelGroup* accel = nullptr;  // attached to both windows, so View items act on `main` from the mini-window too
};

// Builds the four submenus. Bound accelerators are connected to the accel group directly (not to the
// menu items), so they work whichever window has the focus.
Result<MenuBar> build_menu_bar(Host& host, const std::vector<Submenu>& menus);

class Tray {
public:
    virtual ~Tray() = default;
    // A status-notifier item (libayatana-appindicator) when a status-notifier host runs on the session bus, otherwise
    // a GtkStatusIcon (left click reported, right click opens the menu); neither needs a desktop to exist.
    static Result<std::unique_ptr<Tray>> create(Host& host, GdkPixbuf* icon, const std::filesystem::path& icon_dir);
};

class GlobalHotkey {
public:
    ~GlobalHotkey();
    // Grabs F9 without modifiers on the X11 root window, in every combination of the lock modifiers (Caps, Num,
    // Scroll Lock). Fails when the display is not X11 or another client holds the key.
    static Result<std::unique_ptr<GlobalHotkey>> grab_f9(std::function<void(bool pressed)> handler);

private:
    GlobalHotkey() = default;
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
    std::function<void(bool)> handler_;
    unsigned keycode_ = 0;
    unsigned lock_mask_ = 0;
    std::vector<unsigned> modifier_sets_;
};

}  // namespace inkden::gtk
