/*
 * Wraps one top-level GTK window that stacks an optional menu bar above a WebKit view, and answers
 * the window operations by calling GTK. The constructor builds the window without a view; load()
 * makes the view the first time a document is wanted, either at once or from an address kept by
 * defer_load(). GTK signals feed state back: the delete and destroy handlers decide and record the
 * end of the window, the state handler caches its flags, and the load handler releases queued
 * scripts. Once the window is destroyed window_ is null, and the Window operations return the
 * gone() error instead of touching GTK.
 */
#include "window.hpp"

#include <utility>

namespace inkden::gtk {

// GTK keeps `this` as plain signal data, so the object must stay at the same address until its
// destructor disconnects the handlers.
HostWindow::HostWindow(const WindowConfig& config, ViewFactory make_view, GtkWidget* menubar)
    : make_view_(std::move(make_view)),
      label_(config.label),
      menubar_(menubar),
      min_size_{config.min_width, config.min_height} {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    // X11 window managers group and name windows by WM_CLASS; the identifier keeps both windows together.
    gtk_window_set_role(window_, config.label.c_str());

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (menubar_) gtk_box_pack_start(GTK_BOX(box_), menubar_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    // Shows the box and menu bar but not the window. It has to come before the sizing below,
    // because chrome_height() counts a menu bar that is not visible as 0.
    gtk_widget_show_all(box_);

    // The configured height is for the web view alone: with a height of 600 and a menu bar of 25,
    // the window asks for 625.
    gtk_window_set_default_size(window_, config.width, config.height + chrome_height());
    apply_min_size();
    // Centering wins over a configured position, and a position is used only when both x and y are
    // given.
    if (config.center) {
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    } else if (config.x && config.y) {
        gtk_window_move(window_, *config.x, *config.y);
    }
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_resizable(window_, config.resizable);
    keep_above_ = config.always_on_top;
    gtk_window_set_keep_above(window_, keep_above_);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
    gtk_window_set_focus_on_map(window_, config.focus);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
}

// Does nothing if the view exists or the window is gone, so callers must still check view_
// afterwards. The view is packed to expand and takes all the height the menu bar leaves.
void HostWindow::ensure_view() {
    if (view_ || !window_) return;
    view_ = make_view_();
    gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(view_));
    // Connected before load() starts the navigation, so the finished event cannot be missed.
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void HostWindow::load(std::string uri) {
    // Drops any pending address, so a later show() or eval() does not navigate away from this
    // document.
    deferred_uri_.clear();
    ensure_view();
    if (view_) webkit_web_view_load_uri(view_, uri.c_str());
}

void HostWindow::defer_load(std::string uri) { deferred_uri_ = std::move(uri); }

// Works at most once per defer_load(), since load() clears the stored address.
void HostWindow::load_deferred_now() {
    if (!deferred_uri_.empty()) load(std::move(deferred_uri_));
}

// Only the first finished load matters. WebKit also reports finished after a failed load, so the
// queue is released then too. document_ready_ stays true through later navigations.
void HostWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    if (event != WEBKIT_LOAD_FINISHED || w->document_ready_) return;
    w->document_ready_ = true;
    // A script sent while the first document was still loading would have run in the blank page before it (a
    // spawn_overlay right after start-up would lose its room): run them now, in order.
    for (const std::string& script : std::exchange(w->queued_scripts_, {}))
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

// Handlers are disconnected before the window is destroyed, so on_destroyed does not fire from
// here. If GTK destroyed the window earlier, both pointers are already null and nothing is left to
// do.
HostWindow::~HostWindow() {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

// TRUE stops GTK's default handling, which would destroy the window. Without a callback the window
// is destroyed.
gboolean HostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    return w->on_close_request && w->on_close_request() ? TRUE : FALSE;
}

void HostWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    // Both pointers are cleared before the callback runs, so code called from it sees alive() as
    // false.
    w->window_ = nullptr;
    w->view_ = nullptr;
    if (w->on_destroyed) w->on_destroyed();
}

// Flags change when the event arrives, not when an operation asks for it, so is_minimized() can
// lag behind minimize(). FALSE lets other handlers see the event.
gboolean HostWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<HostWindow*>(self)->state_ = event->new_window_state;
    return FALSE;
}

Error HostWindow::gone() const { return make_error("window `" + label_ + "` has been closed"); }

// Added when a web view height becomes a window height, and subtracted on the way back. A missing
// or hidden menu bar counts as 0.
int HostWindow::chrome_height() const {
    if (!menubar_ || !gtk_widget_get_visible(menubar_)) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(menubar_, &minimum, &natural);
    return natural;
}

// GTK's limit applies to the whole window, so the menu bar is added to the web view's minimum
// height. The bar is measured at the time of the call.
void HostWindow::apply_min_size() {
    GdkGeometry hints{};
    hints.min_width = min_size_.width;
    hints.min_height = min_size_.height + chrome_height();
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

Status HostWindow::show() {
    if (!window_) return gone();
    // Starts a deferred load before the window appears. hide(), minimize() and the getters leave
    // it pending.
    load_deferred_now();
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

Status HostWindow::hide() {
    if (!window_) return gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Status HostWindow::minimize() {
    if (!window_) return gone();
    gtk_window_iconify(window_);
    return {};
}

Status HostWindow::unminimize() {
    if (!window_) return gone();
    gtk_window_deiconify(window_);
    return {};
}

Status HostWindow::set_focus() {
    if (!window_) return gone();
    // Raises and focuses through the window manager (_NET_ACTIVE_WINDOW), or directly with XSetInputFocus when
    // there is none; the web view then takes the keyboard focus inside the window.
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
    // The view is still null while the load is deferred.
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

Result<bool> HostWindow::is_visible() {
    if (!window_) return gone();
    // A minimized window counts as not visible, as on macOS: F9 then brings it back instead of hiding it.
    return gtk_widget_get_visible(GTK_WIDGET(window_)) && !(state_ & GDK_WINDOW_STATE_ICONIFIED);
}

// Success means the script was handed over or queued, not that it ran: no callback is given, so
// its result and errors are dropped. On a window with a deferred document this starts the load,
// and the script waits for it.
Status HostWindow::eval(std::string_view script) {
    if (!window_) return gone();
    load_deferred_now();
    if (!document_ready_ || !view_) {
        // Copied, because the caller's text may be gone by the time the queue runs.
        queued_scripts_.emplace_back(script);
        return {};
    }
    // The length is passed because a string_view need not end in a null byte.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Status HostWindow::start_dragging() {
    if (!window_) return gone();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager takes over the move, as if the primary button (1) had been pressed at the
    // pointer's position on the root window.
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
    return {};
}

Result<Size> HostWindow::outer_size() {
    if (!window_) return gone();
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        gdk && gtk_widget_get_realized(GTK_WIDGET(window_))) {
        // The frame extents include the window manager's border and title bar. Before the window
        // is realized there is no frame to measure, so GTK's own size is returned below.
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return Size{frame.width, frame.height};
    }
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return Size{w, h};
}

Result<Size> HostWindow::inner_size() {
    if (!window_) return gone();
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return Size{w, h - chrome_height()};
}

Status HostWindow::set_size(Size size) {
    if (!window_) return gone();
    // Like the inner size: the web view gets the requested size; a smaller size than the minimum also lowers the
    // minimum (the interface's minimal writing mode shrinks the window on purpose).
    if (size.width < min_size_.width || size.height < min_size_.height) {
        // Each side is lowered separately: with a minimum of 800x600, a request for 300x700 leaves
        // 300x600. The minimum is never raised again here.
        min_size_ = Size{std::min(size.width, min_size_.width), std::min(size.height, min_size_.height)};
        // Must come before the resize, which GTK would otherwise hold to the old minimum.
        apply_min_size();
    }
    gtk_window_resize(window_, size.width, size.height + chrome_height());
    return {};
}

// Uses the same reference point as gtk_window_move, so the result can be given back to
// set_position().
Result<Position> HostWindow::outer_position() {
    if (!window_) return gone();
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return Position{x, y};
}

Status HostWindow::set_position(Position p) {
    if (!window_) return gone();
    gtk_window_move(window_, p.x, p.y);
    return {};
}

Status HostWindow::set_always_on_top(bool value) {
    if (!window_) return gone();
    keep_above_ = value;
    gtk_window_set_keep_above(window_, value);
    return {};
}

Status HostWindow::set_decorations(bool value) {
    if (!window_) return gone();
    gtk_window_set_decorated(window_, value);
    return {};
}

Status HostWindow::set_resizable(bool value) {
    if (!window_) return gone();
    gtk_window_set_resizable(window_, value);
    return {};
}

Result<bool> HostWindow::is_minimized() {
    if (!window_) return gone();
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> HostWindow::is_maximized() {
    if (!window_) return gone();
    return gtk_window_is_maximized(window_) != FALSE;
}

Result<bool> HostWindow::is_focused() {
    if (!window_) return gone();
    return gtk_window_is_active(window_) != FALSE;
}

Result<bool> HostWindow::is_decorated() {
    if (!window_) return gone();
    return gtk_window_get_decorated(window_) != FALSE;
}

Result<bool> HostWindow::is_resizable() {
    if (!window_) return gone();
    return gtk_window_get_resizable(window_) != FALSE;
}

// Reports the last requested value, not what the window manager did with it.
Result<bool> HostWindow::is_always_on_top() {
    if (!window_) return gone();
    return keep_above_;
}

Result<bool> HostWindow::is_fullscreen() {
    if (!window_) return gone();
    return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Status HostWindow::toggle_maximize() {
    if (!window_) return gone();
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
    return {};
}

// The direction comes from the last state event received.
Status HostWindow::toggle_fullscreen() {
    if (!window_) return gone();
    if (state_ & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(window_);
    else gtk_window_fullscreen(window_);
    return {};
}

Result<double> HostWindow::scale_factor() {
    if (!window_) return gone();
    // GTK 3 gives a whole number here, such as 1 or 2, so fractional scaling does not show.
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Result<std::string> HostWindow::title() {
    if (!window_) return gone();
    const char* t = gtk_window_get_title(window_);
    return std::string(t ? t : "");
}

// Takes the same path as the user's close request, so on_close_request may keep the window
// although the status is a success.
Status HostWindow::close() {
    if (!window_) return gone();
    gtk_window_close(window_);  // emits delete-event, so `main` is hidden rather than closed
    return {};
}

}  // namespace inkden::gtk
