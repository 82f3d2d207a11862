// Start-up of the GTK backend, in this order: materialise the packaged configuration and asset table
// on the start-up thread, create `main` and `overlay` on the private scheme, build the menus, the tray icon and the
// F9 grab, attach the close handler, then run the event loop until the writer quits.
#include "run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/bridge.hpp"
#include "core/embedded.hpp"
#include "core/host.hpp"
#include "core/options.hpp"
#include "core/painter.hpp"
#include "core/single_instance.hpp"
#include "core/startup.hpp"
#include "core/worker.hpp"
#include "desktop.hpp"
#include "shell.hpp"
#include "web.hpp"
#include "window.hpp"

namespace fs = std::filesystem;

namespace inkden::gtk {

namespace {

[[noreturn]] void fatal(int status, const std::string& message) {
    std::fprintf(stderr, "inkden: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

// The web data directory holds local storage with the session token: private to the user.
Status make_private_dir(const fs::path& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 0700) != 0)
        return make_error("cannot create the private folder " + dir.string());
    return {};
}

fs::path special_dir(GUserDirectory which) {
    const char* d = g_get_user_special_dir(which);
    return d ? fs::path(d) : fs::path();
}

GdkPixbuf* load_default_icon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, embedded::app_icon_png, embedded::app_icon_png_size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon) g_object_ref(icon);
    }
    g_object_unref(loader);
    return icon;
}

gboolean load_hidden_windows(gpointer shell) {
    auto* s = static_cast<GtkShell*>(shell);
    for (const WindowConfig& wc : s->config().windows)
        if (HostWindow* w = s->host_window(wc.label)) w->load_deferred_now();
    return G_SOURCE_REMOVE;
}

void load_hidden_windows_after(WebKitWebView*, WebKitLoadEvent event, gpointer shell) {
    // Shortly after main's load event: by then its first frame is usually on screen.
    if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(300, load_hidden_windows, shell);
}

void log_main_load(WebKitWebView*, WebKitLoadEvent event, gpointer start) {
    static const char* const names[] = {"started", "redirected", "committed", "finished"};
    const auto since = std::chrono::steady_clock::now() - *static_cast<std::chrono::steady_clock::time_point*>(start);
    g_debug("start-up: main load %s at %.1f ms", names[event],
            std::chrono::duration<double, std::milli>(since).count());
}

}  // namespace

int run(int argc, char** argv, bool test_hooks) {
    static auto start = std::chrono::steady_clock::now();
    // Start-up milestones for G_MESSAGES_DEBUG=inkden (what the start-up benchmark is made of).
    const auto milestone = [](const char* what) {
        g_debug("start-up: %s at %.1f ms", what,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    const std::vector<std::string> original_args(argv, argv + argc);

    // Chosen before any thread starts and before the first web process inherits the environment.
    const char* painting = std::getenv(kCpuPaintingVariable);
    if (auto value = cpu_painting_setting(painting, "/dev")) ::setenv(kCpuPaintingVariable, value->c_str(), 1);

    // X11 only: the F9 grab needs it (XWayland under Wayland).
    gdk_set_allowed_backends("x11");
    gtk_parse_args(&argc, &argv);
    auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc), test_hooks);
    if (!options) fatal(2, options.error());

    std::optional<PackagedConfig> config;
    std::optional<AssetTable> assets;
    Status materialised = run_on_thread_with_stack(kStartupStackBytes, [&]() -> Status {
        auto parsed = parse_packaged_config(embedded::text(embedded::app_config_json, embedded::app_config_json_size),
                                            embedded::text(embedded::settings_json, embedded::settings_json_size));
        if (!parsed) return std::move(parsed).take_error();
        AssetTable table(generated::asset_records(), parsed->entry);
        if (!table.find(parsed->entry)) return make_error("the entry document " + parsed->entry + " is not packaged");
        config.emplace(std::move(*parsed));
        assets.emplace(std::move(table));
        return {};
    });
    if (!materialised) fatal(kStartupFailureExit, "start-up failed: " + materialised.error());
    milestone("configuration and asset table materialised");
    const char* painter = std::getenv(kCpuPaintingVariable);
    g_debug("start-up: %s=%s", kCpuPaintingVariable, painter ? painter : "(unset: the engine's GPU painter)");

    const bool custom_data_dir = !options->data_dir.empty();
    const fs::path data_dir =
        custom_data_dir ? fs::absolute(options->data_dir) : fs::path(g_get_user_data_dir()) / config->identifier;
    const fs::path cache_dir =
        custom_data_dir ? data_dir / "cache" : fs::path(g_get_user_cache_dir()) / config->identifier;
    for (const fs::path& dir : {data_dir, data_dir / "webview", cache_dir})
        if (auto made = make_private_dir(dir); !made) fatal(1, made.error());

    // GLib falls back to the cache folder when XDG_RUNTIME_DIR is unset; that one may not exist yet.
    const fs::path runtime_dir = g_get_user_runtime_dir();
    if (g_mkdir_with_parents(runtime_dir.c_str(), 0700) != 0) fatal(1, "cannot create " + runtime_dir.string());
    auto instance = SingleInstance::acquire(runtime_dir, data_dir);
    if (!instance) fatal(1, instance.error());
    if ((*instance)->role() == SingleInstance::Role::Secondary) {
        std::printf("inkden: already running; brought its main window to front\n");
        return 0;
    }

    if (!gtk_init_check(&argc, &argv))
        fatal(1, "cannot open a display: the desktop host needs an X11 display (set DISPLAY; XWayland under Wayland)");
    g_set_application_name(config->product_name.c_str());
    milestone("display open");

    // The executable an update replaces and a restart starts again: resolved now, before an install renames a new
    // file over it (after that /proc/self/exe names the old, deleted image).
    std::error_code exe_error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", exe_error);
    if (options->update_endpoint) config->settings.update_endpoint = *options->update_endpoint;
    if (options->update_pubkey) config->settings.update_pubkey = *options->update_pubkey;

    GtkShell shell(*config, original_args, exe_error ? fs::path() : executable);
    Host host(shell);
    static SerialWorker worker;  // lives until _exit: a call may still be waiting on the loop at quit
    const UserDirs user_dirs{g_get_home_dir(), special_dir(G_USER_DIRECTORY_DOWNLOAD),
                             special_dir(G_USER_DIRECTORY_DOCUMENTS), special_dir(G_USER_DIRECTORY_DESKTOP)};
    Bridge bridge(*config, host, shell, shell, worker, FsScope::from_patterns(config->fs_scope, user_dirs));
    Web web(*config, *assets, shell, *options, data_dir / "webview", cache_dir / "webview");
    bridge.set_updater(
        std::make_shared<Updater>(UpdaterSettings{config->settings.update_endpoint, config->settings.update_pubkey,
                                                  config->version, exe_error ? fs::path() : executable}));
    web.set_bridge(&bridge);
    milestone("web context ready");

    GdkPixbuf* icon = load_default_icon();
    if (!icon) {
        std::fprintf(stderr, "inkden: default icon missing\n");
        std::abort();  // a programming error
    }
    gtk_window_set_default_icon(icon);
    shell.set_icon(icon);

    milestone("icon loaded");
    // Windows, as declared in the packaged configuration.
    auto menu_bar = build_menu_bar(host, application_menu(config->product_name));
    if (!menu_bar) fatal(kStartupFailureExit, "cannot build the application menu: " + menu_bar.error());
    milestone("menus built");
    for (const WindowConfig& wc : config->windows) {
        auto window = std::make_unique<HostWindow>(
            wc, [&web, label = wc.label] { return web.create_view(label); },
            wc.label == kMainLabel ? menu_bar->widget : nullptr);
        gtk_window_add_accel_group(window->gtk_window(), menu_bar->accel);
        // A window hidden at start (the mini-window) makes its web view and loads its document once `main` has
        // loaded, so the two do not compete during start-up; any operation on it before then does it at once.
        if (wc.visible) window->load(web.address(wc.url));
        else window->defer_load(web.address(wc.url));
        shell.add_window(std::move(window));
        milestone("window created");
    }
    if (HostWindow* main = shell.host_window(kMainLabel)) {
        g_signal_connect(main->view(), "load-changed", G_CALLBACK(load_hidden_windows_after), &shell);
        g_timeout_add_seconds(5, load_hidden_windows, &shell);
    }
    milestone("windows created");

    // Set-up; any failure stops the host.
    auto tray = Tray::create(host, icon, cache_dir / "icons");
    if (!tray) fatal(kStartupFailureExit, "cannot create the tray icon: " + tray.error());
    auto hotkey = GlobalHotkey::grab_f9([&host](bool pressed) { host.on_global_shortcut(pressed); });
    if (!hotkey) fatal(kStartupFailureExit, "cannot register the global shortcut F9: " + hotkey.error());
    if (HostWindow* main = shell.host_window(kMainLabel))
        main->on_close_request = [&host] { return host.on_close_requested(kMainLabel) == CloseDecision::HideInstead; };

    struct InstanceWatch {
        SingleInstance* instance;
        Host* host;
    } watch{instance->get(), &host};
    g_unix_fd_add((*instance)->listen_fd(), G_IO_IN,
                  +[](gint, GIOCondition, gpointer data) -> gboolean {
                      auto* w = static_cast<InstanceWatch*>(data);
                      if (w->instance->accept_request() == "show") w->host->on_second_instance();
                      return G_SOURCE_CONTINUE;
                  },
                  &watch);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                static_cast<GtkShell*>(data)->quit(0);
                return G_SOURCE_REMOVE;
            },
            &shell);

    if (options->report_first_paint)
        if (HostWindow* main = shell.host_window(kMainLabel)) web.report_first_paint(main->view(), start);

    for (const WindowConfig& wc : config->windows) {
        HostWindow* w = shell.host_window(wc.label);
        if (!w || !wc.visible) continue;
        (void)w->show();
        if (wc.focus) (void)w->set_focus();
    }

    milestone("set-up done, windows shown");
    if (HostWindow* main = shell.host_window(kMainLabel))
        g_signal_connect(main->view(), "load-changed", G_CALLBACK(log_main_load), &start);
    gtk_main();

    // Quit: there is nothing to flush. Leave without running destructors, since a page call may still be waiting
    // on the loop; the web processes end when their connections close.
    const int code = shell.exit_code();
    instance->reset();  // removes the socket
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace inkden::gtk
