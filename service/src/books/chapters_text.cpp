/*
 * Spells a positive integer as a Chinese numeral by splitting it into decimal digits and joining
 * each non-zero digit to the unit of its place.
 */
#include "books/chapters_text.hpp"

namespace inkden::chapters {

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
        // A run of zeros becomes one 零 before the next non-zero digit, and trailing zeros vanish:
        // 1005 gives 一千零五, 100 gives 一百.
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
