/*
 * Connects the desktop around the page to the Host: a menu bar with accelerators, a tray icon and
 * a global F9 key. Menu clicks and shortcuts both pass through activate(), while tray entries and
 * tray clicks use the Host's own tray callbacks. Tray::create() picks one of two tray classes,
 * depending on the session bus and on whether the icon can be saved. The hotkey is grabbed from
 * the X server once per lock-key combination and reported by a GDK event filter; its destructor
 * undoes both.
 */
#include "desktop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>

#include "core/menu.hpp"

namespace inkden::gtk {

namespace {

// One copy of a menu item per signal handler, on the heap and freed by free_action. The copy lets
// the caller's menu list go away after building; the Host is only pointed to and must outlive the
// widgets.
struct ItemAction {
    Host* host;
    MenuItem item;
};

void activate(const ItemAction& a) {
    if (a.item.kind == MenuItem::Kind::Custom) a.host->on_menu(a.item.id);
    else a.host->on_standard_action(a.item.action);
}

void on_item_activate(GtkMenuItem*, gpointer data) { activate(*static_cast<ItemAction*>(data)); }

gboolean on_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    activate(*static_cast<ItemAction*>(data));
    return TRUE;
}

void free_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

GdkModifierType modifiers(const Accelerator& a) {
    unsigned m = 0;
    if (a.primary) m |= GDK_CONTROL_MASK;
    if (a.shift) m |= GDK_SHIFT_MASK;
    return GdkModifierType(m);
}

// The accelerator group takes over the closure's floating reference, so nothing is released here;
// free_action runs when the closure ends.
void connect_accel(GtkAccelGroup* group, Host& host, const MenuItem& item, guint keyval, GdkModifierType mods) {
    GClosure* closure = g_cclosure_new(G_CALLBACK(on_accel), new ItemAction{&host, item}, free_action);
    gtk_accel_group_connect(group, keyval, mods, GtkAccelFlags(0), closure);
}

}  // namespace

Result<MenuBar> build_menu_bar(Host& host, const std::vector<Submenu>& menus) {
    MenuBar bar;
    bar.widget = gtk_menu_bar_new();
    bar.accel = gtk_accel_group_new();
    for (const Submenu& submenu : menus) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), bar.accel);
        for (const MenuItem& item : submenu.items) {
            if (item.kind == MenuItem::Kind::Separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
            g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), new ItemAction{&host, item}, free_action,
                                  GConnectFlags(0));
            if (!item.accel.empty()) {
                const guint keyval = gdk_keyval_from_name(item.accel.key.c_str());
                if (keyval == GDK_KEY_VoidSymbol || keyval == 0)
                    return make_error("unknown accelerator key " + item.accel.key);
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), keyval,
                                          modifiers(item.accel));
                // The label shows the key for each item that has one, but only a bound one is
                // connected; the others merely display it.
                if (item.accel.bound) connect_accel(bar.accel, host, item, keyval, modifiers(item.accel));
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar.widget), top);
    }
    // Unlisted aliases the keyboard layout makes natural: Ctrl++ (Shift+=) and the keypad for zoom.
    const std::pair<guint, const char*> aliases[] = {{GDK_KEY_plus, "zoom_in"},
                                                     {GDK_KEY_KP_Add, "zoom_in"},
                                                     {GDK_KEY_KP_Subtract, "zoom_out"},
                                                     {GDK_KEY_KP_0, "zoom_reset"}};
    for (const auto& [keyval, id] : aliases) {
        MenuItem alias{MenuItem::Kind::Custom, id, StandardAction::NoAction, {}, {}};
        connect_accel(bar.accel, host, alias, keyval, GDK_CONTROL_MASK);
    }
    gtk_widget_show_all(bar.widget);
    return bar;
}

// --- tray ---------------------------------------------------------------------------------------------------------

namespace {

GtkWidget* build_tray_menu(Host& host) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& item : tray_menu()) {
        GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
        g_signal_connect_data(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                  auto* a = static_cast<ItemAction*>(data);
                                  a->host->on_tray_menu(a->item.id);
                              }),
                              new ItemAction{&host, item}, free_action, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// Is a status-notifier host (org.kde.StatusNotifierWatcher) on the session bus? Only asked when a bus address is
// set: without one GLib would try to autolaunch a bus through X11.
bool status_notifier_host_present() {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Waits at most 1000 ms, so a silent bus cannot block this call for long. A failed call counts
    // as no host.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    bool present = false;
    if (reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        present = owned;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return present;
}

class StatusIconTray final : public Tray {
public:
    StatusIconTray(Host& host, GdkPixbuf* icon) : host_(host) {
        menu_ = build_tray_menu(host);
        // A popup menu has no parent to own it, so this object takes the floating reference and
        // drops it in the destructor.
        g_object_ref_sink(menu_);
        icon_ = gtk_status_icon_new_from_pixbuf(icon);
        gtk_status_icon_set_name(icon_, kTrayId);
        gtk_status_icon_set_title(icon_, "墨巢");
        gtk_status_icon_set_tooltip_text(icon_, kTrayTooltip);
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    }
    ~StatusIconTray() override {
        g_object_unref(icon_);
        g_object_unref(menu_);
    }

private:
    // Button 1 is left, 2 is middle, and any other number counts as right. GDK sends a double
    // click as press, release, press, double press, release, so the host sees Press, Release,
    // Press, DoubleClick, Release.
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        auto* t = static_cast<StatusIconTray*>(self);
        const MouseButton button = event->button == 1   ? MouseButton::Left
                                   : event->button == 2 ? MouseButton::Middle
                                                        : MouseButton::Right;
        TrayEvent kind = TrayEvent::Press;
        if (event->type == GDK_BUTTON_RELEASE) kind = TrayEvent::Release;
        else if (event->type == GDK_2BUTTON_PRESS) kind = TrayEvent::DoubleClick;
        t->host_.on_tray_event(kind, button);
        return FALSE;  // the secondary click still reaches "popup-menu"
    }
    static void on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
        auto* t = static_cast<StatusIconTray*>(self);
        gtk_menu_popup_at_pointer(GTK_MENU(t->menu_), nullptr);
    }

    Host& host_;
    GtkWidget* menu_ = nullptr;
    GtkStatusIcon* icon_ = nullptr;
};

class IndicatorTray final : public Tray {
public:
    IndicatorTray(Host& host, const std::filesystem::path& icon_dir) {
        menu_ = build_tray_menu(host);
        // The indicator gets an icon name and a directory, not pixels: the name inkden must match
        // the inkden.png that Tray::create() wrote to icon_dir.
        indicator_ = app_indicator_new(kTrayId, "inkden", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
        app_indicator_set_icon_full(indicator_, "inkden", kTrayTooltip);
        app_indicator_set_title(indicator_, kTrayTooltip);
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        // Status-notifier hosts open the menu on a click and do not report which button; the middle click ("secondary
        // activate") shows the main window.
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
        // The first entry of tray_menu() becomes the target, so reordering that list changes what
        // a middle click does.
        if (items) app_indicator_set_secondary_activate_target(indicator_, GTK_WIDGET(items->data));
        g_list_free(items);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    // Unlike StatusIconTray, this class takes no reference of its own on menu_, so it releases
    // only the indicator.
    ~IndicatorTray() override { g_object_unref(indicator_); }

private:
    GtkWidget* menu_ = nullptr;
    AppIndicator* indicator_ = nullptr;
};

}  // namespace

// Chooses the tray once, at creation. The indicator needs both a host on the bus and the icon on
// disk; if either is lacking, the status icon, which takes the pixbuf directly, is used.
Result<std::unique_ptr<Tray>> Tray::create(Host& host, GdkPixbuf* icon, const std::filesystem::path& icon_dir) {
    if (!icon) return make_error("default icon missing");
    if (status_notifier_host_present()) {
        std::error_code ec;
        std::filesystem::create_directories(icon_dir, ec);
        GError* error = nullptr;
        if (!ec && gdk_pixbuf_save(icon, (icon_dir / "inkden.png").c_str(), "png", &error, nullptr))
            return std::unique_ptr<Tray>(new IndicatorTray(host, icon_dir));
        g_clear_error(&error);
    }
    return std::unique_ptr<Tray>(new StatusIconTray(host, icon));
}

// --- F9 -----------------------------------------------------------------------------------------------------------

namespace {
// Finds which modifier bit a key drives on this keyboard, or 0 if none. The map has eight rows of
// max_keypermod keycodes; a key in row 4 gives 1 << 4 = 16, which is Mod2Mask.
unsigned modifier_mask_for(Display* display, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    // Unused slots in the map hold 0, so a missing keycode would match one of them.
    if (!code) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && !mask; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == code) {
                mask = 1u << mod;
                break;
            }
    XFreeModifiermap(map);
    return mask;
}
}  // namespace

Result<std::unique_ptr<GlobalHotkey>> GlobalHotkey::grab_f9(std::function<void(bool)> handler) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return make_error("the global shortcut F9 needs an X11 display (XWayland under Wayland)");
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const ::Window root = gdk_x11_get_default_root_xwindow();
    std::unique_ptr<GlobalHotkey> self(new GlobalHotkey());
    self->handler_ = std::move(handler);
    self->keycode_ = XKeysymToKeycode(display, XK_F9);
    if (!self->keycode_) return make_error("the keyboard has no F9 key");

    // X compares the modifier state of a grab exactly, so F9 with Num Lock on needs its own grab.
    const unsigned locks[] = {LockMask, modifier_mask_for(display, XK_Num_Lock),
                              modifier_mask_for(display, XK_Scroll_Lock)};
    for (unsigned l : locks) self->lock_mask_ |= l;
    // Builds each combination of the three locks once. If Caps is 2, Num 16 and Scroll has no
    // modifier (0), subsets 4 to 7 repeat 0 to 3 and the list is 0, 2, 16, 18.
    for (unsigned subset = 0; subset < 8; ++subset) {
        unsigned mods = 0;
        for (int i = 0; i < 3; ++i)
            if (subset & (1u << i)) mods |= locks[i];
        bool seen = false;
        for (unsigned m : self->modifier_sets_) seen = seen || m == mods;
        if (!seen) self->modifier_sets_.push_back(mods);
    }

    // X errors arrive later than the request and would by default end the program. The trap
    // collects them, and popping it waits for the server, so a refused grab shows up right there.
    gdk_x11_display_error_trap_push(gdk_display);
    // owner_events False: the press is always reported to the root window, also while one of our own windows has
    // the focus (otherwise GTK would hand F9 to the focused web view).
    for (unsigned mods : self->modifier_sets_)
        XGrabKey(display, self->keycode_, mods, root, False, GrabModeAsync, GrabModeAsync);
    if (const int error = gdk_x11_display_error_trap_pop(gdk_display)) {
        // Some combinations may have been granted before one was refused, so all are released,
        // under a second trap whose errors are ignored.
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned mods : self->modifier_sets_) XUngrabKey(display, self->keycode_, mods, root);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return make_error(error == BadAccess ? "F9 is already grabbed by another program"
                                             : "X error " + std::to_string(error) + " while grabbing F9");
    }
    // A null window filters events for the whole application. GDK keeps the raw pointer, so the
    // object must stay at its address until the destructor removes the filter.
    gdk_window_add_filter(nullptr, filter, self.get());
    return self;
}

GlobalHotkey::~GlobalHotkey() {
    // Goes first, so that no event reaches a half-destroyed object.
    gdk_window_remove_filter(nullptr, filter, this);
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned mods : modifier_sets_) XUngrabKey(display, keycode_, mods, gdk_x11_get_default_root_xwindow());
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

// Sees X events before GDK translates them. The state test keeps the eight modifier bits and drops
// the locks: with a lock mask of 18, F9 under Num Lock gives 16 & ~18 = 0 and is taken, while Ctrl
// adds 4 and the event passes through.
GdkFilterReturn GlobalHotkey::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<GlobalHotkey*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (event->xkey.keycode != self->keycode_) return GDK_FILTER_CONTINUE;
    // Only F9 without modifiers (lock modifiers aside) is the shortcut; Ctrl+F9 and friends go to the page.
    if ((event->xkey.state & 0xFF) & ~self->lock_mask_) return GDK_FILTER_CONTINUE;
    // The handler gets true for a press and false for a release; auto-repeat can bring several
    // calls while the key is held.
    self->handler_(event->type == KeyPress);
    return GDK_FILTER_REMOVE;
}

}  // namespace inkden::gtk
