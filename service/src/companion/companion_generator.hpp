// The companion's and the characters' voices without a model: replies assembled from phrase tables and the
// writer's own material (attachments, memories, the book's settings and notes), seeded by those inputs only, so
// the same question over the same material always streams the same text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inkden::companion {

// Something the writer attached or the context brought along, already read from storage.
struct Material {
    std::string kind_label;  // "作品", "章节", "笔记", "闪念", "笔记本"
    std::string name;
    std::string text;  // plain text (tags stripped)
};

// A world-building entry of the book in context.
struct SettingFact {
    std::string type;  // character, location, ...
    std::string name;
    std::string summary;
};

struct CompanionInput {
    std::string question;
    std::vector<Material> attachments;
    std::vector<std::string> memories;
    std::vector<SettingFact> settings;  // of the book named by the context or an attached book
    std::vector<Material> notes;        // notebook notes in context
};

enum class Intent { names, review, settings, consistency, villain, summary, outline, stuck, recommend, today, general };

// The intent a question asks for (first matching row of the keyword table).
Intent detect_intent(const std::string& question);

// The companion's Markdown answer: a line per attachment (name, "{n} 字", opening sentence), the memory that
// matters most quoted, then the answer for the intent (a list with bold lead-ins, or a table for recommendations).
// A question asking for "详细" gets at least 1 200 characters.
std::string companion_reply(const CompanionInput& in);

// The first sentence of a text (up to and including 。！？!? or a line end), at most 40 characters.
std::string opening_sentence(const std::string& text);

// The title a first reply gives a conversation: the question's first line that is not an attachment quote,
// 20 characters then "…" when longer.
std::string title_from_question(const std::string& question);

// The character's side of a chat.
struct CharacterProfile {
    std::string name;
    std::vector<std::string> aliases;
    std::string summary;
    std::string content;
};

struct CharacterReply {
    bool blocked = false;  // a question that would break the fiction (asks whether they are invented, an AI ...)
    std::string refusal;   // why, when blocked
    std::string emotion;
    std::string text;
};

// The emotion a message stirs (first matching row of the keyword table, "平静" when none matches).
std::string detect_emotion(const std::string& message);

// A first-person answer in the character's voice from their setting and aliases.
CharacterReply character_reply(const CharacterProfile& who, const std::string& message, std::size_t turn);

// A third-person prose passage retelling a chat (role, content pairs).
std::string chapter_draft(const CharacterProfile& who, const std::vector<std::pair<std::string, std::string>>& chat);

}  // namespace inkden::companion
