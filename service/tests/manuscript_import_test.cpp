// Manuscript import: decoding (UTF-8, UTF-16 with a BOM, GB18030), Word files read out of their ZIP package, the
// split at headings and its fallback, the Markdown escaping that keeps text unchanged, and the HTTP surface (limits,
// wrong types, broken and hostile .docx files, another writer's book).
#include <gtest/gtest.h>

#include <iconv.h>

#include "auth/auth.hpp"
#include "books/books_store.hpp"
#include "books/chapters_store.hpp"
#include "broadcast/broadcaster.hpp"
#include "core/router.hpp"
#include "core/services.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "core/zip.hpp"
#include "notebooks/docx_text.hpp"
#include "notebooks/manuscript_import.hpp"

namespace inkden {
// Declared here by hand so that SetUp can attach these route groups to a router of its own; the
// linker finds the definitions in the service, so a changed signature has to be changed here too.
void register_books_routes(Router& router, Services& svc);
void register_chapters_routes(Router& router, Services& svc);
void register_worldbuild_routes(Router& router, Services& svc);
void register_import_routes(Router& router, Services& svc);

namespace {

using manuscripts::decode_text;
using manuscripts::split_text;

// Converts a UTF-8 fixture to the charset `to` with iconv, giving the tests real bytes instead of
// hand-written escapes. The explicit "UTF-16LE" and "UTF-16BE" names write no byte order mark, so
// callers put one in front themselves.
std::string encode(const std::string& utf8, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    // Four bytes of room for each input byte, plus a few spare, is ample for the targets used
    // here: an ASCII letter grows from one byte to two in UTF-16, and a Chinese character shrinks
    // from three to two.
    std::string out(utf8.size() * 4 + 8, '\0');
    // iconv takes a non-const input pointer but only moves the pointer along; the text behind it
    // is not written to.
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t out_left = out.size();
    iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    // iconv lowers out_left by what it wrote, so the difference is the real length. Without the
    // resize the trailing zero bytes would be decoded as text.
    out.resize(out.size() - out_left);
    return out;
}

// The shared manuscript. It has a prologue before the first volume, blank and indented lines,
// Arabic and Chinese chapter numbers, and lines that look like Markdown but are prose. Several
// tests count its volumes, chapters and characters, so an edit here changes their expected values.
const std::string kNovel =
    "楔子\n夜雨\n\n第一卷 长安\n第一章 雨夜\n船灯在雨里晃。\n\n  桥下无人。  \n第2章 渡口\n*他*说：# 不是标题\n第二卷 "
    "江南\n第三回 归舟\n1. 不是列表\n";

// A Word package as Word writes it: content types, the package relationships and the main part around `body`.
std::string docx(const std::string& body, bool deflate = true) {
    // The main part is added last on purpose: the damage tests find its directory entry by
    // searching the finished archive backwards for its name. `deflate` switches the relationships
    // and the main part between compressed and stored entries.
    ZipWriter w;
    w.add(
        "[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    w.add("_rels/.rels",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)"
          R"(officeDocument" Target="word/document.xml"/></Relationships>)",
          deflate);
    w.add("word/document.xml",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
          R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body>)" +
              body + R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)",
          deflate);
    return w.finish();
}

// A manuscript as Word stores it: a heading with tab stops, a title split over runs, entities, a tab and a line
// break inside one paragraph, a text box (whose fallback copy must not double it), tracked deletions, empty
// paragraphs, and Markdown marks that stay text.
const std::string kWordBody =
    R"(<w:p><w:pPr><w:pStyle w:val="1"/><w:tabs><w:tab w:val="left" w:pos="420"/></w:tabs></w:pPr>)"
    R"(<w:r><w:t>第一卷 长安</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t xml:space="preserve">第一章 </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>雨夜</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t xml:space="preserve">船灯&lt;在&gt;雨里&amp;晃&#12290;</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t>甲</w:t><w:tab/><w:t>乙</w:t><w:br/><w:t>丙&#x4E01;</w:t></w:r></w:p>)"
    R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><w:txbxContent><w:p><w:r>)"
    R"(<w:t>框中字</w:t></w:r></w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>)"
    R"(<w:p><w:r><w:t>框中字</w:t></w:r></w:p></w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>)"
    R"(<w:p><w:r><w:delText>删掉的字</w:delText></w:r></w:p><w:p/><!-- <w:t>注释</w:t> -->)"
    R"(<w:p><w:r><w:t>第二章 渡口</w:t></w:r></w:p><w:p><w:r><w:t>*他*说：# 不是标题</w:t></w:r></w:p>)";

// Flattens a split into one list, each volume name in brackets followed by its chapters, so a
// single comparison checks names, order and which volume holds which chapter.
std::vector<std::string> names(const manuscripts::Split& s) {
    std::vector<std::string> out;
    for (auto& v : s.volumes) {
        out.push_back("[" + v.name + "]");
        for (auto& c : v.chapters) out.push_back(c.name);
    }
    return out;
}

TEST(ManuscriptImport, EveryEncodingReadsTheSameText) {
    const std::string bom_utf16le = std::string("\xFF\xFE") + encode(kNovel, "UTF-16LE");
    const std::string bom_utf16be = std::string("\xFE\xFF") + encode(kNovel, "UTF-16BE");
    const std::string gb = encode(kNovel, "GB18030");
    // Bytes that happened to be valid UTF-8 could be read as such, and the GB18030 case would then
    // prove nothing.
    ASSERT_FALSE(valid_utf8(gb));
    for (const auto& bytes : {kNovel, "\xEF\xBB\xBF" + kNovel, bom_utf16le, bom_utf16be, gb})
        EXPECT_EQ(decode_text(bytes), kNovel);
    // CRLF becomes a single line feed, so later steps see one kind of line end.
    EXPECT_EQ(decode_text("一\r\n二\r\n"), "一\n二\n");
}

TEST(ManuscriptImport, SplitsAtChapterAndVolumeHeadings) {
    // The second argument allows the fallback split, yet ai_assisted stays false because this text
    // has headings to split at.
    const auto split = split_text(kNovel, true);
    EXPECT_FALSE(split.ai_assisted);
    // The prologue comes before any volume heading, so it lands in a default volume named 正文.
    EXPECT_EQ(names(split), (std::vector<std::string>{"[正文]", "楔子", "[第一卷 长安]", "第一章 雨夜", "第2章 渡口",
                                                      "[第二卷 江南]", "第三回 归舟"}));
    EXPECT_EQ(split.volumes[0].chapters[0].content, "夜雨");
    // Blank lines are dropped and each line is trimmed: the indented "  桥下无人。  " follows the first
    // line directly, without its spaces.
    EXPECT_EQ(split.volumes[1].chapters[0].content, "船灯在雨里晃。\n桥下无人。");
}

TEST(ManuscriptImport, OnlyShortLinesThatAreHeadingsStartChaptersAndVolumes) {
    struct Case {
        const char* line;
        const char* kind;  // "chapter", "volume" or "text"
    };
    // The pairs matter more than the single rows: 第一章雨夜 is a heading without any separator, while
    // 第一章写完了 begins a sentence. No heading row contains a comma or full stop, but 第一次见面 and 第二卷起了风
    // show that lacking them is not enough to make a heading.
    const std::vector<Case> cases = {
        {"第一章", "chapter"},
        {"第一章 雨夜", "chapter"},
        {"第一章：雨夜", "chapter"},
        {"第一章雨夜", "chapter"},
        {"第 12 章　归舟", "chapter"},
        {"第3回 渡口", "chapter"},
        {"第一节", "chapter"},
        {"序章", "chapter"},
        {"楔子", "chapter"},
        {"尾声", "chapter"},
        {"尾声：归来", "chapter"},
        {"番外一 少年时", "chapter"},
        {"番外篇", "chapter"},
        {"后记", "chapter"},
        {"第二卷 江南", "volume"},
        {"卷三", "volume"},
        {"第三回合开始了，双方都没有退。", "text"},
        {"第二节课，先生讲《论语》。", "text"},
        {"第一章写完了，他松了口气。", "text"},
        {"第一章 他走进了山门。", "text"},
        {"尾声渐渐远了，没人再提。", "text"},
        {"番外的故事以后再讲。", "text"},
        {"后记里他写道：不悔。", "text"},
        {"卷起袖子就干。", "text"},
        {"第一次见面", "text"},
        {"第二卷起了风", "text"},
    };
    for (const auto& c : cases) {
        // The line between two paragraphs of a chapter: a heading opens a chapter (or a volume) of its own.
        const auto split = split_text(std::string("第一章 开头\n正文。\n") + c.line + "\n后文。", false);
        std::vector<std::string> chapter_names;
        std::vector<std::string> volume_names;
        for (auto& v : split.volumes) {
            volume_names.push_back(v.name);
            for (auto& ch : v.chapters) chapter_names.push_back(ch.name);
        }
        const std::string kind = c.kind;
        if (kind == "chapter") {
            // The tested line must become the second chapter's name exactly as written, its
            // spacing and colon included.
            EXPECT_EQ(chapter_names, (std::vector<std::string>{"第一章 开头", c.line})) << c.line;
        } else if (kind == "volume") {
            // The opening chapter precedes any volume heading and so sits in 正文; the tested line
            // then adds the second volume.
            EXPECT_EQ(volume_names, (std::vector<std::string>{"正文", c.line})) << c.line;
        } else {
            // ASSERT rather than EXPECT, since the next check reads the first chapter. A prose
            // line must also stay in place between its neighbours, not merely fail to open a
            // chapter.
            ASSERT_EQ(chapter_names, std::vector<std::string>{"第一章 开头"}) << c.line;
            EXPECT_EQ(split.volumes[0].chapters[0].content, std::string("正文。\n") + c.line + "\n后文。");
        }
    }
}

TEST(ManuscriptImport, ATextWithoutHeadingsFallsBackToAboutThreeThousandCharactersAChapter) {
    std::string long_text;
    for (int i = 0; i < 1300; ++i) long_text += "字字字字字\n";  // 6,500 characters
    const auto ai = split_text(long_text, true);
    EXPECT_TRUE(ai.ai_assisted);
    // 6,500 characters at 3,000 a chapter give 3,000, 3,000 and 500, hence three numbered
    // chapters.
    EXPECT_EQ(names(ai), (std::vector<std::string>{"[正文]", "第一章", "第二章", "第三章"}));
    // Line feeds do not count towards the 3,000: 600 lines of five characters fill the chapter,
    // and the 599 line feeds between them come on top.
    EXPECT_EQ(utf8_length(ai.volumes[0].chapters[0].content), 3000 + 599);  // 600 lines and their line feeds
    // Whole paragraphs, never more than 3,000 characters a chapter; a longer paragraph is cut at a sentence end.
    std::string paragraphs;
    // Two paragraphs make 2,200 characters and a third would make 3,300, so the cut falls after
    // the second, giving two chapters of 2,200.
    for (int i = 0; i < 4; ++i) paragraphs += std::string(1100, 'a') + "\n";  // 4 × 1,100 characters
    std::string sentence;
    for (int i = 0; i < 99; ++i) sentence += "字";
    sentence += "。";
    std::string long_paragraph;
    // One paragraph longer than a chapter. Its sentences are 100 characters long, so the cuts at
    // 3,000 and 6,000 fall right after a full stop and leave 1,000.
    for (int i = 0; i < 70; ++i) long_paragraph += sentence;  // 7,000 characters, a full stop every 100
    for (const auto& [text, sizes] : std::vector<std::pair<std::string, std::vector<std::size_t>>>{
             {paragraphs, {2200, 2200}}, {long_paragraph, {3000, 3000, 1000}}}) {
        const auto cut = split_text(text, true);
        std::vector<std::size_t> got;
        for (auto& c : cut.volumes.at(0).chapters) {
            std::size_t n = 0;
            // Counts code points other than line feeds, the same measure the chapter limit uses;
            // bytes would count each Chinese character three times.
            for (char32_t cp : utf8_code_points(c.content)) n += cp != U'\n';
            got.push_back(n);
        }
        EXPECT_EQ(got, sizes);
    }
    const auto plain = split_text(long_text, false);
    // With the fallback turned off the whole text stays in one chapter, however long it is.
    EXPECT_EQ(names(plain), (std::vector<std::string>{"[正文]", "第一章"}));
    // Only white space gives no volume at all, rather than a volume with an empty chapter.
    EXPECT_TRUE(split_text("\n  \n", true).volumes.empty());
}

TEST(ManuscriptImport, WordParagraphsBecomeLinesWithTheirTabsBreaksAndEntities) {
    // Each closed paragraph adds a line feed, empty ones too. The four after 框中字 come from the
    // paragraph inside the text box, the one around it, the one holding only deleted text, and the
    // empty one. The tab stop in the heading's properties adds no tab.
    EXPECT_EQ(
        manuscripts::document_xml_text(kWordBody),
        "第一卷 长安\n第一章 雨夜\n船灯<在>雨里&晃。\n甲\t乙\n丙丁\n框中字\n\n\n\n第二章 渡口\n*他*说：# 不是标题\n");
    struct Case {
        const char* xml;
        const char* text;
    };
    // These fragments have no paragraph element, so the expected text has no final line feed. They
    // also fix what happens to malformed input: an unknown or unterminated entity stays as typed,
    // a cut-off tag ends the text, and surplus closing tags do not hide what follows.
    for (const auto& c : std::vector<Case>{
             {"<w:t>&lt;&gt;&amp;&quot;&apos;</w:t>", "<>&\"'"},
             {"<w:t>&#20320;&#x597D;&#X597D;</w:t>", "你好好"},
             {"<w:t>&#0;&#xD800;&#99999999999;&#x;&#12a;</w:t>", ""},  // no character, nothing added
             {"<w:t>&bogus; & &amp</w:t>", "&bogus; & &amp"},
             {"<w:t><![CDATA[<原样>]]></w:t>", "<原样>"},
             {R"(<w:t a=">">字</w:t>)", "字"},
             {"<w:t>没有结尾", "没有结尾"},
             {"<w:t>断在标签<w:", "断在标签"},
             {"</w:pPr></w:pPr><w:t>多余的结束</w:t>", "多余的结束"},
             {R"(<w:r><w:t>1</w:t><w:noBreakHyphen/><w:t>2</w:t><w:ptab w:relativeTo="margin"/><w:t>页</w:t></w:r>)",
              "1-2\t页"},
             {R"(<w:r><w:instrText> PAGE </w:instrText><w:delText>删</w:delText><w:t>留</w:t></w:r>)", "留"},
         })
        EXPECT_EQ(manuscripts::document_xml_text(c.xml), c.text) << c.xml;
}

TEST(ManuscriptImport, MarkdownSignificantCharactersAreEscapedSoTheTextReadsBackUnchanged) {
    struct Case {
        const char* line;
        const char* stored;
    };
    // For "1." the backslash goes before the dot, because Markdown does not treat a backslash
    // before a digit as an escape. In the link row only the brackets are escaped; that already
    // stops it being a link, so the parentheses stay.
    for (const auto& c : std::vector<Case>{{"# 不是标题", "\\# 不是标题"},
                                           {"- 不是列表", "\\- 不是列表"},
                                           {"1. 不是列表", "1\\. 不是列表"},
                                           {"> 不是引用", "\\> 不是引用"},
                                           {"*星* 和 _线_ 与 `码`", "\\*星\\* 和 \\_线\\_ 与 \\`码\\`"},
                                           {"[链接](x) <b> & \\", "\\[链接\\](x) \\<b\\> \\& \\\\"},
                                           {"平常的一句话。", "平常的一句话。"}})
        EXPECT_EQ(stored_text::escape_line(c.line), c.stored) << c.line;
    // Stored text separates paragraphs with one blank line. Lines are trimmed and empty ones
    // dropped first, so the number of blank lines in the source makes no difference.
    EXPECT_EQ(stored_text::from_plain_text("甲\n\n  乙  \n"), "甲\n\n乙");
}

// Runs requests through the real router and handlers without a network. GoogleTest builds a new
// fixture for each test, so each starts with an empty in-memory database and two writers, `an` and
// `bo`. Members are initialised in the order they are declared: auth needs db and clock, and svc
// needs everything above it, so keep that order.
class ImportHttp : public ::testing::Test {
protected:
    Config config;
    Clock clock;
    Database db{":memory:"};
    Auth auth{db, clock};
    Broadcaster broadcaster;
    ChannelAuthoriser channels;
    Services svc{config, clock, db, auth, broadcaster, channels};
    Router router;
    User an, bo;

    void SetUp() override {
        set_logging(false);
        config.app_key = "0123456789abcdef0123456789abcdef";
        config.app_secret = "test-secret";
        // The database starts empty, so the account tables have to exist before writer() stores a
        // user at the end of SetUp.
        auth.migrate();
        register_books_routes(router, svc);
        register_chapters_routes(router, svc);
        register_worldbuild_routes(router, svc);
        register_import_routes(router, svc);
        an = writer("安然");
        bo = writer("柏舟");
    }
    // Creates the account and reads it back by its new id, so the tests hold the user as stored,
    // with the id that issue_token needs.
    User writer(const std::string& name) {
        NewUser u;
        u.name = name;
        return *auth.find_user(auth.create_user(u));
    }
    // Posts `body` as the given user, with a fresh token for each call, and returns the status and
    // the parsed answer.
    std::pair<int, json> send(const std::string& path, const User& as, const std::string& body,
                              const std::string& type = "application/json") {
        Request req;
        req.method = "POST";
        req.target = req.path = path;
        req.headers["authorization"] = "Bearer " + auth.issue_token(as.id);
        req.headers["content-type"] = type;
        req.body = body;
        auto res = router.dispatch(req);
        // The last argument turns off exceptions: an answer that is not JSON becomes a discarded
        // value, and the test can still check the status.
        return {res.status, json::parse(res.body, nullptr, false)};
    }
    // Builds the multipart form by hand and sends it as `an`. The line break before each boundary
    // belongs to the boundary, so the file's bytes arrive unchanged, zero bytes included. The part
    // is labelled text/plain even for Word files, so the declared type does not decide how a file
    // is read.
    std::pair<int, json> upload(const std::string& file_name, const std::string& bytes, const char* ai = "1") {
        const std::string b = "XyZBoundary";
        std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
                           "\"\r\nContent-Type: text/plain\r\n\r\n" + bytes + "\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"ai_assist\"\r\n\r\n" + ai + "\r\n--" + b +
                           "--\r\n";
        return send("/api/mobile/notebook/import/preview", an, body, "multipart/form-data; boundary=" + b);
    }
};

TEST_F(ImportHttp, AGb18030FileIsPreviewedAndCreatedWithItsTextIntact) {
    auto [status, preview] = upload("旧稿.TXT", encode(kNovel, "GB18030"));
    ASSERT_EQ(status, 200) << preview.dump();
    auto& data = preview["data"];
    EXPECT_EQ(data["volumes"].size(), 3u);
    // Seven characters in 船灯在雨里晃。 and five in 桥下无人。, punctuation included; the line feed between
    // them is not counted.
    EXPECT_EQ(data["volumes"][1]["chapters"][0]["words_count"], 12);

    json volumes = data["volumes"];
    volumes[0]["chapters"] = json::array();  // the writer removed the prologue: its volume is left out
    auto [created_status, created] =
        send("/api/mobile/notebook/import/create", an,
             json{{"book", {{"name", "长安春雨"}, {"type", 2}, {"category_id", 0}}}, {"volumes", volumes}}.dump());
    ASSERT_EQ(created_status, 200) << created.dump();
    const auto book_id = created["data"]["book_id"].get<std::int64_t>();
    // Two chapters from the first volume and one from the second, now that the prologue is gone.
    EXPECT_EQ(created["data"]["chapters_count"], 3);
    const auto structure = books::structure(svc, book_id);
    ASSERT_EQ(structure["volumes"].size(), 2u);
    EXPECT_EQ(structure["volumes"][0]["name"], "第一卷 长安");
    // The preview returns plain text and escaping happens on creation, so the stored chapter has
    // backslashes that the preview did not show.
    const auto second = books::require_chapter(svc, an.id, structure["volumes"][0]["chapters"][1]["id"]);
    EXPECT_EQ(second["content"], "\\*他\\*说：# 不是标题");  // a mid-line hash is no heading
    // The book is the importer's alone.
    EXPECT_EQ(send("/api/mobile/notebook/books/" + std::to_string(book_id) + "/scan", bo, "{}").first, 404);
    EXPECT_EQ(send("/api/mobile/notebook/books/" + std::to_string(book_id) + "/scan", an, R"({"force": false})").first,
              200);
}

TEST_F(ImportHttp, ADocxFileIsPreviewedAndCreatedWithItsTextIntact) {
    // Word entries may be compressed or merely stored; both must give the same text.
    for (bool deflate : {true, false}) {
        auto [status, preview] = upload("旧稿.DOCX", docx(kWordBody, deflate));
        ASSERT_EQ(status, 200) << preview.dump();
        const auto& volumes = preview["data"]["volumes"];
        // The volume heading is the first line, so no default 正文 volume is created before it.
        ASSERT_EQ(volumes.size(), 1u) << volumes.dump();
        EXPECT_EQ(volumes[0]["name"], "第一卷 长安");
        ASSERT_EQ(volumes[0]["chapters"].size(), 2u);
        EXPECT_EQ(volumes[0]["chapters"][0]["name"], "第一章 雨夜");
        EXPECT_EQ(volumes[0]["chapters"][0]["content"], "船灯<在>雨里&晃。\n甲\t乙\n丙丁\n框中字");
        EXPECT_EQ(volumes[0]["chapters"][1]["content"], "*他*说：# 不是标题");

        auto [created_status, created] =
            send("/api/mobile/notebook/import/create", an,
                 json{{"book", {{"name", "长安春雨"}, {"type", 1}}}, {"volumes", volumes}}.dump());
        ASSERT_EQ(created_status, 200) << created.dump();
        const auto structure = books::structure(svc, created["data"]["book_id"].get<std::int64_t>());
        const auto first = books::require_chapter(svc, an.id, structure["volumes"][0]["chapters"][0]["id"]);
        // Each preview line becomes a paragraph of its own, and the angle brackets and ampersand
        // are escaped. The tab inside the second line survives.
        EXPECT_EQ(first["content"], "船灯\\<在\\>雨里\\&晃。\n\n甲\t乙\n\n丙丁\n\n框中字");
    }
}

TEST_F(ImportHttp, RefusesBrokenEncryptedAndExplodingDocxFiles) {
    const auto good = docx(kWordBody);
    const auto document_entry = [](const std::string& zip) {
        // The central directory entry of word/document.xml (the last one written).
        const auto at = zip.rfind("word/document.xml");
        // The fixed part of a central directory entry is 46 bytes and the name follows it, so
        // stepping back from the name gives the start of the entry. The offsets added below (8
        // flags, 24 uncompressed size, 42 local header offset) count from there.
        return at - 46;
    };
    // Overwrites four bytes in little-endian order, as ZIP stores numbers: 4096 becomes 00 10 00
    // 00. The archive is taken by value, so `good` and `bomb` stay intact for the other cases.
    const auto patch32 = [](std::string zip, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) zip[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
        return zip;
    };
    // A part that inflates past the limit: some 64 MB of one letter is a few dozen kilobytes deflated.
    const auto bomb = docx(std::string(manuscripts::kMaxDocxXmlBytes + 1, 'a'));
    // The upload must fit the file size limit, or it would be refused for that and never reach the
    // check on inflated size.
    ASSERT_LT(bomb.size(), manuscripts::kMaxFileBytes);
    // Shows that the limit holds for the bytes really produced, not for the size the archive
    // declares.
    const auto lying_bomb = patch32(bomb, document_entry(bomb) + 24, 4096);  // claims 4 KB

    ZipWriter no_document;
    no_document.add("[Content_Types].xml", "<Types/>");
    auto encrypted = good;
    // Bit 0 of the flags marks an entry as encrypted. The data itself is unchanged, so the flag
    // alone must cause the refusal.
    encrypted[document_entry(good) + 8] |= 1;

    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // The truncated archive loses its end record, which takes at least 22 bytes, but still begins
    // like a ZIP, so it is reported as damaged and not as the wrong kind of file. The damaged
    // offset points 1 GB into a far smaller file.
    for (const auto& c : std::vector<Case>{
             {"text named .docx", kNovel, "不是有效的 .docx 文件，请在 Word 中另存为 .docx 或 .txt 后再导入"},
             {"truncated", good.substr(0, good.size() - 40), ".docx 文件已损坏，无法读取"},
             {"damaged offset", patch32(good, document_entry(good) + 42, 1 << 30), ".docx 文件已损坏，无法读取"},
             {"no main part", no_document.finish(), "不是有效的 .docx 文件：找不到正文"},
             {"encrypted", encrypted, "不支持加密的 .docx 文件，请在 Word 中取消密码后再导入"},
             {"zip bomb", bomb, "文稿内容过大，解压后超过 64MB，无法导入"},
             {"zip bomb lying about its size", lying_bomb, "文稿内容过大，解压后超过 64MB，无法导入"},
         }) {
        auto [status, answer] = upload("旧稿.docx", c.bytes);
        EXPECT_EQ(status, 422) << c.what;
        EXPECT_EQ(answer["message"], c.message) << c.what;
    }
    // A sound package whose paragraphs are empty or blank passes the archive checks and gets the
    // same answer as an empty text file.
    EXPECT_EQ(upload("旧稿.docx", docx("<w:p/><w:p><w:r><w:t> </w:t></w:r></w:p>")).second["message"],
              "解析后没找到任何内容");
}

TEST_F(ImportHttp, RefusesOversizeWrongTypesAndUnreadableInput) {
    EXPECT_EQ(upload("big.txt", std::string(manuscripts::kMaxFileBytes + 1, 'a')).first, 413);
    std::string many;
    // 400,001 × 5 is 2,000,005 characters, just over the limit of two million. At three bytes each
    // that is about 6 MB, and the 422 below shows that the character limit refuses it, not the
    // file size limit with its 413.
    for (int i = 0; i < 400001; ++i) many += "字字字字字";
    auto [too_long, answer] = upload("long.txt", many);
    EXPECT_EQ(too_long, 422);
    EXPECT_EQ(answer["message"], "文稿不能超过 200 万字");
    EXPECT_EQ(upload("pic.png", "abc").first, 422);
    EXPECT_EQ(upload("empty.txt", "\n \n").second["message"], "解析后没找到任何内容");
    // The explicit length keeps the zero byte, where a plain literal would end. The bytes are a
    // UTF-16 mark followed by half a code unit, which cannot be decoded.
    EXPECT_EQ(upload("bad.txt", std::string("\xFF\xFE\x00", 3)).first, 422);

    struct Case {
        const char* body;
        const char* message;
    };
    // Each body is valid JSON with one thing wrong, so the message shows which check refused it. A
    // volume without chapters gets the same answer as an empty volume list.
    for (const auto& c : std::vector<Case>{
             {R"({"book": "长安", "volumes": []})", "作品信息格式不正确"},
             {R"({"book": {"name": ""}, "volumes": [{"name": "卷", "chapters": [{"content": "x"}]}]})", "请填写作品名"},
             {R"({"book": {"name": "长安"}, "volumes": {"a": 1}})", "卷列表格式不正确"},
             {R"({"book": {"name": "长安"}, "volumes": []})", "没有可导入的章节"},
             {R"({"book": {"name": "长安"}, "volumes": [{"chapters": [{"content": 5}]}]})", "章节内容格式不正确"},
             {R"({"book": {"name": "长安", "type": "男频"}, "volumes": [{"chapters": [{"content": "x"}]}]})",
              "频道不正确"},
             {R"({"book": {"name": "长安"}, "volumes": [{"chapters": []}]})", "没有可导入的章节"},
         }) {
        auto [status, res] = send("/api/mobile/notebook/import/create", an, c.body);
        EXPECT_EQ(status, 422) << c.body;
        EXPECT_EQ(res["message"], c.message) << c.body;
    }
    // Checked once after all the refusals. The database was empty at the start, so a single book
    // here would mean that a refused request had already written something.
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM books"), 0) << "a refused import leaves no book behind";
}

}  // namespace
}  // namespace inkden
