// Private channel authorisation: the protocol signature and the per-prefix membership rules that areas register.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.hpp"

namespace inkden {

// Lower-case hex HMAC-SHA256 of "{socket_id}:{channel_name}" under `secret`.
std::string channel_signature(std::string_view secret, std::string_view socket_id, std::string_view channel_name);
// The `auth` value the client sends with its subscribe message: "{key}:{signature}".
std::string channel_auth_value(std::string_view key, std::string_view secret, std::string_view socket_id,
                               std::string_view channel_name);
// Constant-time check of a subscribe message's `auth` value.
bool verify_channel_auth(std::string_view key, std::string_view secret, std::string_view socket_id,
                         std::string_view channel_name, std::string_view auth);

// Decides who may subscribe to which private channel. Areas register a rule per channel prefix, e.g.
// allow("private-room.", [&](const User& u, std::string_view id) { return is_member(u.id, id); }).
// A private channel that no rule covers is refused.
class ChannelAuthoriser {
public:
    using Rule = std::function<bool(const User& user, std::string_view rest)>;

    void allow(std::string prefix, Rule rule);
    bool authorise(const User& user, std::string_view channel_name) const;
    // Forgets every rule (the areas that registered them are being taken down).
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Rule>> rules_;
};

}  // namespace inkden
