#include "broadcast/pusher_connection.hpp"

namespace inkden {

PusherConnection::PusherConnection(Services& svc, SendFn send, CloseFn close)
    : svc_(svc), send_(std::move(send)), close_(std::move(close)), socket_id_(svc.broadcaster.next_socket_id()) {}

std::string PusherConnection::error_frame(std::optional<int> code, const std::string& message) {
    json data{{"message", message}, {"code", code ? json(*code) : json(nullptr)}};
    return json{{"event", "pusher:error"}, {"data", data}}.dump();
}

void PusherConnection::refuse(const SendFn& send, const CloseFn& close, int code, const std::string& message) {
    send(std::make_shared<const std::string>(error_frame(code, message)));
    close(code, message);
}

bool PusherConnection::valid_channel_name(std::string_view name) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '=' || c == '@' || c == ',' || c == '.' || c == ';';
        if (!ok) return false;
    }
    return true;
}

void PusherConnection::send_event(const std::string& event, const json& data, const std::string& channel) {
    json frame{{"event", event}};
    if (!channel.empty()) frame["channel"] = channel;
    frame["data"] = data.is_string() ? data : json(data.dump());
    send_(std::make_shared<const std::string>(frame.dump()));
}

void PusherConnection::open() {
    send_event("pusher:connection_established",
               json{{"socket_id", socket_id_}, {"activity_timeout", svc_.config.activity_timeout}});
}

void PusherConnection::deliver(std::shared_ptr<const std::string> frame) { send_(std::move(frame)); }

void PusherConnection::on_message(std::string_view text) {
    json msg;
    try {
        msg = json::parse(text);
    } catch (const json::exception&) {
        send_(std::make_shared<const std::string>(error_frame(std::nullopt, "Invalid message format")));
        return;
    }
    if (!msg.is_object() || !msg.contains("event") || !msg["event"].is_string()) {
        send_(std::make_shared<const std::string>(error_frame(std::nullopt, "Invalid message format")));
        return;
    }
    const auto event = msg["event"].get<std::string>();
    json data = msg.value("data", json::object());
    if (data.is_string()) {
        // Some clients send the data member as encoded JSON.
        try {
            data = json::parse(data.get<std::string>());
        } catch (const json::exception&) {
        }
    }
    if (event == "pusher:ping") {
        send_event("pusher:pong", json::object());
    } else if (event == "pusher:pong") {
        // Answer to our ping; activity already counted by the socket.
    } else if (event == "pusher:subscribe") {
        subscribe(data);
    } else if (event == "pusher:unsubscribe") {
        unsubscribe(data);
    } else if (event.rfind("client-", 0) == 0) {
        send_(std::make_shared<const std::string>(error_frame(std::nullopt, "Client events are not enabled")));
    } else {
        send_(std::make_shared<const std::string>(error_frame(std::nullopt, "Unsupported event: " + event)));
    }
}

void PusherConnection::subscribe(const json& data) {
    const auto channel = data.is_object() ? data.value("channel", std::string()) : std::string();
    if (!valid_channel_name(channel)) {
        send_(std::make_shared<const std::string>(error_frame(std::nullopt, "Invalid channel name")));
        return;
    }
    auto refuse_subscription = [&](const std::string& why) {
        send_event("pusher:subscription_error", json{{"type", "AuthError"}, {"error", why}, {"status", 403}},
                   channel);
        send_(std::make_shared<const std::string>(error_frame(pusher_code::unauthorized, why)));
    };
    if (channel.rfind("presence-", 0) == 0 || channel.rfind("private-encrypted-", 0) == 0) {
        refuse_subscription("Channel type is not supported");
        return;
    }
    if (channel.rfind("private-", 0) == 0) {
        const auto auth = data.value("auth", std::string());
        if (!verify_channel_auth(svc_.config.app_key, svc_.config.app_secret, socket_id_, channel, auth)) {
            refuse_subscription("Invalid signature");
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        channels_.insert(channel);
    }
    svc_.broadcaster.subscribe(channel, shared_from_this());
    send_event("pusher_internal:subscription_succeeded", json::object(), channel);
}

void PusherConnection::unsubscribe(const json& data) {
    const auto channel = data.is_object() ? data.value("channel", std::string()) : std::string();
    {
        std::lock_guard lock(mutex_);
        if (!channels_.erase(channel)) return;
    }
    svc_.broadcaster.unsubscribe(channel, this);
}

void PusherConnection::on_closed() {
    svc_.broadcaster.unsubscribe_all(this);
    std::lock_guard lock(mutex_);
    channels_.clear();
}

}  // namespace inkden
