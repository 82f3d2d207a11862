// The local stand-in for the AI reviewer of practice works: a deterministic score on four dimensions and an
// editor's guidance, both derived from measurable features of the text (length against the question's expected
// words, paragraphing, punctuation, use of the prompt's keywords, variety of characters), and quoting the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace inkden::practice {

struct ScoreInput {
    std::string body;
    std::string prompt;                 // the question's (or practice's) content
    std::vector<std::string> keywords;  // from the prompt's fields or the question's tags
    std::int64_t expected_min = 0;      // 0 when the question gives none
    std::int64_t expected_max = 0;
};

struct ScoreResult {
    double content_quality = 0;        // 0–40
    double technique_application = 0;  // 0–30
    double topic_adherence = 0;        // 0–20
    double innovation_highlight = 0;   // 0–10
    double total = 0;                  // the sum of the four, one decimal
    std::string strengths, improvements, suggestions;
};

ScoreResult score_text(const ScoreInput& in);
// At least three paragraphs separated by blank lines.
std::string guidance_text(const ScoreInput& in);
// Keywords of a prompt: the items of a `words` list and the values of `word_a/b/c` when the prompt is a JSON
// object, else the most telling terms of its text.
std::vector<std::string> prompt_keywords(const std::string& prompt);

}  // namespace inkden::practice
