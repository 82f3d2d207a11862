/*
 * Computes and checks the signature that lets a socket join a private channel, and decides which
 * user may obtain one. Both sides use the same signing function: the value handed out is
 * recomputed on subscribe and compared. Membership rules are kept per channel prefix under a
 * mutex.
 */
#include "broadcast/channel_auth.hpp"

#include <sodium.h>

namespace inkden {

std::string channel_signature(std::string_view secret, std::string_view socket_id, std::string_view channel_name) {
    std::string message;
    message.reserve(socket_id.size() + 1 + channel_name.size());
    message.append(socket_id).append(":").append(channel_name);
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&st, mac);
    char hex[sizeof mac * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}

std::string channel_auth_value(std::string_view key, std::string_view secret, std::string_view socket_id,
                               std::string_view channel_name) {
    return std::string(key) + ":" + channel_signature(secret, socket_id, channel_name);
}

bool verify_channel_auth(std::string_view key, std::string_view secret, std::string_view socket_id,
                         std::string_view channel_name, std::string_view auth) {
    const auto expected = channel_auth_value(key, secret, socket_id, channel_name);
    // sodium_memcmp reads the same number of bytes from both sides, so unequal lengths must be
    // rejected first; an empty auth value ends here.
    if (auth.size() != expected.size()) return false;
    return sodium_memcmp(expected.data(), auth.data(), expected.size()) == 0;
}

void ChannelAuthoriser::allow(std::string prefix, Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.emplace_back(std::move(prefix), std::move(rule));
}

void ChannelAuthoriser::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

bool ChannelAuthoriser::authorise(const User& user, std::string_view channel) const {
    std::vector<std::pair<std::string, Rule>> rules;
    {
        // Copying the rules lets the chosen one run without the mutex, so a slow rule does not
        // block other callers.
        std::lock_guard lock(mutex_);
        rules = rules_;
    }
    // The longest matching prefix decides, so a specific rule can narrow a general one.
    const Rule* best = nullptr;
    std::size_t best_len = 0;
    std::string_view rest;
    for (auto& [prefix, rule] : rules) {
        // The strict size test leaves out a channel that is only the prefix, so rest is never
        // empty for a rule. Among equal prefixes the one added last wins.
        if (channel.size() > prefix.size() && channel.substr(0, prefix.size()) == prefix && prefix.size() >= best_len) {
            best = &rule;
            best_len = prefix.size();
            rest = channel.substr(prefix.size());
        }
    }
    return best && (*best)(user, rest);
}

}  // namespace inkden
