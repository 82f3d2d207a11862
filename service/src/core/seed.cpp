/*
 * Fills a database that has no users from a JSON settings file: accounts, friendships,
 * notifications and a demo book. A missing, unreadable or unusable file is logged and gives false,
 * leaving the service to start without accounts. The writes run inside one transaction callback,
 * and their order matters: the demo writer's id is needed by what follows, and the other writers
 * must exist before notifications look them up by name. True is returned once that callback has
 * finished.
 */
#include <fstream>
#include <sstream>

#include "books/books_store.hpp"
#include "core/log.hpp"
#include "net/app.hpp"
#include "social/notifications.hpp"
#include "social/social.hpp"

namespace inkden {

bool seed_if_empty(Services& svc, const std::string& seed_file) {
    if (svc.db.scalar_int("SELECT COUNT(*) FROM users") > 0) return false;
    if (seed_file.empty()) {
        log_line("warning: no seed settings file found; starting with no accounts");
        return false;
    }
    std::ifstream in(seed_file);
    if (!in) {
        log_line("warning: cannot read seed settings " + seed_file + "; starting with no accounts");
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions turned off, malformed text gives a discarded value, which fails the
    // is_object test below.
    const auto seed = json::parse(ss.str(), nullptr, false);
    if (!seed.is_object() || !seed.contains("demo_writer")) {
        log_line("warning: seed settings " + seed_file + " are not usable; starting with no accounts");
        return false;
    }

    // The document is const, and operator[] on a const object requires the key to exist, which the
    // contains check above ensures.
    const auto& demo = seed["demo_writer"];
    std::int64_t demo_id = 0;
    svc.db.transaction([&] {
        NewUser u;
        u.name = demo.value("name", std::string("墨巢作者"));
        if (demo.contains("phone")) u.phone = demo["phone"].get<std::string>();
        if (demo.contains("password")) u.password = demo["password"].get<std::string>();
        u.is_author = demo.value("is_author", true);
        u.is_admin = demo.value("is_admin", false);
        demo_id = svc.auth.create_user(u);

        for (auto& w : seed.value("writers", json::array())) {
            NewUser o;
            o.name = w.value("name", std::string());
            // A writer without a name is skipped, as notifications refer to accounts by name.
            if (o.name.empty()) continue;
            if (w.contains("phone")) o.phone = w["phone"].get<std::string>();
            if (w.contains("password")) o.password = w["password"].get<std::string>();
            o.is_author = w.value("is_author", false);
            svc.auth.create_user(o);
        }

        const auto now = svc.clock.now();
        for (auto& n : seed.value("notifications", json::array())) {
            NotificationDraft d;
            d.type = n.value("type", std::string("system"));
            d.title = n.value("title", std::string());
            d.body = n.value("body", std::string());
            d.link = n.value("link", std::string());
            d.payload = n.value("payload", json());
            // Times are relative to start-up: minutes_ago of 5 gives now - 300, and a missing
            // value gives now.
            const auto at = now - 60 * n.value("minutes_ago", 0);
            // A friend request names its sender by account name; store the sender's id as the interface expects,
            // and the request itself, so the friends page has what the notification speaks of.
            if (n.contains("from_writer")) {
                auto id =
                    svc.db.scalar_int("SELECT id FROM users WHERE name = ?", {n["from_writer"].get<std::string>()});
                // A missing payload is null and cannot take a key by name in every form, so
                // anything but an object is replaced before the sender's id is added.
                if (!d.payload.is_object()) d.payload = json::object();
                d.payload["from_user_id"] = id;
                // The sender comes first and the demo writer second; an accepted request below
                // passes them the other way round, because there the demo writer did the asking.
                if (id > 0 && d.type == "friend_request")
                    social::seed_friendship(svc, id, demo_id, "pending", d.body, at);
            }
            // An accepted request from the demo writer: the two are friends.
            if (n.contains("friend_writer") && d.type == "friend_accepted") {
                auto id =
                    svc.db.scalar_int("SELECT id FROM users WHERE name = ?", {n["friend_writer"].get<std::string>()});
                if (id > 0) social::seed_friendship(svc, demo_id, id, "accepted", "", at);
            }
            create_notification(svc, demo_id, d, at, n.value("read", false));
        }
        // Still inside the callback, so the book is written in the same transaction as its owner.
        books::seed_demo_book(svc, demo_id);
    });

    log_line("seeded a fresh database from " + seed_file);
    log_line("demo writer account: " + demo.value("name", std::string()) +
             (demo.contains("phone") ? " (phone " + demo["phone"].get<std::string>() + ")" : std::string()) +
             (demo.contains("password") ? ", password: " + demo["password"].get<std::string>() : std::string()));
    return true;
}

}  // namespace inkden
