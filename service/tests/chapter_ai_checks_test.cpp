// The consistency check, the reference matcher and the AI scan recogniser: pure tables, then the routes with their
// owner checks and input validation.
#include <chrono>

#include "ai/chapter_ai.hpp"
#include "ai/consistency.hpp"
#include "ai/mentions.hpp"
#include "core/text_util.hpp"
#include "test_support.hpp"

namespace inkden::testing {
namespace {

using ai::KnownSetting;
using ai::Proposal;

// Checks how chapter text is compared with a book's settings, first through the pure functions and
// then through the HTTP routes. The same settings feed three readers of the text: one reports
// contradicted facts, one finds known names and aliases, and one guesses at people from forms of
// address and verbs. The route tests share a fixture with a writer, a second user and a fresh book
// with one chapter; settings are added and text is saved through the API before the results are
// read back. Requests with the second user's token show that another writer's chapters and
// suggestions stay out of reach.
TEST(Consistency, FactLinesAndContradictions) {
    // Five lines yield two facts. Both the full-width and the ASCII colon separate key from value,
    // and a leading "- " is dropped. A line without a colon, with an empty value or with an empty
    // key is skipped.
    EXPECT_EQ(ai::fact_lines("发色：黑色\n- 年龄: 十七\n没有冒号的一行\n空值：\n：无键"),
              (std::vector<std::pair<std::string, std::string>>{{"发色", "黑色"}, {"年龄", "十七"}}));

    // Each entry holds the name, the names that may stand for it in the text, its type and its
    // facts. The three types differ so that the severity of each can be seen below.
    const std::vector<ai::SettingFacts> settings = {
        {"沈砚", {"沈砚", "阿砚"}, "character", {{"发色", "黑色"}}},
        {"青州城", {"青州城"}, "place", {{"城门", "朝南"}}},
        {"玄铁剑", {"玄铁剑"}, "item", {{"颜色", "乌黑"}}},
    };
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> severities;
    };
    // An issue needs both the setting's name or alias and the fact's key in the text, with the
    // stated value absent. The type sets the severity: high for a character, medium for a place,
    // low for an item. With "她的发色是金色。" no name ties the key to a setting, so nothing is reported.
    const std::vector<Case> cases = {
        {"the value stated", "沈砚的发色是黑色。", {}},
        {"the key without the value", "沈砚的发色是金色。", {"high"}},
        {"an alias names the setting", "阿砚的发色在灯下泛着金光。", {"high"}},
        {"the key without the setting", "她的发色是金色。", {}},
        {"place and item", "青州城的城门朝北。玄铁剑的颜色雪白。", {"medium", "low"}},
    };
    for (auto& c : cases) {
        const auto issues = ai::find_issues({c.text}, settings);
        std::vector<std::string> got;
        for (auto& i : issues) got.push_back(i["severity"]);
        // Comparing whole lists checks the number and order of issues as well as their severity; a
        // row with an empty list demands silence.
        EXPECT_EQ(got, c.severities) << c.label;
    }
    // The issue must quote both sides, the sentence from the chapter and the fact from the
    // setting, so that a writer can compare them.
    const auto one = ai::find_issues({"沈砚的发色是金色。"}, settings)[0];
    EXPECT_EQ(one["evidence_chapter"], "沈砚的发色是金色。");
    EXPECT_EQ(one["evidence_setting"], "发色：黑色");
    std::string many;
    // Forty contradicting sentences would give forty issues if each were reported; the result must
    // stop at kMaxIssues.
    for (int i = 0; i < 40; ++i) many += "沈砚的发色是金色。";
    EXPECT_EQ(ai::find_issues({many}, settings).size(), ai::kMaxIssues);
}

// Reduces proposals to their names in the order found, so one comparison covers content, order and
// count.
std::vector<std::string> names_of(const std::vector<Proposal>& ps) {
    std::vector<std::string> out;
    for (auto& p : ps) out.push_back(p.suggested_name);
    return out;
}

TEST(Matcher, FindsNamesAndAliasesOutsideReferences) {
    const std::vector<KnownSetting> settings = {
        {1, "沈砚", "character", {"沈砚", "阿砚"}},
        {2, "青州", "place", {"青州", "青州城"}},
        {3, "剑", "item", {"剑"}},  // one character: never matched
    };
    // The text holds the same name once as prose and once inside a reference. Only the prose one
    // may be proposed, since the other is already linked.
    const auto text = ai::text_outside_references(
        "沈砚到了青州城。<setting-ref data-id=\"1\" data-type=\"character\" data-name=\"沈砚\">沈砚</setting-ref>"
        "拔剑，阿砚说：“青州到了。”");
    const auto found = ai::match_settings(text, settings);
    // Results follow the order of the text and carry the wording used there, alias or name. At
    // "青州城" the longer alias wins over "青州", which is proposed only where it stands alone. The
    // sword in "拔剑" is absent because its name has a single character.
    EXPECT_EQ(names_of(found), (std::vector<std::string>{"沈砚", "青州城", "阿砚", "青州"}));
    // The alias "青州城" leads back to the setting that owns it, id 2.
    EXPECT_EQ(found[1].setting_id, 2);
    EXPECT_EQ(found[1].source, "match");
    EXPECT_NE(found[0].snippet.find("沈砚到了青州城"), std::string::npos);
    // A reference's own text never joins the text around it.
    EXPECT_TRUE(
        ai::match_settings(ai::text_outside_references("沈<setting-ref data-id=\"9\">x</setting-ref>砚"), settings)
            .empty());
}

TEST(Matcher, StaysBoundedOnALongChapter) {
    // Two hundred names that never occur are searched along with one that does, so the matcher
    // works against a large name list and a long text at once.
    std::vector<KnownSetting> settings;
    for (int i = 0; i < 200; ++i)
        settings.push_back({i + 1, "人名" + std::to_string(i), "character", {"人名" + std::to_string(i)}});
    settings.push_back({999, "沈砚", "character", {"沈砚"}});
    const std::string sentence = "沈砚走过长长的街道，雨落在青石板上。";
    std::string text;
    // The loop counts code points, not bytes. The sentence has 18, so it is repeated 16667 times,
    // which makes 300006 code points and as many as 16667 possible matches, far above the 300
    // allowed.
    for (std::size_t n = 0; n < 300000; n += utf8_length(sentence)) text += sentence;
    const auto found = ai::match_settings(text, settings);
    EXPECT_EQ(found.size(), 300u);  // capped, whatever the chapter holds
}

TEST(Recogniser, FormsOfAddressAndPeopleWithoutASetting) {
    const std::vector<KnownSetting> settings = {{7, "陆远", "character", {"陆远"}}, {8, "沈砚", "character", {"沈砚"}}};
    // The last three lists run in parallel: entry i of names, confidence and is_new describes the
    // same proposal.
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> names;
        std::vector<int> confidence;
        std::vector<bool> is_new;
    };
    // Confidence depends on the pattern. "陆同学" shares its surname with the known "陆远", so it
    // scores 85 and is not new. A bare "老板" scores 60, and 75 with a surname in front. An unknown
    // name before a verb scores 70 with two characters and 75 with three. Names on file are left
    // out, as the matcher already proposes them.
    const std::vector<Case> cases = {
        {"surname and title of a character", "陆同学推门进来。", {"陆同学"}, {85}, {false}},
        {"bare form", "老板擦着杯子。", {"老板"}, {60}, {true}},
        {"a surname before a bare form is a person's title", "陈老板笑了。", {"陈老板"}, {75}, {true}},
        {"two characters before a verb", "林风说：“走吧。”", {"林风"}, {70}, {true}},
        {"three characters before a verb", "王小雨问他去哪。", {"王小雨"}, {75}, {true}},
        {"a name on file is the matcher's", "沈砚说：“走。”陆远笑了。", {}, {}, {}},
        {"function characters are not names", "他笑着说，王却说不出话。", {}, {}, {}},
    };
    for (auto& c : cases) {
        const auto found = ai::recognise(c.text, settings);
        EXPECT_EQ(names_of(found), c.names) << c.label;
        std::vector<int> conf;
        std::vector<bool> fresh;
        for (auto& p : found) {
            // Confidence is optional. A missing one becomes -1, which no row expects, so it shows
            // up as a mismatch instead of throwing.
            conf.push_back(p.confidence.value_or(-1));
            fresh.push_back(p.is_new);
            EXPECT_EQ(p.source, "ai");
        }
        EXPECT_EQ(conf, c.confidence) << c.label;
        EXPECT_EQ(fresh, c.is_new) << c.label;
    }
    // The address must also be linked to the right person: "陆同学" resolves to "陆远", id 7, and not
    // to the other character on the list.
    EXPECT_EQ(ai::recognise("陆同学来了", settings)[0].setting_id, 7);
}

TEST(ChapterAiText, InlineRulesAndPolishStyles) {
    // This instruction is answered by a plain rule: both third-person pronouns become "我" and the
    // rest of the sentence stays.
    EXPECT_EQ(ai::inline_edit("改成第一人称", "他看着她，他笑了。", "", 1, 1), "我看着我，我笑了。");
    // The source has four sentences of 7, 6, 7 and 6 characters, 26 in all, so half is 13. The
    // first two fill that exactly, and the cut falls between sentences.
    const auto shorter = ai::inline_edit("精简一半", "雨下了一整夜。街上没有人。灯一盏盏灭了。远处有狗叫。", "", 1, 1);
    EXPECT_LE(utf8_length(shorter), 13u);
    EXPECT_EQ(shorter, "雨下了一整夜。街上没有人。");
    const auto generated = ai::inline_edit("让这段更紧张", "他走进屋子。", "", 1, 1);
    EXPECT_NE(generated, "他走进屋子。");
    // Only the last argument differs from the call above, 2 instead of 1. It has to change the
    // output, otherwise asking again would return the same passage.
    EXPECT_NE(generated, ai::inline_edit("让这段更紧张", "他走进屋子。", "", 1, 2)) << "重写 gives new text";

    const std::string source = "他走进屋子，然后坐下。";
    std::vector<std::string> outs;
    for (auto style : ai::kPolishStyles) {
        const auto out = ai::polish(source, style, 1);
        EXPECT_NE(out, source) << style;
        // Each result is compared with those before it and only then stored. By the end every pair
        // of styles has been compared, and no result is compared with itself.
        for (auto& o : outs) EXPECT_NE(o, out) << style;
        outs.push_back(out);
    }
}

// Gives each route test two signed-in users and one book with a chapter that belongs to the first
// user. Helpers send as that writer unless another token is passed.
class ChapterAiRoutesTest : public ServiceTest {
protected:
    void SetUp() override {
        // The base fixture goes first, because the lines below already use svc() and the HTTP
        // port.
        ServiceTest::SetUp();
        NewUser writer;
        writer.name = "检文作者";
        token_ = svc().auth.issue_token(svc().auth.create_user(writer));
        NewUser other;
        other.name = "旁观者";
        other_token_ = svc().auth.issue_token(svc().auth.create_user(other));
        book_ = ok(send("POST", "/api/mobile/notebook/books", {{"name", "青州旧事"}, {"station", "desktop"}}))["id"];
        // The test creates no chapter of its own: a new book's structure already has a first
        // volume with a first chapter, and its id is used throughout.
        chapter_ = ok(send("GET", "/api/mobile/notebook/books/" + std::to_string(book_) +
                                      "/structure"))["volumes"][0]["chapters"][0]["id"];
    }
    // An empty token stands for the writer, so a request by the other user must pass other_token_
    // explicitly. A null body is sent as no body at all, while json::object() is sent as "{}".
    HttpResult send(const std::string& method, const std::string& target, const json& body = nullptr,
                    const std::string& token = {}) {
        return http_request(
            port(), method, target, body.is_null() ? std::string() : body.dump(),
            {{"Authorization", "Bearer " + (token.empty() ? token_ : token)}, {"Content-Type", "application/json"}});
    }
    // Expects status 200 and unwraps the "data" member. A failed expectation does not stop the
    // test; the caller then gets a JSON null if the reply has no data.
    json ok(const HttpResult& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json_body();
        return j.is_object() && j.contains("data") ? j["data"] : json();
    }
    std::string ch(const std::string& tail = {}) {
        return "/api/mobile/notebook/chapters/" + std::to_string(chapter_) + tail;
    }
    // Goes through the public route instead of the database and returns the new setting's id, for
    // comparison with setting_id in suggestions.
    std::int64_t add_setting(const std::string& type, const std::string& name, const std::string& content) {
        return ok(send("POST", "/api/mobile/worldbuild/books/" + std::to_string(book_) + "/settings",
                       {{"type", type}, {"name", name}, {"content", content}}))["setting"]["id"];
    }
    void write(const std::string& content) { ok(send("PATCH", ch(), {{"content", content}})); }

    std::string token_, other_token_;
    std::int64_t book_ = 0, chapter_ = 0;
};

TEST_F(ChapterAiRoutesTest, ConsistencyReportsAPlantedContradictionAndABookWithoutSettings) {
    write("沈砚的发色是金色。");
    // The text is already saved, but the book has no settings, so there is nothing to contradict.
    // The reply is a success with no issues and a message that explains why.
    auto none = ok(send("POST", ch("/consistency-check"), json::object()));
    EXPECT_EQ(none["issues"].size(), 0u);
    EXPECT_EQ(none["message"], ai::kNoSettingsMessage);
    add_setting("character", "沈砚", "发色：黑色\n年龄：十七");
    // The same unchanged text is now checked against a setting. Only the hair colour is reported;
    // the age is also on file, but the chapter never mentions its key.
    auto report = ok(send("POST", ch("/consistency-check"), {{"scope", "whole_book"}}));
    EXPECT_EQ(report["chapters_count"], 1);
    ASSERT_EQ(report["issues"].size(), 1u);
    EXPECT_EQ(report["issues"][0]["severity"], "high");
    EXPECT_EQ(report["issues"][0]["evidence_setting"], "发色：黑色");
}

TEST_F(ChapterAiRoutesTest, SuggestionsFollowSavesAndTheScanAndOnlyTheWritersChange) {
    const auto setting = add_setting("character", "陆远", "");
    // The setting exists before this save. The text names "陆远" twice and also holds two forms of
    // address that only the scan picks up.
    write("陆远走进教室。陆同学，你来了。老板说今天关门。陆远坐下。");
    auto list = ok(send("GET", ch("/suggestions")));
    // Saving alone has produced two match suggestions, one for each place where the name occurs.
    // The next lines index into the list, so a wrong total ends the test.
    ASSERT_EQ(list["total"], 2);
    EXPECT_EQ(list["items"][0]["setting_id"], setting);
    EXPECT_EQ(list["items"][0]["source"], "match");

    auto scan = ok(send("POST", ch("/ai-scan-mentions")));
    EXPECT_EQ(scan["added"], 2);  // 陆同学 (85) and 老板 (new)
    EXPECT_EQ(ok(send("POST", ch("/ai-scan-mentions")))["added"], 0) << "a second scan adds nothing twice";
    list = ok(send("GET", ch("/suggestions")));
    ASSERT_EQ(list["total"], 4);

    std::vector<std::int64_t> match_ids, all_ids;
    // Ids are collected in list order, all of them and the matches apart, for the batch and single
    // requests below.
    for (auto& s : list["items"]) {
        all_ids.push_back(s["id"]);
        if (s["source"] == "match") match_ids.push_back(s["id"]);
    }
    // Another writer can neither list, ignore nor batch them.
    EXPECT_EQ(send("GET", ch("/suggestions"), nullptr, other_token_).status, 404);
    EXPECT_EQ(send("POST", "/api/mobile/notebook/suggestions/" + std::to_string(all_ids[0]) + "/ignore", json::object(),
                   other_token_)
                  .status,
              404);
    // The batch route differs from the single one: foreign ids do not cause a 404 but are passed
    // over, so the request succeeds with nothing processed.
    EXPECT_EQ(ok(send("POST", "/api/mobile/notebook/suggestions/batch", {{"ids", all_ids}, {"action", "ignore"}},
                      other_token_))["processed"],
              0);
    EXPECT_EQ(ok(send("GET", ch("/suggestions")))["total"], 4) << "foreign batch ids untouched";

    EXPECT_EQ(ok(send("POST", "/api/mobile/notebook/suggestions/batch",
                      {{"ids", match_ids}, {"action", "ignore"}}))["processed"],
              2);
    // The new text mentions the name a third time, so this save gives the matcher a fresh place to
    // propose. The ignored name must stay out even there.
    write("陆远走进教室。陆同学，你来了。老板说今天关门。陆远坐下。陆远又站起来。");
    list = ok(send("GET", ch("/suggestions")));
    for (auto& s : list["items"]) EXPECT_NE(s["source"], "match") << "an ignored name is not proposed again";
    // Two scan suggestions are left, and ignoring one leaves a total of 1. The index relies on the
    // earlier list having put the two matches first, so that entry 2 belongs to the scan.
    ok(send("POST", "/api/mobile/notebook/suggestions/" + std::to_string(all_ids[2]) + "/ignore", json::object()));
    EXPECT_EQ(ok(send("GET", ch("/suggestions")))["total"], 1);
}

TEST_F(ChapterAiRoutesTest, RoutesCheckOwnerTypesAndSizes) {
    write("沈砚推开门。");
    // One character above the polish limit of 2000. Each character takes three bytes in UTF-8, and
    // the limit counts characters.
    std::string big;
    for (int i = 0; i < 2001; ++i) big += "字";
    // One character above the limit of 5000 for a selection.
    std::string huge;
    for (int i = 0; i < 5001; ++i) huge += "字";
    json many_ids = json::array();
    for (int i = 0; i < 1001; ++i) many_ids.push_back(i + 1);
    // An empty message means that only the status is compared; foreign sends the request with the
    // second user's token.
    struct Case {
        const char* label;
        std::string method, path;
        json body;
        bool foreign;
        int status;
        std::string message;
    };
    const std::string sug = "/api/mobile/notebook/suggestions";
    // A foreign chapter gives 404, as if it did not exist, while bad input gives 422. A chapter_id
    // of 0 counts as bad input and gets 422; a real chapter of another writer is tried after the
    // table. Wrong JSON types must also end in 422 and not in a server error.
    const std::vector<Case> cases = {
        {"inline: foreign chapter", "POST", ch("/inline-edit"), {{"prompt", "改"}}, true, 404, ""},
        {"inline: blank prompt", "POST", ch("/inline-edit"), {{"prompt", " "}}, false, 422, "请说说想怎么改"},
        {"inline: prompt of the wrong type", "POST", ch("/inline-edit"), {{"prompt", 3}}, false, 422, ""},
        {"inline: selection too long",
         "POST",
         ch("/inline-edit"),
         {{"prompt", "改"}, {"selection", huge}},
         false,
         422,
         "选中的内容不能超过 5000 字"},
        {"scene: foreign chapter", "POST", ch("/scene-apply"), {{"slug", "battle"}}, true, 404, ""},
        {"scene: unknown slug", "POST", ch("/scene-apply"), {{"slug", "nope"}}, false, 422, "场景模板不存在"},
        {"polish: too long",
         "POST",
         "/api/mobile/notebook/polish",
         {{"content", big}},
         false,
         422,
         "润色单次不超过 2000 字"},
        {"polish: unknown style",
         "POST",
         "/api/mobile/notebook/polish",
         {{"content", "字"}, {"style", "loud"}},
         false,
         422,
         "润色风格不正确"},
        {"polish: foreign chapter",
         "POST",
         "/api/mobile/notebook/polish",
         {{"content", "字"}, {"chapter_id", 0}},
         false,
         422,
         ""},
        {"polish: content of the wrong type",
         "POST",
         "/api/mobile/notebook/polish",
         {{"content", {1}}},
         false,
         422,
         ""},
        {"check: foreign chapter", "POST", ch("/consistency-check"), json::object(), true, 404, ""},
        {"check: unknown scope", "POST", ch("/consistency-check"), {{"scope", "all"}}, false, 422, "检查范围不正确"},
        {"scan: foreign chapter", "POST", ch("/ai-scan-mentions"), json::object(), true, 404, ""},
        {"ignore: no such suggestion", "POST", sug + "/999999/ignore", json::object(), false, 404, ""},
        {"batch: unknown action", "POST", sug + "/batch", {{"ids", {1}}, {"action", "delete"}}, false, 422, ""},
        {"batch: ids of the wrong type",
         "POST",
         sug + "/batch",
         {{"ids", "1,2"}, {"action", "accept"}},
         false,
         422,
         ""},
        {"batch: too many ids", "POST", sug + "/batch", {{"ids", many_ids}, {"action", "accept"}}, false, 422, ""},
    };
    for (auto& c : cases) {
        // All rows use the same chapter and none is expected to succeed, so their order does not
        // matter.
        const auto r = send(c.method, c.path, c.body, c.foreign ? other_token_ : token_);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
        if (!c.message.empty()) EXPECT_EQ(r.message(), c.message) << c.label;
    }
    // The polish route checks the chapter it is given.
    const auto foreign =
        send("POST", "/api/mobile/notebook/polish", {{"content", "字"}, {"chapter_id", chapter_}}, other_token_);
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(ok(send("GET", "/api/mobile/notebook/ai-scenes"))["items"].size(), 8u);
}

}  // namespace
}  // namespace inkden::testing
