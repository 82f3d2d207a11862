// 团子, the writing companion: conversations and their messages, standing memories, the writer's material that
// can be attached to a message, archiving a conversation into a notebook, and the daily allowance of replies.
// Every look-up is scoped to the caller; another writer's conversation, memory or material reads as absent (404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "companion/companion_generator.hpp"
#include "core/services.hpp"

namespace inkden::companion {

inline constexpr const char* kConversationNotFound = "对话不存在";
inline constexpr const char* kDefaultTitle = "新对话";
inline constexpr const char* kArchiveNotebook = "团子归档";
inline constexpr std::size_t kMaxAttachments = 6;
inline constexpr std::size_t kMaxMessageChars = 4000;
inline constexpr std::size_t kMaxMemoryChars = 200;
inline constexpr std::int64_t kMemoryLimit = 10;

void migrate(Services& svc);

// `{items}`: the writer's conversations, latest activity first.
json list_conversations(Services& svc, std::int64_t user_id);
// A new general conversation titled "新对话".
json create_conversation(Services& svc, std::int64_t user_id);
// The conversation bound to a context (one per writer and context), created with `default_title` when missing.
json find_or_create(Services& svc, std::int64_t user_id, const json& body);
json rename_conversation(Services& svc, std::int64_t user_id, std::int64_t id, const json& body);
void delete_conversation(Services& svc, std::int64_t user_id, std::int64_t id);
// `{conversation, items}`, messages oldest first.
json conversation_messages(Services& svc, std::int64_t user_id, std::int64_t id);
// Writes the conversation as a note (escaped text) into the writer's notebook "团子归档"; `{note}`.
json archive_conversation(Services& svc, std::int64_t user_id, std::int64_t id);

// `{books, chapters, custom_notes, quick_notes}` entries `{id, name, sub, meta}`.
json references(Services& svc, std::int64_t user_id);

json list_memories(Services& svc, std::int64_t user_id);
json add_memory(Services& svc, std::int64_t user_id, const json& body);
void delete_memory(Services& svc, std::int64_t user_id, std::int64_t id);

// Counts one use of `kind` today; false (nothing counted) when `limit` uses were already made today.
bool take_daily(Services& svc, std::int64_t user_id, const std::string& kind, int limit);

// A checked chat request: the writer's message is stored and the whole reply is known before streaming starts.
struct ChatPlan {
    std::int64_t conversation_id = 0;
    std::string reply;
    bool first_reply = false;  // no reply was stored before, so the conversation may take a title from the question
    std::string question;
};
// 404 for a foreign conversation or attachment, 422 for bad fields, 402 past the daily limit.
ChatPlan start_chat(Services& svc, std::int64_t user_id, std::int64_t conversation_id, const json& body);
// Stores the reply (possibly partial) and retitles a never-renamed conversation on its first reply;
// `{message_id, conversation}`.
json finish_chat(Services& svc, std::int64_t user_id, const ChatPlan& plan, const std::string& text);

}  // namespace inkden::companion
