/*
 * Runs the server side of one client's session: it announces the socket id, answers pings, and
 * turns subscribe and unsubscribe messages into registrations with the shared broadcaster.
 * Published events come back through deliver, which passes the encoded frame straight to the send
 * function. Private channels need a signature made for this socket id, so the client has to
 * receive the opening event before it can ask for one.
 */
#include "broadcast/pusher_connection.hpp"
#include "core/json_parse.hpp"

namespace inkden {

PusherConnection::PusherConnection(Services& svc, SendFn send, CloseFn close)
    : svc_(svc), send_(std::move(send)), close_(std::move(close)), socket_id_(svc.broadcaster.next_socket_id()) {}

// Without a code the member is sent as null. The data member is a nested object here, unlike in
// send_event, where it is encoded text.
std::string PusherConnection::error_frame(std::optional<int> code, const std::string& message) {
    json data{{"message", message}, {"code", code ? json(*code) : json(nullptr)}};
    return json{{"event", "pusher:error"}, {"data", data}}.dump();
}

void PusherConnection::refuse(const SendFn& send, const CloseFn& close, int code, const std::string& message) {
    // The error frame goes out before the close so that the client can still be told the reason.
    send(std::make_shared<const std::string>(error_frame(code, message)));
    close(code, message);
}

// The colon is not accepted, which keeps the signed text of socket id, colon and channel
// unambiguous. The same test decides whether an unknown event name may be echoed.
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
    // A string is taken as already encoded and is not quoted a second time.
    frame["data"] = data.is_string() ? data : json(data.dump());
    send_(std::make_shared<const std::string>(frame.dump()));
}

void PusherConnection::open() {
    send_event("pusher:connection_established",
               json{{"socket_id", socket_id_}, {"activity_timeout", svc_.config.activity_timeout}});
}

void PusherConnection::deliver(std::shared_ptr<const std::string> frame) { send_(std::move(frame)); }

namespace {

// Reads a client's string member: absent or null is "", any other type is refused (the caller answers
// `pusher:error`). Clients are untrusted, so no accessor that throws on a wrong type is used on their data.
std::optional<std::string> string_member(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

void PusherConnection::send_error(const std::string& message) {
    send_(std::make_shared<const std::string>(error_frame(std::nullopt, message)));
}

void PusherConnection::on_message(std::string_view text) {
    json msg = parse_json(text);
    if (msg.is_discarded() || !msg.is_object()) return send_error("Invalid message format");
    const auto event = string_member(msg, "event");
    if (!event || event->empty()) return send_error("Invalid message format");
    json data = json::object();
    if (auto it = msg.find("data"); it != msg.end() && !it->is_null()) data = *it;
    if (data.is_string()) {
        // Some clients send the data member as encoded JSON.
        auto inner = parse_json(data.get<std::string>());
        // Text that is not valid JSON stays a string, which subscribe and unsubscribe then refuse
        // as a malformed message.
        if (!inner.is_discarded()) data = std::move(inner);
    }
    if (*event == "pusher:ping") {
        send_event("pusher:pong", json::object());
    } else if (*event == "pusher:pong") {
        // Answer to our ping; activity already counted by the socket.
    } else if (*event == "pusher:subscribe") {
        subscribe(data);
    } else if (*event == "pusher:unsubscribe") {
        unsubscribe(data);
    } else if (event->rfind("client-", 0) == 0) {
        send_error("Client events are not enabled");
    } else {
        // The event name is echoed back only as far as it is short and printable protocol text.
        const bool echo = event->size() <= 64 && valid_channel_name(*event);
        send_error(echo ? "Unsupported event: " + *event : std::string("Unsupported event"));
    }
}

void PusherConnection::subscribe(const json& data) {
    const auto channel = string_member(data, "channel");
    const auto auth = string_member(data, "auth");
    if (!data.is_object() || !channel || !auth) return send_error("Invalid message format");
    if (!valid_channel_name(*channel)) return send_error("Invalid channel name");
    auto refuse_subscription = [&](const std::string& why) {
        // A refused subscription gets two frames, one naming the channel and then a general error
        // with code 4009. The connection stays open.
        send_event("pusher:subscription_error", json{{"type", "AuthError"}, {"error", why}, {"status", 403}}, *channel);
        send_(std::make_shared<const std::string>(error_frame(pusher_code::unauthorized, why)));
    };
    if (channel->rfind("presence-", 0) == 0 || channel->rfind("private-encrypted-", 0) == 0) {
        refuse_subscription("Channel type is not supported");
        return;
    }
    // Channels without the private- prefix need no signature. For a private one, a missing auth
    // value reads as empty text and fails the check.
    if (channel->rfind("private-", 0) == 0 &&
        !verify_channel_auth(svc_.config.app_key, svc_.config.app_secret, socket_id_, *channel, *auth)) {
        refuse_subscription("Invalid signature");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        channels_.insert(*channel);
    }
    // Needs the connection to be owned by a shared_ptr; the broadcaster keeps only a weak one.
    // Registering before confirming means that events published after the confirmation find this
    // subscriber.
    svc_.broadcaster.subscribe(*channel, shared_from_this());
    send_event("pusher_internal:subscription_succeeded", json::object(), *channel);
}

void PusherConnection::unsubscribe(const json& data) {
    const auto channel = string_member(data, "channel");
    if (!data.is_object() || !channel) return send_error("Invalid message format");
    {
        std::lock_guard lock(mutex_);
        // Unsubscribing from a channel that is not held is ignored without an error.
        if (!channels_.erase(*channel)) return;
    }
    svc_.broadcaster.unsubscribe(*channel, this);
}

void PusherConnection::on_closed() {
    // Later publishes no longer find this connection, but one that has already collected its
    // recipients may still call deliver.
    svc_.broadcaster.unsubscribe_all(this);
    std::lock_guard lock(mutex_);
    channels_.clear();
}

}  // namespace inkden
