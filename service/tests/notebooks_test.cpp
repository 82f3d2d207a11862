// Custom notebooks' notes and the trash over HTTP (router dispatch, no network): ownership, validation, the
// unchanged-save rule, trash visibility, restore, purge cascades and the retention sweep on a moved clock.
#include <gtest/gtest.h>

#include <chrono>

#include "auth/auth.hpp"
#include "books/books_store.hpp"
#include "broadcast/broadcaster.hpp"
#include "core/router.hpp"
#include "core/services.hpp"
#include "core/text_util.hpp"
#include "notebooks/trash.hpp"
#include "offline_services.hpp"

namespace inkden {
// Builds requests by hand, carries a token for one of two writers on each, and checks the JSON
// that the router hands back. The fixture starts from an empty in-memory database. Tests create
// rows through the API or the books store and pass the returned ids to later calls. Where an
// answer cannot tell a purged row from a hidden one, the test counts rows with SQL. Tests that
// depend on time move the shared clock between requests, and the sweep is called directly, not
// through a route.
void register_books_routes(Router& router, Services& svc);
void register_chapters_routes(Router& router, Services& svc);
void register_worldbuild_routes(Router& router, Services& svc);
void register_workspace_routes(Router& router, Services& svc);
void register_notebooks_routes(Router& router, Services& svc);

namespace {

// The leading :: matters, because inside inkden a plain testing:: finds inkden::testing, where
// OfflineServices lives. The base is constructed before Router and the writers, so svc, db, auth
// and clock are ready by SetUp, and gtest builds a new fixture for each test, so no rows carry
// over.
class NotebooksTest : public ::testing::Test, protected testing::OfflineServices {
protected:
    Router router;
    User an, bo;

    // The base constructor has already run auth.migrate(), which writer() needs. No other migrate
    // call is made here, so the tests count on these registrations for the tables behind books,
    // chapters, settings and notes.
    void SetUp() override {
        register_books_routes(router, svc);
        register_chapters_routes(router, svc);
        register_worldbuild_routes(router, svc);
        register_workspace_routes(router, svc);
        register_notebooks_routes(router, svc);
        an = writer("安然");
        bo = writer("柏舟");
    }

    // Dispatches one request as the given writer and returns the status with the parsed body. An
    // empty body becomes a null json, and text that is not JSON becomes a discarded value instead
    // of an exception, so a test can still check the status.
    std::pair<int, json> call(const std::string& method, const std::string& target, const User& as,
                              const std::string& body = {}) {
        Request req;
        req.method = method;
        // The target is copied whole into path and not split, so a query string would end up in
        // the path. The targets in these tests carry none.
        req.target = req.path = target;
        // A token is issued per request, so acting as the other writer only takes a different User
        // argument.
        req.headers["authorization"] = "Bearer " + auth.issue_token(as.id);
        req.headers["content-type"] = "application/json";
        req.body = body;
        auto res = router.dispatch(req);
        return {res.status, res.body.empty() ? json() : json::parse(res.body, nullptr, false)};
    }
    // Serialises the body, so json::object() is sent as "{}". Leaving the body out picks the
    // string overload above and sends nothing at all.
    std::pair<int, json> call(const std::string& method, const std::string& target, const User& as, const json& body) {
        return call(method, target, as, body.dump());
    }
    // EXPECT records a wrong status without stopping the test, and a missing "data" comes back as
    // null. A helper that then converts it to a number, such as notebook(), throws and ends the
    // test there.
    json ok(const std::string& method, const std::string& target, const User& as, const json& body = json::object()) {
        auto [status, answer] = call(method, target, as, body);
        EXPECT_EQ(status, 200) << method << " " << target << " " << answer.dump();
        return answer["data"];
    }

    std::int64_t notebook(const User& as, const std::string& name) {
        return ok("POST", "/api/mobile/custom-notebooks", as, {{"name", name}})["notebook"]["id"];
    }
    std::int64_t note(const User& as, std::int64_t nb, const std::string& title, const std::string& html) {
        return ok("POST", "/api/mobile/custom-notebooks/" + std::to_string(nb) + "/notes", as,
                  {{"title", title}, {"content_html", html}})["note"]["id"];
    }
    // The path holds only the note's own id, without its notebook, so the service has to find the
    // owner from the note itself.
    std::string note_path(std::int64_t id) { return "/api/mobile/custom-notebooks/notes/" + std::to_string(id); }
    // Goes straight to the store instead of through a route and returns the new book's id.
    std::int64_t book(const User& as, const std::string& name) {
        return books::create_book(svc, as.id, {{"name", name}});
    }
    json trash(const User& as) { return ok("GET", "/api/mobile/trash", as); }
    // Keeps the order of the list, so comparing the result checks sorting as well as membership.
    std::vector<std::int64_t> ids(const json& list) {
        std::vector<std::int64_t> out;
        for (auto& item : list) out.push_back(item["id"]);
        return out;
    }
};

TEST_F(NotebooksTest, NotesAreWrittenCountedAndListedNewestFirst) {
    const auto nb = notebook(an, "灵感簿");
    const auto first = note(an, nb, "", "<p>春 眠</p><p>不觉晓</p>");
    // Puts the two creation times five seconds apart, so that newest first has a difference to
    // sort by.
    clock.advance(std::chrono::seconds(5));
    const auto second = note(an, nb, "第二篇", "");
    auto listed = ok("GET", "/api/mobile/custom-notebooks/" + std::to_string(nb) + "/notes", an);
    EXPECT_EQ(listed["notebook"]["name"], "灵感簿");
    EXPECT_EQ(listed["notebook"]["notes_count"], 2);
    EXPECT_EQ(ids(listed["items"]), (std::vector<std::int64_t>{second, first}));
    // The list leaves the note's HTML out; it is read from the single-note route below.
    EXPECT_FALSE(listed["items"][0].contains("content_html"));

    auto full = ok("GET", note_path(first), an)["note"];
    EXPECT_EQ(full["content_html"], "<p>春 眠</p><p>不觉晓</p>");
    EXPECT_EQ(full["words_count"], 5);  // tags and spaces are not characters

    // A save that changes nothing keeps its time; a real change moves it and the notebook's.
    clock.advance(std::chrono::minutes(3));
    // Sends the stored title and HTML again. Three minutes have passed, so a save that touched the
    // row would show a different updated_at.
    auto same =
        ok("PATCH", note_path(first), an, {{"title", ""}, {"content_html", "<p>春 眠</p><p>不觉晓</p>"}})["note"];
    EXPECT_EQ(same["updated_at"], full["updated_at"]);
    auto changed =
        ok("PATCH", note_path(first), an, {{"title", "春晓"}, {"content_html", "<p>处处闻啼鸟</p>"}})["note"];
    EXPECT_NE(changed["updated_at"], full["updated_at"]);
    // 处处闻啼鸟 has five characters, as the old text did, so the equal count says nothing about the
    // edit; the moved time does.
    EXPECT_EQ(changed["words_count"], 5);
    // The notebook takes over the exact time of the note's change, so the two values can be
    // compared for equality.
    EXPECT_EQ(ok("GET", "/api/mobile/custom-notebooks", an)["items"][0]["updated_at"], changed["updated_at"]);
}

// A writer asking for somebody else's notebook or note gets 404, the answer for an id that does
// not exist, so the status does not reveal that the row is there.
TEST_F(NotebooksTest, AnotherWritersNotebookAndNotesDoNotExistForThem) {
    const auto nb = notebook(an, "私人");
    const auto n = note(an, nb, "秘密", "<p>只给自己看</p>");
    const auto nbs = std::to_string(nb);
    struct Case {
        const char* method;
        std::string target;
        json body;
    };
    const std::vector<Case> cases{
        {"GET", "/api/mobile/custom-notebooks/" + nbs + "/notes", json::object()},
        {"POST", "/api/mobile/custom-notebooks/" + nbs + "/notes", {{"title", "插一篇"}}},
        {"PATCH", "/api/mobile/custom-notebooks/" + nbs, {{"name", "偷改"}}},
        {"DELETE", "/api/mobile/custom-notebooks/" + nbs, json::object()},
        {"GET", note_path(n), json::object()},
        {"PATCH", note_path(n), {{"title", "偷改"}}},
        {"DELETE", note_path(n), json::object()},
    };
    // The refused calls include renames and deletes, so the read after the loop checks that the
    // note kept its title and was not trashed by any of them.
    for (const auto& c : cases)
        EXPECT_EQ(call(c.method, c.target, bo, c.body).first, 404) << c.method << " " << c.target;
    EXPECT_EQ(ok("GET", note_path(n), an)["note"]["title"], "秘密");

    // In the trash too: the other writer can neither see, restore nor purge.
    ok("DELETE", note_path(n), an);
    EXPECT_TRUE(trash(bo)["notes"].empty());
    EXPECT_EQ(call("POST", "/api/mobile/trash/restore", bo, json{{"type", "note"}, {"id", n}}).first, 404);
    // Purging has two addresses, the general trash and the notebooks' own trash. Each must check
    // the owner, so both are tried.
    EXPECT_EQ(call("DELETE", "/api/mobile/trash/note/" + std::to_string(n), bo).first, 404);
    EXPECT_EQ(call("DELETE", "/api/mobile/custom-notebooks/trash/note/" + std::to_string(n), bo).first, 404);
    // The note is still in its owner's trash, so the refused restore and purges had no effect on
    // it.
    EXPECT_EQ(ids(trash(an)["notes"]), std::vector<std::int64_t>{n});
}

TEST_F(NotebooksTest, WrongTypesAndOversizeInputAre422AndStoreNothing) {
    const auto nb = notebook(an, "本子");
    const auto n = note(an, nb, "原题", "<p>原文</p>");
    const std::string notes = "/api/mobile/custom-notebooks/" + std::to_string(nb) + "/notes";
    struct Case {
        const char* method;
        std::string target;
        // Kept as raw text so that a case can send an array, a field of the wrong type or no body
        // at all.
        std::string body;
        const char* message;
    };
    // The length cases sit one past their limits: substr cuts 363 letters down to 121 against a
    // limit of 120, and 81 stands against 80. The type "book" is refused by the notebooks' trash,
    // though the general trash accepts it. The DELETE case sends no body, since its type and id
    // are in the path.
    const std::vector<Case> cases{
        {"POST", notes, R"({"title": 5})", "标题格式不正确"},
        {"POST", notes, R"({"content_html": ["<p>"]})", "笔记内容格式不正确"},
        {"POST", notes, json{{"title", std::string(121 * 3, 'a').substr(0, 121)}}.dump(), "标题不能超过 120 个字"},
        {"PATCH", note_path(n), R"({"title": {"x": 1}})", "标题格式不正确"},
        {"PATCH", note_path(n), R"([1, 2])", "请求内容格式不正确"},
        {"POST", "/api/mobile/custom-notebooks", R"({"name": 42})", "请填写笔记本名称"},
        {"PATCH", "/api/mobile/custom-notebooks/" + std::to_string(nb), json{{"name", std::string(81, 'x')}}.dump(),
         "笔记本名称不能超过 80 个字"},
        {"POST", "/api/mobile/trash/restore", R"({"type": "users", "id": 1})", "回收站类型不正确"},
        {"POST", "/api/mobile/trash/restore", R"({"type": "note", "id": "abc"})", "编号不正确"},
        {"POST", "/api/mobile/custom-notebooks/trash/restore", R"({"type": "book", "id": 1})", "回收站类型不正确"},
        {"DELETE", "/api/mobile/trash/users/1", "", "回收站类型不正确"},
    };
    for (const auto& c : cases) {
        auto [status, answer] = call(c.method, c.target, an, c.body);
        EXPECT_EQ(status, 422) << c.target << " " << c.body;
        EXPECT_EQ(answer["message"], c.message) << c.target << " " << c.body;
    }
    // Builds 2,000,001 characters of three UTF-8 bytes each, about 6 MB, after the opening tag.
    // Only the status is checked here, not the message.
    std::string huge = "<p>";
    for (int i = 0; i < 2'000'001; ++i) huge += "字";
    auto [status, answer] = call("PATCH", note_path(n), an, json{{"content_html", huge}});
    EXPECT_EQ(status, 422);
    // Reads the note back after all the refused edits: a check made after the write would show up
    // as a changed body or title.
    EXPECT_EQ(ok("GET", note_path(n), an)["note"]["content_html"], "<p>原文</p>");
    EXPECT_EQ(ok("GET", note_path(n), an)["note"]["title"], "原题");
}

TEST_F(NotebooksTest, ANotebookEditThatClearsDescriptionAndColourKeepsThemCleared) {
    auto created = ok("POST", "/api/mobile/custom-notebooks", an,
                      {{"name", "修仙"}, {"description", "世界观草稿"}, {"color", "#A23B33"}})["notebook"];
    const auto path = "/api/mobile/custom-notebooks/" + std::to_string(created["id"].get<std::int64_t>());
    // An empty string and a null both count as clearing the field. The name is sent again with its
    // old value.
    auto cleared = ok("PATCH", path, an, {{"name", "修仙"}, {"description", ""}, {"color", nullptr}})["notebook"];
    // A cleared field is left out of the answer altogether, not returned as "" or null, which is
    // why the checks use contains.
    EXPECT_FALSE(cleared.contains("description"));
    EXPECT_FALSE(cleared.contains("color"));
    // Reads the notebook again through the list, so the clearing has to be stored and not just
    // shown in the PATCH answer.
    EXPECT_FALSE(ok("GET", "/api/mobile/custom-notebooks", an)["items"][0].contains("description"));
}

TEST_F(NotebooksTest, TrashHidesChildrenOfATrashedParentAndRestoresThemWithIt) {
    const auto b = book(an, "长安春雨");
    const auto chapter =
        ok("POST", "/api/mobile/notebook/books/" + std::to_string(b) + "/chapters", an, {{"name", "第二章"}})["id"]
            .get<std::int64_t>();
    // The chapter is trashed by itself before its book. That order matters below: it has its own
    // deletion, separate from the book's.
    ok("DELETE", "/api/mobile/notebook/chapters/" + std::to_string(chapter), an);
    EXPECT_EQ(ids(trash(an)["chapters"]), std::vector<std::int64_t>{chapter});
    EXPECT_EQ(trash(an)["chapters"][0]["meta"], "《长安春雨》");

    ok("DELETE", "/api/mobile/notebook/books/" + std::to_string(b), an);
    auto t = trash(an);
    EXPECT_EQ(ids(t["books"]), std::vector<std::int64_t>{b});
    EXPECT_TRUE(t["chapters"].empty()) << "a chapter of a trashed book is hidden with it";
    // While the book is in the trash its chapter cannot be restored alone, as it would come back
    // under a hidden parent.
    EXPECT_EQ(call("POST", "/api/mobile/trash/restore", an, json{{"type", "chapter"}, {"id", chapter}}).first, 404);

    // Restoring the book does not undo the chapter's own deletion. The chapter shows up in the
    // trash again and needs a second restore to become live.
    ok("POST", "/api/mobile/trash/restore", an, {{"type", "book"}, {"id", b}});
    t = trash(an);
    EXPECT_TRUE(t["books"].empty());
    EXPECT_EQ(ids(t["chapters"]), std::vector<std::int64_t>{chapter});
    ok("POST", "/api/mobile/trash/restore", an, {{"type", "chapter"}, {"id", chapter}});
    EXPECT_TRUE(trash(an)["chapters"].empty());
    EXPECT_EQ(ok("GET", "/api/mobile/notebook/chapters/" + std::to_string(chapter), an)["name"], "第二章");
    // A live item is not in the trash.
    EXPECT_EQ(call("DELETE", "/api/mobile/trash/book/" + std::to_string(b), an).first, 404);
}

TEST_F(NotebooksTest, PurgingABookTakesItsChaptersAndSettingsButKeepsItsQuickNotes) {
    const auto b = book(an, "夜航");
    const auto quick = ok("POST", "/api/mobile/notes", an, {{"content", "船灯"}, {"book_id", b}})["id"];
    ok("POST", "/api/mobile/worldbuild/books/" + std::to_string(b) + "/settings", an,
       {{"type", "character"}, {"name", "船长"}});
    // A book must be trashed before it can be purged, as the purge route answers 404 for a live
    // one.
    ok("DELETE", "/api/mobile/notebook/books/" + std::to_string(b), an);
    ok("DELETE", "/api/mobile/trash/book/" + std::to_string(b), an);
    // The counts have no deleted_at condition, so a row that was only marked as deleted would
    // still be counted and fail the check.
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM books WHERE id = ?", {b}), 0);
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM chapters WHERE book_id = ?", {b}), 0);
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM settings WHERE book_id = ?", {b}), 0);
    auto notes = ok("GET", "/api/mobile/notes", an)["items"];
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["id"], quick);
    // The surviving quick note loses its link, so it does not point at a book that no longer
    // exists.
    EXPECT_TRUE(notes[0]["book_id"].is_null());
}

TEST_F(NotebooksTest, TheTrashNotesAreNotebookNotesAndNeverQuickNotes) {
    const auto nb = notebook(an, "读书笔记");
    const auto n = note(an, nb, "", "<p>春眠不觉晓</p>");
    const std::int64_t quick = ok("POST", "/api/mobile/notes", an, {{"content", "闪念一条"}})["id"];
    // Each table is empty at the start and hands out its first id here, so the two match. If they
    // ever differ the rest would prove nothing, hence ASSERT.
    ASSERT_EQ(quick, n) << "the same id in both tables: where a mix-up would show";
    ok("DELETE", "/api/mobile/notes/" + std::to_string(quick), an);
    ok("DELETE", note_path(n), an);

    const auto notes = trash(an)["notes"];
    ASSERT_EQ(notes.size(), 1u) << notes.dump();
    // The trash entry for a note with an empty title shows a placeholder as its name, and its meta
    // joins the notebook's name with the character count.
    EXPECT_EQ(notes[0]["name"], "（无标题）");
    EXPECT_EQ(notes[0]["meta"], "读书笔记 · 5 字");

    // Restores by type and id. The quick note with the same number must stay deleted, which the
    // two reads below tell apart.
    ok("POST", "/api/mobile/trash/restore", an, {{"type", "note"}, {"id", n}});
    EXPECT_EQ(ok("GET", note_path(n), an)["note"]["words_count"], 5);
    EXPECT_TRUE(ok("GET", "/api/mobile/notes", an)["items"].empty()) << "the deleted quick note stays deleted";

    ok("DELETE", note_path(n), an);
    ok("DELETE", "/api/mobile/trash/note/" + std::to_string(n), an);
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM notebook_notes WHERE id = ?", {n}), 0);
    // The quick note's row is still stored, only marked as deleted, so purging type "note" did not
    // reach the other table.
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM quick_notes WHERE id = ?", {quick}), 1);
    // quick equals n, and the notebook note with that id is gone, so 404 shows that the route does
    // not fall back to the trashed quick note.
    EXPECT_EQ(call("DELETE", "/api/mobile/trash/note/" + std::to_string(quick), an).first, 404);
}

TEST_F(NotebooksTest, PurgingANotebookTakesItsNotesAndTheNotebookTrashRestoresEitherKind) {
    const auto nb = notebook(an, "读书笔记");
    const auto kept = note(an, nb, "甲", "<p>一</p>");
    const auto dropped = note(an, nb, "乙", "<p>二</p>");
    ok("DELETE", note_path(dropped), an);
    auto t = ok("GET", "/api/mobile/custom-notebooks/trash", an);
    EXPECT_EQ(ids(t["notes"]), std::vector<std::int64_t>{dropped});
    ok("POST", "/api/mobile/custom-notebooks/trash/restore", an, {{"type", "note"}, {"id", dropped}});
    EXPECT_EQ(ok("GET", note_path(dropped), an)["note"]["title"], "乙");

    ok("DELETE", "/api/mobile/custom-notebooks/" + std::to_string(nb), an);
    t = ok("GET", "/api/mobile/custom-notebooks/trash", an);
    EXPECT_EQ(ids(t["notebooks"]), std::vector<std::int64_t>{nb});
    // Both notes count, because the dropped one was restored before its notebook was trashed.
    EXPECT_EQ(t["notebooks"][0]["notes_count"], 2);
    EXPECT_EQ(call("GET", note_path(kept), an).first, 404) << "a note of a trashed notebook is gone with it";
    // Neither note was trashed separately at this point, so their rows go only because the
    // notebook is purged.
    ok("DELETE", "/api/mobile/custom-notebooks/trash/notebook/" + std::to_string(nb), an);
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM notebook_notes WHERE notebook_id = ?", {nb}), 0);
    EXPECT_TRUE(trash(an)["notebooks"].empty());
}

TEST_F(NotebooksTest, TheSweepPurgesOnlyItemsPastTheRetention) {
    const auto nb_old = notebook(an, "旧本");
    const auto nb_new = notebook(an, "新本");
    const auto old_book = book(bo, "旧书");
    // Hides the fixture's note() inside this test: these are quick notes, created without a
    // notebook.
    const auto note = [&](const char* text) { return ok("POST", "/api/mobile/notes", an, {{"content", text}})["id"]; };
    const std::int64_t live_quick = note("留着的闪念");
    const std::int64_t old_quick = note("早删的闪念");
    const std::int64_t new_quick = note("新删的闪念");
    ok("DELETE", "/api/mobile/custom-notebooks/" + std::to_string(nb_old), an);
    ok("DELETE", "/api/mobile/notebook/books/" + std::to_string(old_book), bo);
    ok("DELETE", "/api/mobile/notes/" + std::to_string(old_quick), an);
    // The first group of three was deleted on day 0. The second group is deleted on day 29, when
    // the first is still too young, so the sweep below finds nothing.
    clock.advance(std::chrono::hours(24 * 29));
    ok("DELETE", "/api/mobile/custom-notebooks/" + std::to_string(nb_new), an);
    ok("DELETE", "/api/mobile/notes/" + std::to_string(new_quick), an);
    EXPECT_EQ(trash::sweep(svc), 0);
    // Takes the first group to 30 days and one minute, and the second to one day and one minute.
    // Only the first is past the retention.
    clock.advance(std::chrono::hours(24) + std::chrono::minutes(1));
    // Counts one notebook, one book and one quick note. The book belongs to the other writer, so
    // the sweep works across accounts.
    EXPECT_EQ(trash::sweep(svc), 3);
    const auto quick_rows = [&](std::int64_t id) {
        return db.scalar_int("SELECT COUNT(*) FROM quick_notes WHERE id = ?", {id});
    };
    EXPECT_EQ(quick_rows(old_quick), 0) << "a quick note deleted longer ago than the retention is gone";
    EXPECT_EQ(quick_rows(new_quick), 1);
    EXPECT_EQ(quick_rows(live_quick), 1);
    // The newer notebook has to be still in the trash, so it was neither purged nor restored by
    // the sweep.
    EXPECT_EQ(ids(trash(an)["notebooks"]), std::vector<std::int64_t>{nb_new});
    EXPECT_TRUE(trash(bo)["books"].empty());
    EXPECT_EQ(db.scalar_int("SELECT COUNT(*) FROM books WHERE id = ?", {old_book}), 0);
}

}  // namespace
}  // namespace inkden
