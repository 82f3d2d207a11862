// Per-writer limits on the routes that publish or create: a script once published thousands of practice works in
// seconds. A writer's burst is allowed, the next one is refused with 429 and a Chinese message, other writers and
// other kinds of action are unaffected, and the allowance comes back with time.
#include "test_support.hpp"

#include "core/rate_limit.hpp"
#include "practice/practice.hpp"

namespace inkden::testing {
namespace {

const std::string kWork = "雨停了，夜市的灯笼一盏一盏暗下去。\n\n我听见自己的脚步在空巷里留下回声，像有人跟在身后。";

class WriteLimitsTest : public ServiceTest {
protected:
    std::string writer(const std::string& name) {
        NewUser u;
        u.name = name;
        return svc().auth.issue_token(svc().auth.create_user(u));
    }
    HttpResult send(const std::string& token, const std::string& target, const json& body) {
        return http_request(port(), "POST", target, body.dump(),
                            {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    }
};

TEST_F(WriteLimitsTest, EachKindOfCreationIsLimitedPerWriterAndRefilledWithTime) {
    svc().config.write_limit = 3;
    const auto an = writer("安然"), bo = writer("柏舟");
    const auto an_id = svc().auth.user_for_token(an)->id;
    const auto notebook =
        svc()
            .db.insert("custom_notebooks", {{"user_id", an_id}, {"name", "素材"}, {"created_at", 1}, {"updated_at", 1}})
            .last_insert_id;
    const auto practice_id = practice::active(svc(), an_id, "scene")["practice"]["id"].get<std::int64_t>();
    const auto work = practice::submit(svc(), an_id, practice_id, {"旧作", kWork, std::nullopt})["id"];
    const struct {
        const char* kind;
        std::string target;
        json body;
        const char* count_sql;
    } cases[] = {
        {"quick note", "/api/mobile/notes", {{"content", "灵感"}}, "SELECT COUNT(*) FROM quick_notes"},
        {"notebook", "/api/mobile/custom-notebooks", {{"name", "新本"}}, "SELECT COUNT(*) FROM custom_notebooks"},
        {"note in a notebook",
         "/api/mobile/custom-notebooks/" + std::to_string(notebook) + "/notes",
         {{"title", "笔记"}, {"content_html", "<p>字</p>"}},
         "SELECT COUNT(*) FROM notebook_notes"},
        {"practice work",
         "/api/mobile/practices/" + std::to_string(practice_id) + "/submit",
         {{"title", "夜市"}, {"body", kWork}},
         "SELECT COUNT(*) FROM practice_topics"},
        {"practice comment",
         "/api/mobile/practices/topics/" + work.dump() + "/comments",
         {{"content", "好"}},
         "SELECT COUNT(*) FROM practice_comments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(send(an, c.target, c.body).status, 200) << i;
        const auto before = svc().db.scalar_int(c.count_sql);
        const auto refused = send(an, c.target, c.body);
        EXPECT_EQ(refused.status, 429) << refused.body;
        EXPECT_EQ(refused.message(), "操作太频繁，请稍后再试");
        // Three a minute: the next one within 20 s.
        const auto wait = std::stoi(refused.headers.at("retry-after"));
        EXPECT_GE(wait, 1);
        EXPECT_LE(wait, 20);
        EXPECT_EQ(svc().db.scalar_int(c.count_sql), before) << "a refused request stored something";
        // Wrong input is still judged as such, not as a flood.
        EXPECT_EQ(send(an, c.target, json::array()).status, 422);
    }
    // Another writer has their own allowance.
    EXPECT_EQ(send(bo, "/api/mobile/notes", {{"content", "别人的灵感"}}).status, 200);
    // One comes back every 20 s.
    svc().clock.advance(std::chrono::seconds(20));
    EXPECT_EQ(send(an, "/api/mobile/notes", {{"content", "又一条"}}).status, 200);
    EXPECT_EQ(send(an, "/api/mobile/notes", {{"content", "再一条"}}).status, 429);
    // 0 turns the limit off.
    svc().config.write_limit = 0;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(send(an, "/api/mobile/notes", {{"content", "不限"}}).status, 200);
}

TEST(WriteLimiter, BurstThenOneAtATimeAndNeverMoreThanTheBurstAfterAPause) {
    Clock clock;
    Config config;
    config.write_limit = 2;
    WriteLimiter limiter(clock, config);
    const auto status = [&] {
        try {
            limiter.take("note", 7);
            return 200;
        } catch (const HttpError& e) {
            return e.status;
        }
    };
    EXPECT_EQ(status(), 200);
    EXPECT_EQ(status(), 200);
    EXPECT_EQ(status(), 429);
    clock.advance(std::chrono::hours(5));  // a long pause refills to the burst, not beyond
    EXPECT_EQ(status(), 200);
    EXPECT_EQ(status(), 200);
    EXPECT_EQ(status(), 429);
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(status(), 200);
    EXPECT_EQ(status(), 429);
}

}  // namespace
}  // namespace inkden::testing
