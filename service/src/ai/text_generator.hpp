// Deterministic local text generator standing in for the AI model: the same context always yields the same
// plausible Chinese prose, woven around names and terms taken from that context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace inkden {

struct GenerationRequest {
    std::string context;      // surrounding text: chapter excerpt, question, setting description ...
    std::string instruction;  // what is asked ("续写", "润色", a chat message ...); mixed into the seed
    std::size_t target_chars = 300;  // approximate length in characters (code points)
};

// Prose of roughly `target_chars` characters (never less than one sentence), ending with full punctuation.
std::string generate_prose(const GenerationRequest& req);

// Terms worth repeating from the context: quoted names (「」《》“”"), then the most frequent 2–3 character runs of
// Chinese text. At most `max` of them, in order of importance.
std::vector<std::string> extract_keywords(std::string_view context, std::size_t max = 4);

// Splits text into stream pieces of at most `max_chars` code points, preferring to break after punctuation.
std::vector<std::string> stream_pieces(std::string_view text, std::size_t max_chars = 12);

// 64-bit FNV-1a, the generator's seed function.
std::uint64_t fnv1a(std::string_view data);

}  // namespace inkden
