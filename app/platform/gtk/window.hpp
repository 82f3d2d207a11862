// A top-level GTK window holding one WebKit web view, behind the Window interface.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/platform.hpp"

namespace inkden::gtk {

class HostWindow final : public Window {
public:
    using ViewFactory = std::function<WebKitWebView*()>;
    // `menubar` (may be null) is packed above the web view; the window is sized so the web view gets the configured
    // inner size. The web view is made by `make_view` when the document is loaded.
    HostWindow(const WindowConfig& config, ViewFactory make_view, GtkWidget* menubar);
    ~HostWindow() override;

    // Creates the web view and loads the window's document now, or (deferred) at the first operation on the window
    // or when load_deferred_now() is called, whichever comes first. A hidden window's web view (and its web process)
    // then costs nothing during start-up.
    void load(std::string uri);
    void defer_load(std::string uri);
    void load_deferred_now();

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }  // null until the document is loaded
    bool alive() const { return window_ != nullptr; }
    // Called on the user's close request; return true to keep the window (it was hidden instead).
    std::function<bool()> on_close_request;
    // Called once the window is gone.
    std::function<void()> on_destroyed;

    const std::string& label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status minimize() override;
    Status unminimize() override;
    Status set_focus() override;
    Result<bool> is_visible() override;
    Status eval(std::string_view script) override;
    Status start_dragging() override;
    Result<Size> outer_size() override;
    Result<Size> inner_size() override;
    Status set_size(Size size) override;
    Result<Position> outer_position() override;
    Status set_position(Position position) override;
    Status set_always_on_top(bool value) override;
    Status set_decorations(bool value) override;
    Status set_resizable(bool value) override;
    Result<bool> is_minimized() override;
    Result<bool> is_maximized() override;
    Result<bool> is_focused() override;
    Result<bool> is_decorated() override;
    Result<bool> is_resizable() override;
    Result<bool> is_always_on_top() override;
    Result<bool> is_fullscreen() override;
    Status toggle_maximize() override;
    Status toggle_fullscreen() override;
    Result<double> scale_factor() override;
    Result<std::string> title() override;
    Status close() override;

private:
    Error gone() const;
    int chrome_height() const;  // height of what sits above the web view (the menu bar)
    void apply_min_size();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    void ensure_view();

    ViewFactory make_view_;
    GtkWidget* box_ = nullptr;
    std::string deferred_uri_;
    bool document_ready_ = false;              // the first document has finished loading
    std::vector<std::string> queued_scripts_;  // scripts sent before that, run once it has

    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* menubar_ = nullptr;
    Size min_size_;
    GdkWindowState state_ = GdkWindowState(0);
    bool keep_above_ = false;
};

}  // namespace inkden::gtk
