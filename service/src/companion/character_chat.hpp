// Character chat: a writer talks with one of their own character settings. Sessions belong to the writer and a
// character of one of the writer's books; another writer's session or character reads as absent (404).
#pragma once

#include <cstdint>
#include <string>

#include "companion/companion_generator.hpp"
#include "core/services.hpp"

namespace inkden::character_chat {

inline constexpr const char* kSessionNotFound = "会话不存在";
inline constexpr const char* kCharacterNotFound = "角色不存在";
inline constexpr std::size_t kMaxContentChars = 2000;

void migrate(Services& svc);

// `{items}` of sessions (without messages), newest first; filters `book_id`, `character_setting_id`, `archived`,
// `limit` (1–100, default 20) from the query.
json list_sessions(Services& svc, std::int64_t user_id, const Request& req);
// The new session (with empty `messages`).
json create_session(Services& svc, std::int64_t user_id, const json& body);
// The session with its latest `limit` messages, oldest first.
json get_session(Services& svc, std::int64_t user_id, std::int64_t id, std::int64_t limit);
// `{draft, word_count}` retelling the session in the third person; 422 with fewer than 2 messages.
json to_chapter(Services& svc, std::int64_t user_id, std::int64_t id);

struct TurnPlan {
    std::int64_t session_id = 0;
    std::int64_t user_message_id = 0;
    bool exhausted = false;  // past the daily limit: nothing stored, nothing generated
    std::string exhausted_message;
    companion::CharacterReply reply;
};
// Checks and stores the writer's message and decides the reply.
TurnPlan start_turn(Services& svc, std::int64_t user_id, std::int64_t session_id, const json& body);
// Stores the character's (possibly partial) reply; the message record.
json finish_turn(Services& svc, const TurnPlan& plan, const std::string& text, const std::string& emotion);

}  // namespace inkden::character_chat
