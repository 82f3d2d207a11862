// Text helpers shared by every area, each written once: URL coding, HTML/XML escaping, trimming, UTF-8 reading
// and writing, and the date-time formats of the records (ISO 8601 in UTC, local dates, Chinese relative times).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace inkden {

// --- URL coding -----------------------------------------------------------------------------------------------
std::string url_decode(std::string_view in, bool plus_is_space = true);
std::string url_encode(std::string_view in);
std::map<std::string, std::string> parse_query(std::string_view query);

// --- Escaping -------------------------------------------------------------------------------------------------
// Escapes & < > " ' for HTML text and attributes, and drops the characters XML 1.0 forbids (the controls below
// U+0020 but tab, line feed and carriage return, and U+FFFE and U+FFFF), so the same text is safe in HTML pages,
// SVG pictures and Word documents.
std::string html_escape(std::string_view s);

// --- Trimming and case ----------------------------------------------------------------------------------------
std::string to_lower(std::string_view s);
// Without leading and trailing ASCII white space.
std::string trim(std::string_view s);
// Without leading and trailing white space of any kind (ASCII blanks, no-break space, U+3000 and the other
// Unicode spaces; see is_unicode_space).
std::string trim_all_space(std::string_view s);
// The white-space class of the interface's regular expressions (`\s`).
bool is_unicode_space(char32_t c);

// --- UTF-8 ----------------------------------------------------------------------------------------------------
// Decodes the code point at byte `i` and advances `i` past it. A malformed sequence (bad lead or continuation
// byte, overlong form, surrogate, beyond U+10FFFF, cut short) yields U+FFFD and advances by one byte.
char32_t utf8_next(std::string_view s, std::size_t& i);
// True when the text is well-formed UTF-8 (the same rules: no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);
// Code points of UTF-8 text (invalid bytes count as one each).
std::size_t utf8_length(std::string_view s);
// The code points of a text (malformed bytes become U+FFFD).
std::vector<char32_t> utf8_code_points(std::string_view s);
// The characters of a text as separate strings (their UTF-8 bytes; a malformed byte stands alone), at most `limit`.
std::vector<std::string> utf8_chars(std::string_view s, std::size_t limit = std::numeric_limits<std::size_t>::max());
// Code points written as UTF-8 (values that are not characters become U+FFFD).
std::string utf8_encode(std::u32string_view code_points);
// The last `limit` code points of a text.
std::string utf8_tail(std::string_view s, std::size_t limit);
// The byte offset of the start of the character that holds byte `i` (so a cut at it never splits a character).
std::size_t utf8_char_start(std::string_view s, std::size_t i);

// --- Time -----------------------------------------------------------------------------------------------------
// `YYYY-MM-DDTHH:MM:SS.mmmZ` (UTC) of milliseconds since the epoch.
std::string iso_ms(std::int64_t epoch_ms);
// The same for a stored millisecond time; null for anything else (a missing time).
nlohmann::json iso_or_null(const nlohmann::json& epoch_ms);
// Reads an ISO 8601 date-time (`YYYY-MM-DD`, optional `THH:MM[:SS[.fff]]`, optional `Z` or `±HH:MM`; no zone
// means UTC). Returns milliseconds since the epoch, or nothing for text that is not such a date.
std::optional<std::int64_t> parse_iso_ms(std::string_view text);
// `YYYY-MM-DD` of Unix seconds in local time.
std::string local_date(std::int64_t unix_seconds);
// `YYYY-MM-DD HH:MM:SS` in local time.
std::string format_datetime(std::int64_t unix_seconds);
// Chinese relative time text used by list records (`created_at_relative`): 刚刚, N 分钟前, N 小时前, N 天前, then
// the calendar date. Both arguments are Unix seconds.
std::string relative_time_zh(std::int64_t now, std::int64_t then);

}  // namespace inkden
