/*
 * Keeps track of which subscribers listen on which channel and fans events out to them. Two maps
 * under one mutex mirror each other, channel to subscribers and subscriber to channels, so a
 * closing connection can be removed without scanning every channel. Publishing collects the
 * recipients under the lock, then encodes the event once and shares that frame among them.
 */
#include "broadcast/broadcaster.hpp"

#include <sodium.h>

namespace inkden {

std::string Broadcaster::encode_event(const std::string& channel, const std::string& event,
                                      const nlohmann::json& data) {
    // The protocol carries event data as a JSON-encoded string.
    nlohmann::json frame{
        {"event", event}, {"channel", channel}, {"data", data.is_string() ? data : nlohmann::json(data.dump())}};
    return frame.dump();
}

std::size_t Broadcaster::publish(const std::string& channel, const std::string& event, const nlohmann::json& data) {
    return publish_except(channel, event, data, {});
}

std::size_t Broadcaster::publish_except(const std::string& channel, const std::string& event,
                                        const nlohmann::json& data, const std::string& except_socket_id) {
    std::vector<std::shared_ptr<Subscriber>> targets;
    {
        std::lock_guard lock(mutex_);
        auto it = channels_.find(channel);
        if (it == channels_.end()) return 0;
        targets.reserve(it->second.size());
        // Locking the weak pointer skips subscribers already destroyed and keeps the others alive
        // until delivery is done, even if they unsubscribe meanwhile.
        for (auto& [_, weak] : it->second)
            if (auto s = weak.lock()) targets.push_back(std::move(s));
    }
    // Counts publishes to a registered channel even when nobody is reached; an unknown channel has
    // returned above and is not counted.
    ++published_;
    if (targets.empty()) return 0;
    auto frame = std::make_shared<const std::string>(encode_event(channel, event, data));
    std::size_t n = 0;
    // Delivery happens outside the lock: a slow socket never holds up subscribe/unsubscribe.
    for (auto& s : targets) {
        if (!except_socket_id.empty() && s->socket_id() == except_socket_id) continue;
        s->deliver(frame);
        ++n;
    }
    return n;
}

bool Broadcaster::subscribe(const std::string& channel, const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mutex_);
    auto& subs = channels_[channel];
    // Keyed by address, so a repeated subscribe leaves the existing entry alone and returns false.
    const bool inserted = subs.emplace(s.get(), s).second;
    memberships_[s.get()].insert(channel);
    return inserted;
}

void Broadcaster::unsubscribe(const std::string& channel, const Subscriber* s) {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it != channels_.end()) {
        it->second.erase(s);
        // Empty entries are dropped, so neither map grows with channel names that are no longer in
        // use.
        if (it->second.empty()) channels_.erase(it);
    }
    auto m = memberships_.find(s);
    if (m != memberships_.end()) {
        m->second.erase(channel);
        if (m->second.empty()) memberships_.erase(m);
    }
}

void Broadcaster::unsubscribe_all(const Subscriber* s) {
    std::lock_guard lock(mutex_);
    auto m = memberships_.find(s);
    if (m == memberships_.end()) return;
    for (auto& ch : m->second) {
        auto it = channels_.find(ch);
        if (it == channels_.end()) continue;
        it->second.erase(s);
        if (it->second.empty()) channels_.erase(it);
    }
    memberships_.erase(m);
}

std::size_t Broadcaster::subscriber_count(const std::string& channel) const {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    return it == channels_.end() ? 0 : it->second.size();
}

std::string Broadcaster::next_socket_id() {
    // The counter keeps ids distinct within the process and the random part makes them hard to
    // guess, for example 17.483920011.
    const auto a = ++socket_counter_;
    const auto b = randombytes_uniform(1000000000);
    return std::to_string(a) + "." + std::to_string(b);
}

}  // namespace inkden
