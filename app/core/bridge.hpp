// The page -> host bridge (app/README.md, "The bridge"): every call names a command, is checked against the permission
// set for the calling window's label and the page's origin, then runs off the event-loop thread; window operations are
// posted to the loop in order; the reply is delivered on the loop thread. Refused calls fail with "... not allowed".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "config.hpp"
#include "host.hpp"
#include "platform.hpp"
#include "scopes.hpp"
#include "updater.hpp"

namespace inkden {

using Json = nlohmann::json;
using Reply = std::function<void(Result<Json>)>;

struct Caller {
    std::string label;   // the calling window's label
    std::string origin;  // the calling page's origin, e.g. "inkden://localhost"
};

// "inkden://localhost/index.html#/x" -> "inkden://localhost" (scheme and host lower-cased, port kept); empty when
// the address has no "scheme://authority" part.
std::string origin_of(std::string_view url);

// The script injected at document start into the top frame of the app's own pages: it defines
// window.inkdenHost.invoke(command, args) -> Promise. `token` is a per-process secret the host checks on every
// message, so a frame of another origin cannot talk to the message handler directly.
std::string bridge_script(std::string_view handler_name, std::string_view token);

// The script that hands `message` to the page's listener of channel `channel` (an "inkden-channel" event).
std::string channel_event_script(std::int64_t channel, const Json& message);

inline constexpr const char* kBridgeHandlerName = "inkden";

class Bridge {
public:
    Bridge(const PackagedConfig& config, Host& host, Shell& shell, EventLoop& loop, Executor& worker, FsScope fs_scope);

    // Called on the loop thread; `reply` is called exactly once, on the loop thread.
    void invoke(const Caller& caller, const std::string& command, Json args, Reply reply);

    // The updater behind `updater.*`; without one those commands fail. Set before the first call.
    void set_updater(std::shared_ptr<Updater> updater) { updater_ = std::move(updater); }

    // The permission decision alone (no side effects).
    bool allowed(const Caller& caller, std::string_view command) const;

private:
    using Handler = std::function<void(const Caller&, const Json& args, Reply done)>;
    void add_sync(const std::string& name, std::function<Result<Json>(const Caller&, const Json&)> fn);
    void add_window(const std::string& name, std::function<Result<Json>(Window&, const Json&)> fn);
    void register_handlers();

    const PackagedConfig& config_;
    Host& host_;
    Shell& shell_;
    EventLoop& loop_;
    Executor& worker_;
    FsScope fs_scope_;
    UrlScope url_scope_;
    std::map<std::string, Handler, std::less<>> handlers_;
    std::shared_ptr<Updater> updater_;
};

}  // namespace inkden
