/*
 * Turns stored Markdown or note HTML into the text a reader sees, counts its characters, extracts
 * headings and setting references, and writes plain text back as escaped Markdown. The Markdown
 * readers work in two layers: a pass over lines sorts out fences, headings, rules and tables, then
 * InlineReader resolves the marks inside what remains and add_lines gathers the trimmed result.
 * The counters for stored text and HTML skip both layers and walk the bytes once. Tags and
 * entities are recognised by tag_at and entity_at, which return nothing on a mismatch so that the
 * caller keeps the character as text.
 */
#include "core/stored_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text_util.hpp"

namespace inkden::stored_text {

namespace {

// Emphasis and link spans are looked for this far ahead and this deep at most, and all look-aheads of one text
// share a budget proportional to its length, so a hostile text cannot make reading it quadratic or exhaust the
// stack; a mark beyond a limit simply stays text.
constexpr std::size_t kMaxSpanBytes = 4096;
constexpr int kMaxDepth = 16;
constexpr std::size_t kLookAheadPerByte = 32;

// The range test rejects bytes of multi-byte characters whether char is signed or not: they are
// negative in one case and above 0x7F in the other.
bool is_ascii_punct(char c) { return c > 0x20 && c < 0x7F && std::ispunct(static_cast<unsigned char>(c)) != 0; }

// Elements the writing surface and the note pages write. Anything else in angle brackets is the writer's text.
bool known_element(std::string_view name) {
    // The array size must match the number of names: a larger size would add empty entries that
    // match an empty name. Entries must be lower case, because tag_at lowers the name before
    // looking it up.
    static constexpr std::array<std::string_view, 48> kNames = {
        "setting-ref", "a",   "b",     "big",        "blockquote", "br",     "caption", "code", "col",  "colgroup",
        "del",         "div", "em",    "figcaption", "figure",     "font",   "h1",      "h2",   "h3",   "h4",
        "h5",          "h6",  "hr",    "i",          "img",        "input",  "label",   "li",   "mark", "ol",
        "p",           "pre", "s",     "small",      "span",       "strike", "strong",  "sub",  "sup",  "table",
        "tbody",       "td",  "tfoot", "th",         "thead",      "tr",     "u",       "ul"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Result of tag_at. Attributes are not kept; a caller that needs them cuts the tag out of the
// source with its start index and end.
struct Tag {
    std::size_t end = 0;  // one past the closing ">"
    std::string name;     // lower case
    bool closing = false;
};

// A real tag starting at `i` (which holds "<"), or nothing. Comments count as tags without a name.
std::optional<Tag> tag_at(std::string_view s, std::size_t i) {
    // A comment without its closing mark is no tag, so its "<" stays text. The search starts after
    // the four opening bytes, so their dashes cannot serve as the close.
    if (s.compare(i, 4, "<!--") == 0) {
        const auto close = s.find("-->", i + 4);
        if (close == std::string_view::npos) return std::nullopt;
        return Tag{close + 3, "", false};
    }
    std::size_t j = i + 1;
    Tag tag;
    if (j < s.size() && s[j] == '/') {
        tag.closing = true;
        ++j;
    }
    const std::size_t name_start = j;
    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) != 0 || s[j] == '-')) ++j;
    // The name must begin with a letter, which keeps "<3" as text. The length test comes first, so
    // s[name_start] is not read when the text ends here.
    if (j == name_start || !std::isalpha(static_cast<unsigned char>(s[name_start]))) return std::nullopt;
    if (j >= s.size()) return std::nullopt;
    const char after = s[j];
    // The name has to end here, so a known name that is merely the start of something longer, as
    // in "<b:x>", is not taken for that element.
    if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' && after != '\r')
        return std::nullopt;
    tag.name = to_lower(s.substr(name_start, j - name_start));
    if (!known_element(tag.name)) return std::nullopt;
    // The ">" must lie within the given view. Without one the whole construct is text, and the
    // caller moves on from the "<".
    const auto close = s.find('>', j);
    if (close == std::string_view::npos) return std::nullopt;
    tag.end = close + 1;
    return tag;
}

// An entity starting at `i` (which holds "&"): the character it names and the byte after its ";".
std::optional<std::pair<char32_t, std::size_t>> entity_at(std::string_view s, std::size_t i) {
    const auto semi = s.find(';', i + 1);
    // The ";" may be at most 12 bytes after the "&", so a stray ampersand does not pair up with a
    // distant semicolon. The longest numeric form accepted below, "&#x10FFFF;", has it at 9.
    if (semi == std::string_view::npos || semi - i > 12) return std::nullopt;
    const auto body = s.substr(i + 1, semi - i - 1);
    if (body.empty()) return std::nullopt;
    if (body[0] == '#') {
        const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        const auto digits = body.substr(hex ? 2 : 1);
        // The digit limit keeps the sum below from overflowing: six hex digits reach 0xFFFFFF and
        // seven decimal digits 9999999, both within char32_t. The Unicode range is checked
        // afterwards.
        if (digits.empty() || digits.size() > (hex ? 6u : 7u)) return std::nullopt;
        char32_t value = 0;
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return std::nullopt;
            // For "&#x41;" the value goes 4, then 4 * 16 + 1 = 65, the letter A.
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        // Like a browser: nothing, surrogates and values beyond Unicode read as U+FFFD.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
        return std::make_pair(value, semi + 1);
    }
    // Names are compared with their exact case. Other names yield nothing, so the callers keep the
    // "&" and read the name as ordinary text.
    static constexpr std::array<std::pair<std::string_view, char32_t>, 7> kNamed = {
        {{"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", 0xA0}, {"ensp", 0x2002}}};
    for (const auto& [name, value] : kNamed)
        if (body == name) return std::make_pair(value, semi + 1);
    return std::nullopt;
}

void append_cp(std::string& out, char32_t cp) { out += utf8_encode(std::u32string_view(&cp, 1)); }

// Decodes in a single pass: output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decode_entities(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '&') {
            if (auto e = entity_at(s, i)) {
                append_cp(out, e->first);
                i = e->second;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Code points from 0x10000 up take a surrogate pair in UTF-16, so an emoji such as U+1F600 counts
// as two and U+4E2D as one.
std::int64_t units_of(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Adds up UTF-16 units, leaving out white space and tags. As Markdown, "a\*b &amp;" gives 4: the
// a, the escaped star, the b and the ampersand.
std::int64_t count(std::string_view s, bool markdown) {
    std::int64_t units = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // Escapes are tested before tags and entities, so "\<b>" counts as three characters
        // instead of vanishing as a tag. For HTML this branch is off and the backslash is counted
        // further down.
        if (markdown && c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
            ++units;  // the escaped character; the backslash is not the writer's
            i += 2;
            continue;
        }
        if (c == '<') {
            if (auto tag = tag_at(s, i)) {
                i = tag->end;
                continue;
            }
        }
        if (c == '&') {
            if (auto e = entity_at(s, i)) {
                if (!is_unicode_space(e->first)) units += units_of(e->first);
                i = e->second;
                continue;
            }
        }
        // utf8_next moves i past the character it returns; nothing else advances the loop on this
        // path.
        const char32_t cp = utf8_next(s, i);
        if (!is_unicode_space(cp)) units += units_of(cp);
    }
    return units;
}

// A character that joins words (letters, digits, ideographs), as opposed to white space and punctuation; "_"
// between two of them is part of a name ("snake_case"), not emphasis.
bool is_word_cp(char32_t c) {
    // ASCII is settled here by isalnum. Beyond it, everything counts as a word character except
    // white space and the punctuation ranges below, whose gaps leave full-width digits and letters
    // as word characters.
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
    if (is_unicode_space(c)) return false;
    if ((c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) ||
        (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65))
        return false;
    return true;
}

// The start of the text reads as a space, so a "_" there is free to open emphasis. Otherwise the
// step back has to land on the first byte of the preceding character before it is decoded.
char32_t cp_before(std::string_view s, std::size_t i) {
    if (i == 0) return U' ';
    std::size_t start = utf8_char_start(s, i - 1);
    return utf8_next(s, start);
}

// The end of the text also reads as a space: a run of marks there cannot open emphasis, while a
// "_" there can close it.
char32_t cp_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return U' ';
    return utf8_next(s, i);
}

// Resolves inline marks within one piece of text. The read_ helpers append to out and return the
// index to go on from, which is at least one byte further, so the loop in read ends. When a mark
// has no partner, only the mark itself is written as text and what follows is still read normally.
class InlineReader {
public:
    // A text of 1000 bytes gets 32 * 1000 + 65536 = 97536 steps. The fixed part gives short texts
    // room for full look-aheads. Callers pass the length of the whole text they will read, not of
    // one line.
    InlineReader(std::optional<std::string_view> placeholder, std::size_t text_bytes)
        : placeholder_(placeholder), budget_(kLookAheadPerByte * text_bytes + 65536) {}

    // Recurses into link texts and emphasis bodies, each as its own view, so a nested look-ahead
    // cannot run past its span. "a **b** \*c" becomes "a b *c".
    std::string read(std::string_view s, int depth = 0) const {
        std::string out;
        std::size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            // Has to come before the other branches: an escaped mark is copied as text and never
            // gets to open a span.
            if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
                out += s[i + 1];
                i += 2;
            } else if (c == '<') {
                i = read_angle(s, i, out);
            } else if (c == '&') {
                if (auto e = entity_at(s, i)) {
                    append_cp(out, e->first);
                    i = e->second;
                } else {
                    out += s[i++];
                }
            } else if (c == '`') {
                i = read_code(s, i, out);
            } else if (c == '!' && i + 1 < s.size() && s[i + 1] == '[') {
                if (auto link = link_at(s, i + 1)) {
                    i = link->second;  // pictures are not prose
                } else {
                    out += s[i++];
                }
            } else if (c == '[') {
                // At the depth limit only the "[" is written here, and the link's text and address
                // are then read as ordinary characters.
                if (auto link = link_at(s, i); link && depth < kMaxDepth) {
                    out += read(link->first, depth + 1);
                    i = link->second;
                } else {
                    out += s[i++];
                }
            } else if (c == '*' || c == '_' || c == '~') {
                i = read_delimited(s, i, out, depth);
            } else {
                out += s[i++];
            }
        }
        return out;
    }

private:
    std::size_t read_angle(std::string_view s, std::size_t i, std::string& out) const {
        if (auto tag = tag_at(s, i)) {
            if (tag->name == "br") out += '\n';
            // With a placeholder the whole element is replaced, up to the end of the view if it
            // has no closing tag. Without one only the tags are dropped, and the text between them
            // is read by the caller's loop.
            if (tag->name == "setting-ref" && !tag->closing && placeholder_) {
                out += *placeholder_;
                const auto close = s.find("</setting-ref>", tag->end);
                // 14 is the length of the closing tag searched for above; the two must change
                // together.
                return close == std::string_view::npos ? s.size() : close + 14;
            }
            return tag->end;
        }
        // An autolink "<https://…>" reads as its address.
        const auto close = s.find('>', i);
        if (close != std::string_view::npos) {
            const auto inner = s.substr(i + 1, close - i - 1);
            if ((inner.rfind("http://", 0) == 0 || inner.rfind("https://", 0) == 0) &&
                inner.find(' ') == std::string_view::npos) {
                // Copied raw, so underscores or stars in an address are not taken for emphasis.
                out += inner;
                return close + 1;
            }
        }
        out += '<';
        return i + 1;
    }

    std::size_t read_code(std::string_view s, std::size_t i, std::string& out) const {
        std::size_t n = 0;
        while (i + n < s.size() && s[i + n] == '`') ++n;
        // The closing run has exactly as many backticks.
        std::size_t j = i + n;
        // Backslashes have no meaning in here, so an escaped backtick still counts towards a run.
        // Runs of another length are skipped whole and become part of the code.
        while (j < s.size() && step()) {
            if (s[j] != '`') {
                ++j;
                continue;
            }
            std::size_t m = 0;
            while (j + m < s.size() && s[j + m] == '`') ++m;
            if (m == n) {
                auto code = s.substr(i + n, j - i - n);
                // One space on each side is dropped, which lets code begin or end with a backtick.
                // The size test keeps a lone space, whose front and back are the same character.
                if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ')
                    code = code.substr(1, code.size() - 2);
                out += code;
                return j + m;
            }
            j += m;
        }
        out.append(n, '`');
        return i + n;
    }

    // Takes one step of look-ahead from the shared budget; false once it is spent.
    bool step() const {
        // Tested before the decrement because the counter is unsigned and would wrap to a huge
        // budget.
        if (budget_ == 0) return false;
        --budget_;
        return true;
    }

    // "[text](address)" at `i`: the text and the byte after ")".
    std::optional<std::pair<std::string_view, std::size_t>> link_at(std::string_view s, std::size_t i) const {
        int nesting = 0;
        std::size_t j = i;
        // This limit covers the bracket part; the address gets a limit of its own below.
        const std::size_t limit = std::min(s.size(), i + kMaxSpanBytes);
        bool closed = false;
        for (; j < limit && step(); ++j) {
            if (s[j] == '\\') {
                ++j;
                continue;
            }
            // The byte at i is "[", so nesting is 1 after the first turn. In "[a [b] c](x)" it
            // goes 1, 2, 1, 0, and the text is "a [b] c".
            if (s[j] == '[') ++nesting;
            else if (s[j] == ']' && --nesting == 0) {
                closed = true;
                break;
            }
        }
        if (!closed || j + 1 >= s.size() || s[j + 1] != '(') return std::nullopt;
        std::size_t k = j + 2;
        int parens = 1;
        // Parentheses in the address must balance: "[a](b(c)d)" goes 1, 2, 1, 0 and ends at the
        // last one. A line break in the address means this is no link.
        for (; k < s.size() && k < j + kMaxSpanBytes && step(); ++k) {
            if (s[k] == '\\') {
                ++k;
                continue;
            }
            if (s[k] == '(') ++parens;
            else if (s[k] == ')' && --parens == 0) break;
            else if (s[k] == '\n') return std::nullopt;
        }
        // Still open after the loop means the text, the span limit or the budget ran out first.
        if (parens != 0) return std::nullopt;
        return std::make_pair(s.substr(i + 1, j - i - 1), k + 1);
    }

    // A run of "*", "_" or "~" at `i`: emphasis when a run of the same length closes it later on the line.
    std::size_t read_delimited(std::string_view s, std::size_t i, std::string& out, int depth) const {
        const char mark = s[i];
        std::size_t n = 0;
        while (i + n < s.size() && s[i + n] == mark) ++n;
        // Writes the run as it stands and resumes right after it, so marks in the following text
        // still get their chance.
        const auto literal = [&] {
            out.append(n, mark);
            return i + n;
        };
        if (depth >= kMaxDepth || n > 3) return literal();
        const char32_t next = cp_at(s, i + n);
        // An opening run must touch the text it marks, so the star in "2 * 3" stays.
        if (is_unicode_space(next)) return literal();
        if (mark == '_' && is_word_cp(cp_before(s, i))) return literal();
        const std::size_t limit = std::min(s.size(), i + n + kMaxSpanBytes);
        for (std::size_t j = i + n; j < limit && step(); ++j) {
            if (s[j] == '\\') {
                ++j;
                continue;
            }
            if (s[j] == '\n') break;
            if (s[j] != mark) continue;
            std::size_t m = 0;
            while (j + m < s.size() && s[j + m] == mark) ++m;
            // A closing run has the opening length and touches the text before it; a "_" run must
            // also not be followed by a word character. In "*a **b** c*" the inner pairs have
            // length 2 and are passed over, then resolved by the recursive read.
            const bool closes =
                m == n && !is_unicode_space(cp_before(s, j)) && (mark != '_' || !is_word_cp(cp_at(s, j + m)));
            if (closes) {
                out += read(s.substr(i + n, j - i - n), depth + 1);
                return j + m;
            }
            // Together with the loop's own increment this passes the whole run, so "**" is not
            // examined again as a single "*".
            j += m - 1;
        }
        return literal();
    }

    // A view only: the placeholder's characters must outlive the reader.
    std::optional<std::string_view> placeholder_;
    // Mutable so that the const methods can spend it. Calls on one reader therefore change shared
    // state and must not run in parallel without locking.
    mutable std::size_t budget_;
};

bool starts_fence(std::string_view line) {
    const auto t = trim_all_space(line);
    return t.rfind("```", 0) == 0 || t.rfind("~~~", 0) == 0;
}

// "---", "***", "___" (spaces allowed between) and setext underlines "===".
bool is_rule_line(std::string_view line) {
    // Zero means no mark seen yet. After that each mark must equal the first: "- - -" passes,
    // while "-*-" and "--" do not. A blank line has none and returns false.
    char mark = 0;
    int n = 0;
    for (char c : line) {
        if (c == ' ' || c == '\t') continue;
        if (c != '-' && c != '*' && c != '_' && c != '=') return false;
        if (mark != 0 && c != mark) return false;
        mark = c;
        ++n;
    }
    return n >= 3;
}

bool is_table_separator(std::string_view line) {
    bool dash = false;
    for (char c : line) {
        if (c == '-') dash = true;
        else if (c != '|' && c != ':' && c != ' ' && c != '\t') return false;
    }
    // The "|" is required so that a line made of dashes alone is not taken for part of a table.
    return dash && line.find('|') != std::string_view::npos;
}

std::string_view skip_spaces(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// The heading level of an ATX heading line and its text, or 0.
int heading_level(std::string_view line, std::string_view& text) {
    const auto t = skip_spaces(line);
    std::size_t n = 0;
    while (n < t.size() && t[n] == '#') ++n;
    if (n == 0 || n > 6) return 0;
    // "#tag" is not a heading; a bare "##" is one, with empty text. On a return of 0 the text
    // argument is left untouched.
    if (n < t.size() && t[n] != ' ' && t[n] != '\t') return 0;
    auto rest = skip_spaces(t.substr(n));
    // An optional closing run of "#" preceded by a space.
    auto end = rest.find_last_not_of(" \t");
    if (end != std::string_view::npos) {
        rest = rest.substr(0, end + 1);
        std::size_t k = rest.size();
        while (k > 0 && rest[k - 1] == '#') --k;
        // "Title ##" loses its hashes but "C#" keeps its own, since no space comes before it. The
        // space left after "Title" is trimmed later by add_lines.
        if (k < rest.size() && (k == 0 || rest[k - 1] == ' ' || rest[k - 1] == '\t')) rest = rest.substr(0, k);
    } else {
        rest = {};
    }
    text = rest;
    return static_cast<int>(n);
}

// The line without its block marks: quotes, a list marker and a task box.
std::string_view strip_block_marks(std::string_view line) {
    // Marks are taken off from the outside in: "> - [x] Buy" loses the quote, then the list
    // marker, then the box, and leaves "Buy".
    auto t = skip_spaces(line);
    while (!t.empty() && t[0] == '>') t = skip_spaces(t.substr(1));
    // The space after the marker is required, so "-5" and a line that opens with "*emphasis*" keep
    // their first character.
    if (t.size() >= 2 && (t[0] == '-' || t[0] == '+' || t[0] == '*') && (t[1] == ' ' || t[1] == '\t')) {
        t = skip_spaces(t.substr(2));
    } else {
        std::size_t d = 0;
        while (d < t.size() && d < 9 && t[d] >= '0' && t[d] <= '9') ++d;
        if (d > 0 && d + 1 < t.size() && (t[d] == '.' || t[d] == ')') && (t[d + 1] == ' ' || t[d + 1] == '\t'))
            t = skip_spaces(t.substr(d + 2));
    }
    if (t.size() >= 4 && t[0] == '[' && (t[1] == ' ' || t[1] == 'x' || t[1] == 'X') && t[2] == ']' &&
        (t[3] == ' ' || t[3] == '\t'))
        t = skip_spaces(t.substr(4));
    return t;
}

// Cells of a table row, split at "|" that are not escaped.
std::vector<std::string_view> table_cells(std::string_view row) {
    std::string_view v = row;
    const auto first = v.find('|');
    v = v.substr(first + 1);
    auto last = v.find_last_not_of(" \t");
    if (last != std::string_view::npos && v[last] == '|' && (last == 0 || v[last - 1] != '\\')) v = v.substr(0, last);
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\') {
            ++i;
            continue;
        }
        if (v[i] == '|') {
            cells.push_back(v.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last cell has no bar after it. Because of this line the result holds at least one cell,
    // possibly an empty one.
    cells.push_back(v.substr(start));
    return cells;
}

// The single way text joins the output: a line break is written only before a non-empty line when
// something is already there, so out gets no blank line and no break at its end. Splitting again
// is needed because a br tag puts breaks inside text already read.
void add_lines(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const auto line = trim_all_space(text.substr(pos, end - pos));
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        pos = end + 1;
    }
}

// Calls fn for blank lines too, and once for an empty text. A text ending in a line break yields
// one more empty line. The carriage return of a Windows line end is removed first.
template <typename Fn>
void for_each_line(std::string_view s, Fn&& fn) {
    std::size_t pos = 0;
    while (pos <= s.size()) {
        auto end = s.find('\n', pos);
        if (end == std::string_view::npos) end = s.size();
        auto line = s.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        pos = end + 1;
    }
}

}  // namespace

std::string plain_text(std::string_view stored, const PlainOptions& options) {
    // One reader serves the whole text, so all its lines draw on the same budget.
    const InlineReader reader(options.reference_placeholder, stored.size());
    std::string out;
    bool in_fence = false;
    for_each_line(stored, [&](std::string_view line) {
        // Must be the first test: inside a fence, lines that look like headings, rules or tables
        // are code.
        if (starts_fence(line)) {
            in_fence = !in_fence;
            return;
        }
        if (in_fence) {
            // Fenced lines bypass the reader, so their escapes, tags and entities stay as written.
            add_lines(out, line);
            return;
        }
        std::string_view heading;
        if (heading_level(line, heading) > 0) {
            if (options.keep_headings) add_lines(out, reader.read(heading));
            return;
        }
        // Must run before strip_block_marks, which would take the first dash of "- - -" for a list
        // marker and leave the rest as text.
        if (is_rule_line(line)) return;
        if (is_table_separator(line)) return;
        const auto body = strip_block_marks(line);
        if (!body.empty() && body[0] == '|') {
            std::string row;
            for (auto cell : table_cells(body)) {
                const auto text = trim_all_space(reader.read(cell));
                // Empty cells leave no gap: "| a | | b |" becomes "a b".
                if (text.empty()) continue;
                if (!row.empty()) row += ' ';
                row += text;
            }
            add_lines(out, row);
            return;
        }
        auto text = reader.read(body);
        // A hard break written as a trailing backslash.
        if (!text.empty() && text.back() == '\\') text.pop_back();
        add_lines(out, text);
    });
    return out;
}

std::string html_plain_text(std::string_view html) {
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<') {
            if (auto tag = tag_at(html, i)) {
                static constexpr std::array<std::string_view, 16> kBlocks = {
                    "p",  "br", "div",        "li",  "h1", "h2", "h3", "h4",
                    "h5", "h6", "blockquote", "pre", "tr", "hr", "ul", "ol"};
                // Only the end of a block breaks the line; an opening tag adds nothing. br and hr
                // count without a closing tag.
                const bool block_end = (tag->closing || tag->name == "br" || tag->name == "hr") &&
                                       std::find(kBlocks.begin(), kBlocks.end(), tag->name) != kBlocks.end();
                if (block_end) out += '\n';
                else if (tag->name == "td" || tag->name == "th") out += ' ';
                i = tag->end;
                continue;
            }
        }
        if (html[i] == '&') {
            if (auto e = entity_at(html, i)) {
                append_cp(out, e->first);
                i = e->second;
                continue;
            }
        }
        out += html[i++];
    }
    std::string lines;
    // Neighbouring block ends, such as a list item closing just before its list, write several
    // breaks in a row; add_lines reduces them to one.
    add_lines(lines, out);
    return lines;
}

std::vector<std::string> sentences(std::string_view plain) {
    // The ASCII full stop is not among the ends, so "3.5" stays whole.
    static const std::u32string kEnds = U"。！？!?…";
    static const std::u32string kClosers = U"”」』）)\"'";
    std::vector<std::string> out;
    std::u32string cur;
    const auto flush = [&] {
        auto t = trim_all_space(utf8_encode(cur));
        if (!t.empty()) out.push_back(std::move(t));
        cur.clear();
    };
    // Works on code points, since several of the end marks and closers take more than one byte in
    // UTF-8.
    const auto cps = utf8_code_points(plain);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] == U'\n') {
            flush();
            continue;
        }
        cur.push_back(cps[i]);
        if (kEnds.find(cps[i]) == std::u32string::npos) continue;
        // Takes further end marks and closers into the same sentence: “Go!” he said. splits after
        // the closing quote, and "What?!" is cut once.
        while (i + 1 < cps.size() &&
               (kEnds.find(cps[i + 1]) != std::u32string::npos || kClosers.find(cps[i + 1]) != std::u32string::npos))
            cur.push_back(cps[++i]);
        flush();
    }
    // Keeps a last sentence that has no end mark.
    flush();
    return out;
}

std::int64_t count_characters(std::string_view stored) { return count(stored, true); }

std::int64_t count_html_characters(std::string_view html) { return count(html, false); }

// Nothing is interpreted here: "<b>" counts as three characters and a backslash as one.
std::int64_t count_plain(std::string_view text) {
    std::int64_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = utf8_next(text, i);
        if (!is_unicode_space(cp)) units += units_of(cp);
    }
    return units;
}

std::vector<Heading> headings(std::string_view stored) {
    const InlineReader reader(std::nullopt, stored.size());
    std::vector<Heading> out;
    bool in_fence = false;
    for_each_line(stored, [&](std::string_view line) {
        if (starts_fence(line)) {
            in_fence = !in_fence;
            return;
        }
        if (in_fence) return;
        std::string_view text;
        const int level = heading_level(line, text);
        if (level == 0) return;
        // A br tag inside a heading gives several lines. They are joined with spaces, so "#
        // A<br>B" yields "A B" and each heading stays on one line.
        std::string plain;
        add_lines(plain, reader.read(text));
        for (auto& c : plain)
            if (c == '\n') c = ' ';
        // A heading with no visible text, such as one holding only a picture, is left out.
        if (!plain.empty()) out.push_back({level, plain});
    });
    return out;
}

// Scans the text as a whole rather than line by line, so an element may extend over several lines.
std::vector<SettingRef> setting_refs(std::string_view stored) {
    std::vector<SettingRef> out;
    std::size_t at = 0;
    while (at < stored.size()) {
        // An escaped "<" is the writer's text.
        if (stored[at] == '\\' && at + 1 < stored.size() && is_ascii_punct(stored[at + 1])) {
            at += 2;
            continue;
        }
        if (stored[at] != '<') {
            ++at;
            continue;
        }
        const auto tag = tag_at(stored, at);
        if (!tag || tag->name != "setting-ref" || tag->closing) {
            ++at;
            continue;
        }
        const auto open = stored.substr(at, tag->end - at);
        const auto attr = [&](std::string_view name) -> std::optional<std::string> {
            // The separator before the name makes the match start at a whole attribute name. Only
            // values in double quotes are found.
            const auto key = std::string(" ") + std::string(name) + "=\"";
            std::size_t k = open.find(key);
            if (k == std::string_view::npos) {
                // Attributes may also follow a line break or a tab.
                for (const char sep : {'\n', '\t'}) {
                    k = open.find(std::string(1, sep) + std::string(name) + "=\"");
                    if (k != std::string_view::npos) break;
                }
                if (k == std::string_view::npos) return std::nullopt;
            }
            // key.size() also fits the matches found by the fallback, because each separator is
            // one byte long.
            const auto begin = k + key.size();
            const auto end = open.find('"', begin);
            if (end == std::string_view::npos) return std::nullopt;
            // Decoded only after the value is cut at its closing quote, so an encoded quote inside
            // the value does not end it early.
            return decode_entities(open.substr(begin, end - begin));
        };
        const auto number = [](const std::optional<std::string>& v) -> std::optional<std::int64_t> {
            if (!v) return std::nullopt;
            const auto t = trim(*v);
            // 18 characters at most keep the value below the 64-bit limit of about 9.2 * 10^18, so
            // stoll cannot throw for range. The digit checks below rule out its other exception.
            if (t.empty() || t.size() > 18) return std::nullopt;
            std::size_t k = t[0] == '-' ? 1 : 0;
            if (k == t.size()) return std::nullopt;
            for (std::size_t j = k; j < t.size(); ++j)
                if (t[j] < '0' || t[j] > '9') return std::nullopt;
            return std::stoll(t);
        };
        SettingRef ref;
        ref.id = number(attr("data-id"));
        ref.type = attr("data-type").value_or("");
        if (ref.type.empty()) ref.type = "character";
        ref.book_id = number(attr("data-book-id"));
        const auto close = stored.find("</setting-ref>", tag->end);
        const auto inner =
            stored.substr(tag->end, (close == std::string_view::npos ? stored.size() : close) - tag->end);
        // The reader gets its own budget, sized by the inner text. Marks and nested tags are
        // resolved, so the text is what the writer sees.
        ref.text = trim_all_space(InlineReader(std::nullopt, inner.size()).read(inner));
        ref.name = attr("data-name").value_or("");
        if (ref.name.empty()) ref.name = ref.text;
        out.push_back(std::move(ref));
        // Continues behind the closing tag, so the inner text is not scanned for further
        // references. An unclosed element takes the rest of the text and ends the scan.
        at = close == std::string_view::npos ? stored.size() : close + 14;
    }
    return out;
}

// Adds the backslashes that InlineReader and count later take away. Expects a single line, because
// the rules for line starts are applied only once, at the front.
std::string escape_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        switch (c) {
            case '\\':
            case '*':
            case '_':
            case '`':
            case '[':
            case ']':
            case '<':
            case '>':
            case '&':
            case '~':
            case '|':
                out += '\\';
                out += c;
                break;
            default: out += c;
        }
    }
    // Marks that only count at the start of a line: headings, list items, rules and setext underlines.
    static const std::string_view kLeading = "#-+=";
    // Looks at the escaped output: a line starting with "*" already begins with a backslash here
    // and gets no second one.
    if (!out.empty() && kLeading.find(out[0]) != std::string_view::npos) out.insert(0, "\\");
    // "1. " or "1) " at the start would begin a numbered list.
    std::size_t digits = 0;
    while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
    // The backslash goes before the dot, since a digit cannot be escaped: "1. a" becomes "1\. a".
    // "3.14" is changed the same way and reads back unchanged.
    if (digits > 0 && digits < out.size() && (out[digits] == '.' || out[digits] == ')')) out.insert(digits, "\\");
    return out;
}

std::string from_plain_text(std::string_view text) {
    std::string out;
    for_each_line(text, [&](std::string_view raw) {
        // Trimmed before escaping, so that escape_line sees the first visible character as the
        // start of the line.
        const auto line = trim_all_space(raw);
        if (line.empty()) return;
        // The blank line makes each source line a paragraph of its own: "a" and "b", with any
        // number of empty lines between them, are stored exactly one blank line apart.
        if (!out.empty()) out += "\n\n";
        out += escape_line(line);
    });
    return out;
}

}  // namespace inkden::stored_text
