// Channel registry of the broadcasting server and the one `publish` that handlers call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace inkden {

// One connected broadcasting client. `deliver` queues an already encoded protocol frame; it must be cheap and
// thread-safe (it is called from whichever thread publishes).
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void deliver(std::shared_ptr<const std::string> frame) = 0;
    virtual const std::string& socket_id() const = 0;
};

class Broadcaster {
public:
    // Sends `event` with `data` to every current subscriber of `channel` (full protocol name, e.g.
    // "private-room.12"). Thread-safe; returns the number of subscribers reached.
    std::size_t publish(const std::string& channel, const std::string& event, const nlohmann::json& data);
    // As publish, but skips the subscriber with `except_socket_id` (the sender of an action).
    std::size_t publish_except(const std::string& channel, const std::string& event, const nlohmann::json& data,
                               const std::string& except_socket_id);

    // Returns false when the subscriber was already on the channel.
    bool subscribe(const std::string& channel, const std::shared_ptr<Subscriber>& s);
    void unsubscribe(const std::string& channel, const Subscriber* s);
    void unsubscribe_all(const Subscriber* s);
    std::size_t subscriber_count(const std::string& channel) const;
    std::size_t events_published() const { return published_.load(); }

    // Encodes a server event frame: {"event", "channel", "data": "<json text>"}.
    static std::string encode_event(const std::string& channel, const std::string& event, const nlohmann::json& data);
    // Socket ids have the protocol's "<digits>.<digits>" form.
    std::string next_socket_id();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<const Subscriber*, std::weak_ptr<Subscriber>>> channels_;
    std::map<const Subscriber*, std::set<std::string>> memberships_;
    std::atomic<std::size_t> published_{0};
    std::atomic<std::uint64_t> socket_counter_{0};
};

}  // namespace inkden
