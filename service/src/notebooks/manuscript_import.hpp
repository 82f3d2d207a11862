// Turning a manuscript file into a book: the bytes decoded (UTF-8, UTF-16 with a byte-order mark, else GB18030),
// the text split at chapter and volume headings, and the reviewed split stored as a new book whose chapters hold
// each line as a Markdown paragraph, escaped so the text reads back exactly as it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.hpp"

namespace inkden::manuscripts {

constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kMaxChars = 2'000'000;
// Most characters per chapter of the fixed cut of a text without headings.
constexpr std::size_t kFixedCutChapterChars = 3000;

// The text of a text file as UTF-8. 422 when no encoding reads it or it holds more than kMaxChars characters.
std::string decode_text(std::string_view bytes);

struct Chapter {
    std::string name;
    std::string content;  // plain text, lines separated by "\n"
};
struct Volume {
    std::string name;
    std::vector<Chapter> chapters;
};
struct Split {
    std::vector<Volume> volumes;
    bool ai_assisted = false;
};

// Splits at headings: "第…章/回/节" and 序章, 楔子, 尾声, 番外…, 后记 start chapters, "第…卷" / "卷…" volumes — each
// only as a short line of its own, never a sentence that starts like one. Text before the first heading becomes a
// "序章". Without any chapter heading: with `ai_assist` (the service's stand-in for an AI split, reported as
// `ai_assisted`) a fixed cut into chapters of whole paragraphs of at most kFixedCutChapterChars characters each;
// otherwise one chapter holding everything. Blank lines are dropped; lines are trimmed.
Split split_text(const std::string& text, bool ai_assist);

// The preview payload: `{volumes: [{name, chapters: [{name, content, words_count}]}], total_words, ai_assisted}`.
json preview(const std::string& text, bool ai_assist);

struct NewBook {
    std::string name;
    std::string intro;
    std::int64_t type = 1;
    std::int64_t category_id = 0;
};
// Creates the book with its volumes and chapters in one transaction; answers `{book_id, chapters_count, total_words}`.
json create_book(Services& svc, std::int64_t user_id, const NewBook& book, const std::vector<Volume>& volumes);

}  // namespace inkden::manuscripts
