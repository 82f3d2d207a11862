// What every area handler gets: settings, clock, storage, accounts, broadcasting.
#pragma once

#include <string>

#include "auth/auth.hpp"
#include "broadcast/broadcaster.hpp"
#include "broadcast/channel_auth.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/db.hpp"
#include "core/log.hpp"

namespace inkden {

struct Services {
    Config& config;
    Clock& clock;
    Database& db;
    Auth& auth;
    Broadcaster& broadcaster;
    ChannelAuthoriser& channels;

    // Broadcasts `event` on `channel` (full protocol name, e.g. "private-room.12"); callable from any thread.
    std::size_t publish(const std::string& channel, const std::string& event, const json& data) {
        return broadcaster.publish(channel, event, data);
    }
    User require_user(const Request& req) { return auth.require_user(req); }
};

}  // namespace inkden
