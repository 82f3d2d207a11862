// Deterministic local text generator standing in for the AI model: the same context always yields the same
// plausible Chinese prose, woven around names and terms taken from that context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace inkden {

struct GenerationRequest {
    std::string context;             // surrounding text: chapter excerpt, question, setting description ...
    std::string instruction;         // what is asked ("续写", "润色", a chat message ...); mixed into the seed
    std::size_t target_chars = 300;  // approximate length in characters (code points)
    // The story's own people and places; when given, the prose is about them instead of stock figures and scenery.
    std::vector<std::string> people{};
    std::vector<std::string> places{};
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

// The generator's own pseudo-random sequence (xorshift64*), for areas that assemble structured output (outline
// cards, chapter beats) from fixed phrase tables: the same seed always gives the same choices.
class SeededRng {
public:
    explicit SeededRng(std::uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1Dull;
    }
    // An index below `n` (n ≥ 1).
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(next() % (n ? n : 1)); }
    template <class T>
    const T& pick_from(const std::vector<T>& items) {
        return items[pick(items.size())];
    }

private:
    std::uint64_t s_;
};

}  // namespace inkden
