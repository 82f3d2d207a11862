// One broadcasting client speaking the Pusher Channels protocol (version 7), independent of the socket library:
// the WebSocket session feeds it text frames and gives it functions to send frames and to close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/services.hpp"

namespace inkden {

// Protocol error codes (4000–4099: the client must not reconnect).
namespace pusher_code {
inline constexpr int app_does_not_exist = 4001;
inline constexpr int unsupported_protocol = 4007;
inline constexpr int unauthorized = 4009;
}  // namespace pusher_code

class PusherConnection : public Subscriber, public std::enable_shared_from_this<PusherConnection> {
public:
    using SendFn = std::function<void(std::shared_ptr<const std::string>)>;
    using CloseFn = std::function<void(int code, std::string reason)>;

    PusherConnection(Services& svc, SendFn send, CloseFn close);

    // Sends `pusher:connection_established`.
    void open();
    // Handles one client frame.
    void on_message(std::string_view text);
    // Drops every subscription; call when the socket is gone.
    void on_closed();

    void deliver(std::shared_ptr<const std::string> frame) override;
    const std::string& socket_id() const override { return socket_id_; }

    // Refuses a connection whose key or protocol version is wrong: error event, then close with the code.
    static void refuse(const SendFn& send, const CloseFn& close, int code, const std::string& message);
    static std::string error_frame(std::optional<int> code, const std::string& message);
    static bool valid_channel_name(std::string_view name);

private:
    void send_event(const std::string& event, const json& data, const std::string& channel = {});
    void send_error(const std::string& message);
    void subscribe(const json& data);
    void unsubscribe(const json& data);

    Services& svc_;
    SendFn send_;
    CloseFn close_;
    std::string socket_id_;
    std::mutex mutex_;
    std::set<std::string> channels_;
};

}  // namespace inkden
