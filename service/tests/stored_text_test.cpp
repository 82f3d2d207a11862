// Stored chapter text read in one place: what the writer sees of it, how many characters it counts, its headings
// and setting references, and plain text written back so that it reads and counts as it was typed.
#include "core/stored_text.hpp"

#include <gtest/gtest.h>

namespace inkden::stored_text {
namespace {

// Checks how stored chapter markup is counted, read as plain text, and written back from plain
// text. Tables of labelled cases feed the character count and the plain reading, and single tests
// cover notes in HTML, headings, setting references and very long runs of marks. The two readings
// differ: Markdown marks add to the count but vanish from the plain text. The last test ties the
// functions together, since a typed line must survive storing, reading and counting unchanged. The
// cases share no state, so their order is free.
struct CountCase {
    const char* label;
    std::string text;
    std::int64_t expected;
};

class CharacterCount : public ::testing::TestWithParam<CountCase> {};

// Generated test names carry only an index by default, so the label is printed to tell which case
// failed.
TEST_P(CharacterCount, FollowsTheWritersRule) {
    EXPECT_EQ(count_characters(GetParam().text), GetParam().expected) << GetParam().label;
}

// White space and known tags count nothing, and everything else counts in UTF-16 units, so an
// emoji, a common character and a rare one make 2 + 1 + 2 = 5. An escape counts once: "5\*3=15",
// "[注]" and "snake_case" give 6 + 3 + 10 = 19. Some literals are split because a \x escape
// swallows every hex digit after it; "\xffb" would be a single escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, CharacterCount,
    ::testing::Values(
        CountCase{"empty", "", 0},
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
        CountCase{"unclosed angle bracket stays", "a < b", 3}, CountCase{"greater-than alone stays", "a > b", 3},
        CountCase{"astral characters count two units", "\U0001F600好\U00020BB7", 5},
        CountCase{"an entity counts as its character", "&amp;", 1},
        CountCase{"a heart typed in a note", "我爱你&lt;3", 5}, CountCase{"numeric entities", "&#20320;&#x597D;", 2},
        CountCase{"a no-break space entity is white space", "甲&nbsp;乙", 2},
        CountCase{"an unknown entity is text", "&bogus;", 7},
        CountCase{"a literal tag name that no element has is text", "A&B <tag>", 8},
        CountCase{"an escape counts as the character it escapes", "5\\*3=15 \\[注\\] snake\\_case", 19},
        CountCase{"an escaped angle bracket is no tag", "\\<b>粗\\</b>", 8},
        CountCase{"a comment is removed", "甲<!-- 注 -->乙", 2}, CountCase{"only white space", " \n\t\u3000 ", 0},
        CountCase{"malformed utf-8 byte counts one",
                  std::string("a\xff"
                              "b"),
                  3}));

// Backslashes in a note are ordinary text, so C:\* counts four and the line before it five, nine
// in all. Entities are decoded once, after tags are removed, so &lt;tag&gt; counts as five typed
// characters and not as a tag.
TEST(NoteCount, HtmlCountsEntitiesOnceAndKeepsBackslashes) {
    EXPECT_EQ(count_html_characters("<p>我爱你 &lt;3</p><p>C:\\*</p>"), 9);
    EXPECT_EQ(count_html_characters("<p>A&amp;B &lt;tag&gt;</p>"), 8);
    EXPECT_EQ(count_plain("A&B <tag>\u3000\n"), 8);
}

struct PlainCase {
    const char* label;
    std::string stored;
    std::string plain;
};

class PlainText : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainText, IsWhatTheWriterSees) {
    EXPECT_EQ(plain_text(GetParam().stored), GetParam().plain) << GetParam().label;
}

// Block marks go, paragraphs are joined by a single line feed, and escapes and entities are
// undone. In "* 星 *" the first star is a list mark and is dropped, while the last one pairs with
// nothing and stays. Marks that do not form a complete construct, such as "[x](" or the star in
// 5*3=15, are kept as typed.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlainText,
    ::testing::Values(
        PlainCase{"empty", "", ""},
        PlainCase{"heading marks are not text", "## 灯芯\n\n灯芯爆了一下。", "灯芯\n灯芯爆了一下。"},
        PlainCase{"closing heading marks", "# 标题 ##", "标题"},
        PlainCase{"a hash without a space is text", "#话题", "#话题"},
        PlainCase{"escaped heading mark", "\\# 不是标题", "# 不是标题"},
        PlainCase{"emphasis and strikethrough", "**粗** 和 *斜* 与 ~删~ 及 ~~两~~ 还有 ***都***",
                  "粗 和 斜 与 删 及 两 还有 都"},
        PlainCase{"underscore emphasis", "_斜_ 与 __粗__", "斜 与 粗"},
        PlainCase{"escapes are undone", "变量 snake\\_case\\_name 和 \\[注\\] 以及 5\\*3=15 还有 \\*\\*\\*",
                  "变量 snake_case_name 和 [注] 以及 5*3=15 还有 ***"},
        PlainCase{"an escaped tilde", "好啊\\~她笑着说", "好啊~她笑着说"},
        PlainCase{"a backslash escaped", "C:\\\\路径", "C:\\路径"},
        PlainCase{"underscores inside a word are no emphasis", "snake_case_name", "snake_case_name"},
        PlainCase{"an unpaired star stays", "5*3=15", "5*3=15"},
        PlainCase{"a star followed by space stays", "* 星 *", "星 *"},
        PlainCase{"setting reference keeps its text, entities read",
                  "<setting-ref data-id=\"1\" data-type=\"character\" data-name=\"A&amp;B\">A&amp;B</setting-ref>"
                  "来了",
                  "A&B来了"},
        PlainCase{"entities", "&lt;3 &amp; &quot;引&quot; &#20320;", "<3 & \"引\" 你"},
        PlainCase{"a literal angle bracket and unknown tags stay", "a < b <tag> \\<b\\>", "a < b <tag> <b>"},
        PlainCase{"lists, tasks and quotes", "- 甲\n- [x] 乙\n1. 丙\n> 丁\n> > 戊", "甲\n乙\n丙\n丁\n戊"},
        PlainCase{"escaped list marks stay text", "\\- 不是列表\n1\\. 不是列表", "- 不是列表\n1. 不是列表"},
        PlainCase{"rules are dropped", "甲\n\n---\n\n* * *\n\n乙", "甲\n乙"},
        PlainCase{"fenced code keeps its lines", "```js\nlet a = *b*;\n```", "let a = *b*;"},
        PlainCase{"inline code", "用 `a*b` 算", "用 a*b 算"},
        PlainCase{"links read as their text, pictures are dropped", "看[这里](https://x.cn/a_(b))![图](p.png)",
                  "看这里"},
        PlainCase{"a bracket that is no link stays", "[注] 与 [x](", "[注] 与 [x]("},
        PlainCase{"table rows, separator dropped", "| 名 | 值 |\n| --- | --- |\n| a\\|b | <br>c |", "名 值\na|b c"},
        PlainCase{"hard breaks", "第一行  \n第二行\\\n第三行<br>第四行", "第一行\n第二行\n第三行\n第四行"},
        PlainCase{"paragraph indentation and full-width spaces trimmed", "\u3000\u3000正文\u3000\n\n\n  次段",
                  "正文\n次段"},
        PlainCase{"windows line ends", "甲\r\n\r\n乙", "甲\n乙"}));

// The placeholder stands for the whole reference, including the emphasis inside it. Without the
// option the reference reads as its inner text with the marks removed.
TEST(PlainText, ReferencesCanBeReplacedByAPlaceholder) {
    const std::string stored =
        "林远<setting-ref data-id=\"2\" data-name=\"青冥山\">*青冥*山</setting-ref>下\n\n**他**来了";
    EXPECT_EQ(plain_text(stored, {.reference_placeholder = std::string_view("\x01")}), "林远\x01下\n他来了");
    EXPECT_EQ(plain_text(stored), "林远青冥山下\n他来了");
}

TEST(PlainText, HostileMarksFinishAndStayText) {
    // Deep nesting and long runs of unpaired marks read in one pass without exhausting the stack.
    std::string nested;
    // The second loop mirrors the first, so the marks form 5000 properly nested pairs around one
    // character. A reader that recursed for each level could run out of stack. Only the character
    // is required to survive.
    for (int i = 0; i < 5000; ++i) nested += i % 2 ? "_" : "*";
    nested += "中";
    for (int i = 0; i < 5000; ++i) nested += i % 2 ? "*" : "_";
    const auto plain = plain_text(nested);
    EXPECT_NE(plain.find("中"), std::string::npos);
    // None of these stars can close, so nothing may be dropped. Searching the rest of the text
    // again for each star would take time growing with the square of the length.
    std::string stars(200000, '*');
    stars += "a";
    EXPECT_EQ(plain_text(stars).size(), stars.size());
    std::string brackets(100000, '[');
    EXPECT_EQ(plain_text(brackets), brackets);
}

// Each block, list item and line break starts a new line. The star in 5*3 stays because notes are
// HTML and Markdown marks mean nothing in them.
TEST(NotePlainText, BlocksBecomeLines) {
    EXPECT_EQ(
        html_plain_text("<h2>题</h2><p>甲&amp;乙 5*3</p><ul><li>一</li><li>二<br>三</li></ul><p>a &lt;tag&gt;</p>"),
        "题\n甲&乙 5*3\n一\n二\n三\na <tag>");
}

// Only two headings count: the one in the fence is code, the escaped one is text, and the last has
// no text after its marks. Level comes from the number of marks, and emphasis and escapes inside a
// title are resolved.
TEST(Headings, AreReadOutsideCode) {
    const auto hs = headings("# 第一章 *雨夜*\n\n正文\n\n```\n# 代码\n```\n\n### 三\\#级\n\n\\# 不是\n\n#### ");
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[0].level, 1);
    EXPECT_EQ(hs[0].text, "第一章 雨夜");
    EXPECT_EQ(hs[1].level, 3);
    EXPECT_EQ(hs[1].text, "三#级");
}

// An id that is not a number gives no value, a missing type reads as character, and a missing or
// empty name falls back to the inner text. The third tag has a line feed after its name and is
// still read. The fourth is escaped by a backslash, so three remain.
TEST(SettingRefs, ReadEveryAttributeWithItsEntities) {
    const auto refs = setting_refs(
        "甲<setting-ref data-id=\"12\" data-type=\"place\" data-name=\"&quot;长&quot;安&amp;\" data-book-id=\"3\">"
        "&quot;长&quot;安&amp;</setting-ref>乙<setting-ref data-id=\"x\">林远</setting-ref>"
        "<setting-ref\ndata-id=\"7\" data-name=\"\">苏</setting-ref>\\<setting-ref data-id=\"9\">假</setting-ref>");
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].id, 12);
    EXPECT_EQ(refs[0].type, "place");
    EXPECT_EQ(refs[0].name, "\"长\"安&");
    EXPECT_EQ(refs[0].text, "\"长\"安&");
    EXPECT_EQ(refs[0].book_id, 3);
    EXPECT_EQ(refs[1].id, std::nullopt);
    EXPECT_EQ(refs[1].type, "character");
    EXPECT_EQ(refs[1].name, "林远");
    EXPECT_EQ(refs[1].book_id, std::nullopt);
    EXPECT_EQ(refs[2].id, 7);
    EXPECT_EQ(refs[2].name, "苏");
}

// Each line contains something that markup would otherwise act on or that must stay literal.
// Stored form must read back exactly and count the same as the typed line, so any escape that is
// added must itself count nothing.
TEST(FromPlainText, ReadsBackAndCountsAsTyped) {
    const std::vector<std::string> lines = {
        "# 不是标题",      "- 不是列表",   "+ 也不是",  "1. 不是列表",    "2) 也不是",         "> 不是引用",
        "=== 不是线",      "*星* 和 _线_", "`码`",      "[链接](x)",      "![图](p.png)",      "<b>不是粗体</b>",
        "A&B <tag>",       "&lt;3 &amp;",  "好啊~她笑", "~~删~~",         "| 不是 | 表格 |",   "反斜杠 \\ 与 \\*",
        "snake_case_name", "5*3=15",       "***",       "平常的一句话。", "<!-- 不是注释 -->", "<https://x.cn>"};
    for (const auto& line : lines) {
        const auto stored = from_plain_text(line);
        EXPECT_EQ(plain_text(stored), line) << stored;
        EXPECT_EQ(count_characters(stored), count_plain(line)) << stored;
    }
    // Each typed line becomes its own paragraph, so the single line feed before 丙 turns into a
    // blank line and the existing blank line is not doubled. Indentation and trailing spaces are
    // trimmed, which is why the lines above have none.
    EXPECT_EQ(from_plain_text("甲\n\n  乙  \n\u3000丙"), "甲\n\n乙\n\n丙");
}

}  // namespace
}  // namespace inkden::stored_text
