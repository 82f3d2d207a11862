// The area modules called directly, without HTTP: chapter saves and structure, world building, quick notes,
// notebooks and the profile. Each check is one the handlers rely on.
#include <gtest/gtest.h>

#include "books/books_store.hpp"
#include "books/chapters_store.hpp"
#include "core/text_util.hpp"
#include "offline_services.hpp"
#include "profile/points.hpp"
#include "workspace/notes_store.hpp"
#include "workspace/workspace_activity.hpp"
#include "workspace/workspace_store.hpp"
#include "worldbuild/worldbuild_store.hpp"

namespace inkden::testing {
namespace {

// Turns a refusal into its status so a test can compare it in one line. Just HttpError is caught;
// another exception escapes and fails the test. 200 means the action returned without throwing.
int status_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const HttpError& e) {
        return e.status;
    }
    return 200;
}

// GoogleTest builds a new fixture object for each test, so services, writers and ids are not
// shared between tests and no clean-up is needed.
class AreaStores : public ::testing::Test {
protected:
    void SetUp() override {
        // The books tables come first because the worldbuild tables refer to books(id).
        books::migrate(s.svc);
        worldbuild::migrate(s.svc);
        workspace::migrate(s.svc);
        points::migrate(s.svc);
        workspace::migrate_activity(s.svc);
        writer = s.writer("林远");
        other = s.writer("苏晚");
        book = books::create_book(s.svc, writer.id, {{"name", "长安春雨"}});
        // A new book already holds a volume with one chapter; the tests rely on it and use its id
        // as `chapter`.
        chapter = books::structure(s.svc, book)["volumes"][0]["chapters"][0]["id"].get<std::int64_t>();
    }
    // The index is the volume's position in the structure, not its database id.
    std::vector<std::int64_t> chapter_ids(std::int64_t volume_index) {
        std::vector<std::int64_t> ids;
        const auto structure = books::structure(s.svc, book);
        for (auto& c : structure["volumes"][volume_index]["chapters"]) ids.push_back(c["id"]);
        return ids;
    }

    OfflineServices s;
    User writer, other;
    std::int64_t book = 0, chapter = 0;
};

TEST_F(AreaStores, ASaveBasedOnAnOlderVersionGetsTheStoredCopyUnlessForced) {
    auto first = books::save_chapter(s.svc, writer.id, chapter, {.content = "第一稿"});
    ASSERT_FALSE(first.conflict);
    const auto version = *parse_iso_ms(first.data["updated_at"].get<std::string>());
    // Saving the second draft on top of `version` moves the stored stamp on, which makes `version`
    // stale for the next call.
    ASSERT_FALSE(books::save_chapter(s.svc, writer.id, chapter, {.content = "第二稿", .based_on = version}).conflict);

    // A second client still holding the first version is refused with what is stored now.
    auto stale = books::save_chapter(s.svc, writer.id, chapter, {.content = "旧窗口的稿子", .based_on = version});
    // A conflict is a normal return value, not an exception, and it carries the stored text so the
    // client can compare.
    EXPECT_TRUE(stale.conflict);
    EXPECT_EQ(stale.data["remote_content"], "第二稿");
    // Forcing (no version) overwrites; the stamp keeps increasing.
    auto forced = books::save_chapter(s.svc, writer.id, chapter, {.content = "旧窗口的稿子"});
    EXPECT_FALSE(forced.conflict);
    EXPECT_GT(*parse_iso_ms(forced.data["updated_at"].get<std::string>()), version);
    // 旧窗口的稿子 has six characters. The total is 6 because the save replaces the chapter's earlier
    // count instead of adding to it.
    EXPECT_EQ(forced.data["book_words_count"], 6);
    // Another writer's chapter does not exist for them.
    EXPECT_EQ(status_of([&] { books::save_chapter(s.svc, other.id, chapter, {.content = "x"}); }), 404);
}

TEST_F(AreaStores, ReorderNamingAForeignChapterChangesNothing) {
    const auto volume = books::structure(s.svc, book)["volumes"][0]["id"].get<std::int64_t>();
    const auto second = books::create_chapter(s.svc, book, {});
    const auto foreign_book = books::create_book(s.svc, other.id, {{"name", "别的书"}});
    const auto foreign = books::create_chapter(s.svc, foreign_book, {});
    // The foreign chapter stands between two of the book's own, so a reorder that stopped halfway
    // would already have moved `second` to the front. The order checked next shows it did not.
    EXPECT_EQ(status_of([&] {
                  books::reorder(s.svc, book, {{volume, 0, {{second, 0}, {foreign, 1}, {chapter, 2}}}});
              }),
              404);
    EXPECT_EQ(chapter_ids(0), (std::vector<std::int64_t>{chapter, second}));
    // Naming one chapter twice is a malformed list, answered 422 rather than the 404 of a foreign
    // chapter.
    EXPECT_EQ(status_of([&] { books::reorder(s.svc, book, {{volume, 0, {{second, 0}, {second, 1}}}}); }), 422);
    books::reorder(s.svc, book, {{volume, 0, {{second, 0}, {chapter, 1}}}});
    EXPECT_EQ(chapter_ids(0), (std::vector<std::int64_t>{second, chapter}));
}

TEST_F(AreaStores, DeletingAVolumeKeepsItsChapters) {
    const auto first_volume =
        books::require_volume(s.svc, writer.id, books::structure(s.svc, book)["volumes"][0]["id"]);
    // With an empty name the volume is named by its place, here the second.
    const auto later = books::create_volume(s.svc, book, "");
    EXPECT_EQ(books::volume_record(s.svc, later)["name"], "第二卷");
    EXPECT_EQ(status_of([&] { books::require_volume(s.svc, other.id, later); }), 404);
    books::delete_volume(s.svc, first_volume, later);
    EXPECT_EQ(books::volume_record(s.svc, later)["chapters"][0]["id"], chapter);
    // A volume cannot receive its own chapters while it is being deleted.
    EXPECT_EQ(status_of([&] { books::delete_volume(s.svc, books::require_volume(s.svc, writer.id, later), later); }),
              422);
}

TEST_F(AreaStores, SettingsMergeMetaAndEntitiesAddOnlyNewNames) {
    worldbuild::SettingInput in;
    in.type = "character";
    in.name = "林远";
    in.aliases = std::vector<std::string>{"阿远"};
    in.meta = json{{"性别", "男"}, {"face", "a.png"}};
    const auto id = worldbuild::create_setting(s.svc, book, in);
    // One call covers the three merge cases: face is sent as null and goes, 年龄 is new and is
    // added, 性别 is not sent and stays.
    worldbuild::update_setting(s.svc, writer.id, id, {.meta = json{{"face", nullptr}, {"年龄", 18}}});
    EXPECT_EQ(worldbuild::load_setting(s.svc, id)["meta"], json({{"性别", "男"}, {"年龄", 18}}));
    EXPECT_EQ(status_of([&] { worldbuild::update_setting(s.svc, other.id, id, {.name = "x"}); }), 404);
    EXPECT_EQ(status_of([&] { worldbuild::create_setting(s.svc, book, {.type = "monster", .name = "兽"}); }), 422);

    // Inserted directly to control the names: 阿远 is already an alias of the setting, " 远哥 "
    // repeats the entity's own name with blanks, and 小林 comes twice. That leaves 远哥 and 小林 to add.
    const auto entity = s.db.insert("scan_entities", {{"book_id", book},
                                                      {"type", "character"},
                                                      {"name", "远哥"},
                                                      {"aliases", json({"阿远", " 远哥 ", "小林", "小林"}).dump()},
                                                      {"updated_at", 0}})
                            .last_insert_id;
    worldbuild::merge_entity(s.svc, writer.id, id, entity);
    // The second merge finds both names among the setting's terms, so the list must not grow.
    worldbuild::merge_entity(s.svc, writer.id, id, entity);
    const auto merged = worldbuild::load_setting(s.svc, id);
    EXPECT_EQ(merged["meta"]["merged_aliases"], json({"远哥", "小林"}));
    EXPECT_EQ(merged["linked_entity_id"], entity);
}

TEST_F(AreaStores, MentionsPreferLongerTermsAndCutOnCharacters) {
    const std::string text = std::string(30, 'x') + "林远之到了。林远回头，阿远笑了。";
    // The terms are given with the shorter one first to show that the scan sorts them. 林远之 takes
    // bytes 30 to 39, the 林远 inside it is refused, and the 林远 at byte 48 counts.
    const auto scan = worldbuild::scan_mentions(text, {"林远", "林远之", "阿远"});
    EXPECT_EQ(scan.count, 3);  // 林远之 once, 林远 once, 阿远 once
    for (auto& snippet : scan.snippets) EXPECT_TRUE(valid_utf8(snippet.get<std::string>()));
    // A one-character name repeated through a long chapter is counted in one pass, not one pass per hit.
    std::string long_chapter;
    for (int i = 0; i < 200000; ++i) long_chapter += "林";
    // 林林林 goes first and takes 66666 triples, which leaves 2 single characters for 林: 66668 hits
    // in all.
    EXPECT_EQ(worldbuild::scan_mentions(long_chapter, {"林", "林林林"}).count, 200000 / 3 + 200000 % 3);
}

TEST_F(AreaStores, NotesAndNotebooksBelongToTheirWriter) {
    // A note may be tied only to a book of its own writer, so the other writer gets 404 for this
    // one.
    EXPECT_EQ(status_of([&] { workspace::create_quick_note(s.svc, other.id, "灵感", book, std::nullopt); }), 404);
    const auto note = workspace::create_quick_note(s.svc, writer.id, "灵感", book, std::string("editor"));
    const auto id = note["id"].get<std::int64_t>();
    // The first toggle sets the pin on a new note.
    EXPECT_FALSE(workspace::toggle_pin(s.svc, writer.id, id)["pinned_at"].is_null());
    EXPECT_EQ(status_of([&] { workspace::toggle_pin(s.svc, other.id, id); }), 404);
    EXPECT_EQ(workspace::list_quick_notes(s.svc, writer.id, {.book_id = book})["pagination"]["total"], 1);
    EXPECT_EQ(workspace::list_quick_notes(s.svc, other.id, {})["pagination"]["total"], 0);

    const auto notebook =
        workspace::create_notebook(s.svc, writer.id, {.name = "素材", .color = std::string("#AABBCC")});
    EXPECT_EQ(status_of([&] { workspace::update_notebook(s.svc, other.id, notebook, {.name = "偷改"}); }), 404);
    EXPECT_EQ(status_of([&] { workspace::update_notebook(s.svc, writer.id, notebook, {.color = std::string("red")}); }),
              422);
    // Here the colour is sent but empty, which removes it; the record then has no color key at
    // all.
    workspace::update_notebook(s.svc, writer.id, notebook, {.color = std::optional<std::string>()});
    EXPECT_FALSE(workspace::notebook_record(s.svc, notebook).contains("color"));
    EXPECT_EQ(status_of([&] { workspace::trash_notebook(s.svc, other.id, notebook); }), 404);
}

TEST_F(AreaStores, ProfileNamesAndHandlesStayUnique) {
    workspace::update_profile(s.svc, writer.id, {.handle = "lin_yuan", .daily_word_goal = 3000});
    EXPECT_EQ(status_of([&] { workspace::update_profile(s.svc, other.id, {.name = "林远"}); }), 422);
    EXPECT_EQ(status_of([&] { workspace::update_profile(s.svc, other.id, {.handle = "lin_yuan"}); }), 422);
    // The handle is free, so the refusal comes from its form: it starts with a digit.
    EXPECT_EQ(status_of([&] { workspace::update_profile(s.svc, other.id, {.handle = "9lives"}); }), 422);
    EXPECT_EQ(workspace::profile(s.svc, writer.id)["user"]["daily_word_goal"], 3000);
}

}  // namespace
}  // namespace inkden::testing
