/*
 * Checks chinese_number against a table: the leading 一 dropped in 十 and 十二 but kept in 一百一十, one 零
 * for skipped places, and zero.
 */
#include "books/chapters_text.hpp"

#include <gtest/gtest.h>

namespace inkden::chapters {
namespace {

TEST(ChineseNumber, WritesOrdinals) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {1, "一"},         {10, "十"},         {12, "十二"},          {20, "二十"}, {101, "一百零一"},
        {110, "一百一十"}, {1005, "一千零五"}, {10010, "一万零一十"}, {0, "0"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(chinese_number(n), text) << n;
}

}  // namespace
}  // namespace inkden::chapters
