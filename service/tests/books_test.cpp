// Books, chapters and world building through the service's HTTP interface.
#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#include "ai/mentions.hpp"
#include "test_support.hpp"

namespace inkden::testing {
namespace {

// Drives the service over HTTP as two writers of its own. Calls without a token argument act as
// the first; other_token_ is for checks that one writer's records stay closed to the other.
class BooksTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Fresh writers, so the demo writer's seeded book stays out of the way.
        NewUser writer;
        writer.name = "测试作者";
        // The account is created and its token issued directly through the service object, so
        // these tests do not depend on the sign-in routes.
        token_ = svc().auth.issue_token(svc().auth.create_user(writer));
        NewUser other;
        other.name = "另一位作者";
        other_token_ = svc().auth.issue_token(svc().auth.create_user(other));
    }

    HttpResult send(const std::string& method, const std::string& target, const json& body, const std::string& token) {
        // A null body is sent as an empty string; dump() would send the four letters "null"
        // instead.
        return http_request(port(), method, target, body.is_null() ? std::string() : body.dump(),
                            {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    }
    HttpResult send(const std::string& method, const std::string& target, const json& body = nullptr) {
        return send(method, target, body, token_);
    }
    // The envelope's payload of a call that must succeed.
    json ok(const HttpResult& r) {
        // EXPECT lets the helper go on and return a value, since ASSERT cannot be used in a
        // function that returns one. After a failed call the result may be null, so further
        // failures can follow from the first.
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json_body();
        return j.is_object() && j.contains("data") ? j["data"] : json();
    }

    std::int64_t create_book(const std::string& name = "长安春雨") {
        return ok(send("POST", "/api/mobile/notebook/books", {{"name", name}, {"station", "desktop"}}))["id"];
    }
    json structure(std::int64_t book) {
        return ok(send("GET", "/api/mobile/notebook/books/" + std::to_string(book) + "/structure"));
    }
    // Depends on a new book opening with one volume and one chapter, which the first test below
    // checks.
    std::int64_t first_chapter(std::int64_t book) { return structure(book)["volumes"][0]["chapters"][0]["id"]; }
    std::string chapter_path(std::int64_t id) { return "/api/mobile/notebook/chapters/" + std::to_string(id); }
    // Volume id → chapter ids, in the structure's order.
    std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> layout(std::int64_t book) {
        // A vector of pairs keeps the order of the volumes as well as of their chapters, so one
        // comparison checks both order and membership. An id of 0 stands for chapters outside any
        // volume.
        std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> out;
        const auto s = structure(book);
        for (auto& v : s["volumes"]) {
            std::vector<std::int64_t> ids;
            for (auto& c : v["chapters"]) ids.push_back(c["id"]);
            out.emplace_back(v["id"], ids);
        }
        return out;
    }

    std::string token_, other_token_;
};

TEST_F(BooksTest, NewBookOpensWithOneVolumeAndAnEmptyChapter) {
    const auto book = create_book();
    const auto s = structure(book);
    // ASSERT stops the test here, because the lines below index into the list.
    ASSERT_EQ(s["volumes"].size(), 1u);
    EXPECT_EQ(s["volumes"][0]["name"], "第一卷");
    ASSERT_EQ(s["volumes"][0]["chapters"].size(), 1u);
    EXPECT_EQ(s["book"]["words_count"], 0);
    auto listed = ok(send("GET", "/api/mobile/notebook/my/books"))["items"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["stats"]["plot_points"], 1);
}

TEST_F(BooksTest, DemoWriterStartsWithADemoBook) {
    // This test needs the seeded writer, so it passes that token to each call instead of the
    // fixture's.
    const auto demo = sign_in_demo();
    auto books = ok(send("GET", "/api/mobile/notebook/my/books", nullptr, demo))["items"];
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0]["stats"]["plot_points"], 3);
    EXPECT_EQ(books[0]["stats"]["characters"], 2);
    EXPECT_EQ(books[0]["stats"]["entities"], 5);
    const auto b = std::to_string(books[0]["id"].get<std::int64_t>());
    auto s = ok(send("GET", "/api/mobile/notebook/books/" + b + "/structure", nullptr, demo));
    EXPECT_EQ(s["volumes"].size(), 2u);
    // The book's total is kept apart from its chapters, so it is compared with their sum.
    // Requiring more than 0 stops the test from passing on an empty seed.
    std::int64_t sum = 0;
    for (auto& v : s["volumes"])
        for (auto& c : v["chapters"]) sum += c["words_count"].get<std::int64_t>();
    EXPECT_GT(sum, 0);
    EXPECT_EQ(books[0]["words_count"], sum);
    // The reference in the first chapter points at the seeded character of this book.
    const auto first = s["volumes"][0]["chapters"][0]["id"].get<std::int64_t>();
    // The tag carries database ids, so the seeded text has to be built from the ids the character
    // and the book really received; fixed numbers in the text would not survive a change of
    // seeding order.
    const std::string content = ok(send("GET", chapter_path(first), nullptr, demo))["content"];
    auto people =
        ok(send("GET", "/api/mobile/worldbuild/books/" + b + "/settings?type=character", nullptr, demo))["items"];
    EXPECT_EQ(people[0]["name"], "林远");
    EXPECT_NE(content.find("data-id=\"" + std::to_string(people[0]["id"].get<std::int64_t>()) +
                           "\" data-type=\"character\" data-name=\"林远\" data-book-id=\"" + b + "\""),
              std::string::npos);
}

TEST_F(BooksTest, BookFieldsAreChecked) {
    // Each body breaks one rule, so the message shows which check answered. The long name has 31
    // characters against a limit of 30, and six keywords stand against a limit of five.
    const struct {
        json body;
        const char* message;
    } cases[] = {
        {{{"name", "   "}}, "作品名不能为空"},
        {{{"name", std::string(31 * 3, 'a').substr(0, 31)}}, "作品名不能超过 30 个字"},
        {{{"name", "书"}, {"keywords", {"a", "b", "c", "d", "e", "f"}}}, "最多 5 个关键词"},
        {{{"name", "书"}, {"type", 4}}, "频道不正确"},
        {{{"name", "书"}, {"serial_status", "3"}}, "连载状态不正确"},
    };
    for (auto& c : cases) {
        const auto r = send("POST", "/api/mobile/notebook/books", c.body);
        EXPECT_EQ(r.status, 422) << c.body;
        EXPECT_EQ(r.message(), c.message) << c.body;
    }
    // A status sent as text is read as its number.
    const auto book = create_book();
    // The number comes back although it was sent as text, so clients may use either form.
    auto updated = ok(send("PATCH", "/api/mobile/notebook/books/" + std::to_string(book), {{"serial_status", "1"}}));
    EXPECT_EQ(updated["serial_status"], 1);
}

TEST_F(BooksTest, SaveBasedOnAnOlderVersionIsRefusedWithTheStoredCopy) {
    const auto id = create_book();
    const auto chapter = first_chapter(id);
    // v1 is the version both devices start from; the rest of the test depends on B still holding
    // it after A has saved.
    const std::string v1 = ok(send("GET", chapter_path(chapter)))["updated_at"];

    // Device A saves on top of v1.
    auto a = send("PATCH", chapter_path(chapter),
                  {{"name", "第一章 山门"}, {"content", "# 山门\n\n他走进山门。"}, {"if_unchanged_since", v1}});
    auto saved = ok(a);
    // The absence of `code` is how a client tells an accepted save from a refused one, since both
    // arrive with HTTP status 200.
    EXPECT_FALSE(a.json_body().contains("code"));
    const std::string v2 = saved["updated_at"];
    // ISO stamps of one format sort as text in time order, so plain string comparison works.
    EXPECT_GT(v2, v1);
    // "#" counts 1, 山门 2 and 他走进山门。 6, which makes 9; line breaks and the blank after "#" add
    // nothing.
    EXPECT_EQ(saved["words_count"], 9);
    EXPECT_EQ(saved["book_words_count"], 9);

    // Device B still holds v1: refused, nothing written, the stored copy comes back.
    auto b =
        send("PATCH", chapter_path(chapter), {{"name", "旧标题"}, {"content", "旧的文字"}, {"if_unchanged_since", v1}});
    // The refusal travels as HTTP 200 with 409 inside the envelope, so checking the HTTP status
    // alone would miss it.
    ASSERT_EQ(b.status, 200) << b.body;
    auto env = b.json_body();
    EXPECT_EQ(env["code"], 409);
    EXPECT_EQ(env["message"], "远端已被修改");
    EXPECT_EQ(env["data"]["remote_name"], "第一章 山门");
    EXPECT_EQ(env["data"]["remote_content"], "# 山门\n\n他走进山门。");
    EXPECT_EQ(env["data"]["remote_words_count"], 9);
    EXPECT_EQ(env["data"]["remote_updated_at"], v2);
    // The chapter is read again because the refusal could report the right copy and still have
    // written the new one.
    EXPECT_EQ(ok(send("GET", chapter_path(chapter)))["content"], "# 山门\n\n他走进山门。");

    // Keeping the local copy: `force` overwrites whatever the base says.
    auto forced = ok(
        send("PATCH", chapter_path(chapter), {{"content", "旧的文字"}, {"force", true}, {"if_unchanged_since", v1}}));
    EXPECT_EQ(forced["content"], "旧的文字");
    // A forced save also moves the version on, so other devices holding v2 will notice it.
    EXPECT_GT(forced["updated_at"].get<std::string>(), v2);

    // Saving on the latest version goes through; so does a save without a base.
    EXPECT_EQ(ok(send("PATCH", chapter_path(chapter),
                      {{"content", "新"}, {"if_unchanged_since", forced["updated_at"]}}))["content"],
              "新");
    // Leaving out if_unchanged_since skips the version check, even without `force`.
    EXPECT_EQ(ok(send("PATCH", chapter_path(chapter), {{"content", "再新"}}))["content"], "再新");
}

TEST_F(BooksTest, QuickSuccessiveSavesGetDistinctVersions) {
    const auto chapter = first_chapter(create_book());
    std::string last = ok(send("GET", chapter_path(chapter)))["updated_at"];
    // The saves follow each other so closely that the clock may not have moved. Each must still
    // get a later stamp; with equal ones, a stale base would look current.
    for (int i = 0; i < 5; ++i) {
        const std::string next = ok(send("PATCH", chapter_path(chapter),
                                         {{"content", std::to_string(i)}, {"if_unchanged_since", last}}))["updated_at"];
        EXPECT_GT(next, last);
        // Each round builds on the stamp just received, so a save that returned an outdated
        // version would make the next one fail.
        last = next;
    }
}

TEST_F(BooksTest, ChangingTheChapterTargetDoesNotMakeTheEditorsVersionStale) {
    const auto chapter = first_chapter(create_book());
    const std::string v1 = ok(send("GET", chapter_path(chapter)))["updated_at"];
    // The target is not text, so setting it leaves updated_at as it was. Otherwise an open editor
    // would meet a conflict on its next save without anyone having changed the words.
    auto t = ok(send("PATCH", chapter_path(chapter), {{"target_words", 3000}}));
    EXPECT_EQ(t["target_words"], 3000);
    EXPECT_EQ(t["updated_at"], v1);
    // The real proof: v1 is still accepted as the base after the target has changed.
    auto r = send("PATCH", chapter_path(chapter), {{"content", "正文"}, {"if_unchanged_since", v1}});
    EXPECT_FALSE(r.json_body().contains("code")) << r.body;
    // Sending 0 removes the target, which then reads as null rather than 0.
    EXPECT_EQ(ok(send("PATCH", chapter_path(chapter), {{"target_words", 0}}))["target_words"], nullptr);
}

TEST_F(BooksTest, MalformedVersionIsRefused) {
    const auto chapter = first_chapter(create_book());
    // A version that cannot be read is refused, not treated as missing; ignoring it would turn the
    // save into an unchecked overwrite.
    auto r = send("PATCH", chapter_path(chapter), {{"content", "x"}, {"if_unchanged_since", "昨天"}});
    EXPECT_EQ(r.status, 422);
    // The new chapter is still empty, so the refused content was not stored.
    EXPECT_EQ(ok(send("GET", chapter_path(chapter)))["content"], "");
}

TEST_F(BooksTest, SavedCountsFollowTheCountingRule) {
    const auto book = create_book();
    const auto chapter = first_chapter(book);
    // The text mixes the cases in which a count can go wrong: ideographic spaces as indentation, a
    // reference tag whose attributes must not count, a character outside the basic plane, and list
    // marks.
    const std::string text =
        "## 第一节\n\n\u3000\u3000<setting-ref data-id=\"1\" data-type=\"character\" "
        "data-name=\"林远\">林远</setting-ref>"
        "抬头，看见\U0001F319。\n\n- [x] 完成";
    // "##"(2) 第一节(3) 林远(2) 抬头，看见(5) 🌙(2) 。(1) "-"(1) "[x]"(3) 完成(2)
    auto saved = ok(send("PATCH", chapter_path(chapter), {{"content", text}}));
    // The parts add up as 2+3+2+5+2+1+1+3+2 = 21. The moon counts as 2 although it is one
    // character.
    EXPECT_EQ(saved["words_count"], 21);
    auto second = ok(send("POST", "/api/mobile/notebook/books/" + std::to_string(book) + "/chapters", json::object()));
    ok(send("PATCH", chapter_path(second["id"]), {{"content", "再写四字"}}));
    // The second chapter adds four characters, so the book stands at 21 + 4 = 25.
    EXPECT_EQ(structure(book)["book"]["words_count"], 25);
}

TEST_F(BooksTest, ReorderMovesChaptersBetweenVolumesAndIntoVolumeZero) {
    const auto book = create_book();
    const auto b = std::to_string(book);
    // Ids are kept in variables because later layouts are compared by id; positions change with
    // each reorder.
    const std::int64_t v1 = structure(book)["volumes"][0]["id"];
    const std::int64_t c1 = first_chapter(book);
    const std::int64_t v2 = ok(send("POST", "/api/mobile/notebook/books/" + b + "/volumes", json::object()))["id"];
    // A volume created without a name takes one from its place in the book.
    EXPECT_EQ(structure(book)["volumes"][1]["name"], "第二卷");
    const std::int64_t c2 =
        ok(send("POST", "/api/mobile/notebook/books/" + b + "/chapters", {{"volume_id", v1}}))["id"];
    const std::int64_t c3 =
        ok(send("POST", "/api/mobile/notebook/books/" + b + "/chapters", json::object()))["id"];  // last volume
    using Layout = std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>;
    // The starting layout is checked first, so a failure further down points at the reorder and
    // not at how the chapters were created.
    EXPECT_EQ(layout(book), (Layout{{v1, {c1, c2}}, {v2, {c3}}}));

    // Volume 2 first, holding c3 then c1; c2 stays alone in volume 1.
    ok(send("POST", "/api/mobile/notebook/books/" + b + "/reorder",
            {{"volumes",
              {{{"id", v2}, {"order", 0}, {"chapters", {{{"id", c3}, {"order", 0}}, {{"id", c1}, {"order", 1}}}}},
               {{"id", v1}, {"order", 1}, {"chapters", {{{"id", c2}, {"order", 0}}}}}}}}));
    // c1 has changed volume and the two volumes have swapped places in one request.
    EXPECT_EQ(layout(book), (Layout{{v2, {c3, c1}}, {v1, {c2}}}));

    // The last chapter leaves volume 1 for volume 0, which then leads the list; volume 1 stays, empty.
    ok(send("POST", "/api/mobile/notebook/books/" + b + "/reorder",
            {{"volumes",
              {{{"id", 0}, {"order", 0}, {"chapters", {{{"id", c2}, {"order", 0}}}}},
               {{"id", v2}, {"order", 1}, {"chapters", {{{"id", c3}, {"order", 0}}, {{"id", c1}, {"order", 1}}}}},
               {{"id", v1}, {"order", 2}, {"chapters", json::array()}}}}}));
    // Volume 0 is listed once a chapter lies outside the real volumes; it was not part of the two
    // layouts before. An emptied volume remains with an empty list.
    EXPECT_EQ(layout(book), (Layout{{0, {c2}}, {v2, {c3, c1}}, {v1, {}}}));
    // The 0 of the structure is a label for the list: the chapter itself reports null as its
    // volume.
    EXPECT_EQ(ok(send("GET", chapter_path(c2)))["volume_id"], nullptr);

    // A list naming another book's chapter, or one chapter twice, changes nothing.
    const auto foreign = first_chapter(create_book("别的书"));
    // c3 is valid and named before the foreign chapter. If the list were applied entry by entry,
    // c3 would already be in volume 1 when the error came.
    auto bad = send("POST", "/api/mobile/notebook/books/" + b + "/reorder",
                    {{"volumes", {{{"id", v1}, {"chapters", {{{"id", c3}}, {{"id", foreign}}}}}}}});
    EXPECT_EQ(bad.status, 404);
    bad = send("POST", "/api/mobile/notebook/books/" + b + "/reorder",
               {{"volumes", {{{"id", v1}, {"chapters", {{{"id", c3}}, {{"id", c3}}}}}}}});
    EXPECT_EQ(bad.status, 422);
    // One comparison after both refusals is enough, since it equals the layout reached before
    // them.
    EXPECT_EQ(layout(book), (Layout{{0, {c2}}, {v2, {c3, c1}}, {v1, {}}}));
}

TEST_F(BooksTest, DeletingAVolumeMergesItsChaptersIntoTheTarget) {
    const auto book = create_book();
    const auto b = std::to_string(book);
    const std::int64_t v1 = structure(book)["volumes"][0]["id"];
    const std::int64_t c1 = first_chapter(book);
    const std::int64_t v2 = ok(send("POST", "/api/mobile/notebook/books/" + b + "/volumes", {{"name", "下卷"}}))["id"];
    const std::int64_t c2 =
        ok(send("POST", "/api/mobile/notebook/books/" + b + "/chapters", {{"volume_id", v2}}))["id"];
    const std::int64_t c3 =
        ok(send("POST", "/api/mobile/notebook/books/" + b + "/chapters", {{"volume_id", v2}}))["id"];
    // The volume being removed is in the path and the one receiving its chapters in the query.
    ok(send("DELETE",
            "/api/mobile/notebook/volumes/" + std::to_string(v2) + "?move_chapters_to=" + std::to_string(v1)));
    using Layout = std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>;
    // The moved chapters follow those already in the target and keep their own order, c2 before
    // c3.
    EXPECT_EQ(layout(book), (Layout{{v1, {c1, c2, c3}}}));
    // Without a target the chapters are kept outside any volume rather than lost.
    ok(send("DELETE", "/api/mobile/notebook/volumes/" + std::to_string(v1)));
    EXPECT_EQ(layout(book), (Layout{{0, {c1, c2, c3}}}));
}

TEST_F(BooksTest, AnotherWritersRecordsAnswerNotFound) {
    const auto book = create_book();
    const auto b = std::to_string(book);
    const auto s = structure(book);
    const auto volume = std::to_string(s["volumes"][0]["id"].get<std::int64_t>());
    const auto chapter = std::to_string(s["volumes"][0]["chapters"][0]["id"].get<std::int64_t>());
    // The chapter gets known text so that the end of the test can show it was not overwritten.
    ok(send("PATCH", chapter_path(std::stoll(chapter)), {{"content", "我的正文"}}));
    const auto setting = std::to_string(ok(send("POST", "/api/mobile/worldbuild/books/" + b + "/settings",
                                                {{"type", "character"}, {"name", "林远"}}))["setting"]["id"]
                                            .get<std::int64_t>());
    // Restore and purge look in the trash, so they need a trashed setting. With a live one they
    // would answer 404 to the owner as well and prove nothing about ownership.
    const auto trashed = std::to_string(ok(send("POST", "/api/mobile/worldbuild/books/" + b + "/settings",
                                                {{"type", "place"}, {"name", "青冥山"}}))["setting"]["id"]
                                            .get<std::int64_t>());
    ok(send("DELETE", "/api/mobile/worldbuild/settings/" + trashed));

    // Routes under one book, volume, chapter or setting, each called with that record's real id.
    // The records exist, so a 404 here comes from the owner check and not from a wrong number.
    const struct {
        const char* method;
        std::string path;
        json body;
    } calls[] = {
        {"GET", "/api/mobile/notebook/books/" + b + "/structure", nullptr},
        {"PATCH", "/api/mobile/notebook/books/" + b, {{"name", "偷改"}}},
        {"DELETE", "/api/mobile/notebook/books/" + b, nullptr},
        {"GET", "/api/mobile/notebook/books/" + b + "/revenue-config", nullptr},
        {"PUT", "/api/mobile/notebook/books/" + b + "/revenue-config", {{"mode", "flat"}}},
        {"POST", "/api/mobile/notebook/books/" + b + "/cover/generate", {{"style", "ink"}}},
        {"POST", "/api/mobile/notebook/books/" + b + "/volumes", json::object()},
        {"POST", "/api/mobile/notebook/books/" + b + "/chapters", json::object()},
        {"POST", "/api/mobile/notebook/books/" + b + "/reorder", {{"volumes", json::array()}}},
        {"PATCH", "/api/mobile/notebook/volumes/" + volume, {{"name", "偷改"}}},
        {"DELETE", "/api/mobile/notebook/volumes/" + volume, nullptr},
        {"GET", "/api/mobile/notebook/chapters/" + chapter, nullptr},
        {"PATCH", "/api/mobile/notebook/chapters/" + chapter, {{"content", "偷改"}, {"force", true}}},
        {"DELETE", "/api/mobile/notebook/chapters/" + chapter, nullptr},
        {"GET", "/api/mobile/worldbuild/books/" + b + "/settings", nullptr},
        {"POST", "/api/mobile/worldbuild/books/" + b + "/settings", {{"type", "item"}, {"name", "剑"}}},
        {"GET", "/api/mobile/worldbuild/books/" + b + "/settings-trash", nullptr},
        {"POST", "/api/mobile/worldbuild/books/" + b + "/ai-generate", {{"type", "character"}, {"count", 2}}},
        {"GET", "/api/mobile/worldbuild/settings/" + setting, nullptr},
        {"PATCH", "/api/mobile/worldbuild/settings/" + setting, {{"name", "偷改"}}},
        {"DELETE", "/api/mobile/worldbuild/settings/" + setting, nullptr},
        {"GET", "/api/mobile/worldbuild/settings/" + setting + "/mentions", nullptr},
        {"GET", "/api/mobile/worldbuild/settings/" + setting + "/outline-refs", nullptr},
        {"POST", "/api/mobile/worldbuild/settings/" + setting + "/merge-entity", {{"entity_id", 1}}},
        {"GET", "/api/mobile/notebook/books/" + b + "/entities", nullptr},
        {"POST", "/api/mobile/worldbuild/settings/" + trashed + "/restore", nullptr},
        {"DELETE", "/api/mobile/worldbuild/settings/" + trashed + "/purge", nullptr},
    };
    for (auto& c : calls) {
        // The other token belongs to a real account, so the expected answer is 404, as for a
        // record that does not exist, and not a refusal to sign in.
        const auto r = send(c.method, c.path, c.body, other_token_);
        EXPECT_EQ(r.status, 404) << c.method << " " << c.path << " → " << r.body;
    }
    // The other writer sees no books, and the owner's records are untouched.
    EXPECT_TRUE(ok(send("GET", "/api/mobile/notebook/my/books", nullptr, other_token_))["items"].empty());
    // The status alone does not prove that nothing was written, so the owner reads the layout,
    // book name, chapter text, setting and trash again.
    EXPECT_EQ(layout(book).size(), 1u);
    EXPECT_EQ(structure(book)["book"]["name"], "长安春雨");
    EXPECT_EQ(ok(send("GET", chapter_path(std::stoll(chapter))))["content"], "我的正文");
    EXPECT_EQ(ok(send("GET", "/api/mobile/worldbuild/settings/" + setting))["setting"]["name"], "林远");
    EXPECT_EQ(ok(send("GET", "/api/mobile/worldbuild/books/" + b + "/settings-trash"))["items"].size(), 1u);
}

TEST_F(BooksTest, TrashedChaptersAndBooksDisappear) {
    const auto book = create_book();
    const auto chapter = first_chapter(book);
    // The chapter goes first, while its book is still live, so its 404 is due to its own deletion.
    ok(send("DELETE", chapter_path(chapter)));
    EXPECT_EQ(send("GET", chapter_path(chapter)).status, 404);
    // The volume stays in the structure when its last chapter is trashed.
    EXPECT_TRUE(structure(book)["volumes"][0]["chapters"].empty());
    ok(send("DELETE", "/api/mobile/notebook/books/" + std::to_string(book)));
    EXPECT_TRUE(ok(send("GET", "/api/mobile/notebook/my/books"))["items"].empty());
    // The book is gone from the list and also when asked for by id.
    EXPECT_EQ(send("GET", "/api/mobile/notebook/books/" + std::to_string(book) + "/structure").status, 404);
}

TEST_F(BooksTest, SettingsMoveThroughTheTrashAndArePurgedForGood) {
    const auto b = std::to_string(create_book());
    const auto base = "/api/mobile/worldbuild/books/" + b;
    auto created = ok(send("POST", base + "/settings",
                           {{"type", "character"},
                            {"name", " 林远 "},
                            {"aliases", {"阿远", " 阿远 ", "", "远哥"}},
                            {"importance", 8},
                            {"meta", {{"性别", "男"}}}}))["setting"];
    EXPECT_EQ(created["name"], "林远");
    // Aliases are trimmed, then blanks and repeats are dropped: " 阿远 " becomes a second 阿远 and the
    // empty one disappears, which leaves two of four in the order they were sent.
    EXPECT_EQ(created["aliases"], json({"阿远", "远哥"}));
    const auto id = std::to_string(created["id"].get<std::int64_t>());
    ok(send("POST", base + "/settings", {{"type", "place"}, {"name", "青冥山"}}));

    auto listed = ok(send("GET", base + "/settings"));
    EXPECT_EQ(listed["items"].size(), 2u);
    EXPECT_EQ(listed["counts"]["character"], 1);
    EXPECT_EQ(listed["counts"]["place"], 1);
    // A type without settings is reported as 0 rather than left out.
    EXPECT_EQ(listed["counts"]["timeline"], 0);
    EXPECT_EQ(ok(send("GET", base + "/settings?type=place"))["items"].size(), 1u);

    // A partial meta merges into the stored one.
    auto edited = ok(send("PATCH", "/api/mobile/worldbuild/settings/" + id,
                          {{"meta", {{"face", "https://example.com/a.png"}}}}))["setting"];
    // Just `face` was sent, yet 性别 is still there; the outside picture address comes back as it
    // was given.
    EXPECT_EQ(edited["meta"], json({{"性别", "男"}, {"face", "https://example.com/a.png"}}));

    // A live setting cannot be purged.
    EXPECT_EQ(send("DELETE", "/api/mobile/worldbuild/settings/" + id + "/purge").status, 404);
    ok(send("DELETE", "/api/mobile/worldbuild/settings/" + id));
    // A trashed setting answers 404 on the ordinary route, and the counts drop with it; it can be
    // seen in the trash list alone.
    EXPECT_EQ(send("GET", "/api/mobile/worldbuild/settings/" + id).status, 404);
    EXPECT_EQ(ok(send("GET", base + "/settings"))["counts"]["character"], 0);
    auto trash = ok(send("GET", base + "/settings-trash"))["items"];
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_TRUE(trash[0].contains("deleted_at"));

    EXPECT_EQ(ok(send("POST", "/api/mobile/worldbuild/settings/" + id + "/restore"))["setting"]["name"], "林远");
    // After the restore the setting counts as live again, which shows that the same row came back.
    EXPECT_EQ(ok(send("GET", base + "/settings"))["counts"]["character"], 1);
    EXPECT_EQ(send("POST", "/api/mobile/worldbuild/settings/" + id + "/restore").status, 404);  // not in the trash

    // Purging needs the setting in the trash, so it is deleted a second time before it is purged.
    ok(send("DELETE", "/api/mobile/worldbuild/settings/" + id));
    ok(send("DELETE", "/api/mobile/worldbuild/settings/" + id + "/purge"));
    EXPECT_TRUE(ok(send("GET", base + "/settings-trash"))["items"].empty());
    // The same 404 as for a live setting, this time because the row no longer exists.
    EXPECT_EQ(send("POST", "/api/mobile/worldbuild/settings/" + id + "/restore").status, 404);
}

TEST_F(BooksTest, SettingFieldsAreChecked) {
    const auto base = "/api/mobile/worldbuild/books/" + std::to_string(create_book()) + "/settings";
    // The blank name includes an ideographic space, which must be trimmed like an ordinary one.
    // Importance 11 is the first value past the upper limit.
    const struct {
        json body;
        const char* message;
    } cases[] = {
        {{{"type", "character"}, {"name", " \u3000 "}}, "请填写名称"},
        {{{"type", "monster"}, {"name", "兽"}}, "设定类型不正确"},
        {{{"type", "item"}, {"name", "剑"}, {"importance", 11}}, "重要度需在 1-10 之间"},
        {{{"type", "item"}, {"name", "剑"}, {"meta", "x"}}, "meta 必须是对象"},
    };
    for (auto& c : cases) {
        const auto r = send("POST", base, c.body);
        EXPECT_EQ(r.status, 422) << c.body;
        EXPECT_EQ(r.message(), c.message) << c.body;
    }
    json many = json::array();
    // The names are numbered because repeated aliases are dropped: 21 equal ones might shrink to
    // one and stay under the limit of 20.
    for (int i = 0; i < 21; ++i) many.push_back("别名" + std::to_string(i));
    EXPECT_EQ(send("POST", base, {{"type", "item"}, {"name", "剑"}, {"aliases", many}}).message(), "别名最多 20 个");
}

TEST_F(BooksTest, SuggestionsComeFromTheChaptersAndSkipKnownNames) {
    const auto book = create_book();
    const auto b = std::to_string(book);
    // Two people speak in the text and one place is named. 苏晚 becomes a setting next, which leaves
    // 林远 as the one person to suggest.
    ok(send("PATCH", chapter_path(first_chapter(book)),
            {{"content", "林远说：“走吧。”\n\n苏晚笑道：“好。”\n\n林远道：“去青冥山。”"}}));
    ok(send("POST", "/api/mobile/worldbuild/books/" + b + "/settings", {{"type", "character"}, {"name", "苏晚"}}));
    auto items = ok(send("POST", "/api/mobile/worldbuild/books/" + b + "/ai-generate",
                         {{"type", "character"}, {"count", 3}}))["items"];
    // Only the one unknown person of the chapter: nothing is invented to fill the count.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["name"], "林远");
    for (auto& item : items) EXPECT_NE(item["name"], "苏晚");
    auto places = ok(
        send("POST", "/api/mobile/worldbuild/books/" + b + "/ai-generate", {{"type", "place"}, {"count", 1}}))["items"];
    EXPECT_EQ(places[0]["name"], "青冥山");
}

TEST_F(BooksTest, MentionsCountNamesAndAliasesInChapters) {
    const auto book = create_book();
    const auto b = std::to_string(book);
    ok(send("PATCH", chapter_path(first_chapter(book)),
            {{"content", "林远回头。阿远，你来了。<setting-ref data-id=\"1\" data-name=\"林远\">林远</setting-ref>"}}));
    // The setting is created after the chapter was saved and its mentions are still found, so they
    // are computed when read and not when a chapter is stored.
    auto setting = ok(send("POST", "/api/mobile/worldbuild/books/" + b + "/settings",
                           {{"type", "character"}, {"name", "林远"}, {"aliases", {"阿远"}}}))["setting"];
    auto m = ok(send(
        "GET", "/api/mobile/worldbuild/settings/" + std::to_string(setting["id"].get<std::int64_t>()) + "/mentions"));
    EXPECT_EQ(m["total_chapters"], 1);
    // 林远 in the text, 阿远, and the visible 林远 inside the tag make 3.
    EXPECT_EQ(m["total_mentions"], 3);  // the tag's attribute does not count
    EXPECT_EQ(m["items"][0]["mentions_count"], 3);
}

TEST_F(BooksTest, CoversAreStoredUnderRandomNamesAndServedBack) {
    const auto b = std::to_string(create_book());
    // The length is given because the bytes include zeros, at which a plain C string would end.
    // The text starts with the PNG signature, and the rest is filler.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-fake-image-bytes", 30);
    // Builds a form with one file. The boundary must match the one in the header, with two dashes
    // before it and two more after it at the end. The part claims to be image/png whatever the
    // bytes are, which the check with plain text uses.
    auto multipart = [](const std::string& filename, const std::string& bytes) {
        return "--XyZ\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + filename +
               "\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
    };
    const std::map<std::string, std::string> headers{{"Authorization", "Bearer " + token_},
                                                     {"Content-Type", "multipart/form-data; boundary=XyZ"}};
    // The file name contains a path; the address returned must show no trace of it, since the
    // service chooses the stored name.
    auto up = http_request(port(), "POST", "/api/mobile/notebook/books/" + b + "/cover",
                           multipart("../../etc/passwd.png", png), headers);
    const std::string url = ok(up)["cover_image"];
    EXPECT_EQ(url.find("passwd"), std::string::npos);
    // The address includes the service's origin, so it is cut down to the path before it is
    // requested from the test port.
    const auto path = url.substr(url.find("/uploads/"));
    auto served = http_request(port(), "GET", path);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, png);
    EXPECT_EQ(served.headers["content-type"], "image/png");
    // The upload is also applied as the book's cover, without a further call.
    EXPECT_EQ(ok(send("GET", "/api/mobile/notebook/my/books"))["items"][0]["cover_image"], url);

    // Not a picture, whatever the name says.
    auto text = http_request(port(), "POST", "/api/mobile/notebook/books/" + b + "/cover", multipart("a.png", "hello"),
                             headers);
    // The name and the declared type both say PNG, so the refusal rests on the content.
    EXPECT_EQ(text.status, 422);
    // %2F is an encoded slash; a name leading out of the uploads folder is answered like a missing
    // file.
    EXPECT_EQ(http_request(port(), "GET", "/uploads/..%2Fcovers.db").status, 404);

    // The drawn cover is a picture of the service, not applied unless asked.
    const std::string drawn = ok(send("POST", "/api/mobile/notebook/books/" + b + "/cover/generate",
                                      {{"style", "ink"}, {"apply", false}}))["image_url"];
    auto svg = http_request(port(), "GET", drawn.substr(drawn.find("/uploads/")));
    EXPECT_EQ(svg.headers["content-type"], "image/svg+xml");
    // The drawn cover is text-based SVG, so the first character of the book's name can be searched
    // for in it.
    EXPECT_NE(svg.body.find("长"), std::string::npos);
    // With `apply` set to false, the uploaded picture is still the cover.
    EXPECT_EQ(ok(send("GET", "/api/mobile/notebook/my/books"))["items"][0]["cover_image"], url);

    auto image = http_request(port(), "POST", "/api/v1/images", multipart("p.png", png), headers);
    auto body = image.json_body();
    EXPECT_EQ(image.status, 200);
    // This route gives the path both at the top level and inside `data`, and the two must agree.
    EXPECT_EQ(body["path"], body["data"]["path"]);
}

TEST_F(BooksTest, RevenueConfigDefaultsAndIsStored) {
    const auto path = "/api/mobile/notebook/books/" + std::to_string(create_book()) + "/revenue-config";
    // Nothing has been stored for this book yet, so these values are the defaults.
    EXPECT_EQ(ok(send("GET", path))["config"]["mode"], "share");
    EXPECT_EQ(ok(send("GET", path))["config"]["share_avg_subs"], 30000);
    // Fields that belong to one calculation are sent together with the mode and read back by a
    // separate request, which shows they were stored and not just echoed.
    ok(send("PUT", path, {{"mode", "mixed"}, {"mixed_flat_words", 200000}, {"flat_price_per_kword", 80}}));
    auto config = ok(send("GET", path))["config"];
    EXPECT_EQ(config["mode"], "mixed");
    EXPECT_EQ(config["mixed_flat_words"], 200000);
    EXPECT_EQ(send("PUT", path, {{"mode", "lottery"}}).status, 422);
    // A percentage above 100 is refused even though the mode is not sent along.
    EXPECT_EQ(send("PUT", path, {{"share_split_percent", 150}}).status, 422);
}

TEST_F(BooksTest, SuggestionsAreRepeatableAndDescribeTheirEntry) {
    const auto book = create_book();
    const auto b = std::to_string(book);
    // The place names carry marks: bold around 青冥山 and escaped asterisks around 青石镇. Both have to
    // be recognised without them. In the source, "\\*" is one backslash and an asterisk.
    const std::string chapter =
        "## 归途\n\n林远说：“走吧。”林远道：“去**青冥山**。”\n\n次日清晨，沈砚道：“我在\\*青石镇\\*等你。”";
    ok(send("PATCH", chapter_path(first_chapter(book)), {{"content", chapter}}));
    const auto path = "/api/mobile/worldbuild/books/" + b + "/ai-generate";
    struct Case {
        const char* type;
        std::vector<std::string> names;
    };
    // Three are asked for each time. People and places give two, times one, and items none,
    // because the chapter names no item and the list is not filled up.
    for (const auto& c : std::vector<Case>{{"character", {"林远", "沈砚"}},
                                           {"place", {"青冥山", "青石镇"}},
                                           {"item", {}},
                                           {"timeline", {"次日清晨"}}}) {
        const auto first = ok(send("POST", path, {{"type", c.type}, {"count", 3}}))["items"];
        std::vector<std::string> names;
        for (auto& item : first) names.push_back(item["name"]);
        EXPECT_EQ(names, c.names) << c.type;
        // The same request is sent again and the full records are compared, so changing wording or
        // order would fail as well as a changed name.
        EXPECT_EQ(first, ok(send("POST", path, {{"type", c.type}, {"count", 3}}))["items"]) << c.type;
        for (auto& item : first) {
            const std::string content = item["content"];
            const std::string name = item["name"];
            // Each description has to speak of its own entry, so the name must occur in it.
            EXPECT_NE(content.find(name), std::string::npos) << content;
            // Written from the chapter's sentences, not from the stored marks.
            EXPECT_EQ(content.find("**"), std::string::npos) << content;
            EXPECT_EQ(content.find("\\"), std::string::npos) << content;
        }
    }
}

// Book, character setting and scanned entity for the merge tests.
class MergeTest : public BooksTest {
protected:
    // The base set-up has to run first, since it starts the service and creates the writers whose
    // token the calls below use.
    void SetUp() override {
        BooksTest::SetUp();
        book_ = create_book();
        ok(send("PATCH", chapter_path(first_chapter(book_)),
                {{"content", "林远说：“走。”远哥道：“去哪？”小林笑了。阿远回头。"}}));
        // The setting starts with one alias and one meta key, so the tests can tell what a merge
        // adds from what was there.
        setting_ = ok(send("POST", "/api/mobile/worldbuild/books/" + std::to_string(book_) + "/settings",
                           {{"type", "character"},
                            {"name", "林远"},
                            {"aliases", {"阿远"}},
                            {"meta", {{"性别", "男"}}}}))["setting"]["id"];
        // Of the five names, 远哥 and 小林 are new to the setting, 阿远 and 林远 are known, and " 小林 "
        // repeats one once trimmed.
        entity_ = add_entity(book_, "远哥", {"小林", "阿远", "林远", " 小林 "});
    }
    // Writes the row directly, so a test can choose names that a scan of the chapter might not
    // produce, and can place an entity in another book.
    std::int64_t add_entity(std::int64_t book, const std::string& name, const json& aliases) {
        return svc()
            .db
            .exec(
                "INSERT INTO scan_entities(book_id, type, name, aliases, mention_count, updated_at)"
                " VALUES (?, 'character', ?, ?, 1, 0)",
                {book, name, aliases.dump()})
            .last_insert_id;
    }
    // Returns the raw answer without checking it, because some tests expect a refusal.
    HttpResult merge(const json& body, const std::string& token) {
        return send("POST", "/api/mobile/worldbuild/settings/" + std::to_string(setting_) + "/merge-entity", body,
                    token);
    }
    HttpResult merge(const json& body) { return merge(body, token_); }

    std::int64_t book_ = 0, setting_ = 0, entity_ = 0;
};

TEST_F(MergeTest, LinksTheEntityAndTakesOverTheNamesTheSettingLacks) {
    auto merged = ok(merge({{"entity_id", entity_}}))["setting"];
    EXPECT_EQ(merged["linked_entity_id"], entity_);
    // The new names go into meta and 性别 is kept beside them; the comparison covers the whole
    // object, so a stray key would fail it.
    EXPECT_EQ(merged["meta"], json({{"性别", "男"}, {"merged_aliases", {"远哥", "小林"}}}));
    // The writer's own aliases are not mixed with the merged names.
    EXPECT_EQ(merged["aliases"], json({"阿远"}));
    // The setting stays where it was: a live character of its book.
    const auto listed =
        ok(send("GET", "/api/mobile/worldbuild/books/" + std::to_string(book_) + "/settings?type=character"));
    ASSERT_EQ(listed["items"].size(), 1u);
    EXPECT_EQ(listed["items"][0]["id"], setting_);
    EXPECT_EQ(listed["counts"]["character"], 1);
    EXPECT_EQ(ok(send("GET", "/api/mobile/worldbuild/settings/" + std::to_string(setting_)))["setting"]["meta"],
              merged["meta"]);

    // Merging again, or another entity with known names, adds nothing twice.
    EXPECT_EQ(ok(merge({{"entity_id", entity_}}))["setting"]["meta"]["merged_aliases"], json({"远哥", "小林"}));
    // This entity's alias 远哥 was taken over by the first merge, so its main name is the only
    // addition.
    const auto second = add_entity(book_, "林公子", {"远哥"});
    auto again = ok(merge({{"entity_id", second}}))["setting"];
    // A setting has one link: it now points to the latest entity, while the names from the earlier
    // one stay.
    EXPECT_EQ(again["linked_entity_id"], second);
    EXPECT_EQ(again["meta"]["merged_aliases"], json({"远哥", "小林", "林公子"}));

    // Mentions now follow the merged names too: 林远, 远哥, 小林, 阿远.
    EXPECT_EQ(
        ok(send("GET", "/api/mobile/worldbuild/settings/" + std::to_string(setting_) + "/mentions"))["total_mentions"],
        4);
    // And suggestions no longer offer a merged name (远哥 speaks in the chapter).
    for (auto& item : ok(send("POST", "/api/mobile/worldbuild/books/" + std::to_string(book_) + "/ai-generate",
                              {{"type", "character"}, {"count", 5}}))["items"])
        EXPECT_NE(item["name"], "远哥");
}

TEST_F(MergeTest, RefusesMissingOrForeignEntitiesAndOtherWriters) {
    const auto other_book = create_book("另一本");
    const auto foreign = add_entity(other_book, "苏晚", json::array());
    // The cases split in two. An id that is missing, is not a number or is 0 fails the check of
    // the request with 422; a well-formed id that matches no entity of this book gives 404.
    const struct {
        json body;
        int status;
        const char* message;
    } cases[] = {
        {json::object(), 422, "请选择要合并的实体"},     {{{"entity_id", "x"}}, 422, "请选择要合并的实体"},
        {{{"entity_id", 0}}, 422, "请选择要合并的实体"}, {{{"entity_id", entity_ + 1000}}, 404, "实体不存在"},
        {{{"entity_id", foreign}}, 404, "实体不存在"},  // an entity of another book
    };
    for (auto& c : cases) {
        const auto r = merge(c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.message(), c.message) << c.body;
    }
    // The entity is valid here, so the 404 comes from the setting, which the other writer does not
    // own.
    EXPECT_EQ(merge({{"entity_id", entity_}}, other_token_).status, 404);
    ok(send("DELETE", "/api/mobile/worldbuild/settings/" + std::to_string(setting_)));
    EXPECT_EQ(merge({{"entity_id", entity_}}).status, 404);  // a trashed setting
    const auto trashed =
        ok(send("GET", "/api/mobile/worldbuild/books/" + std::to_string(book_) + "/settings-trash"))["items"][0];
    // Reads the setting back from the trash to show that none of the refused merges left a link or
    // a name behind.
    EXPECT_TRUE(trashed["linked_entity_id"].is_null());
    EXPECT_FALSE(trashed["meta"].contains("merged_aliases"));
}

// `linked_entity_id` sent with a setting names an entity of the setting's own book, like a merge.
TEST_F(MergeTest, LinkedEntityMustBelongToTheSameBook) {
    const auto other_book = create_book("另一本");
    const auto foreign = add_entity(other_book, "苏晚", json::array());
    const auto settings = "/api/mobile/worldbuild/books/" + std::to_string(book_) + "/settings";
    const auto setting = "/api/mobile/worldbuild/settings/" + std::to_string(setting_);
    // Covers creating and editing, each with an unsuitable entity. The last case adds a valid new
    // name to the foreign link, so that a partial write would show.
    const struct {
        const char* method;
        std::string target;
        json body;
    } refused[] = {
        {"POST", settings, {{"type", "character"}, {"name", "苏晚"}, {"linked_entity_id", foreign}}},
        {"POST", settings, {{"type", "character"}, {"name", "苏晚"}, {"linked_entity_id", entity_ + 1000}}},
        {"PATCH", setting, {{"linked_entity_id", foreign}}},
        {"PATCH", setting, {{"name", "林远远"}, {"linked_entity_id", foreign}}},
    };
    for (const auto& c : refused) {
        const auto r = send(c.method, c.target, c.body);
        EXPECT_EQ(r.status, 422) << c.body;
        // The message is the same for an entity of another book and for one that does not exist.
        EXPECT_EQ(r.message(), "关联实体不属于这部作品") << c.body;
    }
    // Nothing was stored: no new setting, the old one unchanged.
    const auto listed = ok(send("GET", settings))["items"];
    ASSERT_EQ(listed.size(), 1u);
    // The name is still 林远, so the valid half of the last request was not stored without the
    // other.
    EXPECT_EQ(listed[0]["name"], "林远");
    EXPECT_TRUE(listed[0]["linked_entity_id"].is_null());
    // The book's own entity is accepted.
    EXPECT_EQ(ok(send("PATCH", setting, {{"linked_entity_id", entity_}}))["setting"]["linked_entity_id"], entity_);
}

TEST_F(BooksTest, ScanFindsEntitiesKeepsTheirIdsAndSkipsNamesOfSettings) {
    const auto book = create_book();
    const auto b = std::to_string(book);
    const auto chapter = first_chapter(book);
    // 林远 speaks twice and 苏晚 once, which gives the list a definite order by number of mentions.
    ok(send("PATCH", chapter_path(chapter), {{"content", "林远说：“走。”苏晚道：“好。”林远道：“去青冥山。”"}}));
    const auto entities = "/api/mobile/notebook/books/" + b + "/entities";
    auto people = ok(send("GET", entities + "?type=character"))["items"];
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0]["name"], "林远");
    EXPECT_EQ(people[0]["mention_count"], 2);
    // Chapters are counted from 1 in this field, so the first one is not 0.
    EXPECT_EQ(people[0]["first_chapter_index"], 1);
    EXPECT_EQ(people[1]["name"], "苏晚");
    EXPECT_EQ(ok(send("GET", entities + "?type=place"))["items"][0]["name"], "青冥山");
    // The route refuses an unknown type instead of answering with an empty list.
    EXPECT_EQ(send("GET", entities + "?type=monster").status, 422);

    // Adopting 林远 links its entity, which then keeps its id; a setting named 苏晚 makes the scan drop 苏晚.
    const auto lin = people[0]["id"].get<std::int64_t>();
    ok(send("POST", "/api/mobile/worldbuild/books/" + b + "/settings",
            {{"type", "character"}, {"name", "林远"}, {"linked_entity_id", lin}}));
    ok(send("POST", "/api/mobile/worldbuild/books/" + b + "/settings", {{"type", "character"}, {"name", "苏晚"}}));
    people = ok(send("GET", entities + "?type=character"))["items"];
    ASSERT_EQ(people.size(), 1u);
    // 林远 stays although a setting now has that name, because the setting is linked to it.
    EXPECT_EQ(people[0]["id"], lin);

    // Names gone from the chapters go too.
    ok(send("PATCH", chapter_path(chapter), {{"content", "林远说：“走。”"}}));
    // The new text no longer names the mountain. No entity was deleted by hand, so reading the
    // list has to bring it up to date.
    EXPECT_TRUE(ok(send("GET", entities + "?type=place"))["items"].empty());
}

TEST_F(BooksTest, PeopleTheSuggestionRecogniserFindsAreCharacterEntitiesWithStableIds) {
    const auto book = create_book();
    const auto b = std::to_string(book);
    const std::string text = "周小满答：“还早。”老板没有回答。沈青骂了一句，转身走了。周小满答：“等等我。”";
    ok(send("PATCH", chapter_path(first_chapter(book)), {{"content", text}}));
    // The expected names are taken from the recogniser itself instead of being written out, so the
    // test checks that the two agree and not which names are found.
    std::vector<std::string> recognised;
    // Keeps new people with a confidence of at least 70; a result without a confidence counts as 0
    // and is left out.
    for (auto& p : ai::recognise(ai::text_outside_references(text), {}))
        if (p.is_new && p.confidence.value_or(0) >= 70) recognised.push_back(p.suggested_name);
    // With no names at all, the loop below would check nothing and pass.
    ASSERT_FALSE(recognised.empty());

    const auto entities = "/api/mobile/notebook/books/" + b + "/entities?type=character";
    const auto people = ok(send("GET", entities))["items"];
    std::set<std::string> names;
    for (auto& p : people) names.insert(p["name"].get<std::string>());
    // Each recognised name must be among the entities, but the entities may hold more, so this is
    // not a comparison of equal sets.
    for (auto& name : recognised) EXPECT_TRUE(names.count(name)) << name;
    EXPECT_FALSE(names.count("老板"));  // a form of address, not a name
    // Reading again rescans and keeps every id.
    EXPECT_EQ(ok(send("GET", entities))["items"], people);
}

TEST_F(BooksTest, OutlineReferencesOfASettingAreEmptyWithoutOutlines) {
    const auto b = std::to_string(create_book());
    const auto id = std::to_string(ok(send("POST", "/api/mobile/worldbuild/books/" + b + "/settings",
                                           {{"type", "character"}, {"name", "林远"}}))["setting"]["id"]
                                       .get<std::int64_t>());
    // A setting without references gives an empty list and a total of 0.
    EXPECT_EQ(ok(send("GET", "/api/mobile/worldbuild/settings/" + id + "/outline-refs")),
              json({{"items", json::array()}, {"total", 0}}));
    // An unknown setting is still a 404, so an empty list means "exists, but not referred to".
    EXPECT_EQ(send("GET", "/api/mobile/worldbuild/settings/999999/outline-refs").status, 404);
}

// Gives the day in the machine's local time zone, the form the activity series is compared with.
// Ten characters and the closing zero fit the buffer of 16.
std::string local_date(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

TEST_F(BooksTest, WritingActivityRecordsEachDaysNetChange) {
    const auto book = create_book();
    const auto chapter = first_chapter(book);
    // Each save replaces the whole chapter. `force` spares the test from carrying the version
    // along, which has no bearing on word counts.
    auto save = [&](const std::string& text) {
        ok(send("PATCH", chapter_path(chapter), {{"content", text}, {"force", true}}));
    };
    auto activity = [&](int days, const std::string& token) {
        return ok(send("GET", "/api/mobile/me/writing-activity?days=" + std::to_string(days), nullptr, token));
    };
    // The date is taken before the clock moves, because this day becomes "yesterday" later in the
    // test.
    const auto yesterday = local_date(svc().clock.now());
    save("一二三四五 六七八九十");  // +10 (blanks do not count)
    save("一二三");                 // a deletion: −7
    save("一二三<b>四五</b>");      // +2 (tags do not count)
    save("甲乙丙丁戊");             // a replacement of the same length: nothing; the day's net is 5
    // The test moves the service's clock instead of waiting, so a second day of writing takes no
    // real time.
    svc().clock.advance(std::chrono::hours(24));
    const auto today = local_date(svc().clock.now());
    // The two dates have to differ, or both days' words would fall into one entry.
    ASSERT_NE(today, yesterday);
    // The text grows from five characters to seven, so the new day gets the difference of 2 and
    // not the full 7.
    save("甲乙丙丁戊己庚");                                              // +2 today
    ok(send("PATCH", chapter_path(chapter), {{"target_words", 3000}}));  // no text: nothing

    auto a = activity(2, token_);
    ASSERT_EQ(a["series"].size(), 2u);
    // The first day nets 10 − 7 + 2 + 0 = 5, so deletions lower the day's figure instead of being
    // ignored.
    EXPECT_EQ(a["series"][0], json({{"date", yesterday}, {"words", 5}}));
    EXPECT_EQ(a["series"][1], json({{"date", today}, {"words", 2}}));
    // The daily figures 5 and 2 add up to the seven characters now in the chapter.
    EXPECT_EQ(a["total_words"], 7);  // what the chapter holds
    EXPECT_EQ(a["active_days"], 2);
    EXPECT_EQ(a["current_streak"], 2);
    EXPECT_EQ(a["max_streak"], 2);
    EXPECT_EQ(a["best_day"], json({{"date", yesterday}, {"words", 5}}));

    // The workspace asks for today alone; a year is the default window.
    EXPECT_EQ(activity(1, token_)["series"], json::array({{{"date", today}, {"words", 2}}}));
    // Days without writing are part of the series, so its length follows the window and not the
    // number of active days.
    EXPECT_EQ(ok(send("GET", "/api/mobile/me/writing-activity"))["series"].size(), 365u);

    // A day without writing ends the streak after it; before today's first save, yesterday's streak still counts.
    svc().clock.advance(std::chrono::hours(48));
    a = activity(4, token_);
    // The clock now stands two days after the last save, with a full empty day between, so the
    // current streak is over. The longest one remains 2.
    EXPECT_EQ(a["current_streak"], 0);
    EXPECT_EQ(a["max_streak"], 2);
    svc().clock.advance(std::chrono::hours(-24));
    // One day back, the last save was yesterday. Today is not over yet, so the streak of 2 still
    // holds.
    EXPECT_EQ(activity(3, token_)["current_streak"], 2);

    // Another writer's activity is their own.
    auto other = activity(3, other_token_);
    // The second writer has saved nothing, so the totals are 0 and there is no best day; its date
    // is null rather than missing.
    EXPECT_EQ(other["total_words"], 0);
    EXPECT_EQ(other["current_streak"], 0);
    EXPECT_TRUE(other["best_day"]["date"].is_null());
    // This call is sent without either writer's token, hence 401 and not an empty result.
    EXPECT_EQ(get("/api/mobile/me/writing-activity").status, 401);
}

}  // namespace
}  // namespace inkden::testing
