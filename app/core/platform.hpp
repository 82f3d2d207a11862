// The one window/app interface the host logic is written against. The GTK/WebKit backend
// (app/platform/gtk/) implements it; app/tests/fake_platform.hpp implements it for unit tests; a macOS backend
// could sit beside the GTK one. Every Window and Shell method runs on the event-loop thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace inkden {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Position {
    int x = 0;
    int y = 0;
};

inline Error unsupported(std::string_view what) { return Error{std::string(what) + " is not supported here"}; }

// A top-level window with its web view.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status minimize() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Result<bool> is_visible() = 0;
    // Evaluates a script in the window's page; does not wait for it.
    virtual Status eval(std::string_view script) = 0;

    virtual Status start_dragging() { return unsupported("start dragging"); }
    virtual Result<Size> outer_size() { return unsupported("outer size"); }
    virtual Result<Size> inner_size() { return unsupported("inner size"); }
    virtual Status set_size(Size) { return unsupported("set size"); }
    virtual Result<Position> outer_position() { return unsupported("outer position"); }
    virtual Status set_position(Position) { return unsupported("set position"); }
    virtual Status set_always_on_top(bool) { return unsupported("set always on top"); }
    virtual Status set_decorations(bool) { return unsupported("set decorations"); }
    virtual Status set_resizable(bool) { return unsupported("set resizable"); }
    virtual Result<bool> is_minimized() { return unsupported("is minimized"); }
    virtual Result<bool> is_maximized() { return unsupported("is maximized"); }
    virtual Result<bool> is_focused() { return unsupported("is focused"); }
    virtual Result<bool> is_decorated() { return unsupported("is decorated"); }
    virtual Result<bool> is_resizable() { return unsupported("is resizable"); }
    virtual Result<bool> is_always_on_top() { return unsupported("is always on top"); }
    virtual Result<bool> is_fullscreen() { return unsupported("is fullscreen"); }
    virtual Status toggle_maximize() { return unsupported("toggle maximize"); }
    virtual Status toggle_fullscreen() { return unsupported("toggle fullscreen"); }
    virtual Result<double> scale_factor() { return unsupported("scale factor"); }
    virtual Result<std::string> title() { return unsupported("title"); }
    // Acts as the user's close request (the window's close handler decides what happens).
    virtual Status close() { return unsupported("close"); }
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct SaveDialogOptions {
    std::string default_path;  // a file name, or an absolute path whose folder the dialog opens in
    std::vector<FileFilter> filters;
};

using SaveDialogDone = std::function<void(Result<std::optional<std::string>>)>;

// The application-wide side of the platform.
class Shell {
public:
    virtual ~Shell() = default;
    // The window with this label, or nullptr (absent is a normal outcome).
    virtual Window* window(std::string_view label) = 0;
    // The window that has the keyboard focus, or nullptr.
    virtual Window* focused_window() = 0;
    virtual void quit(int exit_code) = 0;
    // The host's informational log ("[overlay] spawned for room N").
    virtual void log_info(std::string_view line) = 0;
    virtual void show_about() = 0;
    // Standard editing on the focused web view: "Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll".
    virtual void editing_command(std::string_view command) = 0;
    // Runs the save dialog; `done` gets the chosen path, nullopt on cancel.
    virtual void save_dialog(Window* parent, SaveDialogOptions options, SaveDialogDone done) = 0;
    // Opens an address with the system's handler (the URL scope has been checked by the caller).
    virtual Status open_url(std::string_view url) = 0;
    // Replaces the running process with a fresh copy of itself; returns only on failure.
    virtual Status restart() = 0;
};

// Posts work to the event-loop thread; tasks run in the order posted.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_loop_thread() const = 0;
};

// Runs work off the event-loop thread.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void submit(std::function<void()> task) = 0;
};

}  // namespace inkden
