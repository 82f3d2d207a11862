// Friends and direct messages: friend requests (pending → accepted / declined), people search and rotating
// recommendations, conversations between friends and their messages. A sent message is stored, counted as unread
// for the other participants and broadcast as `chat.message` on `private-conversation.{id}`, which only the
// conversation's participants may subscribe to. Records the interface reads never carry a phone number.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/services.hpp"

namespace inkden::social {

inline constexpr std::size_t kMessageMaxChars = 2000;
inline constexpr std::size_t kNoteMaxChars = 100;
inline constexpr std::size_t kSearchMaxChars = 50;
inline constexpr std::int64_t kMessagesPerPage = 50;
inline constexpr std::size_t kPreviewChars = 60;

class Store {
public:
    explicit Store(Services& svc) : svc_(svc) {}

    // Creates the friendship and conversation tables (area "social").
    void migrate();

    // `UserCard` of a user: id, name, is_author, and avatar / handle / signature when set. Never the phone.
    json user_card(std::int64_t user_id);

    // `{friends: [Friendship], incoming: [FriendRequest], outgoing: [{id, to, note}]}`.
    json friends(const User& me);
    // Cards matching `q` (trimmed): name containing it, handle starting with it, or the exact phone number.
    // The writer is never in the result. An empty query answers nothing.
    json search(const User& me, std::string_view q);
    // A batch of people the writer is not yet connected with; each call moves on to the next batch.
    json recommend(const User& me);

    // Sends a friend request; answers `{id, friend, status}`. Refused with 422 for oneself, a pending request
    // either way and existing friends; 404 for an unknown user.
    json request(const User& me, std::int64_t friend_id, const std::optional<std::string>& note);
    // Only the addressee of a pending request may answer it; anyone else gets 404.
    void accept(const User& me, std::int64_t request_id);
    void decline(const User& me, std::int64_t request_id);
    bool are_friends(std::int64_t a, std::int64_t b);

    // The writer's conversations, newest activity first.
    json conversations(const User& me);
    // The one-to-one conversation with `other_id` (a friend), created when missing.
    json open_with(const User& me, std::int64_t other_id);
    // A page of 50 messages, oldest first; page 1 holds the latest. 404 for a conversation the writer is not in.
    json messages(const User& me, std::int64_t conversation_id, std::int64_t page);
    // Stores and broadcasts a text message; answers the `ChatMessage`.
    json send(const User& me, std::int64_t conversation_id, const std::string& content);
    void mark_read(const User& me, std::int64_t conversation_id);
    bool is_member(std::int64_t user_id, std::int64_t conversation_id);

private:
    json conversation_record(std::int64_t conversation_id, std::int64_t viewer_id);
    void require_member(std::int64_t user_id, std::int64_t conversation_id);
    // Answers a pending request addressed to `me`; returns the requester's id.
    std::int64_t respond(const User& me, std::int64_t request_id, const char* status);

    Services& svc_;
    std::mutex rotation_mutex_;
    std::map<std::int64_t, std::size_t> rotation_;  // next recommendation offset per writer
};

// Records a friendship as it stands (demo data): `status` is pending, accepted or declined.
void seed_friendship(Services& svc, std::int64_t requester_id, std::int64_t addressee_id, const std::string& status,
                     const std::string& note, std::int64_t at);

// The first `limit` code points of UTF-8 text.
std::string utf8_head(std::string_view text, std::size_t limit);
// `text` with LIKE's wildcards and the escape character escaped by "\".
std::string like_escape(std::string_view text);

}  // namespace inkden::social
