/*
 * Carries calls from a page to the host and their results back. The injected script posts a
 * command with its arguments; invoke checks the caller, finds the handler in a table filled at
 * construction and submits it to the worker. Handlers that touch windows, the host or the shell
 * hop to the event loop through call_on_loop or post, and replies to permitted calls return by the
 * loop as well. Three handlers finish later than they return: the save dialog, the update check
 * and the update installation, which also streams events to the page as scripts.
 */
#include "bridge.hpp"

#include <cctype>
#include <limits>
#include <memory>
#include <thread>

#include "base64.hpp"
#include "worker.hpp"

namespace inkden {

namespace {

// Commands with nothing to return answer with JSON null, so the page's promise resolves to null on
// success and is rejected with the error otherwise.
Result<Json> done_null(Status s) {
    if (!s) return std::move(s).take_error();
    return Json(nullptr);
}

template <class T>
Result<Json> to_json(Result<T> r) {
    if (!r) return std::move(r).take_error();
    return Json(std::move(*r));
}

Error invalid_args(std::string_view command, std::string_view what) {
    return Error{"invalid args for " + std::string(command) + ": " + std::string(what)};
}

Result<std::string> string_arg(const Json& args, const char* key, std::string_view command) {
    // The key's presence is tested before args[key] is read, because the const operator[] of
    // nlohmann::json must not be used with a missing key. A call made without arguments arrives as
    // null and is refused here too.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return invalid_args(command, std::string("`") + key + "` must be a string");
    return args[key].get<std::string>();
}

Result<bool> bool_arg(const Json& args, const char* key, std::string_view command) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_boolean())
        return invalid_args(command, std::string("`") + key + "` must be a boolean");
    return args[key].get<bool>();
}

Result<int> size_arg(const Json& args, const char* key, std::string_view command) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number())
        return invalid_args(command, std::string("`") + key + "` must be a number");
    const double v = args[key].get<double>();
    // The test is written as a negation so that NaN, which fails both comparisons, is refused. It
    // runs before the rounding: 0.6 is out of range although it would round to 1, while 799.5 is
    // accepted and becomes 800.
    if (!(v >= 1 && v <= 100000)) return invalid_args(command, std::string("`") + key + "` is out of range");
    return static_cast<int>(v + 0.5);
}

// Json with the size as {width, height}.
Result<Json> size_json(Result<Size> s) {
    if (!s) return std::move(s).take_error();
    return Json{{"width", s->width}, {"height", s->height}};
}

}  // namespace

std::string origin_of(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    const auto authority_start = colon + 3;
    auto end = url.find_first_of("/?#", authority_start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view authority = url.substr(authority_start, end - authority_start);
    // User information is not part of an origin. The last @ is the one that ends it, so everything
    // before the host goes even if an earlier @ occurs.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return {};
    std::string origin;
    for (char c : url.substr(0, colon)) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    origin += "://";
    for (char c : authority) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

// Builds the page's side of the bridge. The script does nothing when the message handler is absent
// or inkdenHost already exists, so running it twice is harmless. Arguments make a round trip
// through JSON first, which turns values that cannot be serialised, such as cyclic objects, into a
// rejected promise instead of an exception; omitted arguments are sent as null. A reply has to be
// a string of JSON text, since any other type resolves to null.
std::string bridge_script(std::string_view handler_name, std::string_view token) {
    // Errors reach the page as HostError objects: `message` is the host's plain error string and toString() gives
    // that string alone, so "小窗拉起失败：" + error reads as the room page wants.
    std::string script = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['@HANDLER@'];
  if (!handler || window.inkdenHost) return;
  var token = '@TOKEN@';
  class HostError extends Error {
    constructor(message) { super(message); this.name = 'HostError'; }
    toString() { return this.message; }
  }
  function invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject(new HostError('the command must be a string'));
    var payload;
    try {
      payload = args === undefined ? null : JSON.parse(JSON.stringify(args));
    } catch (e) {
      return Promise.reject(new HostError('the arguments of ' + command + ' are not JSON'));
    }
    return handler.postMessage({ token: token, command: command, args: payload }).then(
      function (reply) { return typeof reply === 'string' ? JSON.parse(reply) : null; },
      function (error) {
        throw new HostError(error && typeof error.message === 'string' ? error.message : String(error));
      });
  }
  Object.defineProperty(window, 'inkdenHost', {
    value: Object.freeze({ invoke: invoke }), writable: false, enumerable: false, configurable: false,
  });
})();
)JS";
    // Both values land inside single-quoted JavaScript literals without escaping, so they must not
    // contain quotes, backslashes or line breaks. The search resumes after the inserted value, so
    // a value that contains its own key cannot make the loop run forever.
    const auto replace = [&](std::string_view key, std::string_view value) {
        for (auto pos = script.find(key); pos != std::string::npos; pos = script.find(key, pos + value.size()))
            script.replace(pos, key.size(), value);
    };
    replace("@HANDLER@", handler_name);
    replace("@TOKEN@", token);
    return script;
}

Bridge::Bridge(const PackagedConfig& config, Host& host, Shell& shell, EventLoop& loop, Executor& worker,
               FsScope fs_scope)
    : config_(config),
      host_(host),
      shell_(shell),
      loop_(loop),
      worker_(worker),
      fs_scope_(std::move(fs_scope)),
      url_scope_(config.url_scope) {
    // Handlers capture `this` and use the members above, so they are registered last, and the
    // Bridge must stay at one address: a copy would hold handlers that point at the first object.
    // The referenced config, host, shell, loop and worker have to outlive it.
    register_handlers();
}

// Both conditions must hold: a granted label does not help a page of another origin. Origins are
// compared as exact strings, so a port makes a difference, and because origin_of lower-cases its
// result, the configured scheme must be lower case to match one.
bool Bridge::allowed(const Caller& caller, std::string_view command) const {
    return caller.origin == config_.origin() && config_.permissions.allows(caller.label, command);
}

void Bridge::invoke(const Caller& caller, const std::string& command, Json args, Reply reply) {
    if (!allowed(caller, command)) {
        // A refusal is answered directly, before this call returns, which meets the promise of a
        // reply on the loop thread only because invoke itself is called there.
        reply(make_error(command + " not allowed for window `" + caller.label + "` at " +
                         (caller.origin.empty() ? std::string("an unknown origin") : caller.origin)));
        return;
    }
    // The reply always travels back through the loop, whatever thread finished the call.
    auto on_loop_reply = [this, reply = std::move(reply)](Result<Json> r) mutable {
        loop_.post([reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
    };
    // The lookup follows the permission check, so a name that is neither granted nor registered is
    // reported as not allowed; only a granted name can get the "not implemented" answer.
    auto it = handlers_.find(command);
    if (it == handlers_.end()) {
        on_loop_reply(make_error(command + " is not implemented by this host"));
        return;
    }
    // The task owns copies of the handler and caller and takes over the arguments, because it runs
    // after invoke has returned and its reference parameters may be gone.
    worker_.submit([handler = it->second, caller, args = std::move(args), done = std::move(on_loop_reply)]() mutable {
        handler(caller, args, std::move(done));
    });
}

// Adapts a function that returns its result to the Handler form: `done` is called on the worker
// thread as soon as fn returns, with a value or an error alike. Registering a name again replaces
// the earlier handler.
void Bridge::add_sync(const std::string& name, std::function<Result<Json>(const Caller&, const Json&)> fn) {
    handlers_[name] = [fn = std::move(fn)](const Caller& caller, const Json& args, Reply done) {
        done(fn(caller, args));
    };
}

void Bridge::add_window(const std::string& name, std::function<Result<Json>(Window&, const Json&)> fn) {
    // The operation acts on the calling window and is posted to the event loop.
    add_sync(name, [this, fn = std::move(fn)](const Caller& caller, const Json& args) {
        // The lambda borrows caller, args and fn by reference, which relies on call_on_loop not
        // returning before the lambda has run. The window is looked up inside it, on the loop,
        // because it may have been closed while the call was waiting.
        return call_on_loop(loop_, [&]() -> Result<Json> {
            Window* w = shell_.window(caller.label);
            if (!w) return make_error("window `" + caller.label + "` not found");
            return fn(*w, args);
        });
    });
}

void Bridge::register_handlers() {
    // The mini-window and main-window commands.
    add_sync("spawn_overlay", [this](const Caller&, const Json& args) -> Result<Json> {
        if (!args.is_object() || !args.contains("roomId") || !args["roomId"].is_number_integer())
            return invalid_args("spawn_overlay", "`roomId` must be a 64-bit integer");
        // The JSON library stores non-negative integers from parsed text as unsigned, so a value
        // above the signed maximum has to be caught before the conversion wraps it to a negative
        // number. 9223372036854775807 passes and 9223372036854775808 is refused; negative integers
        // take the second branch unchanged.
        const auto room = args["roomId"].is_number_unsigned() &&
                                  args["roomId"].get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
                              ? std::optional<std::int64_t>()
                              : std::optional<std::int64_t>(args["roomId"].get<std::int64_t>());
        if (!room) return invalid_args("spawn_overlay", "`roomId` must be a 64-bit integer");
        return done_null(call_on_loop(loop_, [&] { return host_.spawn_overlay(*room); }));
    });
    add_sync("close_overlay", [this](const Caller&, const Json&) {
        return done_null(call_on_loop(loop_, [&] { return host_.close_overlay(); }));
    });
    add_sync("toggle_main_window", [this](const Caller&, const Json&) {
        return done_null(call_on_loop(loop_, [&] { return host_.toggle_main_window(); }));
    });

    // app
    add_sync("app.version", [this](const Caller&, const Json&) -> Result<Json> { return Json(config_.version); });
    // These answers come from the configuration, which is held as const, so they are given on the
    // worker without a trip to the loop.
    add_sync("app.name", [this](const Caller&, const Json&) -> Result<Json> { return Json(config_.product_name); });
    add_sync("app.identifier", [this](const Caller&, const Json&) -> Result<Json> { return Json(config_.identifier); });
    add_sync("app.supports_multiple_windows", [](const Caller&, const Json&) -> Result<Json> { return Json(true); });

    // window (always the calling window)
    add_window("window.show", [](Window& w, const Json&) { return done_null(w.show()); });
    add_window("window.hide", [](Window& w, const Json&) { return done_null(w.hide()); });
    add_window("window.minimize", [](Window& w, const Json&) { return done_null(w.minimize()); });
    add_window("window.unminimize", [](Window& w, const Json&) { return done_null(w.unminimize()); });
    add_window("window.set_focus", [](Window& w, const Json&) { return done_null(w.set_focus()); });
    add_window("window.start_dragging", [](Window& w, const Json&) { return done_null(w.start_dragging()); });
    add_window("window.close", [](Window& w, const Json&) { return done_null(w.close()); });
    add_window("window.internal_toggle_maximize",
               [](Window& w, const Json&) { return done_null(w.toggle_maximize()); });
    add_window("window.is_visible", [](Window& w, const Json&) { return to_json(w.is_visible()); });
    add_window("window.is_minimized", [](Window& w, const Json&) { return to_json(w.is_minimized()); });
    add_window("window.is_maximized", [](Window& w, const Json&) { return to_json(w.is_maximized()); });
    add_window("window.is_focused", [](Window& w, const Json&) { return to_json(w.is_focused()); });
    add_window("window.is_decorated", [](Window& w, const Json&) { return to_json(w.is_decorated()); });
    add_window("window.is_resizable", [](Window& w, const Json&) { return to_json(w.is_resizable()); });
    add_window("window.is_always_on_top", [](Window& w, const Json&) { return to_json(w.is_always_on_top()); });
    add_window("window.is_fullscreen", [](Window& w, const Json&) { return to_json(w.is_fullscreen()); });
    add_window("window.scale_factor", [](Window& w, const Json&) { return to_json(w.scale_factor()); });
    add_window("window.title", [](Window& w, const Json&) { return to_json(w.title()); });
    add_window("window.outer_size", [](Window& w, const Json&) { return size_json(w.outer_size()); });
    add_window("window.inner_size", [](Window& w, const Json&) { return size_json(w.inner_size()); });
    add_window("window.outer_position", [](Window& w, const Json&) -> Result<Json> {
        auto p = w.outer_position();
        if (!p) return std::move(p).take_error();
        return Json{{"x", p->x}, {"y", p->y}};
    });
    add_window("window.set_size", [](Window& w, const Json& args) -> Result<Json> {
        // Both sizes are checked before the window is touched, so a bad height does not leave it
        // with only the width changed.
        auto width = size_arg(args, "width", "window.set_size");
        if (!width) return std::move(width).take_error();
        auto height = size_arg(args, "height", "window.set_size");
        if (!height) return std::move(height).take_error();
        return done_null(w.set_size(Size{*width, *height}));
    });
    add_window("window.set_position", [](Window& w, const Json& args) -> Result<Json> {
        // A missing key is read as null through value(), which fails the number test, so the reads
        // with args["x"] and args["y"] below find their keys. Fractions are cut off, not rounded:
        // 12.7 becomes 12.
        if (!args.is_object() || !args.value("x", Json()).is_number() || !args.value("y", Json()).is_number())
            return invalid_args("window.set_position", "`x` and `y` must be numbers");
        return done_null(w.set_position(Position{args["x"].get<int>(), args["y"].get<int>()}));
    });
    // Registers a setter that takes one boolean under `value`. The inner lambda copies the name
    // and the member pointer, since it is stored in the handler table and outlives this call.
    const auto add_flag = [this](const std::string& name, Status (Window::*op)(bool)) {
        add_window(name, [name, op](Window& w, const Json& args) -> Result<Json> {
            auto v = bool_arg(args, "value", name);
            if (!v) return std::move(v).take_error();
            return done_null((w.*op)(*v));
        });
    };
    add_flag("window.set_always_on_top", &Window::set_always_on_top);
    add_flag("window.set_decorations", &Window::set_decorations);
    add_flag("window.set_resizable", &Window::set_resizable);

    // dialog.save runs its dialog on the loop without holding the worker: the reply comes when the user answers.
    handlers_["dialog.save"] = [this](const Caller& caller, const Json& args, Reply done) {
        // Options are lenient: a default path that is not a string is ignored, as are filters that
        // are not objects and extensions that are not strings, and the dialog is still shown.
        SaveDialogOptions options;
        if (args.is_object()) {
            if (args.contains("defaultPath") && args["defaultPath"].is_string())
                options.default_path = args["defaultPath"].get<std::string>();
            if (args.contains("filters") && args["filters"].is_array()) {
                for (const Json& f : args["filters"]) {
                    if (!f.is_object()) continue;
                    FileFilter filter;
                    filter.name = f.value("name", "");
                    if (f.contains("extensions") && f["extensions"].is_array())
                        for (const Json& e : f["extensions"])
                            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                    options.filters.push_back(std::move(filter));
                }
            }
        }
        // The label travels instead of a Window pointer, so the window is looked up only when the
        // loop reaches this step.
        loop_.post([this, label = caller.label, options = std::move(options), done = std::move(done)]() mutable {
            shell_.save_dialog(shell_.window(label), std::move(options),
                               [this, done = std::move(done)](Result<std::optional<std::string>> chosen) {
                                   // The grant comes before the reply, so a page that writes to
                                   // the chosen path as soon as its promise resolves finds it
                                   // permitted. A dialog that ends without a choice grants nothing
                                   // and answers null, which is not an error.
                                   if (!chosen) return done(std::move(chosen).take_error());
                                   // The writer picked this file: it may be written even outside the folders.
                                   if (*chosen) fs_scope_.grant(**chosen);
                                   done(*chosen ? Json(**chosen) : Json(nullptr));
                               });
        });
    };

    // fs (within the file-system scope)
    add_sync("fs.write_text_file", [this](const Caller&, const Json& args) -> Result<Json> {
        auto path = string_arg(args, "path", "fs.write_text_file");
        if (!path) return std::move(path).take_error();
        auto contents = string_arg(args, "contents", "fs.write_text_file");
        if (!contents) return std::move(contents).take_error();
        return done_null(write_file_in_scope(fs_scope_, *path, *contents));
    });
    add_sync("fs.write_file", [this](const Caller&, const Json& args) -> Result<Json> {
        auto path = string_arg(args, "path", "fs.write_file");
        if (!path) return std::move(path).take_error();
        auto data = string_arg(args, "data", "fs.write_file");
        if (!data) return std::move(data).take_error();
        auto bytes = base64_decode(*data);
        // The decoder's own message is replaced by one that names the command and argument at
        // fault.
        if (!bytes) return invalid_args("fs.write_file", "`data` must be base64");
        return done_null(write_file_in_scope(fs_scope_, *path, *bytes));
    });

    // opener (within the URL scope)
    add_sync("opener.open_url", [this](const Caller&, const Json& args) -> Result<Json> {
        auto url = string_arg(args, "url", "opener.open_url");
        if (!url) return std::move(url).take_error();
        // The scope is checked on the worker, before anything is posted, so a refused address
        // never reaches the shell.
        if (!url_scope_.allows(*url)) return make_error("opening " + *url + " is not allowed (outside the URL scope)");
        return done_null(call_on_loop(loop_, [&] { return shell_.open_url(*url); }));
    });

    add_sync("process.restart", [this](const Caller&, const Json&) -> Result<Json> {
        return done_null(call_on_loop(loop_, [&] { return shell_.restart(); }));
    });

    // updater: network work runs on a thread of its own so window commands never wait behind a download.
    handlers_["updater.check"] = [this](const Caller&, const Json&, Reply done) {
        // The member is read at call time, so set_updater may follow construction. The thread
        // holds its own shared pointer, which keeps the updater alive until the check has ended.
        auto updater = updater_;
        if (!updater) return done(make_error("updates are not configured in this build"));
        std::thread([updater, done = std::move(done)] { done(updater->check()); }).detach();
    };
    handlers_["updater.download_and_install"] = [this](const Caller& caller, const Json& args, Reply done) {
        auto updater = updater_;
        if (!updater) return done(make_error("updates are not configured in this build"));
        if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer())
            return done(invalid_args("updater.download_and_install", "`rid` must be an integer"));
        if (!args.contains("channel") || !args["channel"].is_number_integer())
            return done(invalid_args("updater.download_and_install", "`channel` must be an integer"));
        const auto rid = args["rid"].get<std::int64_t>();
        const auto channel = args["channel"].get<std::int64_t>();
        // The label is copied because `caller` belongs to the worker's task, which ends as soon as
        // the thread has been started.
        std::thread([this, updater, rid, channel, label = caller.label, done = std::move(done)] {
            auto installed = updater->download_and_install(rid, [&](const UpdateEvent& event) {
                // Events reach the calling page in order: each is a script posted to the loop.
                std::string script = channel_event_script(channel, event.to_json());
                // The script is built on the update thread and moved into the task, since the
                // event is only borrowed. The window is looked up for each event: if it closes
                // during the download, its remaining events are dropped and the installation goes
                // on.
                loop_.post([this, label, script = std::move(script)] {
                    if (Window* w = shell_.window(label)) (void)w->eval(script);
                });
            });
            // The reply is posted after the last event, so the page sees Finished before its promise settles.
            done(installed ? Result<Json>(Json(nullptr)) : Result<Json>(std::move(installed).take_error()));
        }).detach();
    };
    // These names are registered so that a permitted caller learns which command to use instead of
    // the general "not implemented" answer. Capturing the bare pointer is enough because string
    // literals live as long as the program.
    for (const char* name : {"updater.download", "updater.install"}) {
        add_sync(name, [name](const Caller&, const Json&) -> Result<Json> {
            return make_error(std::string(name) + " is not offered by this host: use updater.download_and_install");
        });
    }
}

// Builds a statement that fires the event, with the message embedded as an object literal, so the
// listener need not parse it. Invalid UTF-8 in the message is replaced with U+FFFD; the library's
// default would throw instead.
std::string channel_event_script(std::int64_t channel, const Json& message) {
    // ASCII-only JSON is a valid script expression (no raw U+2028/U+2029).
    return "window.dispatchEvent(new CustomEvent('inkden-channel', {detail: {id: " + std::to_string(channel) +
           ", message: " + message.dump(-1, ' ', true, Json::error_handler_t::replace) + "}}));";
}

}  // namespace inkden
