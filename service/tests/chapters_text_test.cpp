#include "books/chapters_text.hpp"

#include <gtest/gtest.h>

namespace inkden::chapters {
namespace {

struct CountCase {
    const char* label;
    std::string text;
    std::int64_t expected;
};

class CharacterCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(CharacterCount, FollowsTheWritersRule) {
    EXPECT_EQ(count_characters(GetParam().text), GetParam().expected) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CharacterCount,
    ::testing::Values(CountCase{"empty", "", 0},
                      CountCase{"heading mark counts, space and line feeds do not", "# 第一章\n\n他走进山。", 9},
                      CountCase{"ascii words", "hello world", 10},
                      CountCase{"markdown marks count", "**粗体** *斜* ~~删~~ - [x] 项", 19},
                      CountCase{"tabs, CR, LF, vertical tab, form feed",
                                "a\tb\r\nc\x0b"
                                "d\x0c"
                                "e",
                                5},
                      CountCase{"full-width space U+3000", "\u3000\u3000正文", 2},
                      CountCase{"no-break space U+00A0", "甲\u00a0乙", 2},
                      CountCase{"other unicode spaces", "a\u2003b\u2028c\u202fd\u205fe\ufefff\u1680g", 7},
                      CountCase{"zero-width joiner is not white space", "a\u200db", 3},
                      CountCase{"setting reference tags do not count",
                                "<setting-ref data-id=\"12\" data-type=\"character\" data-name=\"林&quot;远\" "
                                "data-book-id=\"3\">林\"远</setting-ref>说话了",
                                6},
                      CountCase{"tag spanning lines is removed", "前<span\nclass=\"x\">中</span>后", 3},
                      CountCase{"unclosed angle bracket stays", "a < b", 3},
                      CountCase{"greater-than alone stays", "a > b", 3},
                      CountCase{"astral characters count two units", "\U0001F600好\U00020BB7", 5},
                      CountCase{"entities are not decoded", "&amp;", 5},
                      CountCase{"only white space", " \n\t\u3000 ", 0},
                      CountCase{"malformed utf-8 byte counts one",
                                std::string("a\xff"
                                            "b"),
                                3}));

TEST(ChineseNumber, WritesOrdinals) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {1, "一"},         {10, "十"},         {12, "十二"},          {20, "二十"}, {101, "一百零一"},
        {110, "一百一十"}, {1005, "一千零五"}, {10010, "一万零一十"}, {0, "0"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(chinese_number(n), text) << n;
}

}  // namespace
}  // namespace inkden::chapters
