// Practice: what a submission must satisfy, who may buy a score or guidance and what it costs (never twice for the
// same points), a scorer that is deterministic and within its bounds, the daily pick, period roll-over, comments
// with the author's notification, per-caller likes and bookmarks, and the leaderboard's best work per writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "core/router.hpp"
#include "core/text_util.hpp"
#include "offline_services.hpp"
#include "practice/practice.hpp"
#include "practice/practice_scorer.hpp"
#include "profile/points.hpp"

namespace inkden {

// Runs the practice features by two routes over the same OfflineServices: requests dispatched
// through a Router, which show status codes and messages, and direct calls into practice, which
// throw HttpError when refused. What one route stores the other can read, so tests often submit
// directly and check over HTTP, or the reverse. The fixture registers the routes and creates two
// writers before it looks up the open scene practice. Tests move time by advancing s.clock and set
// up low balances by writing to the users table. The scorer is tested apart from all this, as
// plain functions on text.
void register_practice_routes(Router& router, Services& svc);

namespace testing {
namespace {

// Counts units, not bytes: repeat("字", 30) is 30 characters but 90 bytes in UTF-8, so the length
// limits below are tested in characters. With n = 0 the result is empty.
std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Its 42 characters, line breaks aside, clear the 30-character minimum, so a case that uses it can
// fail only for some other reason. It also contains 灯笼, 脚步 and 回声, the three words of the scorer
// test's prompt.
const std::string kBody = "雨停了，夜市的灯笼一盏一盏暗下去。\n\n我听见自己的脚步在空巷里留下回声，像有人跟在身后。";

class PracticeTest : public ::testing::Test {
protected:
    // The order matters: the lookup of the open practice is made as an, so that writer must exist
    // first, and call() finds handlers only once the routes are registered.
    void SetUp() override {
        register_practice_routes(router, s.svc);
        an = s.writer("安然");
        bo = s.writer("柏舟");
        scene = active_practice("scene");
    }

    // Sends one request as the given writer through the router and returns the status with the
    // parsed answer. Refusals arrive here as a status and a message, not as exceptions.
    std::pair<int, json> call(const std::string& method, const std::string& target, const User& as,
                              const json& body = nullptr, const std::string& raw = {}) {
        Request req;
        req.method = method;
        req.target = target;
        const auto q = target.find('?');
        // Without a '?' q is npos and substr takes the whole target. With one, "/my/topics?page=1"
        // splits into the path "/my/topics" and the query "page=1".
        req.path = target.substr(0, q);
        if (q != std::string::npos) req.query = parse_query(target.substr(q + 1));
        req.headers["authorization"] = "Bearer " + s.auth.issue_token(as.id);
        req.headers["content-type"] = "application/json";
        // A non-empty raw text wins over body. With neither given, the null default sends an empty
        // body instead of the text "null".
        req.body = raw.empty() && !body.is_null() ? body.dump() : raw;
        auto res = router.dispatch(req);
        // An empty answer becomes a null json, because json::parse throws on empty input.
        return {res.status, res.body.empty() ? json() : json::parse(res.body)};
    }
    // The id depends on the clock: after a period ends the same url gives a different practice, so
    // tests that advance time must ask again instead of reusing scene.
    std::int64_t active_practice(const std::string& url) {
        return practice::active(s.svc, an.id, url)["practice"]["id"].get<std::int64_t>();
    }
    std::int64_t question_of(const std::string& url, std::size_t index = 0) {
        return practice::questions(s.svc, url)["items"][index]["id"].get<std::int64_t>();
    }
    // Bypasses the router, so a refused work surfaces as HttpError with its status and text. The
    // work is tied to no question; tests that need one call practice::submit themselves.
    std::int64_t submit(const User& as, std::int64_t practice_id, const std::string& title = "夜市",
                        const std::string& body = kBody) {
        return practice::submit(s.svc, as.id, practice_id, {title, body, std::nullopt})["id"].get<std::int64_t>();
    }
    std::string topic_path(std::int64_t id, const std::string& tail = "") {
        return "/api/mobile/practices/topics/" + std::to_string(id) + tail;
    }

    // Declared before router and therefore destroyed after it, so the services outlive the router
    // whose routes were registered with them.
    OfflineServices s;
    Router router;
    User an, bo;
    std::int64_t scene = 0;
};

TEST_F(PracticeTest, SubmissionRules) {
    const auto own_question = question_of("scene");
    const auto other_question = question_of("poem");
    // Each unit is three characters, 90 in all, of which 30 count. The padded case below shows the
    // other side: 29 units of two plus two ideographic spaces make 60 characters, yet it is
    // refused because only 29 are not spaces.
    const std::string thirty_with_spaces = repeat("字\u3000 ", 30);  // 30 characters between ideographic spaces
    struct Case {
        const char* name;
        json body;
        int status;
        const char* message;  // nullptr: success
    };
    // Limits are tried from both sides where it matters: 80 and 81 characters for the title, 30
    // and 29 for the body. A question id may be a number or a string of digits, but it must exist
    // and belong to the type of this practice.
    const Case cases[] = {
        {"plain", {{"title", "夜市"}, {"body", kBody}}, 200, nullptr},
        {"with own question", {{"title", "夜市"}, {"body", kBody}, {"question_id", own_question}}, 200, nullptr},
        {"question id as digits",
         {{"title", "夜市"}, {"body", kBody}, {"question_id", std::to_string(own_question)}},
         200,
         nullptr},
        {"80-character title", {{"title", repeat("题", 80)}, {"body", kBody}}, 200, nullptr},
        {"30 characters among spaces", {{"title", "夜市"}, {"body", thirty_with_spaces}}, 200, nullptr},
        {"29 characters", {{"title", "夜市"}, {"body", repeat("字", 29)}}, 422, "正文至少 30 字"},
        {"29 characters padded with spaces",
         {{"title", "夜市"}, {"body", repeat("字 ", 29) + "\u3000\u3000"}},
         422,
         "正文至少 30 字"},
        {"spaces-only title", {{"title", " \u3000 "}, {"body", kBody}}, 422, "请填写作品标题"},
        {"missing title", {{"body", kBody}}, 422, "请填写作品标题"},
        {"81-character title", {{"title", repeat("题", 81)}, {"body", kBody}}, 422, "标题不能超过 80 个字"},
        {"oversize body", {{"title", "夜市"}, {"body", repeat("字", 20001)}}, 422, "正文不能超过 20000 字"},
        {"title of wrong type", {{"title", 12}, {"body", kBody}}, 422, "作品标题格式不正确"},
        {"body of wrong type", {{"title", "夜市"}, {"body", json::array({"a"})}}, 422, "正文格式不正确"},
        {"question id of wrong type",
         {{"title", "夜市"}, {"body", kBody}, {"question_id", "12a"}},
         422,
         "题目编号格式不正确"},
        {"question of another type",
         {{"title", "夜市"}, {"body", kBody}, {"question_id", other_question}},
         422,
         "题目不属于本练习的题型"},
        {"unknown question", {{"title", "夜市"}, {"body", kBody}, {"question_id", 99999}}, 422, "题目不存在"},
        {"body not an object", json::array({1, 2}), 422, "请求内容格式不正确"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [status, answer] = call("POST", "/api/mobile/practices/" + std::to_string(scene) + "/submit", an, c.body);
        EXPECT_EQ(status, c.status) << answer.dump();
        // A null message marks a case that must succeed, and then the answer has to carry the id
        // of the new work.
        if (c.message) EXPECT_EQ(answer["message"], c.message);
        else EXPECT_TRUE(answer["data"]["topic"]["id"].is_number_integer());
    }
    // The bodies are valid, so the 404 can come only from the practice id, whether it is unknown
    // or not a number.
    EXPECT_EQ(call("POST", "/api/mobile/practices/999999/submit", an, {{"title", "夜市"}, {"body", kBody}}).first, 404);
    EXPECT_EQ(call("POST", "/api/mobile/practices/abc/submit", an, {{"title", "夜市"}, {"body", kBody}}).first, 404);
}

TEST_F(PracticeTest, TopicReadsAndMissingRecords) {
    const auto id = submit(an, scene);
    auto [status, answer] = call("GET", topic_path(id), bo);
    ASSERT_EQ(status, 200);
    const auto& t = answer["data"]["topic"];
    EXPECT_EQ(t["user"]["id"], an.id);
    EXPECT_EQ(t["practice_info"]["url"], "scene");
    // Stays null until the author has the work scored.
    EXPECT_TRUE(t["score_summary"].is_null());
    // An unknown numeric id reads as a null topic, while an id that is not a number, just below,
    // is a 404.
    EXPECT_EQ(call("GET", topic_path(424242), an).second["data"]["topic"], nullptr);
    EXPECT_EQ(call("GET", "/api/mobile/practices/topics/12a", an).first, 404);
    EXPECT_EQ(call("GET", "/api/mobile/practices/types/nope/active", an).first, 404);
    // Another writer's works never appear among one's own.
    submit(bo, scene, "柏舟的夜市");
    auto mine = call("GET", "/api/mobile/practices/my/topics?page=1&per_page=30", an).second["data"];
    EXPECT_EQ(mine["total"], 1);
    ASSERT_EQ(mine["items"].size(), 1u);
    EXPECT_EQ(mine["items"][0]["id"], id);
}

TEST_F(PracticeTest, ScoreAndGuidanceAreTheAuthorsAndCostPoints) {
    const auto id = submit(an, scene);
    // Another writer is refused and pays nothing.
    for (const char* tail : {"/score", "/guidance"}) {
        auto [status, answer] = call("POST", topic_path(id, tail), bo);
        EXPECT_EQ(status, 403) << tail;
    }
    EXPECT_EQ(points::balance(s.svc, bo.id), 100);
    EXPECT_EQ(call("POST", topic_path(99999, "/score"), an).first, 404);

    auto [status, result] = call("POST", topic_path(id, "/score"), an);
    ASSERT_EQ(status, 200) << result.dump();
    const auto& r = result["data"];
    EXPECT_EQ(r["remaining_points"], 95);
    EXPECT_EQ(r["from_cache"], false);
    EXPECT_EQ(r["practice_type"], "scene");
    // The stored score is read back as the other writer: scoring is reserved to the author, seeing
    // the result is not.
    EXPECT_DOUBLE_EQ(practice::topic(s.svc, bo.id, id)["topic"]["score_summary"]["total_score"].get<double>(),
                     r["total_score"].get<double>());

    auto guidance = call("POST", topic_path(id, "/guidance"), an).second["data"];
    // Guidance costs 3 points after the 5 for the score: 100 - 5 = 95, then 95 - 3 = 92.
    EXPECT_EQ(guidance["remaining_points"], 92);
    EXPECT_EQ(points::balance(s.svc, an.id), 92);

    // Short of points: refused with the balance named, nothing charged, nothing stored.
    const auto fresh = submit(an, scene, "第二篇");
    // One point short of the price of a score, the closest balance that must still be refused.
    s.db.exec("UPDATE users SET points = 4 WHERE id = ?", {an.id});
    auto [short_status, refusal] = call("POST", topic_path(fresh, "/score"), an);
    EXPECT_EQ(short_status, 402);
    EXPECT_EQ(refusal["message"], "积分不足：需要 5 积分，当前仅有 4 积分");
    EXPECT_EQ(points::balance(s.svc, an.id), 4);
    EXPECT_TRUE(practice::topic(s.svc, an.id, fresh)["topic"]["score_summary"].is_null());
}

// With 7 points and a price of 5, one call succeeds and leaves 2, so the other three must fail
// with 402. An HttpError with another status is counted in neither total and makes the sums below
// fail.
TEST_F(PracticeTest, ConcurrentScoresNeverSpendTheSamePointsTwice) {
    const auto id = submit(an, scene);
    s.db.exec("UPDATE users SET points = 7 WHERE id = ?", {an.id});
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                practice::score(s.svc, an.id, id);
                ++ok;
            } catch (const HttpError& e) {
                if (e.status == 402) ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(points::balance(s.svc, an.id), 2);
}

TEST(PracticeScorer, DeterministicAndWithinBounds) {
    const std::string prompt = R"({"scene":"下过雨的夜市","words":["灯笼","脚步","回声"]})";
    // The bodies range from empty to 5000 copies of one character. The empty one could never be
    // submitted, but the scorer must still give a result within bounds for it.
    const std::vector<std::string> bodies = {
        "",
        repeat("字", 30),
        kBody,
        repeat("灯笼在风里晃，脚步声远去，巷子里只剩回声。\n", 12),
        repeat("啊", 5000),
        repeat("他说：“走吧。”她没有回答！为什么？", 80),
    };
    for (const auto& body : bodies) {
        // Cuts by bytes: 30 bytes are the first ten Chinese characters, enough to tell the bodies
        // apart in a failure message.
        SCOPED_TRACE(body.substr(0, 30));
        practice::ScoreInput in{body, prompt, practice::prompt_keywords(prompt), 200, 600};
        const auto a = practice::score_text(in);
        const auto b = practice::score_text(in);
        EXPECT_EQ(a.total, b.total);
        EXPECT_EQ(a.strengths, b.strengths);
        // The maxima add up to 40 + 30 + 20 + 10 = 100, so the total cannot exceed 100 either.
        const std::pair<double, double> dims[] = {{a.content_quality, 40},
                                                  {a.technique_application, 30},
                                                  {a.topic_adherence, 20},
                                                  {a.innovation_highlight, 10}};
        double sum = 0;
        for (auto [v, max] : dims) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, max);
            // Rounding to tenths must change nothing: 12.3 passes, while 12.34 would become 12.3
            // and fail.
            EXPECT_DOUBLE_EQ(v, std::round(v * 10) / 10);  // one decimal
            sum += v;
        }
        // The total must be the sum of the parts as shown, already rounded, so a reader who adds
        // them up gets the same number. The sum is rounded again because adding tenths in binary
        // leaves small errors.
        EXPECT_DOUBLE_EQ(a.total, std::round(sum * 10) / 10);
        const auto guidance = practice::guidance_text(in);
        // Paragraphs are separated by a blank line, that is two newlines, so three paragraphs need
        // two separators and four newlines. This must hold for the empty body too.
        EXPECT_GE(std::count(guidance.begin(), guidance.end(), '\n'), 4) << "at least three paragraphs";
    }
    EXPECT_EQ(practice::prompt_keywords(prompt), (std::vector<std::string>{"灯笼", "脚步", "回声"}));
    // Using the prompt's keywords raises adherence; a body that ignores them is told which are missing.
    practice::ScoreInput with{repeat("灯笼在风里晃，脚步声远去，巷子里只剩回声。\n", 12), prompt,
                              practice::prompt_keywords(prompt), 200, 600};
    // The same sentence pattern with the three keywords replaced, so the drop in adherence comes
    // from the missing words and not from a different kind of text.
    practice::ScoreInput without{repeat("月亮在风里晃，人声远去，巷子里只剩寂静。\n", 12), prompt,
                                 practice::prompt_keywords(prompt), 200, 600};
    EXPECT_GT(practice::score_text(with).topic_adherence, practice::score_text(without).topic_adherence);
    EXPECT_NE(practice::score_text(without).suggestions.find("“灯笼”"), std::string::npos);
    // The texts quote the body.
    EXPECT_NE(practice::score_text(with).strengths.find("灯笼在风里晃"), std::string::npos);
}

TEST_F(PracticeTest, DailyIsTheSameAllDayAndMatchesTheWorkspaceCard) {
    // Kept for the whole test: the later answers, for the other writer, after the submission and
    // on the next day, are compared with this one.
    const auto first = practice::daily(s.svc, an.id);
    EXPECT_EQ(practice::daily(s.svc, bo.id)["question"], first["question"]);
    EXPECT_EQ(practice::daily_challenge(s.svc)["id"], first["question"]["id"]);
    EXPECT_EQ(practice::daily_challenge(s.svc)["content"], first["question"]["content"]);
    EXPECT_EQ(first["practice"]["type_url"], first["practice_info"]["url"]);
    EXPECT_FALSE(first["has_submitted_today"].get<bool>());

    const auto practice_id = first["practice"]["id"].get<std::int64_t>();
    const auto qid = first["question"]["id"].get<std::int64_t>();
    // The day's question id goes along with the work, and the daily answer then reports this work
    // as today's for its author alone.
    const auto topic = practice::submit(s.svc, an.id, practice_id, {"今日", kBody, qid})["id"];
    const auto after = practice::daily(s.svc, an.id);
    EXPECT_TRUE(after["has_submitted_today"].get<bool>());
    EXPECT_EQ(after["submitted_topic_id"], topic);
    EXPECT_FALSE(practice::daily(s.svc, bo.id)["has_submitted_today"].get<bool>());

    // A full 24 hours lands on the next day whatever the starting time, so both the practice type
    // and the submitted flag must change.
    s.clock.advance(std::chrono::hours(24));
    EXPECT_NE(practice::daily(s.svc, an.id)["practice_info"]["url"], first["practice_info"]["url"]);
    EXPECT_FALSE(practice::daily(s.svc, an.id)["has_submitted_today"].get<bool>());
}

TEST_F(PracticeTest, PeriodsRollOverLazily) {
    const auto history_before = practice::history(s.svc, "scene").size();
    EXPECT_EQ(history_before, 2u);
    // Six days pass the deadline without anything running in between; the new period appears when
    // the practice is next asked for.
    s.clock.advance(std::chrono::hours(24 * 6));  // the seeded period ends five days after the start
    const auto next = active_practice("scene");
    EXPECT_NE(next, scene);
    EXPECT_EQ(practice::history(s.svc, "scene").size(), 3u);
    // History lists the latest closed period first, so the one that was open at the start now
    // leads it.
    EXPECT_EQ(practice::history(s.svc, "scene")[0]["id"], scene);
    // The closed period takes no more works.
    try {
        submit(an, scene);
        FAIL() << "a closed practice took a work";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status, 422);
        EXPECT_STREQ(e.what(), "本期练习已截止");
    }
    EXPECT_GT(submit(an, next), 0);
    // After a long pause one period starts, holding now; the gap is not filled with empty ones.
    const auto count = s.db.scalar_int("SELECT COUNT(*) FROM practices WHERE type_url = 'scene'");
    s.clock.advance(std::chrono::hours(24 * 60));
    const auto after_pause = practice::active(s.svc, an.id, "scene")["practice"];
    EXPECT_EQ(s.db.scalar_int("SELECT COUNT(*) FROM practices WHERE type_url = 'scene'"), count + 1);
    EXPECT_GT(parse_iso_ms(after_pause["deadline"].get<std::string>()).value(), s.clock.now_ms());
    // Every type rolled, each with exactly one open practice.
    EXPECT_EQ(s.db.scalar_int("SELECT COUNT(*) FROM practices WHERE deadline > ? AND starts_at <= ?",
                              {s.clock.now_ms(), s.clock.now_ms()}),
              11);
}

TEST_F(PracticeTest, CommentsNotifyTheAuthorAndMarksArePerCaller) {
    const auto id = submit(an, scene);
    auto [status, first] = call("POST", topic_path(id, "/comments"), bo, {{"content", "  写得真好  "}});
    ASSERT_EQ(status, 200) << first.dump();
    EXPECT_EQ(first["data"]["comment"]["content"], "写得真好");
    call("POST", topic_path(id, "/comments"), bo, {{"content", "第二条"}});
    call("POST", topic_path(id, "/comments"), an, {{"content", "谢谢"}});  // the author's own: no notification

    auto items = call("GET", topic_path(id, "/comments"), an).second["data"]["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["content"], "谢谢");  // newest first
    EXPECT_EQ(items[2]["content"], "写得真好");
    auto notes = s.db.query("SELECT user_id, type, link FROM notifications ORDER BY id");
    // Three comments give two notifications, both from the other writer. Ordering by id puts them
    // in the order they were created.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]["user_id"], an.id);
    EXPECT_EQ(notes[0]["type"], "system");
    EXPECT_EQ(notes[0]["link"], "practiceTopic:" + std::to_string(id) + "?from=notice");

    // The doubled braces matter: a list of pairs that start with a string becomes a json object,
    // so each body is an object with a content field. Blank and missing content share one message,
    // and 501 characters is the first length refused, as the 500 accepted below shows.
    const struct {
        json body;
        const char* message;
    } bad[] = {{{{"content", "   "}}, "评论不能为空"},
               {json::object(), "评论不能为空"},
               {{{"content", repeat("评", 501)}}, "评论不能超过 500 字"},
               {{{"content", 7}}, "评论内容格式不正确"}};
    for (const auto& b : bad) {
        auto [st, answer] = call("POST", topic_path(id, "/comments"), bo, b.body);
        EXPECT_EQ(st, 422) << b.body.dump();
        EXPECT_EQ(answer["message"], b.message);
    }
    EXPECT_EQ(call("POST", topic_path(id, "/comments"), bo, {{"content", repeat("评", 500)}}).first, 200);
    EXPECT_EQ(call("POST", topic_path(99999, "/comments"), bo, {{"content", "你好"}}).first, 404);

    auto like = call("POST", topic_path(id, "/like"), bo).second["data"];
    EXPECT_EQ(like, (json{{"liked", true}, {"likes_count", 1}}));
    like = call("POST", topic_path(id, "/like"), an).second["data"];
    EXPECT_EQ(like, (json{{"liked", true}, {"likes_count", 2}}));
    // A second like from the same writer takes the first back: the count goes 1, 2, 1 and the
    // remaining like is the author's. The reads below confirm this for each caller, along with the
    // bookmark, which is kept apart from likes.
    like = call("POST", topic_path(id, "/like"), bo).second["data"];
    EXPECT_EQ(like, (json{{"liked", false}, {"likes_count", 1}}));
    EXPECT_EQ(call("POST", topic_path(id, "/collect"), bo).second["data"]["collected"], true);
    EXPECT_TRUE(practice::topic(s.svc, bo.id, id)["topic"]["collected"].get<bool>());
    EXPECT_FALSE(practice::topic(s.svc, an.id, id)["topic"]["collected"].get<bool>());
    EXPECT_TRUE(practice::topic(s.svc, an.id, id)["topic"]["liked"].get<bool>());
    EXPECT_FALSE(practice::topic(s.svc, bo.id, id)["topic"]["liked"].get<bool>());
    EXPECT_EQ(call("POST", topic_path(99999, "/like"), bo).first, 404);
}

TEST_F(PracticeTest, LeaderboardKeepsEachWritersBestWork) {
    const auto weak = submit(an, scene, "短", repeat("字", 30));
    const auto strong = submit(an, scene, "长", repeat("灯笼在风里晃，脚步声远去，巷子里只剩回声。\n", 12));
    const auto other = submit(bo, scene, "柏舟", kBody);
    // Each writer scores their own works, since others are refused, and the starting 100 points
    // cover the two scores at 5 each.
    for (auto id : {weak, strong}) practice::score(s.svc, an.id, id);
    practice::score(s.svc, bo.id, other);
    auto board = call("GET", "/api/mobile/practices/" + std::to_string(scene) + "/leaderboard", an).second["data"];
    // Three scored works but two rows: the weaker work of the first writer is dropped, not ranked
    // below the other.
    ASSERT_EQ(board.size(), 2u);
    EXPECT_EQ(board[0]["rank"], 1);
    EXPECT_EQ(board[0]["topic_title"], "长");
    EXPECT_EQ(board[0]["user"]["id"], an.id);
    EXPECT_EQ(board[1]["user"]["id"], bo.id);
    EXPECT_GE(board[0]["total_score"].get<double>(), board[1]["total_score"].get<double>());
    EXPECT_EQ(call("GET", "/api/mobile/practices/999999/leaderboard", an).first, 404);
}

TEST_F(PracticeTest, ChallengeFilters) {
    for (const auto& [filter, n] :
         std::vector<std::pair<std::string, std::size_t>>{{"active", 2}, {"upcoming", 1}, {"ended", 1}}) {
        auto [status, answer] = call("GET", "/api/mobile/practices/challenges?filter=" + filter, an);
        ASSERT_EQ(status, 200);
        EXPECT_EQ(answer["data"].size(), n) << filter;
        for (auto& c : answer["data"]) EXPECT_TRUE(c["practice_type"]["url"].is_string());
    }
    // An unknown filter is refused with 422 instead of being answered with an empty list.
    EXPECT_EQ(call("GET", "/api/mobile/practices/challenges?filter=drop%20table", an).first, 422);
    // Works of the challenge's type count while it runs.
    submit(an, active_practice("micro"), "电梯", kBody);
    auto active = call("GET", "/api/mobile/practices/challenges?filter=active", an).second["data"];
    for (auto& c : active)
        if (c["practice_type"]["url"] == "micro") EXPECT_EQ(c["topics_count"], 1);
}

}  // namespace
}  // namespace testing
}  // namespace inkden
