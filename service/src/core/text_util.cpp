/*
 * Converts text and times between outside forms and those the program works with, in functions
 * that keep no state between calls. Checked UTF-8 reading rests on decode_at: utf8_next steps
 * through text with it, valid_utf8 stops at its first failure, and trimming and splitting go
 * through utf8_next. UTC dates use two inverse day-count functions, days_from_civil for parsing
 * and civil_from_days for printing, so they do not depend on the local time zone. Local dates go
 * through localtime_r instead.
 */
#include "core/text_util.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace inkden {

namespace {
// Returns 0 to 15, or -1 for anything else, which url_decode takes as a sign to leave the escape
// as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Makes one pass and does not look at decoded bytes again: "%2541" becomes "%41", not "A". An
// incomplete or invalid escape such as "100%" or "%zz" is copied through unchanged.
std::string url_decode(std::string_view in, bool plus_is_space) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

std::string url_encode(std::string_view in) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: isalnum may not be given a negative value, and c >> 4 has to
    // index hex with 0 to 15. The byte 0xC3 becomes %C3.
    for (unsigned char c : in) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Splits on & and = before decoding, so an encoded %26 or %3D stays part of its name or value.
// "a=1&&b&a=2" gives a = "2" and b = "": empty parts are skipped and a later duplicate replaces
// the earlier one.
std::map<std::string, std::string> parse_query(std::string_view q) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < q.size()) {
        auto amp = q.find('&', i);
        if (amp == std::string_view::npos) amp = q.size();
        auto part = q.substr(i, amp - i);
        if (!part.empty()) {
            // The first = separates, so "x=a=b" gives x the value "a=b".
            auto eq = part.find('=');
            if (eq == std::string_view::npos) out[url_decode(part)] = "";
            else out[url_decode(part.substr(0, eq))] = url_decode(part.substr(eq + 1));
        }
        i = amp + 1;
    }
    return out;
}

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // U+FFFE and U+FFFF are not characters XML allows either.
        if (c == '\xEF' && i + 2 < s.size() && s[i + 1] == '\xBF' && (s[i + 2] == '\xBE' || s[i + 2] == '\xBF')) {
            // Together with the loop's own ++i this passes all three bytes.
            i += 2;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed, and
                // non-ASCII text would be dropped as control characters.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t' || c == '\r') out.push_back(c);
        }
    }
    return out;
}

std::string to_lower(std::string_view s) {
    std::string out(s);
    // Touches A to Z alone, so multi-byte UTF-8 characters and the length in bytes stay the same,
    // whatever the locale.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string trim_all_space(std::string_view text) {
    // begin equal to text.size() means that no visible character has been seen; a real start is
    // always smaller.
    std::size_t begin = text.size(), end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = utf8_next(text, i);
        if (is_unicode_space(cp)) continue;
        if (begin == text.size()) begin = start;
        // Moves past each non-space character, so spaces between words are kept and those after
        // the last word fall away.
        end = i;
    }
    if (begin == text.size()) return {};
    return std::string(text.substr(begin, end - begin));
}

namespace {

// The code point at `i` and its length in bytes; length 0 for a malformed sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the low six bits of the k-th byte after the lead, or -1 when that byte is past the end
    // or not of the form 10xxxxxx.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) return {b0, 1};
    // 0xC0 and 0xC1 could only start overlong forms, so they drop through to the malformed result.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        const int c1 = cont(1);
        if (c1 >= 0) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
        if (c1 >= 0 && c2 >= 0) {
            const auto cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
            // E4 BD A0 gives 0x4000 | 0xF40 | 0x20 = U+4F60. The range test turns away overlong
            // forms and surrogates.
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            const auto cp = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
            // A smaller value is an overlong form, and a lead of 0xF4 can still reach past
            // U+10FFFF, so both ends are checked.
            if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
        }
    }
    // The length marks the failure, not the value: a correctly encoded U+FFFD returns the same
    // value with length 3.
    return {0xFFFD, 0};
}

}  // namespace

// The caller must keep i below s.size(), since decode_at reads that byte unchecked. Advancing by
// at least one byte lets loops over damaged text come to an end.
char32_t utf8_next(std::string_view s, std::size_t& i) {
    const auto [cp, len] = decode_at(s, i);
    i += len == 0 ? 1 : len;
    return cp;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto len = decode_at(s, i).second;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    // In well-formed text each character has exactly one byte that is not a continuation byte, so
    // nothing needs decoding.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::vector<char32_t> utf8_code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(utf8_next(s, i));
    return out;
}

std::vector<std::string> utf8_chars(std::string_view s, std::size_t limit) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size() && out.size() < limit;) {
        const auto start = i;
        utf8_next(s, i);
        out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

std::string utf8_encode(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size() * 3);
    for (char32_t c : code_points) {
        // Replaced before the length is chosen, so the output is well-formed UTF-8 for any input.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Walks back from the end and counts a character on reaching its lead byte. "a你b" with limit 2
// stops at byte 1 and returns "你b"; limit 0 gives an empty string.
std::string utf8_tail(std::string_view s, std::size_t limit) {
    std::size_t count = 0;
    std::size_t i = s.size();
    while (i > 0 && count < limit) {
        --i;
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++count;
    }
    return std::string(s.substr(i));
}

std::size_t utf8_char_start(std::string_view s, std::size_t i) {
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    // An offset at or past the end comes back unchanged.
    return i;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5
    // = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 era is 4 and doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes days_from_civil step by step. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, hence 1
// January; the last line then moves 1969 on to 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

std::string local_strftime(std::int64_t unix_seconds, const char* format) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

}  // namespace

std::string iso_ms(std::int64_t epoch_ms) {
    std::int64_t days = epoch_ms / 86400000;
    std::int64_t rest = epoch_ms % 86400000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1 and
    // 86399999 ms, printed as 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    const auto ms = static_cast<int>(rest % 1000);
    const auto secs = static_cast<int>(rest / 1000);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                  secs / 3600, secs / 60 % 60, secs % 60, ms);
    return buf;
}

nlohmann::json iso_or_null(const nlohmann::json& v) {
    if (!v.is_number_integer()) return nullptr;
    return iso_ms(v.get<std::int64_t>());
}

std::optional<std::int64_t> parse_iso_ms(std::string_view t) {
    std::size_t i = 0;
    // Reads exactly n digits and moves i only on success.
    auto digits = [&](std::size_t n, int& out) {
        if (i + n > t.size()) return false;
        out = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = t[i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        i += n;
        return true;
    };
    auto expect = [&](char c) {
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    if (!digits(4, y) || !expect('-') || !digits(2, mo) || !expect('-') || !digits(2, d)) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    if (i < t.size() && (t[i] == 'T' || t[i] == ' ')) {
        ++i;
        if (!digits(2, h) || !expect(':') || !digits(2, mi)) return std::nullopt;
        if (expect(':')) {
            if (!digits(2, s)) return std::nullopt;
            if (expect('.')) {
                // ".5" gives 500 ms. After three digits scale is 0, so further digits are consumed
                // but add nothing.
                int scale = 100, n = 0;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
                    ms += (t[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                    ++n;
                }
                if (n == 0) return std::nullopt;
            }
        }
        // Second 60 is let through for leap seconds and counts as the first second of the next
        // minute.
        if (h > 23 || mi > 59 || s > 60) return std::nullopt;
    }
    std::int64_t offset_min = 0;
    if (i < t.size()) {
        if (t[i] == 'Z' || t[i] == 'z') {
            ++i;
        } else if (t[i] == '+' || t[i] == '-') {
            const int sign = t[i] == '-' ? -1 : 1;
            ++i;
            int oh, om = 0;
            if (!digits(2, oh)) return std::nullopt;
            expect(':');
            if (i < t.size() && !digits(2, om)) return std::nullopt;
            // The sign covers hours and minutes together: -05:30 is -330.
            offset_min = sign * (oh * 60 + om);
        } else {
            return std::nullopt;
        }
    }
    if (i != t.size()) return std::nullopt;
    const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // Subtracting the offset gives UTC: 1970-01-01T08:00+08:00 is 28800 - 480 * 60 = 0.
    return ((days * 86400 + h * 3600 + mi * 60 + s) - offset_min * 60) * 1000 + ms;
}

std::string local_date(std::int64_t unix_seconds) { return local_strftime(unix_seconds, "%Y-%m-%d"); }

std::string format_datetime(std::int64_t unix_seconds) { return local_strftime(unix_seconds, "%Y-%m-%d %H:%M:%S"); }

std::string relative_time_zh(std::int64_t now, std::int64_t then) {
    const std::int64_t d = now - then;
    // Also catches a then later than now, where d is negative.
    if (d < 60) return "刚刚";
    if (d < 3600) return std::to_string(d / 60) + " 分钟前";
    if (d < 86400) return std::to_string(d / 3600) + " 小时前";
    if (d < 30 * 86400) return std::to_string(d / 86400) + " 天前";
    return local_date(then);
}

}  // namespace inkden
