// The stored text of chapters (and, in its HTML form, of notebook notes), read in one place: what a writer sees
// of it, how many characters it holds, its headings and its setting references. Every reader of stored text —
// the AI areas, world building, companions, storyboards, scripts, the counters and the import — goes through
// here, so a Markdown escape, an entity or a setting-reference element means the same thing everywhere.
//
// The chapter form is the writing surface's Markdown: "#" headings, "*" / "_" emphasis, "~" strikethrough,
// lists, quotes, fenced code, GitHub tables, backslash escapes of Markdown punctuation ("\*", "\_", "\[", "\<",
// "\&" …), HTML entities and the inline element
// `<setting-ref data-id=".." data-type=".." data-name=".." data-book-id="..">text</setting-ref>`.
// Only real elements are tags: a setting reference or an HTML element the surface writes (`<br>`, `<p>` …);
// "a < b", "<3" or a literal "<tag>" stay text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkden::stored_text {

struct PlainOptions {
    // When given, each setting reference is replaced by this text instead of its own (to read only the prose
    // around references).
    std::optional<std::string_view> reference_placeholder{};
    // Headings are lines of their own; without them only the story's prose is left.
    bool keep_headings = true;
};
// What the writer sees of a stored chapter, one line per block (heading, paragraph, list item, quote line, table
// row), blank lines dropped and each line trimmed: marks ("#", "- ", "> ", emphasis, fences, rules) removed,
// escapes and entities read, links as their text, images dropped, setting references as their text.
std::string plain_text(std::string_view stored, const PlainOptions& options = {});

// The same for the HTML of a notebook note: tags removed (block ends start a new line), entities read.
std::string html_plain_text(std::string_view html);

// Characters of a stored chapter as the writer sees them counted: tags removed (only real tags, as above), an
// entity counts as the character it names, an escape ("\*") as the character it escapes, every white-space
// character (the full-width and no-break spaces included) dropped, and the rest counted in UTF-16 code units.
// Markdown marks such as "#", "*" and "-" count. Malformed UTF-8 bytes count one each.
std::int64_t count_characters(std::string_view stored);
// The same rule for note HTML (a backslash there is a character of its own).
std::int64_t count_html_characters(std::string_view html);
// Plain text (an imported manuscript, a sprint, a practice answer): non-white-space UTF-16 code units.
std::int64_t count_plain(std::string_view text);

struct Heading {
    int level = 1;     // 1..6
    std::string text;  // as the writer sees it
};
// The "#" headings of a stored chapter, in order (none inside fenced code).
std::vector<Heading> headings(std::string_view stored);

struct SettingRef {
    std::optional<std::int64_t> id;  // from data-id; nothing when not a number
    std::string type;                // data-type, "character" when missing
    std::string name;                // data-name, else the text
    std::optional<std::int64_t> book_id;
    std::string text;  // the visible text
};
// The setting references of a stored chapter, in order (attribute values and text with their entities read).
std::vector<SettingRef> setting_refs(std::string_view stored);

// The sentences of plain text (as plain_text gives it): cut after 。！？… (closing quotes and brackets stay with
// their sentence) and at line ends, each trimmed, empty ones dropped.
std::vector<std::string> sentences(std::string_view plain);

// Plain text written as stored chapter Markdown: one paragraph per non-blank line (trimmed), every character that
// Markdown or HTML would read as a mark escaped, so the text reads back exactly as it was written and counts the
// same as the plain text did.
std::string from_plain_text(std::string_view text);
// One line of plain text escaped as above.
std::string escape_line(std::string_view line);

}  // namespace inkden::stored_text
