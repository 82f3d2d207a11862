// A top-level GTK window holding one WebKit web view, behind the Window interface.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "core/config.hpp"
#include "core/platform.hpp"

namespace inkden::gtk {

class HostWindow final : public Window {
 public:
  // `menubar` (may be null) is packed above the web view; the window is sized so the web view gets the configured
  // inner size.
  HostWindow(const WindowConfig& config, WebKitWebView* view, GtkWidget* menubar);
  ~HostWindow() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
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

  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  Size min_size_;
  GdkWindowState state_ = GdkWindowState(0);
  bool keep_above_ = false;
};

}  // namespace inkden::gtk
