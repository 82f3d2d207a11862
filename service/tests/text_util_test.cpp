// The shared text helpers: UTF-8 reading and writing, escaping, trimming and the record time formats.
#include "core/text_util.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace inkden {
namespace {

TEST(Utf8, MalformedSequencesBecomeOneReplacementEach) {
    // The expected values show one U+FFFD per undecodable byte, with decoding resumed at the next
    // byte: E5 A5 lacks its third byte and gives two, ED A0 80 gives three. The stray continuation
    // literal is split because the hex escape would otherwise swallow the "b".
    const struct {
        const char* label;
        std::string text;
        std::u32string expected;
        bool valid;
    } cases[] = {
        {"ascii and han", "a好", U"a好", true},
        {"astral", "\xF0\x9F\x98\x80", U"\U0001F600", true},
        {"stray continuation",
         "a\x80"
         "b",
         U"a\uFFFDb", false},
        {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD", false},
        {"surrogate half", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
        {"cut short at the end", "好\xE5\xA5", U"好\uFFFD\uFFFD", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    };
    for (const auto& c : cases) {
        const auto cps = utf8_code_points(c.text);
        EXPECT_EQ(std::u32string(cps.begin(), cps.end()), c.expected) << c.label;
        EXPECT_EQ(valid_utf8(c.text), c.valid) << c.label;
    }
    // Whatever valid_utf8 accepts, the JSON library can write out.
    for (const auto& c : cases)
        if (valid_utf8(c.text)) EXPECT_NO_THROW(nlohmann::json(c.text).dump()) << c.label;
}

TEST(Utf8, CharactersTailsAndCutsNeverSplitACharacter) {
    // Five characters in 14 bytes (3+3+1+4+3), so counting bytes instead of characters shows up at
    // once.
    const std::string text = "林远a\U0001F600说";
    EXPECT_EQ(utf8_chars(text), (std::vector<std::string>{"林", "远", "a", "\U0001F600", "说"}));
    EXPECT_EQ(utf8_chars(text, 2), (std::vector<std::string>{"林", "远"}));
    EXPECT_EQ(utf8_tail(text, 2), "\U0001F600说");
    EXPECT_EQ(utf8_tail(text, 99), text);
    EXPECT_EQ(utf8_char_start(text, 1), 0u);  // inside 林
    // Offsets are in bytes: 3 is already the start of the second character and stays put, while 1
    // falls back to 0.
    EXPECT_EQ(utf8_char_start(text, 3), 3u);
    const auto cps = utf8_code_points(text);
    EXPECT_EQ(utf8_encode(std::u32string(cps.begin(), cps.end())), text);
    // One past the highest code point, so the encoder must substitute U+FFFD.
    EXPECT_EQ(utf8_encode(U"\x110000"), "\uFFFD");
}

TEST(Text, EscapingAndTrimming) {
    // The ampersand must be escaped once only; replacing it after the angle brackets would turn
    // &lt; into &amp;lt;.
    EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(html_escape(std::string("a\x01\x1f\tb\n", 6)), "a\tb\n");  // XML forbids the control characters
    // U+3000 and U+00A0 are multi-byte in UTF-8, so this trim has to compare whole characters.
    EXPECT_EQ(trim_all_space("\u3000 \u00A0林远\t\n"), "林远");
    EXPECT_EQ(trim_all_space(" \u3000 "), "");
    EXPECT_EQ(trim("  a b \t"), "a b");
}

TEST(IsoTime, RoundTripsAndReadsZones) {
    const std::int64_t t = 1734259380123;  // 2024-12-15T10:43:00.123Z
    EXPECT_EQ(iso_ms(t), "2024-12-15T10:43:00.123Z");
    EXPECT_EQ(parse_iso_ms(iso_ms(t)), t);
    // 18:43 at +08:00 is 10:43 UTC, the same instant.
    EXPECT_EQ(parse_iso_ms("2024-12-15T18:43:00.123+08:00"), t);
    EXPECT_EQ(parse_iso_ms("2024-12-15T10:43:00.123456Z"), t);
    // Without a zone the time is read as UTC, and without a fraction it lies 123 ms before t.
    EXPECT_EQ(parse_iso_ms("2024-12-15 10:43:00"), t - 123);
    EXPECT_EQ(parse_iso_ms("1970-01-01"), 0);
    // The whole string has to parse: trailing text, month 13 or a "T" with no time after it gives
    // an empty optional, not a partial result.
    for (const char* bad : {"", "yesterday", "2024-13-01", "2024-12-15T10:43:00.123Zjunk", "2024-12-15T"}) {
        EXPECT_FALSE(parse_iso_ms(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace inkden
