// The chapter's AI help as the local service plays it: continuation, questions about the chapter with one thread
// per writer and chapter, inline rewrites, scene templates and polishing. Everything comes from the deterministic
// generator, seeded with the kind of call, the chapter, the inputs and the writer's own call counter — so asking
// again gives new text, while a fresh database replays the same answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.hpp"

namespace inkden::ai {

void migrate(Services& svc);

// The writer's next call number (1, 2, ...), counted across every chapter AI call.
std::int64_t next_call(Services& svc, std::int64_t user_id);

// The people and places of a chapter, most present first: its setting references, the book's settings it names
// and the names it brings in itself (people who speak or act, places named by their usual endings).
struct Cast {
    std::vector<std::string> people;
    std::vector<std::string> places;
};
Cast chapter_cast(Services& svc, std::int64_t book_id, std::string_view stored);

// Exactly `length` code points of Han characters and Chinese punctuation that go on from the text before the cursor
// with the chapter's own people and places, steered by the writer's `direction` (the goal the tool dock's agent
// steers by; may be empty).
std::string continuation_text(std::string_view cursor_text, const Cast& cast, std::int64_t chapter_id,
                              std::int64_t call, std::size_t length, std::string_view direction = {});

// Cuts text into stream pieces of 4 to 12 code points (a text shorter than 4 is one piece).
std::vector<std::string> chunk_pieces(std::string_view text, std::uint64_t seed);

// The answer to a question about the chapter, made of the chapter's own sentences: "这一章主要讲了什么" and the
// like are answered with its opening, middle and closing sentences and the people who appear; any other question
// with the sentences that share the most words with it. `chapter_text` is the chapter's plain text (empty text is
// the caller's error).
std::string answer_text(std::string_view chapter_text, std::string_view question, std::int64_t chapter_id,
                        std::int64_t call);

// The chat thread of the writer on the chapter (created on first use) and its messages.
std::int64_t thread_for(Services& svc, std::int64_t user_id, std::int64_t chapter_id);
void add_message(Services& svc, std::int64_t thread_id, const std::string& role, const std::string& content);
json history(Services& svc, std::int64_t user_id, std::int64_t chapter_id);

// Inline rewrite: "精简"/"一半" shortens the selection, "第一人称" turns 他/她 into 我, anything else is generated
// (over the selection, or at the cursor from the context when nothing is selected).
std::string inline_edit(std::string_view prompt, std::string_view selection, std::string_view context,
                        std::int64_t chapter_id, std::int64_t call);

struct Scene {
    std::int64_t id;
    std::string slug, name, description, icon, category;
};
const std::vector<Scene>& scenes();
const Scene* find_scene(std::string_view slug);
json scene_list();
std::string apply_scene(const Scene& scene, std::string_view selection, std::string_view context,
                        std::int64_t chapter_id, std::int64_t call);

inline constexpr std::string_view kPolishStyles[] = {"natural", "expressive", "concise", "formal"};
// The passage polished in `style`: each style visibly different from the source and from the others.
std::string polish(std::string_view content, std::string_view style, std::int64_t call);

}  // namespace inkden::ai
