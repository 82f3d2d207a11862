// A fake backend for the unit tests: windows that record what was done to them, a shell that records what it was
// asked, and an event loop and executor that run work inline (so a bridge call completes before invoke returns).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.hpp"

namespace inkden::fake {

// Most changes are appended to ops in call order, so a test can compare whole sequences.
// Visibility queries and size calls leave no entry there.
class FakeWindow final : public Window {
public:
    // Inside the initializer, visible in the parentheses is the parameter and not the member.
    explicit FakeWindow(std::string label, bool visible = false) : label_(std::move(label)), visible(visible) {}
    const std::string& label() const override { return label_; }

    Status show() override {
        // The attempt is recorded before the failure check, so a failed show appears in ops while
        // visible keeps its old value. hide works the same way.
        ops.push_back("show");
        if (fail_show) return make_error(*fail_show);
        visible = true;
        return {};
    }
    Status hide() override {
        ops.push_back("hide");
        if (fail_hide) return make_error(*fail_hide);
        visible = false;
        return {};
    }
    // Minimizing leaves visible alone; the two states are independent here.
    Status minimize() override {
        ops.push_back("minimize");
        minimized = true;
        return {};
    }
    Status unminimize() override {
        ops.push_back("unminimize");
        minimized = false;
        return {};
    }
    Status set_focus() override {
        ops.push_back("set_focus");
        return {};
    }
    Result<bool> is_visible() override {
        if (fail_is_visible) return make_error("query failed");
        return visible;
    }
    Status eval(std::string_view script) override {
        // The view is copied into a string, since the caller's text may be gone when the test
        // reads it.
        scripts.emplace_back(script);
        ops.push_back("eval");
        return {};
    }
    Result<Size> outer_size() override { return size; }
    Status set_size(Size s) override {
        size = s;
        return {};
    }
    // Records the request and nothing more: the window stays in the shell's map.
    Status close() override {
        ops.push_back("close");
        return {};
    }

    std::string label_;
    bool visible = false;
    bool minimized = false;
    Size size{1280, 800};
    // When set, the matching call fails with this text until the value is cleared.
    std::optional<std::string> fail_show, fail_hide;
    bool fail_is_visible = false;
    std::vector<std::string> ops;
    std::vector<std::string> scripts;
};

class FakeShell final : public Shell, public EventLoop, public Executor {
public:
    // Adding a label again destroys the earlier window, and references to it with it. The returned
    // reference lasts as long as the map entry.
    FakeWindow& add(std::string label, bool visible = false) {
        auto w = std::make_unique<FakeWindow>(label, visible);
        FakeWindow& ref = *w;
        windows[label] = std::move(w);
        return ref;
    }
    FakeWindow* get(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    Window* window(std::string_view label) override { return get(std::string(label)); }
    // Null when nothing has the focus, and also when the focused label names a window that was
    // erased.
    Window* focused_window() override { return focused.empty() ? nullptr : get(focused); }
    void quit(int code) override { exit_code = code; }
    void log_info(std::string_view line) override { log.emplace_back(line); }
    void show_about() override { about_shown = true; }
    void editing_command(std::string_view c) override { editing.emplace_back(c); }
    void save_dialog(Window*, SaveDialogOptions options, SaveDialogDone done) override {
        // The options are kept before the callback runs, so they can be read even from inside it.
        last_dialog = std::move(options);
        done(dialog_answer);
    }
    Status open_url(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    Status restart() override { return make_error("restart refused by the fake"); }

    // EventLoop and Executor: inline.
    void post(std::function<void()> task) override {
        // Counted before the task runs, so a task that posts again raises the count further.
        ++posted;
        task();
    }
    bool on_loop_thread() const override { return false; }  // exercise the posting path
    void submit(std::function<void()> task) override { task(); }

    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    std::string focused;
    // Empty until quit is called, which tells an exit code of 0 from no exit.
    std::optional<int> exit_code;
    std::vector<std::string> log, editing, opened;
    bool about_shown = false;
    int posted = 0;
    std::optional<SaveDialogOptions> last_dialog;
    // Holds one of three outcomes: a path, an empty optional for a cancelled dialog (the default),
    // or an error.
    Result<std::optional<std::string>> dialog_answer = std::optional<std::string>();
};

}  // namespace inkden::fake
