#include "shell.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/restart.hpp"
#include "core/scopes.hpp"

namespace inkden::gtk {

GtkShell::GtkShell(const PackagedConfig& config, std::vector<std::string> argv, std::filesystem::path executable)
    : config_(config),
      argv_(std::move(argv)),
      executable_(std::move(executable)),
      loop_thread_(std::this_thread::get_id()) {}

HostWindow& GtkShell::add_window(std::unique_ptr<HostWindow> window) {
    windows_.push_back(std::move(window));
    return *windows_.back();
}

HostWindow* GtkShell::host_window(std::string_view label) {
    for (auto& w : windows_)
        if (w->label() == label && w->alive()) return w.get();
    return nullptr;
}

Window* GtkShell::window(std::string_view label) { return host_window(label); }

Window* GtkShell::focused_window() {
    for (auto& w : windows_)
        if (w->alive() && gtk_window_is_active(w->gtk_window())) return w.get();
    return nullptr;
}

void GtkShell::quit(int exit_code) {
    exit_code_ = exit_code;
    gtk_main_quit();
}

void GtkShell::log_info(std::string_view line) {
    // The host installs no log sink; G_MESSAGES_DEBUG=inkden shows these lines on standard error.
    g_log("inkden", G_LOG_LEVEL_INFO, "%.*s", static_cast<int>(line.size()), line.data());
}

void GtkShell::show_about() {
    HostWindow* main = host_window("main");
    GtkWidget* about = gtk_about_dialog_new();
    GtkAboutDialog* d = GTK_ABOUT_DIALOG(about);
    gtk_about_dialog_set_program_name(d, config_.product_name.c_str());
    gtk_about_dialog_set_version(d, config_.version.c_str());
    gtk_about_dialog_set_comments(d, "让作家有自己的家");
    gtk_about_dialog_set_copyright(d, config_.copyright.c_str());
    if (!config_.settings.web_url.empty()) {
        gtk_about_dialog_set_website(d, config_.settings.web_url.c_str());
        gtk_about_dialog_set_website_label(d, config_.settings.web_url.c_str());
    }
    if (icon_) gtk_about_dialog_set_logo(d, icon_);
    if (main) gtk_window_set_transient_for(GTK_WINDOW(about), main->gtk_window());
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
}

void GtkShell::editing_command(std::string_view command) {
    auto* target = static_cast<HostWindow*>(focused_window());
    if (!target) target = host_window("main");
    if (target && target->view()) webkit_web_view_execute_editing_command(target->view(), std::string(command).c_str());
}

namespace {
struct DialogState {
    SaveDialogDone done;
    GtkFileChooserNative* dialog;
};

void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* state = static_cast<DialogState*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = path;
            g_free(path);
        }
    }
    state->done(std::move(chosen));
    g_object_unref(state->dialog);
    delete state;
}
}  // namespace

void GtkShell::save_dialog(Window* parent, SaveDialogOptions options, SaveDialogDone done) {
    GtkWindow* transient = parent ? static_cast<HostWindow*>(parent)->gtk_window() : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("保存", transient, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    const std::filesystem::path default_path(options.default_path);
    const auto special = [](GUserDirectory which) {
        const char* d = g_get_user_special_dir(which);
        return d ? std::filesystem::path(d) : std::filesystem::path();
    };
    // Without a folder set, the chooser would open in the process's working folder.
    const std::filesystem::path folder = save_dialog_folder(
        default_path, g_get_home_dir(), special(G_USER_DIRECTORY_DOWNLOAD), special(G_USER_DIRECTORY_PICTURES));
    if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (default_path.has_filename()) gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());

    for (const FileFilter& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }

    auto* state = new DialogState{std::move(done), dialog};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Status GtkShell::open_url(std::string_view url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "cannot open the address";
        g_clear_error(&error);
        return make_error(message);
    }
    return {};
}

Status GtkShell::restart() {
    // Replace this process with a fresh copy of the executable and arguments saved at start. That path, not
    // /proc/self/exe, so a restart after an installed update runs the new file rather than the replaced image.
    // Descriptors this process inherited or opened (single-instance lock, web-process sockets) must not leak into the
    // new image, so every one above stderr is marked close-on-exec first.
    const std::string path = executable_.empty() ? std::string("/proc/self/exe") : executable_.string();
    return exec_fresh(path, argv_);
}

namespace {
gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void GtkShell::post(std::function<void()> task) {
    // One idle source per task at default priority: GLib dispatches sources of equal priority in the order they
    // were attached, so window operations run in the order they were posted.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

bool GtkShell::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

}  // namespace inkden::gtk
