// Bad input to the areas' handlers: every field sent with the wrong type, out of range or far too long answers
// 422 with a Chinese message (never a 500), the request costs little, and the service keeps answering.
#include <cstring>

#include "test_support.hpp"

namespace inkden::testing {
namespace {

// Drives the mobile API over HTTP as one signed-in author who owns a book, its first volume and
// chapter, a setting and a room. SetUp creates these through the same endpoints and keeps their
// ids, so the tests can write targets with placeholders that path fills in. Requests go out
// through send, and data unwraps the answers that must succeed. One test walks a table of bad
// bodies against these shared objects and then checks that the book and chapter are untouched; the
// other sends well-formed values to some of the same endpoints.
class WrongTypes : public ServiceTest {
protected:
    // Order matters: the base SetUp comes first because svc() and port() are used right after it,
    // the token must exist before the first send, and the book before the volume, chapter and
    // setting that belong to it.
    void SetUp() override {
        ServiceTest::SetUp();
        NewUser writer;
        writer.name = "类型测试作者";
        token_ = svc().auth.issue_token(svc().auth.create_user(writer));
        book_ = data(send("POST", "/api/mobile/notebook/books", {{"name", "长安春雨"}}))["id"];
        // The volume and chapter are not created here. They are read from the new book's
        // structure, so this relies on a fresh book already having one volume with one chapter.
        const auto structure = data(send("GET", "/api/mobile/notebook/books/" + std::to_string(book_) + "/structure"));
        volume_ = structure["volumes"][0]["id"];
        chapter_ = structure["volumes"][0]["chapters"][0]["id"];
        setting_ = data(send("POST", "/api/mobile/worldbuild/books/" + std::to_string(book_) + "/settings",
                             {{"type", "character"}, {"name", "林远"}}))["setting"]["id"];
        room_ = data(send("POST", "/api/mobile/rooms", {{"name", "夜行"}}))["room"]["id"];
    }

    // A null body is sent as empty text, which is how the GET calls use the default. An empty
    // array is not null, so json::array() still travels as "[]" and reaches the handler as a body
    // of the wrong shape.
    HttpResult send(const std::string& method, const std::string& target, const json& body = nullptr) {
        return http_request(port(), method, target, body.is_null() ? std::string() : body.dump(),
                            {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}});
    }
    // For answers that must succeed. The status check is non-fatal, so a refusal is recorded with
    // its body and the code goes on to read "data" from it.
    json data(const HttpResult& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json_body()["data"];
    }
    // Replaces {book}, {volume}, {chapter}, {setting} and {room} with the fixture's ids.
    std::string path(std::string p) const {
        const std::pair<const char*, std::int64_t> ids[] = {{"{book}", book_},
                                                            {"{volume}", volume_},
                                                            {"{chapter}", chapter_},
                                                            {"{setting}", setting_},
                                                            {"{room}", room_}};
        // Each key is searched again from the start until none is left. This ends because the
        // inserted text is only an id's digits and can't form a new placeholder. With book_ 7,
        // "/books/{book}/cover" becomes "/books/7/cover".
        for (auto& [key, id] : ids)
            for (auto at = p.find(key); at != std::string::npos; at = p.find(key))
                p.replace(at, std::strlen(key), std::to_string(id));
        return p;
    }

    std::string token_;
    std::int64_t book_ = 0, volume_ = 0, chapter_ = 0, setting_ = 0, room_ = 0;
};

// The counter makes the entries distinct, so removing duplicates could not shrink the list below a
// cap: strings(3, "词") gives 词0, 词1, 词2. With an empty prefix the entries are digits, but still
// JSON strings, not numbers.
json strings(std::size_t n, const std::string& prefix) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(prefix + std::to_string(i));
    return list;
}

// Works on UTF-8 bytes: 词 is E8 AF 8D, and its first byte falls in the range. Continuation bytes
// stop at 0xBF, so they can't match by accident. Full-width punctuation starts with E3 or EF, so a
// message of punctuation alone does not count.
bool has_chinese(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0xE4 && c <= 0xE9) return true;  // lead bytes of the CJK ideograph block
    return false;
}

TEST_F(WrongTypes, AnswerUnprocessableWithAChineseMessageAndTheServiceKeepsAnswering) {
    const struct Case {
        const char* method;
        const char* path;
        // Brace depth decides the JSON shape: a list whose items are all pairs starting with a
        // string becomes an object, anything else an array. So {{"a", 1}} is {"a":1}, {1, 2} is
        // [1,2], and {{{"id", "v"}}} is [{"id":"v"}].
        json body;
        const char* message;  // nullptr: any Chinese message
    } cases[] = {
        // The three cases found by the hostile-request table.
        {"PATCH", "/api/mobile/notebook/chapters/{chapter}", {{"content", "x"}, {"force", "yes"}}, nullptr},
        {"POST", "/api/mobile/notebook/books/{book}/cover/generate", {{"apply", "yes"}}, nullptr},
        {"POST", "/api/mobile/worldbuild/books/{book}/ai-generate", {{"type", 5}}, "设定类型不正确"},
        // Lists are capped while they are read: 40,000 entries are refused at once.
        {"PATCH", "/api/mobile/notebook/books/{book}", {{"keywords", strings(40000, "词")}}, "最多 5 个关键词"},
        {"POST",
         "/api/mobile/worldbuild/books/{book}/settings",
         {{"type", "item"}, {"name", "剑"}, {"aliases", strings(40000, "名")}},
         "别名最多 20 个"},
        {"PATCH", "/api/mobile/worldbuild/settings/{setting}", {{"aliases", strings(40000, "名")}}, "别名最多 20 个"},
        {"POST",
         "/api/mobile/notebook/books/{book}/reorder",
         {{"volumes", {{{"id", 0}, {"chapters", strings(30000, "")}}}}},
         "排序数据格式不正确"},
        // The same pattern in every handler.
        {"POST", "/api/mobile/notebook/books", {{"name", 5}}, "作品名不能为空"},
        {"PATCH", "/api/mobile/notebook/books/{book}", {{"keywords", "玄幻"}}, "关键词格式不正确"},
        {"PATCH", "/api/mobile/notebook/books/{book}", {{"keywords", {1, 2}}}, "关键词格式不正确"},
        {"PATCH", "/api/mobile/notebook/books/{book}", {{"intro", {{"a", 1}}}}, "简介不能超过 500 个字"},
        {"PATCH", "/api/mobile/notebook/books/{book}", json::array(), "请求内容格式不正确"},
        {"POST", "/api/mobile/notebook/books/{book}/cover/generate", {{"style", 3}}, "不支持的封面风格"},
        {"PUT", "/api/mobile/notebook/books/{book}/revenue-config", {{"mode", 1}}, "收益模式不正确"},
        {"PUT",
         "/api/mobile/notebook/books/{book}/revenue-config",
         {{"share_avg_subs", "many"}},
         "收益设置中的数值不正确"},
        {"PUT", "/api/mobile/notebook/books/{book}/revenue-config", {{"config", "share"}}, "收益设置格式不正确"},
        {"POST", "/api/mobile/notebook/books/{book}/volumes", {{"name", true}}, nullptr},
        {"PATCH", "/api/mobile/notebook/volumes/{volume}", {{"name", {"卷"}}}, "卷名不能为空"},
        {"POST", "/api/mobile/notebook/books/{book}/chapters", {{"volume_id", "first"}}, "卷编号不正确"},
        {"POST", "/api/mobile/notebook/books/{book}/chapters", {{"content", 12}}, "章节内容格式不正确"},
        {"PATCH",
         "/api/mobile/notebook/chapters/{chapter}",
         {{"if_unchanged_since", 1734259380}},
         "版本时间格式不正确"},
        {"PATCH", "/api/mobile/notebook/chapters/{chapter}", {{"target_words", "lots"}}, "本章目标字数不正确"},
        {"POST", "/api/mobile/notebook/books/{book}/reorder", {{"volumes", "all"}}, "排序数据格式不正确"},
        {"POST", "/api/mobile/notebook/books/{book}/reorder", {{"volumes", {{{"id", "v"}}}}}, "排序数据格式不正确"},
        {"POST",
         "/api/mobile/worldbuild/books/{book}/ai-generate",
         {{"type", "place"}, {"count", 99}},
         "生成数量需在 1-20 之间"},
        {"POST",
         "/api/mobile/worldbuild/books/{book}/settings",
         {{"type", "item"}, {"name", "剑"}, {"importance", "high"}},
         "重要度需在 1-10 之间"},
        {"PATCH", "/api/mobile/worldbuild/settings/{setting}", {{"linked_entity_id", "e1"}}, "关联实体不正确"},
        {"PATCH", "/api/mobile/worldbuild/settings/{setting}", {{"summary", 1}}, "简介不能超过 500 个字"},
        {"POST", "/api/mobile/worldbuild/settings/{setting}/merge-entity", {{"entity_id", {1}}}, "请选择要合并的实体"},
        {"PATCH", "/api/mobile/me/profile", {{"daily_word_goal", "lots"}}, "每日目标需在 0-50000 字之间"},
        {"PATCH", "/api/mobile/me/profile", {{"name", 1}}, "昵称不能超过 30 个字"},
        {"POST", "/api/mobile/invite/claim", {{"invite_code", 123456}}, "邀请码格式不对"},
        {"POST", "/api/mobile/notes", {{"content", 5}}, "内容不能为空"},
        {"POST", "/api/mobile/notes", {{"content", "灵感"}, {"book_id", "x"}}, "作品编号不正确"},
        {"POST", "/api/mobile/custom-notebooks", {{"name", "素材"}, {"color", 255}}, "颜色格式不正确"},
        {"POST", "/api/mobile/rooms", {{"target_minutes", "60"}}, "计划时长需在 1 到 240 分钟之间"},
        {"POST", "/api/mobile/rooms/{room}/ready", {{"ready", "yes"}}, nullptr},
        {"POST", "/api/mobile/rooms/{room}/schedule", {{"at", 1734259380}}, "预约时间格式不正确"},
        {"POST", "/api/mobile/rooms/{room}/cheer", {{"message", 5}}, nullptr},
        {"POST", "/api/mobile/rooms/{room}/words", {{"words_current", 10}, {"text_sample", {"x"}}}, nullptr},
    };
    // The rows share one book, chapter, setting and room, so a row that was wrongly accepted could
    // affect later rows as well as the final checks.
    for (const auto& c : cases) {
        // The cut keeps the 30,000 and 40,000 entry bodies out of a failure report. It counts
        // bytes, so it may split a Chinese character.
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.dump().substr(0, 120));
        const auto r = send(c.method, path(c.path), c.body);
        EXPECT_EQ(r.status, 422) << r.body.substr(0, 300);
        if (c.message) EXPECT_EQ(r.message(), c.message);
        // Runs for every row, and is the only check on the wording where message is nullptr.
        EXPECT_TRUE(has_chinese(r.message())) << r.message();
        // Asked after each row rather than once at the end, so a failure carries the trace of the
        // request just before it.
        EXPECT_EQ(get("/api/health").status, 200);
    }
    // None of the refused requests changed the book or its chapter.
    const auto book = data(send("GET", path("/api/mobile/notebook/books/{book}/structure")))["book"];
    // Three rows send keywords: too many, a plain string, and numbers. An empty list shows that
    // not even the first few of the 40,000 were kept.
    EXPECT_EQ(book["keywords"], json::array());
    // The first row pairs valid content "x" with a bad force. Empty content shows that the valid
    // half of a refused request is not saved either.
    EXPECT_EQ(data(send("GET", path("/api/mobile/notebook/chapters/{chapter}")))["content"], "");
}

TEST_F(WrongTypes, RightTypesStillWork) {
    // The boolean and text forms the interface sends are read as before.
    EXPECT_EQ(
        send("PATCH", path("/api/mobile/notebook/chapters/{chapter}"), {{"content", "稿"}, {"force", true}}).status,
        200);
    EXPECT_EQ(
        send("POST", path("/api/mobile/notebook/books/{book}/cover/generate"), {{"apply", false}, {"style", "ink"}})
            .status,
        200);
    // The table sends the same type with count 99, so this row shows that place itself is accepted
    // and the count was the reason for the refusal.
    EXPECT_EQ(
        send("POST", path("/api/mobile/worldbuild/books/{book}/ai-generate"), {{"type", "place"}, {"count", 2}}).status,
        200);
    const auto book = data(send("PATCH", path("/api/mobile/notebook/books/{book}"),
                                {{"keywords", {"玄幻", " 玄幻 ", "仙侠", "", "玄幻"}}}));
    // Five entries go in and two come out: " 玄幻 " is trimmed to match the first, the last repeats
    // it, and the empty one is dropped. First-seen order is kept.
    EXPECT_EQ(book["keywords"], json({"玄幻", "仙侠"}));
}

}  // namespace
}  // namespace inkden::testing
