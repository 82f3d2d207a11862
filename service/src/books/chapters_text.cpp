#include "books/chapters_text.hpp"

#include <cstdio>
#include <ctime>

namespace inkden::chapters {

namespace {

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`. A malformed byte yields U+FFFD
// and advances by one.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) { ++i; return b0; }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        const int c1 = cont(1);
        if (c1 >= 0) { i += 2; return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1); }
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        const int c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0) {
            const char32_t cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) { i += 3; return cp; }
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            const char32_t cp = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
            if (cp >= 0x10000 && cp <= 0x10FFFF) { i += 4; return cp; }
        }
    }
    ++i;
    return 0xFFFD;
}

// The white-space class of the interface's regular expressions (`\s`).
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::int64_t count_characters(std::string_view text) {
    std::int64_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            const auto close = text.find('>', i + 1);
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        const char32_t cp = next_code_point(text, i);
        if (is_space(cp)) continue;
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string trim_all_space(std::string_view text) {
    std::size_t begin = text.size(), end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(text, i);
        if (is_space(cp)) continue;
        if (begin == text.size()) begin = start;
        end = i;
    }
    if (begin == text.size()) return {};
    return std::string(text.substr(begin, end - begin));
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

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

}  // namespace

std::string iso_ms(std::int64_t epoch_ms) {
    std::int64_t days = epoch_ms / 86400000;
    std::int64_t rest = epoch_ms % 86400000;
    if (rest < 0) { rest += 86400000; --days; }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    const auto ms = static_cast<int>(rest % 1000);
    const auto secs = static_cast<int>(rest / 1000);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                  secs / 3600, secs / 60 % 60, secs % 60, ms);
    return buf;
}

std::optional<std::int64_t> parse_iso_ms(std::string_view t) {
    std::size_t i = 0;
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
        if (i < t.size() && t[i] == c) { ++i; return true; }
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
            offset_min = sign * (oh * 60 + om);
        } else {
            return std::nullopt;
        }
    }
    if (i != t.size()) return std::nullopt;
    const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    return ((days * 86400 + h * 3600 + mi * 60 + s) - offset_min * 60) * 1000 + ms;
}

std::string chinese_number(std::int64_t n) {
    if (n <= 0 || n > 99999) return std::to_string(n);
    static const char* const digit[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    static const char* const unit[] = {"", "十", "百", "千", "万"};
    int parts[5];
    int len = 0;
    for (std::int64_t v = n; v > 0; v /= 10) parts[len++] = static_cast<int>(v % 10);
    std::string out;
    bool pending_zero = false;
    for (int pos = len - 1; pos >= 0; --pos) {
        const int dgt = parts[pos];
        if (dgt == 0) {
            pending_zero = true;
            continue;
        }
        if (pending_zero && !out.empty()) out += digit[0];
        pending_zero = false;
        // 10..19 read "十", "十一", not "一十一".
        if (!(dgt == 1 && pos == 1 && len == 2)) out += digit[dgt];
        out += unit[pos];
    }
    return out;
}

}  // namespace inkden::chapters
