// Outlines and the book opener: generator determinism, request rules, ownership, binding, import into world
// building, chapter edits with setting references, and the HTTP surface with the held generate answer.
#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "books/books_store.hpp"
#include "broadcast/broadcaster.hpp"
#include "core/router.hpp"
#include "core/routes.hpp"
#include "core/services.hpp"
#include "offline_services.hpp"
#include "outlines/outline_generator.hpp"
#include "outlines/outlines.hpp"
#include "test_support.hpp"

namespace inkden {
// Drives the outline functions directly against an in-memory database, then repeats the main path
// once over HTTP. A request body is read into a checked request, which starts and finishes a
// generation; the resulting outline id then feeds binding, import, chapter edits and reference
// lookups. Refusals arrive as HttpError, which a small wrapper turns into a status and message for
// the case tables. Import needs an outline bound to a book, so the tests either generate from a
// book or bind one first.
void register_worldbuild_routes(Router& router, Services& svc);

namespace {

// Storage and accounts without a network; the books, world-building and outline tables.
struct Bench : testing::OfflineServices {
    // Nothing is dispatched through this router. It exists because register_worldbuild_routes
    // needs one, and that call is made for the world-building tables.
    Router scratch;

    Bench() {
        books::migrate(svc);
        register_worldbuild_routes(scratch, svc);
        outlines::migrate(svc);
    }
    // Hides the base's writer(), which returns a whole User; the outline functions take the id.
    std::int64_t writer(const std::string& name) {
        NewUser u;
        u.name = name;
        return auth.create_user(u);
    }
    // Inserts the row directly with fixed times, so none of the store's own steps for a new book
    // run.
    std::int64_t book(std::int64_t user, const std::string& name) {
        return db.insert("books", {{"user_id", user}, {"name", name}, {"created_at", 1}, {"updated_at", 1}})
            .last_insert_id;
    }
    // Importance decides who leads when an outline is generated from a book: in the import test
    // the character with 9 takes the lead and the one with 8 becomes the first card.
    std::int64_t setting(std::int64_t book_id, const std::string& type, const std::string& name, int importance = 5) {
        return db
            .insert("settings", {{"book_id", book_id},
                                 {"type", type},
                                 {"name", name},
                                 {"importance", importance},
                                 {"created_at", 1},
                                 {"updated_at", 1}})
            .last_insert_id;
    }
    // Runs the three stages of a generation back to back. start_generation returns the id that
    // finish_generation completes, and both must get the same checked request.
    json generate(std::int64_t user, const json& body) {
        const auto req = outlines::read_generate_request(svc, user, body);
        const auto id = outlines::start_generation(svc, user, req);
        return outlines::finish_generation(svc, user, id, req);
    }
    // Has no deleted_at condition, so trashed settings are counted too.
    std::int64_t settings_count(std::int64_t book_id) {
        return db.scalar_int("SELECT COUNT(*) FROM settings WHERE book_id = ?", {book_id});
    }
};

// A valid request that tests copy and then alter. It has no book_id, so an outline made from it as
// it stands starts without a book, and its title_hint becomes the name of a book created by
// binding.
const json kCharacterBody = {
    {"genre", "xianxia"},
    {"character_ids", {1, 3}},
    {"archetype_ids", {2}},
    {"extra", {{"title_hint", "长安春雨"}, {"channel", 1}, {"target_words", 0}, {"mode", "character"}}}};

// The HTTP status and message a call ends with (200 and "" when it succeeds).
template <class Fn>
std::pair<int, std::string> outcome(Fn&& fn) {
    // Only HttpError is turned into a result. Any other exception passes through and fails the
    // test, so a crash is not mistaken for a refusal.
    try {
        fn();
        return {200, ""};
    } catch (const HttpError& e) {
        return {e.status, e.what()};
    }
}

TEST(OutlineGenerator, SameInputsGiveTheSameOutlineAndChoicesShapeIt) {
    outlines::GenerateInput in;
    in.character_ids = {1, 2, 3};
    in.archetype_ids = {1, 4};
    in.genre_id = "xuanhuan";
    // Two runs on one input must agree on chapters, characters and title, so nothing random or
    // taken from the clock may feed into them.
    const auto a = outlines::generate_outline(in);
    const auto b = outlines::generate_outline(in);
    EXPECT_EQ(a.chapters, b.chapters);
    EXPECT_EQ(a.characters, b.characters);
    EXPECT_EQ(a.title, b.title);
    // Without a book there is one card for each of the three chosen character types.
    EXPECT_EQ(a.characters.size(), 3u);
    EXPECT_EQ(a.chapters.size(), 8u);
    EXPECT_EQ(a.genre, "玄幻");
    EXPECT_TRUE(a.background.contains("power_system"));
    for (std::size_t i = 0; i < a.chapters.size(); ++i) {
        // The stored index starts at 1, while update_chapter counts positions from 0: the chapter
        // at position 2 has index 3.
        EXPECT_EQ(a.chapters[i]["index"], i + 1);
        EXPECT_FALSE(a.chapters[i]["summary"].get<std::string>().empty());
    }

    // Only the archetypes change in this copy, so any difference in the chapters must come from
    // them.
    auto other = in;
    other.archetype_ids = {5};
    EXPECT_NE(outlines::generate_outline(other).chapters, a.chapters);

    // Event mode: the main line leads, and the chosen types are not used.
    auto event = in;
    event.mode = "event";
    event.main_line = "穿越成大唐落魄县令的现代刑警，凭破案逐步翻盘";
    const auto e = outlines::generate_outline(event);
    // The input still lists three character types, so two cards show that event mode does not take
    // its cast from them.
    EXPECT_EQ(e.characters.size(), 2u);
    EXPECT_NE(e.logline.find("凭破案逐步翻盘"), std::string::npos);

    // A book's own characters are woven in: the most important one leads, the next ones fill the cards.
    auto from_book = in;
    from_book.book_name = "旧书";
    // The first character, 陈道之, leads and appears in the logline. The second, 苏晚, therefore
    // becomes card 0, and the place goes into the background's setting text.
    from_book.book_settings = {
        {7, "character", "陈道之", ""}, {9, "character", "苏晚", ""}, {8, "place", "青冥山", ""}};
    const auto f = outlines::generate_outline(from_book);
    EXPECT_NE(f.logline.find("陈道之"), std::string::npos);
    EXPECT_EQ(f.characters[0]["name"], "苏晚");
    EXPECT_NE(f.background["setting"].get<std::string>().find("青冥山"), std::string::npos);
}

TEST(OutlineRequest, BadInputIsRefusedWithAChineseMessage) {
    Bench b;
    const auto me = b.writer("甲");
    const auto stranger = b.writer("乙");
    const auto theirs = b.book(stranger, "别人的书");
    // Returns a changed copy and leaves kCharacterBody alone, so each case differs from a valid
    // request by its own change.
    auto with = [&](const std::function<void(json&)>& change) {
        json body = kCharacterBody;
        change(body);
        return body;
    };
    // Four types is one over the limit of 3, and 201 letters one over the limit of 200; the title
    // uses 93 letters against 30. A stranger's book answers 404 like a missing one. The unchanged
    // body comes last with 200, which shows that the refusals come from the changes and not from
    // the base request.
    const struct {
        const char* what;
        json body;
        int status;
        const char* message;
    } cases[] = {
        {"no character type", with([](json& j) { j["character_ids"] = json::array(); }), 422,
         "请至少选择 1 个人物构型和 1 个故事原型"},
        {"four types", with([](json& j) {
             j["character_ids"] = {1, 2, 3, 4};
         }),
         422, "人物构型最多选 3 个"},
        {"ids not a list", with([](json& j) { j["archetype_ids"] = "2"; }), 422, "故事原型最多选 3 个"},
        {"unknown type", with([](json& j) { j["character_ids"] = {99}; }), 422, "人物构型不存在"},
        {"unknown genre", with([](json& j) { j["genre"] = "wuxia-x"; }), 422, "题材不存在"},
        {"genre not text", with([](json& j) { j["genre"] = 3; }), 422, "参数 genre 格式不正确"},
        {"channel out of range", with([](json& j) { j["extra"]["channel"] = 4; }), 422, "频道不正确"},
        {"extra not an object", with([](json& j) { j["extra"] = "x"; }), 422, "extra 必须是对象"},
        {"bad mode", with([](json& j) { j["extra"]["mode"] = "plot"; }), 422, "开书思路不正确"},
        {"title too long", with([](json& j) { j["extra"]["title_hint"] = std::string(31 * 3, 'a'); }), 422,
         "作品名最多 30 个字"},
        {"event without main line", with([](json& j) { j["extra"]["mode"] = "event"; }), 422, "请先写一句话主线"},
        {"main line too long", with([](json& j) {
             j["extra"]["mode"] = "event";
             j["main_line"] = std::string(201, 'x');
         }),
         422, "主线最多 200 个字"},
        {"a stranger's book", with([&](json& j) { j["book_id"] = theirs; }), 404, books::kBookNotFound},
        {"book id not a number", with([](json& j) { j["book_id"] = "twelve"; }), 422, "作品不正确"},
        {"fine", kCharacterBody, 200, ""},
    };
    for (const auto& c : cases) {
        // Only the reading stage runs, so a refusal comes before any generation has been started.
        const auto [status, message] = outcome([&] { outlines::read_generate_request(b.svc, me, c.body); });
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
}

TEST(Outlines, AStrangersOutlineAndBooksReadAsAbsent) {
    Bench b;
    const auto owner = b.writer("甲");
    const auto stranger = b.writer("乙");
    const auto id = b.generate(owner, kCharacterBody)["id"].get<std::int64_t>();
    const auto strangers_book = b.book(stranger, "乙的书");
    // The first four calls are made by the stranger on the owner's outline. The last is the
    // reverse: the owner acts on their own outline but names a book that is not theirs.
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"get", [&] { outlines::get_outline(b.svc, stranger, id); }},
        {"chapter",
         [&] {
             outlines::update_chapter(b.svc, stranger, id, 0, {{"summary", "x"}});
         }},
        {"bind",
         [&] {
             outlines::bind_book(b.svc, stranger, id, {{"mode", "create"}});
         }},
        {"import", [&] { outlines::import_to_worldbuild(b.svc, stranger, id, json::object()); }},
        {"bind to a stranger's book",
         [&] {
             outlines::bind_book(b.svc, owner, id, {{"mode", "existing"}, {"book_id", strangers_book}});
         }},
    };
    for (const auto& c : calls) EXPECT_EQ(outcome(c.call).first, 404) << c.what;
    // Listing is not refused for the stranger; it just comes back empty. The owner still has
    // exactly one outline after the refused calls.
    EXPECT_EQ(outlines::list_outlines(b.svc, stranger, 1, 20)["items"].size(), 0u);
    EXPECT_EQ(outlines::list_outlines(b.svc, owner, 1, 20)["pagination"]["total"], 1);
}

TEST(Outlines, BindingAttachesABookOnce) {
    Bench b;
    const auto me = b.writer("甲");
    const auto id = b.generate(me, kCharacterBody)["id"].get<std::int64_t>();
    // Mode "create" makes a new book named after the title hint, and the count below shows that it
    // starts with one chapter.
    const auto first = outlines::bind_book(b.svc, me, id, {{"mode", "create"}});
    EXPECT_TRUE(first["created"]);
    EXPECT_EQ(first["book_name"], "长安春雨");
    const auto book_id = first["book_id"].get<std::int64_t>();
    EXPECT_EQ(b.db.scalar_int("SELECT COUNT(*) FROM chapters WHERE book_id = ?", {book_id}), 1);

    const auto mine = b.book(me, "另一本");
    // Binding again is not an error. Either mode returns the book attached first with created set
    // to false, even when another book of the same writer is named.
    for (const json& again : {json{{"mode", "create"}}, json{{"mode", "existing"}, {"book_id", mine}}}) {
        const auto r = outlines::bind_book(b.svc, me, id, again);
        EXPECT_FALSE(r["created"]);
        EXPECT_EQ(r["book_id"], book_id);
    }
    // One book from the first binding and 另一本 make two, so the repeated "create" added none.
    EXPECT_EQ(b.db.scalar_int("SELECT COUNT(*) FROM books WHERE user_id = ?", {me}), 2);
    EXPECT_EQ(outlines::get_outline(b.svc, me, id)["book"]["id"], book_id);

    // The outline is already bound, yet "existing" without a book_id is still refused: the body is
    // checked before the present binding is returned.
    const auto [status, message] = outcome([&] { outlines::bind_book(b.svc, me, id, {{"mode", "existing"}}); });
    EXPECT_EQ(status, 422);
    EXPECT_EQ(message, "请选择要绑定的作品");
}

TEST(Outlines, ImportCreatesEachEntryOnceAndReusesSameNamedSettings) {
    Bench b;
    const auto me = b.writer("甲");
    const auto book_id = b.book(me, "旧书");
    // 陈道之 ranks higher and leads, so 苏晚 is the one that becomes a card. Her name then matches a
    // setting the book already has.
    b.setting(book_id, "character", "陈道之", 9);
    b.setting(book_id, "character", "苏晚", 8);
    json body = kCharacterBody;
    body["book_id"] = book_id;
    const auto outline = b.generate(me, body);
    const auto id = outline["id"].get<std::int64_t>();
    EXPECT_EQ(outline["book"]["id"], book_id);  // opened from the book, bound to it
    EXPECT_EQ(outline["characters"][0]["name"], "苏晚");
    const auto cards = outline["characters"].size();
    const auto backgrounds = outline["background"].size();

    const auto first = outlines::import_to_worldbuild(b.svc, me, id, json::object());
    // The count includes the card that was only linked to an existing setting, so it equals the
    // number of cards and not the number of new rows.
    EXPECT_EQ(first["imported_counts"]["characters"], cards);
    EXPECT_EQ(first["imported_counts"]["backgrounds"], backgrounds);
    // 苏晚 already existed: linked, not copied.
    EXPECT_EQ(b.settings_count(book_id), static_cast<std::int64_t>(2 + cards - 1 + backgrounds));
    EXPECT_EQ(b.db.scalar_int("SELECT COUNT(*) FROM settings WHERE book_id = ? AND name = '苏晚'", {book_id}), 1);

    const auto before = b.settings_count(book_id);
    // Names both types explicitly, where the first import sent an empty object. Everything is
    // linked by now, so no row is added.
    const auto again = outlines::import_to_worldbuild(b.svc, me, id, {{"types", {"character", "background"}}});
    EXPECT_EQ(again["message"], "没有新的内容需要导入");
    EXPECT_EQ(b.settings_count(book_id), before);

    // The imported entries cite the outline in world building.
    const auto refs =
        outlines::setting_outline_refs(b.svc, me, b.db.scalar_int("SELECT id FROM settings WHERE name = '苏晚'"));
    ASSERT_EQ(refs["items"].size(), 1u);
    EXPECT_EQ(refs["items"][0]["kind"], "character_root");

    // An unknown type, a bare string and an empty list are all refused. Leaving "types" out is
    // different: the first import did so and took both kinds.
    for (const json& bad :
         {json{{"types", {"monsters"}}}, json{{"types", "character"}}, json{{"types", json::array()}}})
        EXPECT_EQ(outcome([&] { outlines::import_to_worldbuild(b.svc, me, id, bad); }).first, 422) << bad.dump();

    // Generated without a book_id and never bound, so import has no book to write the settings to.
    const auto unbound = b.generate(me, kCharacterBody)["id"].get<std::int64_t>();
    const auto [status, message] = outcome([&] { outlines::import_to_worldbuild(b.svc, me, unbound, json::object()); });
    EXPECT_EQ(status, 422);
    EXPECT_EQ(message, "请先绑定作品再导入");
}

TEST(Outlines, ChapterEditsCountOnlyReferencesToTheBoundBooksLiveSettings) {
    Bench b;
    const auto me = b.writer("甲");
    const auto book_id = b.book(me, "旧书");
    const auto other_book = b.book(me, "另一本");
    const auto hero = b.setting(book_id, "character", "陈道之");
    const auto trashed = b.setting(book_id, "place", "旧城");
    // Marks the place as trashed in the table itself. Its row and id remain, so a reference to it
    // still parses but must not count.
    b.db.exec("UPDATE settings SET deleted_at = 5 WHERE id = ?", {trashed});
    const auto elsewhere = b.setting(other_book, "place", "别处");
    json body = kCharacterBody;
    body["book_id"] = book_id;
    const auto id = b.generate(me, body)["id"].get<std::int64_t>();

    // Four well-formed references: the hero, a trashed place, a place in another book, and the
    // hero again under the name 阿陈. The string also ends in a blank to check that the text is
    // stored untrimmed.
    const auto summary =
        "@[陈道之](setting:" + std::to_string(hero) + ") 遇见 @[旧城](setting:" + std::to_string(trashed) +
        ") 与 @[别处](setting:" + std::to_string(elsewhere) + ") 又见 @[阿陈](setting:" + std::to_string(hero) + ") ";
    const auto r = outlines::update_chapter(b.svc, me, id, 2, {{"summary", summary}, {"key_events", {"甲", "乙"}}});
    // One mention remains of the four. The trashed place and the one from the other book are
    // dropped, and the two references to the hero merge because they share an id, whatever name
    // was typed.
    ASSERT_EQ(r["mentions"].size(), 1u);
    EXPECT_EQ(r["mentions"][0]["setting_id"], hero);
    EXPECT_EQ(r["chapter"]["summary"], summary);  // kept as typed, trailing blank included
    EXPECT_EQ(r["chapter"]["key_events"], json({"甲", "乙"}));
    // Reads the outline again, so the edit has to be stored and not only echoed in the answer.
    EXPECT_EQ(outlines::get_outline(b.svc, me, id)["chapters"][2]["summary"], summary);

    const auto refs = outlines::setting_outline_refs(b.svc, me, hero);
    ASSERT_EQ(refs["total"], 1);
    EXPECT_EQ(refs["items"][0]["kind"], "chapter_ref");
    // The citation gives the same position, counted from 0, that was passed to update_chapter.
    EXPECT_EQ(refs["items"][0]["chapter_index"], 2);

    // Removing the reference removes the citation.
    outlines::update_chapter(b.svc, me, id, 2, {{"summary", "没有引用了"}});
    EXPECT_EQ(outlines::setting_outline_refs(b.svc, me, hero)["total"], 0);

    // The outline has eight chapters at positions 0 to 7, so 8 is the first one past the end. A
    // position that does not exist answers 404, and a bad body on an existing chapter answers 422.
    const struct {
        const char* what;
        std::int64_t position;
        json body;
        int status;
    } bad[] = {
        {"past the end", 8, {{"summary", "x"}}, 404},
        {"negative", -1, {{"summary", "x"}}, 404},
        {"summary not text", 0, {{"summary", 5}}, 422},
        {"summary too long", 0, {{"summary", std::string(2001, 'x')}}, 422},
        {"events not a list", 0, {{"key_events", "a"}}, 422},
        {"event not text", 0, {{"key_events", {1}}}, 422},
        {"too many events", 0, {{"key_events", json(std::vector<std::string>(21, "e"))}}, 422},
    };
    for (const auto& c : bad)
        EXPECT_EQ(outcome([&] { outlines::update_chapter(b.svc, me, id, c.position, c.body); }).first, c.status)
            << c.what;
}

TEST(OutlineReferences, ParsingFindsWellFormedReferencesOnly) {
    // A name ends at the first "]", which must be followed at once by "(setting:", so "a]b" yields
    // nothing. It starts at the first "@[", so a second "@[" becomes part of the name. An empty
    // name is accepted, but an empty id or a missing ")" is not.
    const struct {
        std::string text;
        std::vector<std::pair<std::string, std::int64_t>> refs;
    } cases[] = {
        {"@[名字](setting:123)", {{"名字", 123}}},
        {"甲@[a](setting:1)乙@[b](setting:22)丙", {{"a", 1}, {"b", 22}}},
        {"@[a](setting:)", {}},
        {"@[a](setting:12", {}},
        {"@[a](place:3)", {}},
        {"@[a]b](setting:3)", {}},
        {"@[@[x](setting:4)", {{"@[x", 4}}},
        {"@[](setting:9)", {{"", 9}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::int64_t>> got;
        // Copies name and id into pairs, which compare with ==, so the order of the references is
        // checked as well.
        for (auto& r : outlines::parse_setting_refs(c.text)) got.emplace_back(r.name, r.id);
        EXPECT_EQ(got, c.refs) << c.text;
    }
}

// Runs against a real port, unlike the tests above, so routing, headers and token checks are
// covered too.
class OutlinesHttpTest : public testing::ServiceTest {};

TEST_F(OutlinesHttpTest, GenerateAnswersAfterTheHoldAndRoutesCheckTheirInput) {
    // Sets the hold before generating to 50 ms, so the request goes through the delayed answer
    // without slowing the test. How long it took is not measured.
    svc().config.ai_outline_delay_ms = 50;
    NewUser u;
    u.name = "甲";
    // Issues the token directly for the new account, so the test needs no login request.
    const auto token = svc().auth.issue_token(svc().auth.create_user(u));
    auto send = [&](const std::string& method, const std::string& target, const std::string& body = {}) {
        return testing::http_request(port(), method, target, body,
                                     {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    };
    const auto recipes = send("GET", "/api/mobile/outline/recipes").json_body()["data"];
    EXPECT_EQ(recipes["characters"].size(), 8u);
    EXPECT_EQ(recipes["archetypes"].size(), 6u);
    EXPECT_EQ(recipes["genres"].size(), 8u);

    const auto made = send("POST", "/api/mobile/outline/generate", kCharacterBody.dump());
    // Stops here on failure, because the id in this answer goes into the paths of the later
    // requests.
    ASSERT_EQ(made.status, 200) << made.body;
    const auto outline = made.json_body()["data"];
    EXPECT_EQ(outline["status"], "done");
    const auto id = std::to_string(outline["id"].get<std::int64_t>());

    const auto list = send("GET", "/api/mobile/outline/my?per_page=50").json_body()["data"];
    ASSERT_EQ(list["items"].size(), 1u);
    EXPECT_EQ(list["items"][0]["chapters_count"], 8);

    // These run in order against one outline, and the order matters: import answers 422 while no
    // book is bound, and 200 once bind-book has created one. A body that is JSON but not an object
    // gives 400, a field of the wrong type 422, and an outline id or chapter position that is not
    // a number 404.
    const struct {
        const char* method;
        std::string target;
        std::string body;
        int status;
    } cases[] = {
        {"POST", "/api/mobile/outline/generate", "[1]", 400},
        {"POST", "/api/mobile/outline/generate", R"({"character_ids":"x"})", 422},
        {"GET", "/api/mobile/outline/abc", "", 404},
        {"PATCH", "/api/mobile/outline/" + id + "/chapters/x", R"({"summary":"a"})", 404},
        {"PATCH", "/api/mobile/outline/" + id + "/chapters/0", R"({"summary":["a"]})", 422},
        {"PATCH", "/api/mobile/outline/" + id + "/chapters/0", R"({"summary":"a"})", 200},
        {"POST", "/api/mobile/outline/" + id + "/bind-book", R"({"mode":1})", 422},
        {"POST", "/api/mobile/outline/" + id + "/import-to-worldbuild", "{}", 422},
        {"POST", "/api/mobile/outline/" + id + "/bind-book", R"({"mode":"create"})", 200},
        {"POST", "/api/mobile/outline/" + id + "/import-to-worldbuild", "{}", 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send(c.method, c.target, c.body).status, c.status) << c.method << " " << c.target << " " << c.body;
    // Sent without the send helper and so without a token, which must give 401 and not an empty
    // list.
    EXPECT_EQ(testing::http_request(port(), "GET", "/api/mobile/outline/my").status, 401);
}

}  // namespace
}  // namespace inkden
