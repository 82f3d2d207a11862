// Storage, accounts and broadcasting without a network, for tests of area modules called directly.
#pragma once

#include <string>

#include "core/log.hpp"
#include "core/services.hpp"

namespace inkden::testing {

struct OfflineServices {
    Config config;
    Clock clock;
    Database db{":memory:"};
    Auth auth{db, clock};
    Broadcaster broadcaster;
    ChannelAuthoriser channels;
    Services svc{config, clock, db, auth, broadcaster, channels};

    OfflineServices() {
        set_logging(false);
        config.app_key = "0123456789abcdef0123456789abcdef";
        config.app_secret = "test-secret";
        auth.migrate();
    }
    User writer(const std::string& name) {
        NewUser u;
        u.name = name;
        return *auth.find_user(auth.create_user(u));
    }
};

}  // namespace inkden::testing
