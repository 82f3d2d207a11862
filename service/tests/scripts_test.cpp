// Script workshop: batch beat saving, validation codes, derived clue status, automatic snapshots on a moved clock,
// the sample and the adaptation, and over HTTP the owner check of every call, wrong types and oversize input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "auth/auth.hpp"
#include "books/books_store.hpp"
#include "books/chapters_store.hpp"
#include "broadcast/broadcaster.hpp"
#include "core/router.hpp"
#include "core/routes.hpp"
#include "core/services.hpp"
#include "core/zip.hpp"
#include "scripts/scripts.hpp"
#include "storyboards/media.hpp"
#include "test_support.hpp"

namespace inkden {
// Declared by hand, so the signature has to match the definition exactly; a difference would show
// up only when linking.
void register_worldbuild_routes(Router& router, Services& svc);

namespace {

namespace fs = std::filesystem;

// In-memory service for tests that call the script functions directly. Members are built in
// declaration order, and auth takes db and clock while svc takes the six members above it, so none
// of them may move below its user. Tests change config and advance the clock after construction
// and expect the service to notice, so svc has to refer to these objects rather than hold copies.
struct Bench {
    Config config;
    Clock clock;
    Database db{":memory:"};
    Auth auth{db, clock};
    Broadcaster broadcaster;
    ChannelAuthoriser channels;
    Services svc{config, clock, db, auth, broadcaster, channels};
    // Only receives the routes registered in the constructor; no test sends a request through it.
    Router scratch;

    Bench() {
        set_logging(false);
        auth.migrate();
        books::migrate(svc);
        register_worldbuild_routes(scratch, svc);
        scripts::migrate(svc);
    }
    std::int64_t writer(const std::string& name) {
        NewUser u;
        u.name = name;
        return auth.create_user(u);
    }
    std::int64_t book(std::int64_t user, const std::string& name) {
        return books::create_book(svc, user, {{"name", name}});
    }
    std::int64_t character(std::int64_t book_id, const std::string& name) {
        // Writes the settings row directly, with a fixed timestamp of 1, so a test gets a
        // character without going through a request. The type value is what makes the row count as
        // a possible speaker or cast member.
        return db
            .insert("settings",
                    {{"book_id", book_id}, {"type", "character"}, {"name", name}, {"created_at", 1}, {"updated_at", 1}})
            .last_insert_id;
    }
    std::int64_t chapter(std::int64_t book_id, const std::string& name, const std::string& content) {
        // Adds to the chapters already in the book. A new book starts with one, which the
        // adaptation test reads back through books::structure, so the first call here makes the
        // second chapter.
        books::NewChapter c;
        c.name = name;
        c.content = content;
        return books::create_chapter(svc, book_id, c);
    }
    // Reads the stored state back through the owner-checked getter, so assertions on it cover what
    // was saved and not merely what a save call returned.
    json script(std::int64_t user, std::int64_t id) { return scripts::get_script(svc, user, id)["script"]; }
    // Relies on a new script starting with one act that holds one scene, which lets tests save
    // beats without creating either first.
    std::int64_t first_scene(const json& script) { return script["acts"][0]["scenes"][0]["id"]; }
};

// Builds a beat as a client would send it. A null id asks for a new beat, while an id from an
// earlier save keeps and edits that beat.
json beat(const char* type, const std::string& text, json payload = json::object(), json id = nullptr) {
    return {{"id", id},     {"beat_type", type}, {"speaker_setting_id", nullptr}, {"speaker_name", nullptr},
            {"text", text}, {"payload", payload}};
}

// Turns a call into a pair that can be compared: {200, ""} when nothing is thrown, otherwise the
// status and the code field of the HttpError. A refusal without a code, such as the 404 for
// another writer's record, gives an empty string. Other exception types pass through and fail the
// test.
template <class Fn>
std::pair<int, std::string> outcome(Fn&& fn) {
    try {
        fn();
        return {200, ""};
    } catch (const HttpError& e) {
        return {e.status, e.extra.value("code", std::string())};
    }
}

// A batch states the full list of a scene's beats: those sent with an id are kept, those without
// are inserted, and those left out are deleted. The test first proves this on a valid batch and
// then sends refused ones against the same scene.
TEST(ScriptBeats, BatchUpdatesInsertsAndDeletesInOneGoAndRefusesForeignIds) {
    Bench b;
    const auto me = b.writer("甲");
    const auto s = scripts::create_script(b.svc, me, std::nullopt, {{"title", "序章"}, {"script_type", "game"}});
    const auto scene = b.first_scene(s);
    auto saved = scripts::save_beats(
        b.svc, me, scene, {{"beats", {beat("narration", "一"), beat("line", "二"), beat("note", "三")}}})["beats"];
    ASSERT_EQ(saved.size(), 3u);
    // The first id is dropped by the next save and serves later as the id of a deleted beat; the
    // third stays valid throughout and is used for the duplicate case.
    const auto first = saved[0]["id"], third = saved[2]["id"];

    // Keep the third (edited, now first), drop the others, add one new.
    saved = scripts::save_beats(
        b.svc, me, scene,
        {{"beats", {beat("note", "三改", json::object(), third), beat("marker", "四", {{"kind", "伏笔"}})}}})["beats"];
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["id"], third);
    EXPECT_GT(saved[1]["id"].get<std::int64_t>(), third.get<std::int64_t>());
    // Reads the script again, since the reply of save_beats alone would not prove that order, text
    // and payload were stored.
    const auto stored = b.script(me, s["id"])["acts"][0]["scenes"][0]["beats"];
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["text"], "三改");
    EXPECT_EQ(stored[1]["payload"]["kind"], "伏笔");

    // A deleted beat, another scene's beat and a repeated id are refused, and nothing of the batch is kept.
    const auto other = scripts::create_script(b.svc, me, std::nullopt, {{"title", "别的"}, {"script_type", "game"}});
    const auto other_beat =
        scripts::save_beats(b.svc, me, b.first_scene(other), {{"beats", {beat("narration", "外")}}})["beats"][0]["id"];
    // Each refusal names the position of the refused beat, so the editor can show the message on that beat.
    const auto fine = beat("note", "好");
    // Each row holds one problem. Several put a valid beat in front of it, so the expected
    // zero-based index differs from 0 and a partly applied batch would show. For a repeated id the
    // later occurrence is named: the id stands at 0 and 2, and the index is 2.
    const struct {
        const char* what;
        json beats;
        const char* code;
        int index;
    } cases[] = {
        {"deleted beat", {fine, beat("narration", "x", json::object(), first)}, "foreign_beat", 1},
        {"other scene", {beat("narration", "x", json::object(), other_beat)}, "foreign_beat", 0},
        {"twice",
         {beat("note", "x", json::object(), third), fine, beat("note", "y", json::object(), third)},
         "duplicate_beat",
         2},
        {"unknown type", {beat("song", "x")}, "bad_beat_type", 0},
        {"payload list", {fine, fine, {{"beat_type", "line"}, {"payload", json::array()}}}, "bad_payload", 2},
        {"options not a list", {beat("choice", "x", {{"options", "A"}})}, "bad_payload", 0},
        {"os not a flag", {fine, beat("line", "x", {{"os", "yes"}})}, "bad_payload", 1},
        {"vo not a flag", {beat("line", "x", {{"vo", 1}})}, "bad_payload", 0},
        {"starred not a flag",
         {beat("choice", "x", {{"options", {{{"text", "A"}, {"starred", "true"}}}}})},
         "bad_payload",
         0},
        {"null option", {fine, beat("choice", "x", {{"options", {{{"text", "A"}}, nullptr}}})}, "bad_payload", 1},
        {"option a string", {beat("choice", "x", {{"options", {"A"}}})}, "bad_payload", 0},
        {"text number", {{{"beat_type", "line"}, {"text", 5}}}, "bad_text", 0},
        {"text too long", {fine, beat("narration", std::string(10001, 'x'))}, "bad_text", 1},
        {"speaker of no book", {fine, {{"beat_type", "line"}, {"speaker_setting_id", 1}}}, "bad_speaker", 1},
        {"not an object", {fine, "旁白"}, "bad_beats", 1},
    };
    for (auto& c : cases) {
        try {
            scripts::save_beats(b.svc, me, scene, {{"beats", c.beats}});
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status, 422) << c.what;
            EXPECT_EQ(e.extra.value("code", std::string()), c.code) << c.what;
            // The defaults "" and -1 match no row, so a refusal that lacks its code or index fails
            // here instead of passing unnoticed.
            EXPECT_EQ(e.extra.value("index", -1), c.index) << c.what;
        }
    }
    // The two beats of the valid save are still there, so no refused batch has inserted its good
    // beats or deleted the ones it left out.
    EXPECT_EQ(b.script(me, s["id"])["acts"][0]["scenes"][0]["beats"].size(), 2u);

    json many = json::array();
    // The loop runs while i <= kMaxBeatsPerScene, which makes exactly one beat more than the
    // limit.
    for (std::size_t i = 0; i <= scripts::kMaxBeatsPerScene; ++i) many.push_back(beat("note", "x"));
    EXPECT_EQ(outcome([&] {
                  scripts::save_beats(b.svc, me, scene, {{"beats", many}});
              }),
              std::make_pair(422, std::string("too_many_beats")));
    // A stranger cannot reach the scene at all.
    EXPECT_EQ(outcome([&] {
                  // An empty list is a valid batch for the owner and would clear the scene, so the
                  // 404 can come only from the owner check and not from the content.
                  scripts::save_beats(b.svc, b.writer("乙"), scene, {{"beats", json::array()}});
              }).first,
              404);
}

TEST(ScriptBeats, SpeakersAndCastMustBeCharactersOfTheBook) {
    Bench b;
    const auto me = b.writer("甲");
    const auto book = b.book(me, "长安春雨");
    const auto lin = b.character(book, "林远");
    // This character belongs to the same writer but to another book, so the refusals below test
    // the tie to the book and not ownership.
    const auto elsewhere = b.character(b.book(me, "另一本"), "外人");
    const auto s = scripts::create_script(b.svc, me, book, {{"title", "一"}, {"script_type", "short_drama"}});
    const auto scene = b.first_scene(s);
    auto line = beat("line", "你好");
    line["speaker_setting_id"] = lin;
    EXPECT_EQ(scripts::save_beats(b.svc, me, scene, {{"beats", {line}}})["beats"][0]["speaker_setting_id"], lin);
    line["speaker_setting_id"] = elsewhere;
    EXPECT_EQ(outcome([&] { scripts::save_beats(b.svc, me, scene, {{"beats", {line}}}); }).second, "bad_speaker");

    // The same character is sent twice and must be stored once. The refusals further down leave
    // these values out of play, as stored is read before them.
    scripts::update_scene(b.svc, me, scene, {{"cast", {lin, lin}}, {"interior", false}, {"time_slot", "night"}});
    const auto stored = b.script(me, s["id"])["acts"][0]["scenes"][0];
    EXPECT_EQ(stored["cast"], json::array({lin}));
    EXPECT_EQ(stored["interior"], false);
    EXPECT_EQ(stored["time_slot"], "night");
    EXPECT_EQ(outcome([&] { scripts::update_scene(b.svc, me, scene, {{"cast", {elsewhere}}}); }).second, "bad_cast");
    EXPECT_EQ(outcome([&] { scripts::update_scene(b.svc, me, scene, {{"time_slot", "dawn"}}); }).second, "bad_slot");
    // The flag takes a JSON boolean; a word such as "yes" is refused rather than converted.
    EXPECT_EQ(outcome([&] { scripts::update_scene(b.svc, me, scene, {{"interior", "yes"}}); }).second, "bad_interior");
}

TEST(ScriptChecks, ValidationReportsEachProblemWithItsCode) {
    Bench b;
    const auto me = b.writer("甲");
    const auto s = scripts::create_script(b.svc, me, std::nullopt, {{"title", "一"}, {"script_type", "game"}});
    const auto scene = b.first_scene(s);
    // Code and title together form the label "S0 雨夜" that every issue of this scene has to carry.
    scripts::update_scene(b.svc, me, scene, {{"code", "S0"}, {"title", "雨夜"}});
    // Jumps name beat ids, which exist only after a save. So two plain beats are saved first, and
    // the second save sends their ids back with the real content, turning the second one from a
    // narration into a choice.
    const auto ids = scripts::save_beats(b.svc, me, scene,
                                         {{"beats", {beat("narration", "开场"), beat("narration", "选")}}})["beats"];
    const auto target = ids[0]["id"].get<std::int64_t>();
    const auto choice = ids[1]["id"].get<std::int64_t>();
    scripts::register_var(b.svc, me, s["id"], {{"var_key", "affection.lin"}});
    // Every beat lies on a route, so only the problems listed below are reported.
    scripts::save_beats(
        b.svc, me, scene,
        {{"beats",
          {beat("narration", "开场", json::object(), target), beat("choice", "空"), beat("line", ""),
           beat("narration", "跳", {{"next", std::to_string(choice)}}),
           beat("choice", "选",
                {{"options",
                  {{{"text", "A"},
                    {"next", std::to_string(target)},
                    {"starred", true},
                    {"if", {{"affection.lin", ">=1"}}}},
                   {{"text", ""}, {"next", 999999}, {"starred", true}, {"effects", {{"flags.met", true}}}},
                   {{"text", "C"}, {"next", "end"}}}}},
                choice)}}});
    const auto report = scripts::validate(b.svc, me, s["id"]);
    // A multiset keeps repeats, so an issue reported twice would fail the comparison, which a
    // plain set would hide.
    std::multiset<std::string> codes;
    for (auto& i : report["issues"]) {
        codes.insert(i["code"].get<std::string>());
        EXPECT_EQ(i["scene"], "S0 雨夜");
    }
    EXPECT_EQ(codes, (std::multiset<std::string>{"bad_jump", "choice_without_options", "empty_line", "empty_option",
                                                 "line_without_speaker", "multiple_main_lines", "unregistered_var"}));
    // Four errors and three warnings account for the seven codes above, so each issue is counted
    // at one level.
    EXPECT_EQ(report["errors"], 4);
    EXPECT_EQ(report["warnings"], 3);
    for (auto& i : report["issues"])
        if (i["code"] == "unregistered_var") EXPECT_EQ(i["message"], "变量「flags.met」未注册");

    // Registering the variable clears that error; a script without scenes cannot pass.
    scripts::register_var(b.svc, me, s["id"], {{"var_key", "flags.met"}});
    // One error fewer than before, from 4 to 3, with the script otherwise unchanged.
    EXPECT_EQ(scripts::validate(b.svc, me, s["id"])["errors"], 3);
    // validate_record works on plain JSON, so a case that no stored script offers can be checked
    // without the database.
    EXPECT_EQ(scripts::validate_record({{"acts", json::array()}})["issues"][0]["code"], "no_scenes");
}

// Covers the flow checks alone: which beats no route reaches, and which jumps lead back without a
// choice in between. The records are written by hand, so beat ids are small and equal the
// positions named in the messages.
TEST(ScriptChecks, ValidationWarnsOfBeatsNoRouteReachesAndJumpLoopsWithoutAChoice) {
    using Beats = std::vector<json>;
    // Text and speaker are filled in so that a beat carries no problem beyond the jump under test.
    auto at = [](int id, const char* type, json payload = json::object()) {
        return json{{"id", id}, {"beat_type", type}, {"text", "x"}, {"speaker_name", "甲"}, {"payload", payload}};
    };
    // The target is passed on as given, and the cases use both numbers and strings, to(3) and
    // to("1"), because both forms must resolve to a beat.
    auto to = [](json next) { return json{{"next", next}}; };
    auto options = [](std::vector<json> targets) {
        json list = json::array();
        for (auto& t : targets) list.push_back({{"text", "选项"}, {"next", t}});
        return json{{"options", list}};
    };
    // Positions in the messages count from 1 and include notes: after an ending jump at beat 1 and
    // a note at 2, the narration is beat 3, and the note itself is not reported. A loop is
    // reported once, on the beat that jumps back. In the last case beats 2 and 3 are both
    // unreachable and the loop is still reported, so finding loops does not depend on reaching
    // them.
    const struct {
        const char* what;
        Beats beats;
        std::set<std::string> expected;
    } cases[] = {
        {"straight on", {at(1, "narration"), at(2, "line"), at(3, "narration")}, {}},
        {"jump over",
         {at(1, "narration", to(3)), at(2, "line"), at(3, "narration")},
         {"unreachable_beat 第 2 拍无法到达：没有哪条路线经过它"}},
        {"beat jumps to itself",
         {at(1, "narration", to("1")), at(2, "narration")},
         {"jump_loop 第 1 拍跳回第 1 拍，中间没有选择，会一直循环",
          "unreachable_beat 第 2 拍无法到达：没有哪条路线经过它"}},
        {"two beats in a circle",
         {at(1, "narration"), at(2, "line", to(1)), at(3, "narration")},
         {"jump_loop 第 2 拍跳回第 1 拍，中间没有选择，会一直循环",
          "unreachable_beat 第 3 拍无法到达：没有哪条路线经过它"}},
        {"a choice leads out of the circle", {at(1, "narration"), at(2, "choice", options({1, "end"}))}, {}},
        {"after the end, notes aside",
         {at(1, "narration", to("end")), at(2, "note"), at(3, "narration")},
         {"unreachable_beat 第 3 拍无法到达：没有哪条路线经过它"}},
        {"options pass a beat by",
         {at(1, "choice", options({3, "end"})), at(2, "line"), at(3, "narration")},
         {"unreachable_beat 第 2 拍无法到达：没有哪条路线经过它"}},
        {"a jump out of the scene ends it",
         {at(1, "narration", to(999)), at(2, "narration")},
         {"unreachable_beat 第 2 拍无法到达：没有哪条路线经过它"}},
        {"a circle nothing reaches",
         {at(1, "narration", to("end")), at(2, "narration"), at(3, "narration", to(2))},
         {"unreachable_beat 第 2 拍无法到达：没有哪条路线经过它",
          "unreachable_beat 第 3 拍无法到达：没有哪条路线经过它",
          "jump_loop 第 3 拍跳回第 2 拍，中间没有选择，会一直循环"}},
    };
    for (auto& c : cases) {
        // The smallest record the validator needs here: no variables, and one act with one scene
        // holding the beats of the case.
        const json record{{"vars", json::array()},
                          {"acts", {{{"scenes", {{{"code", "S1"}, {"title", "夜"}, {"beats", c.beats}}}}}}}};
        const auto report = scripts::validate_record(record);
        std::set<std::string> flow;
        for (auto& i : report["issues"]) {
            const auto code = i["code"].get<std::string>();
            // Other codes are passed over, so a row states only its flow issues, even where a jump
            // to 999 names a beat the scene does not have.
            if (code != "unreachable_beat" && code != "jump_loop") continue;
            EXPECT_EQ(i["level"], "warning") << c.what;
            EXPECT_EQ(i["scene"], "S1 夜") << c.what;
            flow.insert(code + " " + i["message"].get<std::string>());
        }
        EXPECT_EQ(flow, c.expected) << c.what;
    }
}

// Without an explicit kind, the part of the key before the dot decides: "items.key" becomes item,
// while an unlisted prefix such as npc or a key without a dot becomes flag.
TEST(ScriptChecks, VariableKindFollowsTheKeyAndRegisteringTwiceUpdates) {
    const struct {
        const char* key;
        const char* kind;
    } cases[] = {{"affection.lin", "affection"}, {"stat.hp", "stat"},  {"items.key", "item"},
                 {"unlock.end", "unlock"},       {"npc.mood", "flag"}, {"day", "flag"}};
    for (auto& c : cases) EXPECT_EQ(scripts::var_kind_of(c.key), c.kind) << c.key;

    Bench b;
    const auto me = b.writer("甲");
    const auto s = scripts::create_script(b.svc, me, std::nullopt, {{"title", "一"}, {"script_type", "game"}});
    // The key is trimmed before it is stored, so the second call finds the same variable and
    // updates it. The kind given there, item, wins over the stat that the key alone would yield.
    scripts::register_var(b.svc, me, s["id"], {{"var_key", " stat.hp "}});
    scripts::register_var(b.svc, me, s["id"], {{"var_key", "stat.hp"}, {"var_kind", "item"}});
    const auto vars = b.script(me, s["id"])["vars"];
    ASSERT_EQ(vars.size(), 1u);
    EXPECT_EQ(vars[0]["var_key"], "stat.hp");
    EXPECT_EQ(vars[0]["var_kind"], "item");
    EXPECT_EQ(outcome([&] {
                  scripts::register_var(b.svc, me, s["id"], {{"var_key", "x"}, {"var_kind", "cash"}});
              }).second,
              "bad_var_kind");
}

// A clue is found by its name in the text of the beats, in script order. The first mention in a
// marker or an ordinary beat sets it up, and a later mention in an ordinary beat pays it off.
TEST(ScriptChecks, ClueIsPaidOffOnlyWhenItComesUpAgainAfterItsSetUp) {
    auto acts = [](json beats) { return json::array({{{"scenes", {{{"beats", beats}}}}}}); };
    auto marker = [](const std::string& text) {
        return json{{"beat_type", "marker"}, {"text", text}, {"payload", {{"kind", "伏笔"}}}};
    };
    auto plain = [](const char* type, const std::string& text) { return json{{"beat_type", type}, {"text", text}}; };
    EXPECT_EQ(scripts::clue_status(acts({marker("车票"), plain("line", "车票还你")}), "车票"), "paid_off");
    // A second marker is another set-up and not a pay-off, so the clue stays open.
    EXPECT_EQ(scripts::clue_status(acts({marker("车票"), marker("又是车票")}), "车票"), "open");
    EXPECT_EQ(scripts::clue_status(acts({marker("车票"), plain("note", "车票要回收")}), "车票"), "open");
    // Notes count on neither side: the one before cannot set the clue up, which leaves the line as
    // its first mention, and the one in the case above cannot pay it off.
    EXPECT_EQ(scripts::clue_status(acts({plain("note", "车票"), plain("line", "车票")}), "车票"), "open");
    EXPECT_EQ(scripts::clue_status(acts({plain("narration", "车票"), plain("line", "车票")}), "车票"), "paid_off");
    // A clue that no beat mentions is reported as open, not as an error.
    EXPECT_EQ(scripts::clue_status(acts({plain("line", "无关")}), "车票"), "open");
}

// The clock is moved by hand to stand on both sides of the half hour. Each automatic snapshot
// holds the state before the save that triggers it, so its text lags one edit behind.
TEST(ScriptSnapshots, TakenAutomaticallyWhenTheNewestIsOverHalfAnHourOldAndRestoredWithIds) {
    Bench b;
    const auto me = b.writer("甲");
    const auto s = scripts::create_script(b.svc, me, std::nullopt, {{"title", "一"}, {"script_type", "game"}});
    const auto id = s["id"].get<std::int64_t>();
    const auto scene = b.first_scene(s);
    auto count = [&] { return scripts::list_snapshots(b.svc, me, id)["items"].size(); };
    // Nothing to back up yet on the first save.
    const auto first = scripts::save_beats(b.svc, me, scene, {{"beats", {beat("narration", "一")}}})["beats"];
    EXPECT_EQ(count(), 0u);
    // Sends the id of the first save back, so each edit changes the same beat. That makes it
    // possible to check later that a restore brings back this very id.
    auto edit = [&](const std::string& text) {
        scripts::save_beats(b.svc, me, scene, {{"beats", {beat("narration", text, json::object(), first[0]["id"])}}});
    };
    edit("二");
    EXPECT_EQ(count(), 1u);  // none existed: the state before this save is kept
    // At 29 minutes the newest snapshot is still young enough and the save adds none. Two minutes
    // later its age is 31 minutes, so the next save takes one first.
    b.clock.advance(std::chrono::minutes(29));
    edit("三");
    EXPECT_EQ(count(), 1u);
    b.clock.advance(std::chrono::minutes(2));
    edit("四");
    ASSERT_EQ(count(), 2u);
    // The list is ordered newest first, so items[0] was taken just before the edit to "四" and
    // holds the text "三".
    const auto items = scripts::list_snapshots(b.svc, me, id)["items"];
    EXPECT_EQ(items[0]["label"], "自动存档");
    EXPECT_EQ(items[0]["beats_count"], 1);
    EXPECT_EQ(items[0]["created_at"].get<std::string>().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"

    // Restoring puts the text of then back under the same beat id, after backing the current state up.
    scripts::restore_snapshot(b.svc, me, id, items[0]["id"]);
    const auto restored = b.script(me, id)["acts"][0]["scenes"][0]["beats"];
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]["id"], first[0]["id"]);
    EXPECT_EQ(restored[0]["text"], "三");
    // The newest entry is now the backup of the state that the restore replaced, so a restore can
    // itself be undone.
    EXPECT_EQ(scripts::list_snapshots(b.svc, me, id)["items"][0]["label"], "恢复前自动备份");
    EXPECT_EQ(outcome([&] { scripts::restore_snapshot(b.svc, b.writer("乙"), id, items[0]["id"]); }).first, 404);
}

// The sample is the script a writer can start from, so it must pass the validator without errors
// or warnings and show a gated option as well as a clue that is paid off.
TEST(ScriptContent, SampleHasTwoScenesAGatedOptionAndPassesValidation) {
    Bench b;
    const auto me = b.writer("甲");
    const auto book = b.book(me, "长安春雨");
    const auto sample = scripts::create_sample(b.svc, me, book);
    EXPECT_EQ(sample["title"], "雨夜便利店");
    EXPECT_EQ(sample["book_id"], book);
    const auto& scenes = sample["acts"][0]["scenes"];
    ASSERT_EQ(scenes.size(), 2u);
    bool gated = false;
    for (auto& scene : scenes) {
        // Collected separately for each scene, because a jump may only lead to a beat of its own
        // scene or to "end".
        std::set<std::string> ids;
        for (auto& beat : scene["beats"]) ids.insert(std::to_string(beat["id"].get<std::int64_t>()));
        for (auto& beat : scene["beats"])
            for (auto& o : beat["payload"].value("options", json::array())) {
                // value() returns a copy of the options, so o is not const and reading "if" on an
                // option without one adds a null to that copy. contains() on null is false, and
                // the option is skipped.
                if (o["if"].contains("affection.lin")) gated = o["if"]["affection.lin"] == ">=1";
                // Jumps were resolved to beats of the same scene.
                EXPECT_TRUE(o["next"] == "end" || ids.count(std::to_string(o["next"].get<std::int64_t>()))) << o;
            }
    }
    EXPECT_TRUE(gated);
    const auto report = scripts::validate_record(sample);
    EXPECT_EQ(report["errors"], 0) << report.dump();
    // Every beat of the sample lies on a route (its one note after the end aside), and no jump circles.
    EXPECT_EQ(report["warnings"], 0) << report.dump();
    // The 车票 clue is set up in the first scene and comes back in the second.
    for (auto& c : sample["clues"]) EXPECT_EQ(c["status"], c["name"] == "车票" ? "paid_off" : "open") << c;

    // Without a book the sample becomes a standalone script, and book_id is null.
    EXPECT_EQ(scripts::create_sample(b.svc, me, std::nullopt)["book_id"], nullptr);
    EXPECT_EQ(outcome([&] { scripts::create_sample(b.svc, b.writer("乙"), book); }).first, 404);
}

// A span counts chapters from the given one in book order, and each becomes one scene named after
// its chapter.
TEST(ScriptContent, AdaptMakesOneSceneForEachChapterOfTheSpan) {
    Bench b;
    const auto me = b.writer("甲");
    const auto book = b.book(me, "长安春雨");
    const auto lin = b.character(book, "林远");
    // Every new book already has this chapter; the update below gives it a name and content so
    // that no extra chapter stands in front of it.
    const auto first = books::structure(b.svc, book)["volumes"][0]["chapters"][0]["id"].get<std::int64_t>();
    b.db.exec("UPDATE chapters SET name = '雨夜', content = ? WHERE id = ?",
              {"<p>雨下了一整夜。</p>\n<p>林远推门：「谁在那里？」</p>", first});
    const auto second = b.chapter(book, "天明", "天亮了。");
    // A third chapter outside the span of 2 shows that the adaptation stops where asked. Further
    // down it is the empty last chapter that still yields a scene.
    b.chapter(book, "第三章", "");

    const auto made =
        scripts::adapt_chapters(b.svc, me, book, {{"chapter_id", first}, {"span", 2}, {"hint", "突出林远"}});
    EXPECT_EQ(made["scenes"], 2);
    const auto s = b.script(me, made["id"]);
    EXPECT_EQ(s["script_type"], "short_drama");
    const auto& scenes = s["acts"][0]["scenes"];
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0]["title"], "雨夜");
    EXPECT_EQ(scenes[1]["title"], "天明");
    EXPECT_EQ(scenes[0]["cast"], json::array({lin}));
    // The quoted words of the chapter become a line beat without their quotation marks, and the
    // name in front of the quotation is matched to the character of the book.
    bool spoken = false;
    for (auto& beat : scenes[0]["beats"])
        if (beat["beat_type"] == "line") spoken = beat["speaker_setting_id"] == lin && beat["text"] == "谁在那里？";
    EXPECT_TRUE(spoken);
    EXPECT_EQ(scenes[0]["beats"][0]["beat_type"], "note");

    // The span stops at the book's last chapter.
    EXPECT_EQ(scripts::adapt_chapters(b.svc, me, book, {{"chapter_id", second}, {"span", 5}})["scenes"], 2);

    const auto theirs = b.book(b.writer("乙"), "别人的");
    const auto their_chapter = books::structure(b.svc, theirs)["volumes"][0]["chapters"][0]["id"].get<std::int64_t>();
    // Spans 0 and 6 lie just outside the accepted range, as 5 is accepted above. The 404 rows
    // carry an empty code, and the first of them pairs the writer's own book with a foreign
    // chapter, so owning the book is not enough.
    const struct {
        const char* what;
        std::int64_t book;
        json body;
        std::pair<int, std::string> result;
    } cases[] = {
        {"span 0", book, {{"chapter_id", first}, {"span", 0}}, {422, "bad_span"}},
        {"span 6", book, {{"chapter_id", first}, {"span", 6}}, {422, "bad_span"}},
        {"span text", book, {{"chapter_id", first}, {"span", "两章"}}, {422, "bad_span"}},
        {"long title", book, {{"chapter_id", first}, {"title", std::string(201, 'x')}}, {422, "bad_title"}},
        {"long hint", book, {{"chapter_id", first}, {"hint", std::string(501, 'x')}}, {422, "bad_hint"}},
        {"stranger's chapter", book, {{"chapter_id", their_chapter}}, {404, ""}},
        {"stranger's book", theirs, {{"chapter_id", their_chapter}}, {404, ""}},
    };
    for (auto& c : cases)
        EXPECT_EQ(outcome([&] { scripts::adapt_chapters(b.svc, me, c.book, c.body); }), c.result) << c.what;
}

// The document part of an exported Word file.
std::string document_xml(const std::string& docx) {
    ZipReader zip(docx);
    const auto* entry = zip.find("word/document.xml");
    // An archive without this part gives an empty string, which the caller has to rule out first:
    // a search for absent text would otherwise succeed on nothing.
    if (!entry) return {};
    return zip.read(*entry, 1 << 24);
}

// The docx export follows one path through the scene: at a choice it takes the starred option and
// leaves out beats that only other options reach. The markdown export keeps them.
TEST(ScriptExport, TheShootingScriptFollowsTheMainLineKeepsLineBreaksAndStaysValidXml) {
    Bench b;
    const auto me = b.writer("甲");
    const auto s = scripts::create_script(b.svc, me, std::nullopt, {{"title", "岔路"}, {"script_type", "short_drama"}});
    const auto scene = b.first_scene(s);
    // Saved with plain numbers first, since the choice below needs the ids of later beats as its
    // jump targets.
    auto ids = scripts::save_beats(b.svc, me, scene,
                                   {{"beats",
                                     {beat("narration", "1"), beat("narration", "2"), beat("narration", "3"),
                                      beat("narration", "4"), beat("narration", "5")}}})["beats"];
    ASSERT_EQ(ids.size(), 5u);
    const auto id = [&](int k) { return ids[k]["id"]; };
    const auto jump = [&](int k) { return std::to_string(ids[k]["id"].get<std::int64_t>()); };
    // The main line runs from the first beat to the choice, takes the starred option to the fourth
    // beat and goes on to the fifth. The third is reached only by going home and ends the scene,
    // so it must be absent from the docx.
    scripts::save_beats(b.svc, me, scene,
                        {{"beats",
                          {beat("narration", "雨停了。\n街灯一盏盏亮起。", json::object(), id(0)),
                           beat("choice", "跟不跟上去？",
                                {{"options",
                                  {{{"text", "转身回家"}, {"next", jump(2)}},
                                   {{"text", "跟上去"}, {"next", jump(3)}, {"starred", true}}}}},
                                id(1)),
                           beat("narration", "只有回家那条路才到的一拍。", {{"next", "end"}}, id(2)),
                           beat("narration", "她跟进了巷子\xEF\xBF\xBE\xEF\xBF\xBF。", json::object(), id(3)),
                           beat("narration", "巷子尽头有光。", json::object(), id(4))}}});
    const auto xml = document_xml(scripts::export_script(b.svc, me, s["id"], {{"format", "docx"}}).data);
    ASSERT_FALSE(xml.empty());
    // A line break inside a beat has to become a w:br between two text runs, as a bare newline in
    // Word's XML would be shown as a space.
    EXPECT_NE(xml.find("雨停了。</w:t><w:br/><w:t xml:space=\"preserve\">街灯一盏盏亮起。"), std::string::npos) << xml;
    // The text of the chosen option is printed as an action, so the reader still sees what the
    // main line does at the choice.
    EXPECT_NE(xml.find("△ 跟上去"), std::string::npos);
    EXPECT_NE(xml.find("她跟进了巷子。"), std::string::npos) << xml;
    EXPECT_NE(xml.find("巷子尽头有光。"), std::string::npos);
    EXPECT_EQ(xml.find("转身回家"), std::string::npos);
    EXPECT_EQ(xml.find("只有回家那条路才到的一拍"), std::string::npos);
    // These bytes are U+FFFE and U+FFFF in UTF-8. XML 1.0 does not allow either character, and one
    // of them would keep the document from being parsed, so both have to be dropped while the text
    // around them stays.
    EXPECT_EQ(xml.find("\xEF\xBF\xBE"), std::string::npos);
    EXPECT_EQ(xml.find("\xEF\xBF\xBF"), std::string::npos);
    // The other formats keep every branch.
    const auto md = scripts::export_script(b.svc, me, s["id"], {{"format", "markdown"}}).data;
    EXPECT_NE(md.find("只有回家那条路才到的一拍"), std::string::npos);
}

TEST(ScriptExport, FormatsLeaveNotesOutAndAScriptWithErrorsIsRefused) {
    // 0xCBF43926 is the standard check value of CRC-32 for the digits 1 to 9. Zip entries carry
    // this checksum, so a wrong one would make readers reject the exported archives.
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    Bench b;
    const auto me = b.writer("甲");
    const auto sample = scripts::create_sample(b.svc, me, std::nullopt);
    const auto id = sample["id"].get<std::int64_t>();
    const auto md = scripts::export_script(b.svc, me, id, {{"format", "markdown"}});
    EXPECT_EQ(md.name, "雨夜便利店.md");
    EXPECT_NE(md.data.find("# 雨夜便利店"), std::string::npos);
    EXPECT_NE(md.data.find("**林夏**（小声、发抖）：还……还营业吗？我就买把伞。"), std::string::npos);
    EXPECT_EQ(md.data.find("两条线在下一场汇合"), std::string::npos);  // the author's note
    for (const char* format : {"docx", "game_json"}) {
        const auto file = scripts::export_script(b.svc, me, id, {{"format", format}});
        // The four bytes that open a zip file. The length is passed explicitly so that the
        // comparison covers exactly these bytes.
        EXPECT_EQ(file.data.substr(0, 4), std::string("PK\x03\x04", 4)) << format;
        // Entry names stand uncompressed in a zip, so searching the raw bytes is enough to find
        // the expected member.
        EXPECT_NE(file.data.find(std::string(format) == "docx" ? "word/document.xml" : "manifest.json"),
                  std::string::npos);
        EXPECT_EQ(file.data.find("两条线在下一场汇合"), std::string::npos) << format;
    }
    // The shooting script keeps only the starred option of a choice.
    const auto doc = scripts::export_script(b.svc, me, id, {{"format", "docx"}}).data;
    // The search runs over the raw archive, so it finds this text only when the entry is stored
    // without compression. Turning compression on would break this line and would also make the
    // searches for absent text succeed for the wrong reason.
    EXPECT_NE(doc.find("递给她一条干毛巾"), std::string::npos);
    EXPECT_EQ(doc.find("指了指货架"), std::string::npos);

    // Replaces the first scene with a choice that has no options, an error that has to stop the
    // export in place of yielding a partial file.
    scripts::save_beats(b.svc, me, b.first_scene(sample), {{"beats", {beat("choice", "空")}}});
    try {
        scripts::export_script(b.svc, me, id, {{"format", "markdown"}});
        ADD_FAILURE() << "exported a script with errors";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 422);
        EXPECT_EQ(e.extra["code"], "invalid_script");
        EXPECT_FALSE(e.extra["issues"].empty());
    }
    EXPECT_EQ(outcome([&] { scripts::export_script(b.svc, me, id, {{"format", "pdf"}}); }).first, 422);
    EXPECT_EQ(outcome([&] { scripts::export_script(b.svc, b.writer("乙"), id, {{"format", "markdown"}}); }).first, 404);
}

// A scratch folder with an allowed root inside it, removed afterwards.
struct PushFolders {
    fs::path base;
    fs::path root;
    fs::path outside;
    PushFolders() {
        // mkdtemp writes the generated name into its argument, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/inkden-push-XXXXXX";
        // Resolved at once, because tests compare these paths with results whose symlinks are
        // resolved; a /tmp that is itself a link would make them differ.
        base = fs::canonical(mkdtemp(tmpl));
        root = base / "root";
        outside = base / "outside";
        fs::create_directories(root / "game");
        fs::create_directories(outside);
        // One link leads out of the root and the other stays inside it, so tests can tell a check
        // on the link's target from a ban on links.
        fs::create_directory_symlink(outside, root / "escape");
        fs::create_directory_symlink(root / "game", root / "alias");
        // Shares the leading characters of the root's path without lying inside it, which a
        // comparison of plain strings would get wrong.
        fs::create_directories(base / "root2");
    }
    ~PushFolders() {
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor. remove_all deletes symlinks themselves and does not follow them.
        fs::remove_all(base, ec);
    }
};

std::string read_all(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, so a comparison with the expected
    // content fails instead of throwing.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The target need not exist yet: the part that does is resolved through its links, and the rest is
// appended. An absolute path that ends outside the roots is 403, while an empty or relative one is
// 422.
TEST(ScriptPush, OnlyFoldersInsideAnAllowedRootAfterResolvingSymlinksAreAccepted) {
    PushFolders f;
    const std::vector<fs::path> roots{f.root};
    // A row with status 200 also states the resolved folder. For "alias/x" that is "game/x", the
    // place the link points to. Any ".." is refused, even where the path would end up inside the
    // root again.
    const struct {
        const char* what;
        std::string dir;
        int status;
        fs::path resolved;
    } cases[] = {
        {"the root itself", f.root.string(), 200, f.root},
        {"a folder not made yet", (f.root / "game/data/dialogues/prologue").string(), 200,
         f.root / "game/data/dialogues/prologue"},
        {"a symlink that stays inside", (f.root / "alias/x").string(), 200, f.root / "game/x"},
        {"trailing slash", f.root.string() + "/game/", 200, f.root / "game"},
        {"dot-dot leading out", (f.root / "game/../../outside").string(), 403, {}},
        {"dot-dot even when it stays inside", (f.root / "game/../game").string(), 403, {}},
        {"a symlink leading out", (f.root / "escape/sub").string(), 403, {}},
        {"the symlink itself", (f.root / "escape").string(), 403, {}},
        {"a sibling sharing the root's prefix", (f.base / "root2").string(), 403, {}},
        {"elsewhere on the machine", "/etc", 403, {}},
        {"relative", "root/game", 422, {}},
        {"relative with dot-dot", "../root", 422, {}},
        {"empty", "", 422, {}},
    };
    for (auto& c : cases) {
        try {
            const auto got = scripts::resolve_project_dir(roots, c.dir);
            // Reached only when nothing was thrown, so a folder that should have been refused
            // fails here.
            EXPECT_EQ(c.status, 200) << c.what;
            EXPECT_EQ(got, c.resolved) << c.what;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status, c.status) << c.what;
            EXPECT_EQ(e.extra.value("code", ""), c.status == 403 ? "outside_roots" : "bad_dir") << c.what;
        }
    }
    EXPECT_EQ(outcome([&] { scripts::resolve_project_dir({}, f.root.string()); }).first, 403);  // no roots at all
}

TEST(ScriptPush, FilesReplaceWhatStandsAtTheirNameAndNeverFollowALinkOut) {
    PushFolders f;
    const auto dir = f.root / "game";
    // A symlink at a file's name is replaced, not written through.
    std::ofstream(f.outside / "secret.json") << "keep";
    // The link's target holds known text, so writing through the link would show up in the outside
    // folder.
    fs::create_symlink(f.outside / "secret.json", dir / "manifest.json");
    const auto names =
        scripts::write_project_files(dir, {{"scenes/scene_1.json", "{\"a\":1}"}, {"manifest.json", "{}"}});
    // The names come back in the order of the input, and the scenes subfolder is made on the way.
    EXPECT_EQ(names, (std::vector<std::string>{"scenes/scene_1.json", "manifest.json"}));
    EXPECT_EQ(read_all(f.outside / "secret.json"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "manifest.json"));
    EXPECT_EQ(read_all(dir / "manifest.json"), "{}");
    EXPECT_EQ(read_all(dir / "scenes/scene_1.json"), "{\"a\":1}");
    // Writing again replaces the content; no temporary file stays behind.
    scripts::write_project_files(dir, {{"manifest.json", "{\"v\":2}"}});
    EXPECT_EQ(read_all(dir / "manifest.json"), "{\"v\":2}");
    // The recursive count includes folders, so a leftover temporary file at either level would
    // raise it above 3.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::recursive_directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 3u);  // manifest.json, scenes/, scenes/scene_1.json

    // A subfolder that is a symlink out is refused; unsafe names are refused before anything is written.
    fs::create_directories(f.root / "g3");
    fs::create_directory_symlink(f.outside, f.root / "g3/scenes");
    EXPECT_EQ(outcome([&] { scripts::write_project_files(f.root / "g3", {{"scenes/x.json", "1"}}); }).first, 403);
    // The rows cover a parent step, more than one subfolder, a leading dot, a space, an absolute
    // path, ".." as the file name and an empty name. Each must be refused as bad input.
    for (const char* bad : {"../x.json", "a/b/c.json", ".hidden", "x y.json", "/abs.json", "scenes/..", ""})
        EXPECT_EQ(outcome([&] { scripts::write_project_files(dir, {{bad, "1"}}); }).first, 422) << bad;
    EXPECT_EQ(read_all(f.outside / "secret.json"), "keep");
    // The outside folder still holds its one file, so neither the linked manifest nor the linked
    // subfolder let anything through.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.outside), fs::directory_iterator()), 1);
}

// The folder is checked by path, then made; a level swapped for a link in between must not lead the making (or the
// writing) outside the root.
TEST(ScriptPush, FoldersAreMadeLevelByLevelAndALinkSwappedInAfterTheCheckLeadsNowhere) {
    PushFolders f;
    const std::vector<fs::path> roots{f.root};
    const struct {
        const char* what;
        std::string dir;
        std::function<void()> swap;  // what changes between the check and the making
        std::pair<int, std::string> result;
    } cases[] = {
        {"a new folder swapped for a link",
         (f.root / "late/a/b").string(),
         [&] { fs::create_directory_symlink(f.outside, f.root / "late"); },
         {403, "outside_roots"}},
        {"an existing folder swapped for a link",
         (f.root / "game/x/y").string(),
         [&] {
             // The real folder is moved aside and a link takes its name, so the path checked
             // earlier now leads outside. The change stays in place for what follows, which is why
             // later cases use other names under the root.
             fs::rename(f.root / "game", f.base / "game-away");
             fs::create_directory_symlink(f.outside, f.root / "game");
         },
         {403, "outside_roots"}},
        {"a file where a folder should be",
         (f.root / "file/a").string(),
         [&] { std::ofstream(f.root / "file") << "x"; },
         {422, "bad_dir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to succeed in every row, as nothing has been swapped yet; the refusal must come from
        // open_project_dir afterwards.
        const auto target = scripts::resolve_project_dir(roots, c.dir);
        c.swap();
        EXPECT_EQ(outcome([&] { scripts::open_project_dir(roots, target); }), c.result);
        // Counts what lies in the outside folder after each row. Zero means that not even a
        // subfolder was made through the link before the refusal.
        EXPECT_EQ(std::distance(fs::directory_iterator(f.outside), fs::directory_iterator()), 0);
    }

    // Unchanged, every level is made and the files land in the opened folder.
    const auto target = scripts::resolve_project_dir(roots, (f.root / "fresh/data/dialogues").string());
    // The result of opening is what the writer gets, and not the path again, so files go into the
    // folder that was checked while it was being made.
    const auto dir = scripts::open_project_dir(roots, target);
    EXPECT_EQ(scripts::write_project_files(dir, {{"scenes/s.json", "1"}, {"manifest.json", "{}"}}).size(), 2u);
    EXPECT_EQ(read_all(target / "scenes/s.json"), "1");
    EXPECT_EQ(read_all(target / "manifest.json"), "{}");
    // A folder outside every root is refused before anything is opened.
    EXPECT_EQ(outcome([&] { scripts::open_project_dir(roots, f.outside / "x"); }).first, 403);
    EXPECT_FALSE(fs::exists(f.outside / "x"));
}

TEST(ScriptPush, ProjectRootsComeFromTheCommandLineAsAbsolutePaths) {
    // Both spellings of the flag are given, as a separate argument and after an equals sign, and
    // the roots add up in order instead of the last one winning.
    std::vector<std::string> args{"inkden-local", "--project-root", "/srv/games", "--project-root=/home/w/g"};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must neither grow nor go away while argv
    // is in use.
    for (auto& a : args) argv.push_back(a.data());
    const auto config = parse_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->project_roots, (std::vector<std::string>{"/srv/games", "/home/w/g"}));
    // A relative or empty root is refused at startup, since its meaning would depend on the folder
    // the service is started from.
    for (std::string bad : {"games", ""}) {
        std::string flag = "--project-root=" + bad;
        std::vector<char*> one{args[0].data(), flag.data()};
        EXPECT_THROW(parse_command_line(2, one.data()), ConfigError) << bad;
    }
}

TEST(ScriptPush, PushWritesTheEngineFilesRemembersTheFolderAndCommitsInsideARepository) {
    PushFolders f;
    Bench b;
    // Set after the Bench is built. With the data folder at base, base/projects becomes an allowed
    // place besides the configured root, which the second push relies on.
    b.config.data_dir = f.base.string();
    b.config.project_roots = {f.root.string()};
    const auto me = b.writer("甲");
    const auto sample = scripts::create_sample(b.svc, me, std::nullopt);
    const auto id = sample["id"].get<std::int64_t>();
    const auto dir = f.root / "game/data/dialogues/prologue";

    // The spaces around the folder must be trimmed, as the stored export_dir below is compared
    // with the bare path.
    const auto first = scripts::push_project(b.svc, me, id, {{"dir", " " + dir.string() + " "}});
    EXPECT_EQ(first["written"], 3);  // two scenes and the manifest
    EXPECT_EQ(first["committed"], false);
    const auto manifest = json::parse(read_all(dir / "manifest.json"));
    EXPECT_EQ(manifest["title"], "雨夜便利店");
    ASSERT_EQ(manifest["scenes"].size(), 2u);
    for (auto& s : manifest["scenes"]) EXPECT_TRUE(fs::is_regular_file(dir / s["file"].get<std::string>()));
    EXPECT_EQ(b.script(me, id)["meta"]["export_dir"], dir.string());
    // The service's own projects folder is allowed too.
    EXPECT_EQ(scripts::push_project(b.svc, me, id, {{"dir", (f.base / "projects/p").string()}})["written"], 3);

    // Inside a git work tree the written files are committed, and only when they changed.
    setenv("GIT_AUTHOR_NAME", "t", 0);
    setenv("GIT_AUTHOR_EMAIL", "t@example.invalid", 0);
    setenv("GIT_COMMITTER_NAME", "t", 0);
    setenv("GIT_COMMITTER_EMAIL", "t@example.invalid", 0);
    const auto repo = f.root / "game";
    // When git cannot be run the whole block is skipped, so the test still passes on a machine
    // without it.
    if (media::run_program({"git", "init", "-q", repo.string()}, "", 15000)) {
        std::ofstream(repo / "staged.txt") << "writer's own work";
        media::run_program({"git", "-C", repo.string(), "add", "staged.txt"}, "", 15000);
        // The files were written by the first push, before the repository existed, so they are
        // untracked now and the same content still leads to a commit. The next push writes
        // identical files and has nothing to commit.
        EXPECT_EQ(scripts::push_project(b.svc, me, id, {{"dir", dir.string()}})["committed"], true);
        EXPECT_EQ(scripts::push_project(b.svc, me, id, {{"dir", dir.string()}})["committed"], false);
        // The writer's staged file stays staged, outside the commit.
        EXPECT_FALSE(media::run_program({"git", "-C", repo.string(), "diff", "--cached", "--quiet"}, "", 15000));
    }

    const auto drama =
        scripts::create_script(b.svc, me, std::nullopt, {{"title", "短"}, {"script_type", "short_drama"}});
    // These run while the sample is still valid, so each refusal comes from the script type, the
    // owner or the folder and not from validation.
    const struct {
        const char* what;
        std::int64_t user;
        std::int64_t script;
        json body;
        std::pair<int, std::string> result;
    } cases[] = {
        {"a short drama", me, drama["id"], {{"dir", dir.string()}}, {422, "not_game"}},
        {"another writer's script", b.writer("乙"), id, {{"dir", dir.string()}}, {404, ""}},
        {"no folder", me, id, json::object(), {422, "bad_dir"}},
        {"a number", me, id, {{"dir", 5}}, {422, "bad_dir"}},
        {"an array", me, id, {{"dir", {dir.string()}}}, {422, "bad_dir"}},
        {"oversize", me, id, {{"dir", "/" + std::string(5000, 'a')}}, {422, "bad_dir"}},
        {"outside", me, id, {{"dir", (f.outside / "x").string()}}, {403, "outside_roots"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(outcome([&] { scripts::push_project(b.svc, c.user, c.script, c.body); }), c.result) << c.what;
    EXPECT_FALSE(fs::exists(f.outside / "x"));

    // A script with errors is refused with its issues and nothing is written.
    scripts::save_beats(b.svc, me, b.first_scene(sample), {{"beats", {beat("choice", "空")}}});
    const auto fresh = f.root / "fresh";
    try {
        scripts::push_project(b.svc, me, id, {{"dir", fresh.string()}});
        ADD_FAILURE() << "pushed a script with errors";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 422);
        EXPECT_FALSE(e.extra["issues"].empty());
    }
    // Not even the target folder exists, so validation has to come before the folders are made.
    EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace
}  // namespace inkden

namespace inkden::testing {
namespace {

// Runs the same features through a real HTTP server. SetUp gives one writer a book, the sample
// script and a snapshot and keeps their ids, while a second writer owns nothing. Tests write paths
// with placeholders, and path() fills in the stored ids.
class ScriptsHttp : public ServiceTest {
protected:
    void SetUp() override {
        // The base class comes first, because svc() and port() are used by everything below it.
        ServiceTest::SetUp();
        mine_ = token("剧本作者");
        stranger_ = token("路人");
        book_ = data(send(mine_, "POST", "/api/mobile/notebook/books", {{"name", "长安春雨"}}))["id"];
        const auto sample = data(send(mine_, "POST", "/api/mobile/script/example", {{"book_id", book_}}));
        script_ = sample["id"];
        act_ = sample["acts"][0]["id"];
        scene_ = sample["acts"][0]["scenes"][0]["id"];
        clue_ = sample["clues"][0]["id"];
        chapter_ = data(send(
            mine_, "GET",
            "/api/mobile/notebook/books/" + std::to_string(book_) + "/structure"))["volumes"][0]["chapters"][0]["id"];
        // Has to come after script_ is set, since path() would otherwise put 0 into the address.
        snapshot_ =
            data(send(mine_, "POST", path("/api/mobile/script/scripts/{script}/snapshots"), {{"label", "一"}}))["id"];
    }
    std::string token(const std::string& name) {
        NewUser u;
        u.name = name;
        // Creates the user and the token inside the service, so these tests do not depend on a
        // login call.
        return svc().auth.issue_token(svc().auth.create_user(u));
    }
    HttpResult send(const std::string& token, const std::string& method, const std::string& target,
                    const json& body = json::object()) {
        // A body is dropped for GET and DELETE, so the default empty object of such calls is not
        // sent.
        return http_request(port(), method, target, method == "GET" || method == "DELETE" ? "" : body.dump(),
                            {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    }
    json data(const HttpResult& r) {
        // EXPECT and not ASSERT, because the fatal form of gtest can only be used in functions
        // that return void. After a failure the function goes on and reads data from the error
        // reply.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json_body()["data"];
    }
    std::string path(std::string p) const {
        const std::pair<const char*, std::int64_t> ids[] = {
            {"{book}", book_}, {"{script}", script_},   {"{act}", act_},          {"{scene}", scene_},
            {"{clue}", clue_}, {"{chapter}", chapter_}, {"{snapshot}", snapshot_}};
        // Repeats each search until the placeholder is gone. The inserted ids consist of digits,
        // so a replacement cannot create a new placeholder and the loop ends.
        for (auto& [key, id] : ids)
            for (auto at = p.find(key); at != std::string::npos; at = p.find(key))
                p.replace(at, std::strlen(key), std::to_string(id));
        return p;
    }

    std::string mine_, stranger_;
    std::int64_t book_ = 0, script_ = 0, act_ = 0, scene_ = 0, clue_ = 0, chapter_ = 0, snapshot_ = 0;
};

struct Call {
    const char* method;
    const char* path;
    json body;
};

// One row for each call that touches an owned record. The 0 ids and the "{projects}" folder only
// mark keys whose real values the test fills in. The rows run in order against one script, so a
// call that destroys something must not stand before a row that needs it; the beats batch, for
// example, empties the first scene.
const Call kOwnedCalls[] = {
    {"GET", "/api/mobile/script/books/{book}/scripts", {}},
    {"POST", "/api/mobile/script/books/{book}/scripts", {{"title", "一"}, {"script_type", "game"}}},
    {"POST", "/api/mobile/script/books/{book}/scripts/adapt", {{"chapter_id", 0}}},
    {"POST", "/api/mobile/script/example", {{"book_id", 0}}},
    {"GET", "/api/mobile/script/scripts/{script}", {}},
    {"PATCH", "/api/mobile/script/scripts/{script}", {{"title", "改"}}},
    {"POST", "/api/mobile/script/scripts/{script}/acts", {{"title", "第 2 幕"}}},
    {"PATCH", "/api/mobile/script/acts/{act}", {{"title", "改"}}},
    {"POST", "/api/mobile/script/acts/{act}/scenes", {{"title", "新场"}, {"code", "S2"}}},
    {"PATCH", "/api/mobile/script/scenes/{scene}", {{"title", "改"}}},
    {"POST", "/api/mobile/script/scenes/{scene}/beats/batch", {{"beats", json::array()}}},
    {"POST", "/api/mobile/script/scripts/{script}/clues", {{"name", "线"}}},
    {"DELETE", "/api/mobile/script/clues/{clue}", {}},
    {"POST", "/api/mobile/script/scripts/{script}/vars", {{"var_key", "day"}, {"var_kind", "flag"}}},
    {"POST", "/api/mobile/script/scripts/{script}/validate", {}},
    {"POST", "/api/mobile/script/scenes/{scene}/ai/draft", {{"hint", ""}}},
    {"POST", "/api/mobile/script/scripts/{script}/ai/polish", {{"text", "你好"}, {"instruction", "更凶"}}},
    {"POST", "/api/mobile/script/scripts/{script}/ai/consistency", {}},
    {"POST", "/api/mobile/script/scripts/{script}/ai/foreshadow", {}},
    {"GET", "/api/mobile/script/scripts/{script}/snapshots", {}},
    {"POST", "/api/mobile/script/scripts/{script}/snapshots", {{"label", "x"}}},
    {"POST", "/api/mobile/script/scripts/{script}/export", {{"format", "markdown"}}},
    {"POST", "/api/mobile/script/scripts/{script}/push-project", {{"dir", "{projects}"}}},
    {"POST", "/api/mobile/script/scripts/{script}/snapshots/{snapshot}/restore", {}},
};

TEST_F(ScriptsHttp, EveryCallOnAnotherWritersRecordReadsAsAbsentAndChangesNothing) {
    // Kept as the full script, so the comparison after the stranger's calls notices a change in
    // any field and not just a changed count.
    const auto before = data(send(mine_, "GET", path("/api/mobile/script/scripts/{script}")));
    for (auto& c : kOwnedCalls) {
        json body = c.body;
        if (body.contains("chapter_id")) body["chapter_id"] = chapter_;
        if (body.contains("book_id")) body["book_id"] = book_;
        // An allowed folder is sent on purpose. With a refused one, the 404 for the stranger could
        // not be told from a problem with the folder.
        if (body.contains("dir")) body["dir"] = data_dir_ + "/projects/game";
        const auto r = send(stranger_, c.method, path(c.path), body);
        EXPECT_EQ(r.status, 404) << c.method << " " << c.path << " " << r.body;
        EXPECT_FALSE(r.message().empty()) << c.path;
    }
    EXPECT_EQ(data(send(mine_, "GET", path("/api/mobile/script/scripts/{script}"))), before);
    // The owner reaches every one of them (the clue call last deletes the clue).
    for (auto& c : kOwnedCalls) {
        json body = c.body;
        if (body.contains("chapter_id")) body["chapter_id"] = chapter_;
        if (body.contains("book_id")) body["book_id"] = book_;
        if (body.contains("dir")) body["dir"] = data_dir_ + "/projects/game";
        EXPECT_EQ(send(mine_, c.method, path(c.path), body).status, 200) << c.method << " " << c.path;
    }
    // An id that is no number reads like a record that does not exist, while an empty token is
    // refused with 401.
    EXPECT_EQ(send(mine_, "GET", "/api/mobile/script/scripts/abc").status, 404);
    EXPECT_EQ(send("", "GET", path("/api/mobile/script/scripts/{script}")).status, 401);
}

TEST_F(ScriptsHttp, WrongTypesAndOversizeInputAnswer422WithACodeAndTheServiceGoesOn) {
    const std::string big(300'000, 'x');
    // Each row breaks one rule, and the code shows which check answered. Some are less obvious:
    // beats that are no list answer too_many_beats, and a beat id sent as the string "7" counts as
    // foreign_beat. The values of 300,000 characters test that long input is refused with an
    // answer.
    const struct {
        const char* method;
        const char* path;
        json body;
        const char* code;
    } cases[] = {
        {"POST", "/api/mobile/script/standalone/scripts", {{"title", 5}, {"script_type", "game"}}, "bad_title"},
        {"POST", "/api/mobile/script/standalone/scripts", {{"title", "   "}, {"script_type", "game"}}, "bad_title"},
        {"POST",
         "/api/mobile/script/standalone/scripts",
         {{"title", std::string(201, 'x')}, {"script_type", "game"}},
         "bad_title"},
        {"POST", "/api/mobile/script/standalone/scripts", {{"title", "一"}, {"script_type", "novel"}}, "bad_type"},
        {"POST", "/api/mobile/script/standalone/scripts", {{"title", "一"}, {"script_type", {1}}}, "bad_type"},
        {"PATCH", "/api/mobile/script/scripts/{script}", {{"title", big}}, "bad_title"},
        {"PATCH", "/api/mobile/script/scenes/{scene}", {{"time_slot", 3}}, "bad_slot"},
        {"PATCH", "/api/mobile/script/scenes/{scene}", {{"cast", "林远"}}, "bad_cast"},
        {"PATCH", "/api/mobile/script/scenes/{scene}", {{"location", big}}, "bad_location"},
        {"POST", "/api/mobile/script/scenes/{scene}/beats/batch", {{"beats", "all"}}, "too_many_beats"},
        {"POST",
         "/api/mobile/script/scenes/{scene}/beats/batch",
         {{"beats", {{{"beat_type", "line"}, {"text", big}}}}},
         "bad_text"},
        {"POST",
         "/api/mobile/script/scenes/{scene}/beats/batch",
         {{"beats", {{{"beat_type", "line"}, {"payload", {{"x", big}}}}}}},
         "bad_payload"},
        {"POST",
         "/api/mobile/script/scenes/{scene}/beats/batch",
         {{"beats", {{{"id", "7"}, {"beat_type", "line"}}}}},
         "foreign_beat"},
        {"POST", "/api/mobile/script/scripts/{script}/vars", {{"var_key", json::object()}}, "bad_var_key"},
        {"POST", "/api/mobile/script/scripts/{script}/clues", {{"name", big}}, "bad_clue_name"},
        {"POST",
         "/api/mobile/script/books/{book}/scripts/adapt",
         {{"chapter_id", "{chapter}"}, {"span", 9}},
         "bad_span"},
        {"POST", "/api/mobile/script/scripts/{script}/push-project", {{"dir", 7}}, "bad_dir"},
        {"POST", "/api/mobile/script/scripts/{script}/push-project", {{"dir", big}}, "bad_dir"},
        {"POST", "/api/mobile/script/scripts/{script}/push-project", {{"dir", "projects/x"}}, "bad_dir"},
    };
    for (auto& c : cases) {
        json body = c.body;
        // Puts the real chapter in place of the marker text, so the span of 9 is the only thing
        // wrong with that row.
        if (body.contains("chapter_id")) body["chapter_id"] = chapter_;
        const auto r = send(mine_, c.method, path(c.path), body);
        // The body and the reply are cut short in the message, since some rows would otherwise
        // print 300,000 characters.
        EXPECT_EQ(r.status, 422) << c.path << " " << body.dump().substr(0, 120) << " " << r.body.substr(0, 200);
        EXPECT_EQ(r.json_body().value("code", ""), c.code) << c.path << " " << r.body.substr(0, 200);
        EXPECT_FALSE(r.message().empty());
    }
    // An ordinary request after all the refused ones shows that the service still answers.
    EXPECT_EQ(send(mine_, "GET", path("/api/mobile/script/scripts/{script}")).status, 200);
}

TEST_F(ScriptsHttp, ListsKeepBookAndStandaloneScriptsApart) {
    // The title is sent with spaces around it and must come back trimmed. The sample from SetUp
    // belongs to the book, so the standalone list holds this script alone.
    data(send(mine_, "POST", "/api/mobile/script/standalone/scripts",
              {{"title", " 独立 "}, {"script_type", "short_drama"}}));
    const auto standalone = data(send(mine_, "GET", "/api/mobile/script/standalone/scripts"))["items"];
    ASSERT_EQ(standalone.size(), 1u);
    EXPECT_EQ(standalone[0]["title"], "独立");
    EXPECT_EQ(standalone[0]["book_id"], nullptr);
    EXPECT_EQ(standalone[0]["acts_count"], 1);
    const auto in_book = data(send(mine_, "GET", path("/api/mobile/script/books/{book}/scripts")))["items"];
    ASSERT_EQ(in_book.size(), 1u);
    EXPECT_EQ(in_book[0]["book_name"], "长安春雨");
    EXPECT_TRUE(data(send(stranger_, "GET", "/api/mobile/script/standalone/scripts"))["items"].empty());
    const auto exported = send(mine_, "POST", path("/api/mobile/script/scripts/{script}/export"), {{"format", "docx"}});
    EXPECT_EQ(exported.status, 200);
    // The plain filename is an ASCII fallback for clients that do not read filename*, where the
    // title is given as percent-encoded UTF-8.
    EXPECT_EQ(
        exported.headers.at("content-disposition"),
        "attachment; filename=\"script.docx\"; filename*=UTF-8''%E9%9B%A8%E5%A4%9C%E4%BE%BF%E5%88%A9%E5%BA%97.docx");
    // A browser hides this header from a page of another origin unless it is listed here, and the
    // page needs it for the file name.
    EXPECT_EQ(exported.headers.at("access-control-expose-headers"), "Content-Disposition");
    // Outside the allowed roots the push is forbidden and nothing is made there.
    const auto elsewhere = data_dir_ + "-elsewhere";
    const auto pushed =
        send(mine_, "POST", path("/api/mobile/script/scripts/{script}/push-project"), {{"dir", elsewhere}});
    EXPECT_EQ(pushed.status, 403);
    EXPECT_EQ(pushed.message(), "该目录不在服务端白名单内，不能写入");
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    const auto polished = data(send(mine_, "POST", path("/api/mobile/script/scripts/{script}/ai/polish"),
                                    {{"text", "你走吧。"}, {"instruction", "更凶"}}));
    // An exact comparison, so polishing has to give the same answer each time in this setup.
    EXPECT_EQ(polished["text"], "你走吧！少废话！");
    const auto draft =
        data(send(mine_, "POST", path("/api/mobile/script/scenes/{scene}/ai/draft"), {{"hint", ""}}))["beats"];
    EXPECT_GE(draft.size(), 3u);
    // A drafted beat carries no id because it is not stored yet. Sent back in a batch, it is
    // inserted as a new beat.
    for (auto& b : draft) EXPECT_TRUE(b.contains("beat_type") && !b.contains("id"));
}

}  // namespace
}  // namespace inkden::testing
