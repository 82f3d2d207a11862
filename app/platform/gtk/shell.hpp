// The GTK side of Shell and EventLoop: owns the windows, posts work to the GLib main loop, and performs the
// application-wide operations (quit, about, save dialog, opening addresses, restart).
#pragma once

#include <filesystem>

#include <gtk/gtk.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/config.hpp"
#include "core/platform.hpp"
#include "window.hpp"

namespace inkden::gtk {

class GtkShell final : public Shell, public EventLoop {
public:
    GtkShell(const PackagedConfig& config, std::vector<std::string> argv, std::filesystem::path executable);

    HostWindow& add_window(std::unique_ptr<HostWindow> window);
    HostWindow* host_window(std::string_view label);
    void set_icon(GdkPixbuf* icon) { icon_ = icon; }
    int exit_code() const { return exit_code_; }
    const PackagedConfig& config() const { return config_; }

    Window* window(std::string_view label) override;
    Window* focused_window() override;
    void quit(int exit_code) override;
    void log_info(std::string_view line) override;
    void show_about() override;
    void editing_command(std::string_view command) override;
    void save_dialog(Window* parent, SaveDialogOptions options, SaveDialogDone done) override;
    Status open_url(std::string_view url) override;
    Status restart() override;

    void post(std::function<void()> task) override;
    bool on_loop_thread() const override;

private:
    const PackagedConfig& config_;
    std::vector<std::string> argv_;
    std::filesystem::path executable_;  // resolved at start; empty when unknown
    std::thread::id loop_thread_;
    std::vector<std::unique_ptr<HostWindow>> windows_;
    GdkPixbuf* icon_ = nullptr;
    int exit_code_ = 0;
};

}  // namespace inkden::gtk
