// The depth bound on JSON from outside, and mending stored documents that exceed it.
#include <gtest/gtest.h>

#include "core/db.hpp"
#include "core/fields.hpp"
#include "core/json_parse.hpp"

namespace inkden {
namespace {

// `{"k":` repeated around a scalar: an object nesting `levels` deep.
std::string nested_objects(std::size_t levels, const std::string& inner = "1") {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += R"({"k":)";
    s += inner;
    s += std::string(levels, '}');
    return s;
}
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonNesting, CountsContainersButNotBracketsInStrings) {
    const struct {
        std::string text;
        std::size_t depth;
    } cases[] = {
        {"1", 0},
        {R"("[[[{{{")", 0},
        {"{}", 1},
        {R"({"a":[1,{"b":[]}]})", 4},
        {R"({"a":"\"[[["})", 1},   // an escaped quote does not end the string
        {R"(["\\",[["x"]]])", 3},  // an escaped backslash does not escape the closing quote
        {nested_arrays(600), 600},
        {"]]]][", 1},  // malformed: no negative depth
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting(c.text), c.depth) << c.text;
}

TEST(JsonNesting, ParseRefusesDocumentsDeeperThanTheLimitAndKeepsTheRest) {
    EXPECT_EQ(parse_json(nested_arrays(kMaxJsonNesting)).is_discarded(), false);
    EXPECT_TRUE(parse_json(nested_arrays(kMaxJsonNesting + 1)).is_discarded());
    EXPECT_TRUE(parse_json(nested_objects(65000)).is_discarded());
    EXPECT_TRUE(parse_json("{\"a\":").is_discarded());
    EXPECT_EQ(parse_json(R"({"a":[1,2]})")["a"][1], 2);
}

TEST(JsonNesting, RequestBodiesDeeperThanTheLimitAreRefusedWithAChineseMessage) {
    Request req;
    req.body = R"({"meta":)" + nested_objects(65000) + "}";
    try {
        fields::object_body(req);
        FAIL() << "a body 65,000 levels deep was accepted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 422);
        EXPECT_STREQ(e.what(), "请求内容嵌套过深");
    }
    req.body = R"({"meta":)" + nested_objects(kMaxJsonNesting - 1) + "}";
    EXPECT_TRUE(fields::object_body(req)["meta"].is_object());
}

TEST(JsonNesting, PruningKeepsTheAllowedLevelsWholeAndDropsOnlyWhatLiesBelow) {
    // Exactly at the limit nothing changes, scalars at the deepest level included.
    const auto at_limit = nested_objects(kMaxJsonNesting, R"("底")");
    EXPECT_EQ(parse_json_pruned(at_limit), json::parse(at_limit));
    // One level more: the innermost object goes, its parent stays (empty), the siblings stay.
    const auto text = R"({"face":"a.png","deep":)" + nested_objects(kMaxJsonNesting) + R"(,"name":"林远"})";
    const auto pruned = parse_json_pruned(text);
    ASSERT_TRUE(pruned.is_object());
    EXPECT_EQ(pruned["face"], "a.png");
    EXPECT_EQ(pruned["name"], "林远");
    EXPECT_EQ(json_nesting(pruned.dump()), kMaxJsonNesting);
    EXPECT_FALSE(parse_json(pruned.dump()).is_discarded());
    EXPECT_TRUE(parse_json_pruned("{\"a\":").is_discarded());
}

TEST(JsonNesting, StoredRowsDeeperThanTheLimitAreMendedInPlace) {
    Database db(":memory:");
    db.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, doc TEXT)");
    const auto deep = R"({"face":"a.png","deep":)" + nested_objects(65000) + "}";
    const auto shallow = R"({"x":)" + nested_objects(100) + R"(,"pad":")" + std::string(5000, 'p') + "\"}";
    db.insert("t", {{"id", 1}, {"doc", deep}});
    db.insert("t", {{"id", 2}, {"doc", shallow}});
    db.insert("t", {{"id", 3}, {"doc", std::string(3000, '[')}});  // not JSON: left as it is
    db.insert("t", {{"id", 4}, {"doc", nullptr}});
    EXPECT_EQ(db.prune_deep_json("t", "doc"), 1u);
    const auto mended = db.query_one("SELECT doc FROM t WHERE id = 1")->at("doc").get<std::string>();
    EXPECT_EQ(json_nesting(mended), kMaxJsonNesting);
    EXPECT_EQ(parse_json(mended)["face"], "a.png");
    // SQLite's own JSON functions read the mended row again.
    EXPECT_EQ(db.query_one("SELECT json_extract(doc, '$.face') AS f FROM t WHERE id = 1")->at("f"), "a.png");
    EXPECT_EQ(db.query_one("SELECT doc FROM t WHERE id = 2")->at("doc"), shallow);
    EXPECT_EQ(db.query_one("SELECT doc FROM t WHERE id = 3")->at("doc"), std::string(3000, '['));
    EXPECT_EQ(db.prune_deep_json("t", "doc"), 0u);  // nothing left to mend
}

}  // namespace
}  // namespace inkden
