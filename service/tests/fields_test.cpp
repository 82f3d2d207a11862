/*
 * Checks the helpers that read typed fields out of a JSON request body, and the database calls
 * that build INSERT and UPDATE from column lists. The field tests pass each read through a small
 * wrapper that turns a thrown HttpError into its status, so refusals and good reads fit in one
 * table. The database test opens its own in-memory SQLite database, so none of this needs a
 * running service.
 */
#include <gtest/gtest.h>

#include "core/db.hpp"
#include "core/fields.hpp"

namespace inkden {
namespace {

// Catches HttpError alone: any other exception escapes and fails the test, so it cannot pass for a
// refusal.
int status_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const HttpError& e) {
        return e.status;
    }
    return 0;
}

TEST(BodyFields, WrongTypesAreClientErrorsNotCrashes) {
    const json body = json::parse(R"({"s": 5, "n": "12a", "b": "yes", "l": [1], "o": [], "big": 1e300,
                                       "ok_s": " 你好　", "ok_n": "42", "ok_b": true, "ok_f": 3.0})");
    struct Case {
        const char* name;
        std::function<void()> read;
        int status;
    };
    // Status 0 marks reads that must succeed; their lambdas also check the value that was read.
    const std::vector<Case> cases = {
        {"number as text", [&] { fields::text(body, "s"); }, 422},
        {"digits with junk as integer", [&] { fields::integer(body, "n", 0, 100); }, 422},
        {"string as boolean", [&] { fields::boolean(body, "b"); }, 422},
        {"number inside string list", [&] { fields::string_list(body, "l"); }, 422},
        {"array as object", [&] { fields::object(body, "o"); }, 422},
        {"huge float as integer", [&] { fields::integer(body, "big", 0, 100); }, 422},
        {"out of range", [&] { fields::integer(body, "ok_n", 0, 10); }, 422},
        {"missing required", [&] { fields::required_text(body, "absent", "缺少"); }, 422},
        {"text", [&] { EXPECT_EQ(fields::text(body, "ok_s"), "你好"); }, 0},
        {"digit string", [&] { EXPECT_EQ(fields::integer(body, "ok_n", 0, 100), 42); }, 0},
        {"integral float", [&] { EXPECT_EQ(fields::integer(body, "ok_f", 0, 100), 3); }, 0},
        {"bool", [&] { EXPECT_EQ(fields::boolean(body, "ok_b"), true); }, 0},
        {"absent is nothing", [&] { EXPECT_FALSE(fields::text(body, "absent")); }, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(status_of(c.read), c.status) << c.name;
}

TEST(BodyFields, LongListsAreRefusedBeforeWorkAndDedupedLinearly) {
    json many = json::array();
    for (int i = 0; i < 40000; ++i) many.push_back("k" + std::to_string(i));
    EXPECT_EQ(status_of([&] { fields::string_list(json{{"k", many}}, "k", {.max_items = 5}); }), 422);
    // Five raw items just fit max_items = 5; " a " is trimmed into a duplicate and the empty
    // string is dropped, which leaves a and b.
    const json dup = {{"k", {"a", " a ", "b", "", "a"}}};
    EXPECT_EQ(fields::string_list(dup, "k", {.max_items = 5}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(status_of([&] { fields::text(json{{"t", "一二三四"}}, "t", {.max_chars = 3}); }), 422);
}

TEST(DatabaseStatements, InsertAndUpdateByColumn) {
    Database db(":memory:");
    db.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)");
    const auto id = db.insert("t", {{"name", "甲"}, {"n", 1}}).last_insert_id;
    EXPECT_EQ(db.update("t", {{"name", "乙"}}, "id = ?", {id}).changes, 1);
    // With no columns there is nothing to set, so the call must report 0 changes instead of
    // failing on an empty SET list.
    EXPECT_EQ(db.update("t", {}, "id = ?", {id}).changes, 0);
    EXPECT_EQ(db.query_one("SELECT name, n FROM t WHERE id = ?", {id})->dump(), R"({"n":1,"name":"乙"})");
    // Table and column names cannot be bound as SQL parameters, so a name that carries SQL must
    // end in DbError.
    EXPECT_THROW(db.update("t", {{"name = 'x' --", "y"}}, "id = ?", {id}), DbError);
    EXPECT_THROW(db.insert("t; DROP TABLE t", {{"name", "x"}}), DbError);
}

}  // namespace
}  // namespace inkden
