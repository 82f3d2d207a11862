// Sprint rooms: state machine, relay order, word counts, cheat judgement, results, channel rule, HTTP surface and
// the demo writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "books/chapters_text.hpp"
#include "broadcast/broadcaster.hpp"
#include "core/router.hpp"
#include "core/routes.hpp"
#include "core/services.hpp"
#include "core/text_util.hpp"
#include "offline_services.hpp"
#include "rooms/rooms.hpp"
#include "rooms/rooms_demo.hpp"
#include "rooms/rooms_idioms.hpp"

namespace inkden {
namespace {

using namespace std::chrono_literals;

// A broadcasting client that keeps every frame it receives.
class Recorder : public Subscriber {
public:
    // The event payload is parsed twice because the frame carries "data" as a string that itself
    // holds JSON. The second parse lets tests compare fields directly. A frame without a string
    // "event" or "data" makes the json library throw.
    void deliver(std::shared_ptr<const std::string> frame) override {
        std::lock_guard lock(mutex_);
        auto j = json::parse(*frame);
        frames_.push_back({j["event"].get<std::string>(), json::parse(j["data"].get<std::string>())});
    }
    const std::string& socket_id() const override { return id_; }

    // Returns a copy taken under the lock, so callers can walk the frames while new ones are
    // delivered.
    std::vector<std::pair<std::string, json>> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Goes through frames() and takes no lock of its own: std::mutex is not recursive, so locking
    // here as well would lock it twice on one thread.
    std::vector<std::string> events() {
        std::vector<std::string> names;
        for (auto& f : frames()) names.push_back(f.first);
        return names;
    }
    // Returns the payloads of one event in arrival order. The vector is empty when nothing
    // matched, so a test must check the size or know that the event was sent before calling back()
    // or indexing.
    std::vector<json> of(const std::string& event) {
        std::vector<json> out;
        for (auto& f : frames())
            if (f.first == event) out.push_back(f.second);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }

private:
    std::string id_ = "1.1";
    std::mutex mutex_;
    std::vector<std::pair<std::string, json>> frames_;
};

// Storage, accounts and broadcasting without a network, listening on room channels.
struct Bench : testing::OfflineServices {
    // The recorder holds only what is broadcast after this call, so a test has to listen before
    // the action it checks. Tests that listen after running_room() start with the join, ready and
    // start traffic already behind them.
    std::shared_ptr<Recorder> listen(std::int64_t room_id) {
        auto r = std::make_shared<Recorder>();
        broadcaster.subscribe("private-room." + std::to_string(room_id), r);
        return r;
    }
};

// Maps an engine call to the status a client would see: the status of a thrown HttpError, or 200
// when nothing is thrown. Any other exception type passes through and fails the test.
int status_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const HttpError& e) {
        return e.status;
    }
    return 200;
}

// Counterpart of status_of() for the message text. An empty string means that the action went
// through without an HttpError.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const HttpError& e) {
        return e.what();
    }
    return "";
}

class RoomEngineTest : public ::testing::Test {
protected:
    // Must stay the first member: the engine and the three accounts below are built from it, and
    // members are constructed in declaration order and destroyed in reverse.
    Bench b;
    // The options are the countdown in seconds and the largest number of members. running_room()
    // and the schedule tests rely on the 3, so changing it here means changing their time steps
    // too.
    rooms::Engine engine{b.svc, rooms::Options{3, 8}};
    // The accounts are created in the order host, ann, bo. The relay tests need ann's id to be
    // lower than bo's in order to show that turns ignore user ids.
    User host = b.writer("房主");
    User ann = b.writer("安");
    User bo = b.writer("博");

    void SetUp() override { engine.migrate(); }

    std::int64_t open_room(rooms::CreateInput in = {}) {
        auto room = engine.create(host, in);
        return room["id"].get<std::int64_t>();
    }
    // Dereferences the optional without a check, so the id must belong to an existing room.
    std::string status(std::int64_t id) { return *engine.status_of(id); }
    // Moves the clock first and then ticks exactly once, however large the step. Tests that need
    // the transitions in between have to split the time into several calls.
    void advance(std::chrono::milliseconds by) {
        b.clock.advance(by);
        engine.tick();
    }
    // Host plus ann and bo, both ready, started and past the countdown.
    std::int64_t running_room(rooms::CreateInput in = {}) {
        // The order matters: both members join before they report ready, start is refused while a
        // member is not ready, and the 3 seconds use up the countdown exactly. On return the
        // sprint has just begun, so later advances count from its start.
        const auto id = open_room(in);
        engine.join(ann, id);
        engine.join(bo, id);
        engine.set_ready(ann, id, true);
        engine.set_ready(bo, id, true);
        engine.start(host, id);
        advance(3s);
        return id;
    }
    // Gives a null json when the user is not in the room. The member list is copied into a local
    // first, because looping directly over a reference into the temporary returned by get() would
    // leave it dangling.
    json member(std::int64_t room_id, std::int64_t user_id) {
        const auto members = engine.get(room_id)["members"];
        for (auto& m : members)
            if (m["user_id"] == user_id) return m;
        return nullptr;
    }
};

TEST_F(RoomEngineTest, LobbyCountdownActiveEnded) {
    // The room goes to ready_check as soon as ann is ready, although bo is not, and falls back to
    // waiting when she withdraws. The host never reports ready and can still start.
    const auto id = open_room();
    auto events = b.listen(id);
    EXPECT_EQ(status(id), "waiting");
    engine.join(ann, id);
    engine.join(bo, id);
    engine.set_ready(ann, id, true);
    EXPECT_EQ(status(id), "ready_check");
    engine.set_ready(ann, id, false);
    EXPECT_EQ(status(id), "waiting");

    engine.set_ready(ann, id, true);
    // Ann gets 403 rather than 409 although bo is not ready yet, which pins that the host check
    // comes before the readiness check.
    EXPECT_EQ(status_of([&] { engine.start(ann, id); }), 403);
    EXPECT_EQ(status_of([&] { engine.start(host, id); }), 409) << "bo is not ready";
    engine.set_ready(bo, id, true);
    engine.start(host, id);
    EXPECT_EQ(status(id), "countdown");
    auto countdown = events->of("room.countdown_started");
    ASSERT_EQ(countdown.size(), 1u);
    EXPECT_EQ(countdown[0]["countdown_seconds"], 3);
    const auto starts_at = *parse_iso_ms(countdown[0]["starts_at"].get<std::string>());
    // The planned start must lie one countdown ahead of the current clock, 3000 ms, with 200 ms of
    // slack either way.
    EXPECT_NEAR(static_cast<double>(starts_at - b.clock.now_ms()), 3000.0, 200.0);

    // Checks both sides of the boundary: at 2900 ms the countdown still runs, and at exactly 3000
    // ms the room is active.
    advance(2900ms);
    EXPECT_EQ(status(id), "countdown");
    advance(100ms);
    EXPECT_EQ(status(id), "active");
    auto started = events->of("room.started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(engine.get(id)["room"]["started_at"], started[0]["started_at"]);

    EXPECT_EQ(status_of([&] { engine.end(ann, id); }), 403);
    // The refused call is repeated to read its text, which works because the first refusal left
    // the room active.
    EXPECT_EQ(message_of([&] { engine.end(ann, id); }), "只有房主可以结束房间");
    engine.end(host, id);
    EXPECT_EQ(status(id), "ended");
    EXPECT_EQ(events->events().back(), "room.ended");
}

// One refused action with the stage the room must be in and the status expected. The name becomes
// part of the gtest test name, so it must be unique and made of letters and digits only.
struct RefusedCase {
    const char* name;
    const char* stage;  // lobby, active or ended
    std::function<void(rooms::Engine&, const User& host, const User& member, std::int64_t id)> action;
    int status;
};

// Combines the room fixture with a parameter, so each case runs on its own fresh storage and
// engine.
class RefusedActionTest : public RoomEngineTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedActionTest, AnswersWithStatus) {
    const auto& c = GetParam();
    // Ann has to be a member in every stage. running_room() joins her itself, so only the lobby
    // needs the extra join. An "ended" case is a running room that the host then closes; any stage
    // text other than "lobby" or "ended" acts like "active".
    const auto id = std::string(c.stage) == "lobby" ? open_room() : running_room();
    if (std::string(c.stage) == "lobby") engine.join(ann, id);
    if (std::string(c.stage) == "ended") engine.end(host, id);
    EXPECT_EQ(status_of([&] { c.action(engine, host, ann, id); }), c.status);
}

// The lambdas take the engine, the host, ann as the member and the room id. Between them the cases
// separate 403 for who asks, 409 for the wrong stage and 422 for a bad value or a room of the
// wrong mode.
INSTANTIATE_TEST_SUITE_P(
    Rooms, RefusedActionTest,
    ::testing::Values(RefusedCase{"ReportBeforeStart", "lobby",
                                  [](auto& e, auto&, auto& m, auto id) { e.report_words(m, id, 5, ""); }, 409},
                      RefusedCase{"ReportAfterEnd", "ended",
                                  [](auto& e, auto&, auto& m, auto id) { e.report_words(m, id, 5, ""); }, 409},
                      RefusedCase{"NegativeCount", "active",
                                  [](auto& e, auto&, auto& m, auto id) { e.report_words(m, id, -1, ""); }, 422},
                      RefusedCase{"ReadyDuringSprint", "active",
                                  [](auto& e, auto&, auto& m, auto id) { e.set_ready(m, id, true); }, 409},
                      RefusedCase{"StartTwice", "active", [](auto& e, auto& h, auto&, auto id) { e.start(h, id); },
                                  409},
                      RefusedCase{"ScheduleByMember", "lobby",
                                  [](auto& e, auto&, auto& m, auto id) { e.schedule(m, id, std::nullopt); }, 403},
                      RefusedCase{"JoinEndedRoom", "ended",
                                  [](auto& e, auto&, auto&, auto id) {
                                      // This user is put together by hand rather than through
                                      // b.writer(), with an id that belongs to nobody in the room.
                                      e.join(User{999, "路人"}, id);
                                  },
                                  409},
                      RefusedCase{"CheerFromOutsider", "active",
                                  [](auto& e, auto&, auto&, auto id) {
                                      // An outsider as sender is a question of permission and
                                      // gives 403. The next case has an outsider as recipient,
                                      // which is bad input from a valid member and gives 422.
                                      e.cheer(User{999, "路人"}, id, "加油！", std::nullopt);
                                  },
                                  403},
                      RefusedCase{"CheerToOutsider", "active",
                                  [](auto& e, auto&, auto& m, auto id) { e.cheer(m, id, "看好你！", 999); }, 422},
                      RefusedCase{"RelayTickInSoloRoom", "active",
                                  [](auto& e, auto&, auto& m, auto id) { e.relay_tick(m, id); }, 422}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoomEngineTest, ScheduledStartFiresOnTime) {
    const auto id = open_room();
    // A moment that has already passed is refused as bad input.
    EXPECT_EQ(status_of([&] { engine.schedule(host, id, b.clock.now_ms() - 1000); }), 422);
    const auto at = b.clock.now_ms() + 60'000;
    EXPECT_EQ(engine.schedule(host, id, at), at);
    EXPECT_EQ(parse_iso_ms(engine.get(id)["room"]["scheduled_start_at"].get<std::string>()), at);

    // The countdown must begin 3 seconds before the planned moment, so 60 s minus 3 s puts it at
    // 57 s. At 56 s the room still waits, at 57 s it counts down and at 60 s it is active. Nobody
    // has to be ready for a scheduled start.
    advance(56'000ms);
    EXPECT_EQ(status(id), "waiting");
    advance(1'000ms);
    EXPECT_EQ(status(id), "countdown") << "the countdown runs out exactly at the planned moment";
    advance(3'000ms);
    EXPECT_EQ(status(id), "active");
    // The recorded start equals the planned moment to the millisecond, because the ticks above
    // land exactly on it.
    EXPECT_EQ(parse_iso_ms(engine.get(id)["room"]["started_at"].get<std::string>()), at);
}

TEST_F(RoomEngineTest, CancelledScheduleNeverFires) {
    const auto id = open_room();
    engine.schedule(host, id, b.clock.now_ms() + 10'000);
    // Passing no time clears the plan, and the call answers with the now empty schedule.
    EXPECT_EQ(engine.schedule(host, id, std::nullopt), std::nullopt);
    // Twenty seconds go well past both the 7 s mark, where the countdown would have begun, and the
    // planned 10 s.
    advance(20'000ms);
    EXPECT_EQ(status(id), "waiting");
    EXPECT_TRUE(engine.get(id)["room"]["scheduled_start_at"].is_null());
}

TEST_F(RoomEngineTest, RoomEndsWhenPlannedTimeIsOver) {
    rooms::CreateInput in;
    in.target_minutes = 30;
    const auto id = running_room(in);
    // running_room() returns at the very start of the sprint, so 29 minutes leave one to go and
    // the 30th closes the room. The end is inclusive: reaching the planned length is enough.
    advance(29min);
    EXPECT_EQ(status(id), "active");
    advance(1min);
    EXPECT_EQ(status(id), "ended");
}

// Relay turns follow ascending membership id, not user id or name.
class RelayOrderTest : public RoomEngineTest, public ::testing::WithParamInterface<std::pair<int, std::size_t>> {};

// The parameter holds the minutes since the start and the running number of the turn. That number
// is not wrapped, so it is reduced by the three members when looking up the writer: at 27 minutes
// the turn is 5, and 5 % 3 = 2 gives ann.
TEST_P(RelayOrderTest, WriterAtElapsedMinutes) {
    const auto [minutes, expected] = GetParam();
    rooms::CreateInput in;
    in.mode = "relay";
    in.relay_segment_minutes = 5;
    // bo joins before ann, so the order is host, bo, ann although ann's user id is lower.
    const auto id = open_room(in);
    engine.join(bo, id);
    engine.join(ann, id);
    engine.set_ready(bo, id, true);
    engine.set_ready(ann, id, true);
    engine.start(host, id);
    // running_room() cannot be used here because it joins ann before bo. This advance only uses up
    // the countdown, so the minutes below count from the start.
    advance(3s);
    const std::int64_t order[] = {host.id, bo.id, ann.id};
    const auto started = *parse_iso_ms(engine.get(id)["room"]["started_at"].get<std::string>());
    // The whole span passes in a single tick, so the turn has to follow from the elapsed time and
    // not from how many ticks have run.
    advance(std::chrono::minutes(minutes));
    auto state = engine.relay_tick(ann, id);
    EXPECT_EQ(state["current_user_id"], order[expected % 3]);
    EXPECT_EQ(state["segment_index"], minutes / 5);
    // The turn ends at the next multiple of five minutes after the start. At 11 minutes the index
    // is 2, so the end is 3 * 300'000 ms, or 15 minutes in.
    EXPECT_EQ(parse_iso_ms(state["segment_ends_at"].get<std::string>()), started + (minutes / 5 + 1) * 300'000);
}

// Minutes 4 and 5 sit on either side of a switch, 11 reaches the third writer, 15 wraps round to
// the host, and 27 lies in the second round.
INSTANTIATE_TEST_SUITE_P(Rooms, RelayOrderTest,
                         ::testing::Values(std::pair{0, 0u}, std::pair{4, 0u}, std::pair{5, 1u}, std::pair{11, 2u},
                                           std::pair{15, 3u}, std::pair{27, 5u}));

TEST_F(RoomEngineTest, RelaySwitchesAreBroadcastInOrder) {
    rooms::CreateInput in;
    in.mode = "relay";
    in.relay_segment_minutes = 3;
    const auto id = open_room(in);
    auto events = b.listen(id);
    engine.join(bo, id);
    engine.join(ann, id);
    engine.set_ready(bo, id, true);
    engine.set_ready(ann, id, true);
    engine.start(host, id);
    // 146 steps of 5 s make 730 s. Less the countdown that is a little over 720 s, so the fifth
    // three-minute turn has just begun.
    for (int i = 0; i < 146; ++i) advance(5s);  // just over 12 minutes in 5-second timer steps
    std::vector<std::int64_t> writers;
    for (auto& e : events->of("room.relay_switched")) writers.push_back(e["current_user_id"]);
    // Five entries for four switches: the first writer is announced at the start as well. The
    // fourth entry shows the order wrapping back to the host.
    EXPECT_EQ(writers, (std::vector<std::int64_t>{host.id, bo.id, ann.id, host.id, bo.id}));
    EXPECT_EQ(*engine.relay_writer(id), bo.id);
}

TEST_F(RoomEngineTest, WordsDeltaFollowsReportedCountsFromTheStart) {
    const auto id = running_room();
    auto events = b.listen(id);
    struct Step {
        const User* who;
        std::int64_t words_current;
        std::int64_t delta;
    };
    // The delta is the distance from the count at the start of the sprint, which is 0 here, and
    // not from the previous report. Ann's drop from 95 to 70 therefore gives 70 and not -25, and
    // bo may go back to 0.
    const Step steps[] = {{&ann, 40, 40}, {&bo, 25, 25}, {&ann, 95, 95}, {&ann, 70, 70}, {&bo, 0, 0}};
    for (const auto& s : steps) {
        // Half a minute between reports keeps the typing rate low, so that the judgement stays
        // "clean" while the counts are checked.
        advance(30s);
        auto answer = engine.report_words(*s.who, id, s.words_current, "");
        EXPECT_EQ(answer["words_delta"], s.delta);
        EXPECT_EQ(answer["words_current"], s.words_current);
        EXPECT_EQ(answer["cheat_status"], "clean");
        auto broadcast = events->of("words.updated").back();
        // Compares the whole object, so adding a field to the words.updated payload breaks this
        // test as well as changing a value.
        EXPECT_EQ(broadcast,
                  (json{{"user_id", s.who->id}, {"words_current", s.words_current}, {"words_delta", s.delta}}));
    }
    EXPECT_EQ(member(id, ann.id)["words_delta"], 70);
    EXPECT_FALSE(member(id, ann.id)["last_heartbeat_at"].is_null());
    EXPECT_EQ(member(id, bo.id)["words_delta"], 0);
    // The host has not reported at all and still has a start count.
    EXPECT_EQ(member(id, host.id)["words_start"], 0);
}

// One call to the judgement: words added, the seconds they took, a sample of the text, and whether
// the result should count as cheating.
struct JudgeCase {
    const char* name;
    std::int64_t added;
    double seconds;
    std::string sample;
    bool flagged;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Ordinary prose with little repetition, so that cases using it are decided by the typing rate
// alone. The two literals join into one string; each character takes three bytes in UTF-8, which
// matters when the text is cut by length.
const std::string kProse =
    "夜色从巷口漫进来路灯一盏接一盏亮起她把伞收好站在檐下听雨雨声细密像有人在远处翻书少年背着旧书包穿过集市卖糖人的"
    "老人冲他笑了笑递过来一只歪歪扭扭的小老虎";

class JudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, Flags) {
    const auto& c = GetParam();
    const auto verdict = rooms::judge_report(c.added, c.seconds, c.sample);
    // A score of 0.6 is the line from which a report counts as cheating; the broadcast test
    // further down expects the same bound. Score and reason are printed on failure.
    EXPECT_EQ(verdict.score >= 0.6, c.flagged) << verdict.score << " " << verdict.reason;
}

// The rates tell the cases apart: 45 words in 5 s is 540 a minute and passes, 700 in 60 s is
// flagged, and 800 in 5 s is 9600 a minute. Fifty words in one second pass because the burst is
// too small to judge. In the last case the 30 bytes of prose are 10 characters, so 50 of 60
// characters are the same; a cut that is not a multiple of three would split a character.
INSTANTIATE_TEST_SUITE_P(
    Rooms, JudgeTest,
    ::testing::Values(JudgeCase{"SteadyTyping", 15, 5, kProse, false}, JudgeCase{"FastButHuman", 45, 5, kProse, false},
                      JudgeCase{"SmallBurstIsNotJudged", 50, 1, kProse, false},
                      JudgeCase{"PastedBlock", 800, 5, kProse, true},
                      JudgeCase{"SustainedMachineRate", 700, 60, kProse, true},
                      JudgeCase{"OneCharacterRepeated", 20, 5, repeat("啊", 300), true},
                      JudgeCase{"ShortPatternRepeated", 20, 5, repeat("哈哈嘿", 40), true},
                      JudgeCase{"AsciiPatternRepeated", 20, 5, repeat("abc", 40), true},
                      JudgeCase{"ShortSampleIsNotJudged", 5, 5, repeat("啊", 20), false},
                      JudgeCase{"MostlyOneCharacter", 10, 5, repeat("啊", 50) + kProse.substr(0, 30), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoomEngineTest, CheatFlagIsBroadcastOnceAndSticks) {
    const auto id = running_room();
    auto events = b.listen(id);
    advance(5s);
    // Suspicious in two ways, 900 words within 5 s and a sample of one repeated character.
    auto answer = engine.report_words(bo, id, 900, repeat("啊", 300));
    EXPECT_EQ(answer["cheat_status"], "suspect");
    auto flagged = events->of("cheat.flagged");
    ASSERT_EQ(flagged.size(), 1u);
    EXPECT_EQ(flagged[0]["user_id"], bo.id);
    EXPECT_EQ(flagged[0]["status"], "suspect");
    EXPECT_GE(flagged[0]["cheat_score"].get<double>(), 0.6);

    advance(5s);
    // Only 5 more words in 5 s with normal prose, harmless on its own. The status must still stay
    // suspect, and no second cheat.flagged may go out.
    answer = engine.report_words(bo, id, 905, kProse);
    EXPECT_EQ(answer["cheat_status"], "suspect");
    EXPECT_EQ(events->of("cheat.flagged").size(), 1u);
    EXPECT_EQ(member(id, ann.id)["cheat_status"], "clean");
}

TEST_F(RoomEngineTest, ResultRanksWithConfirmedCheatersLastAndTiesInMembershipOrder) {
    User cat = b.writer("猫");
    rooms::CreateInput in;
    in.mood_text = "今晚冲一段高潮";
    in.theme = "悬疑";
    const auto id = open_room(in);
    // Join order sets membership order, host first and then ann, bo and cat. The tie between ann
    // and bo below is settled by it.
    for (auto* u : {&ann, &bo, &cat}) {
        engine.join(*u, id);
        engine.set_ready(*u, id, true);
    }
    engine.start(host, id);
    // Two separate advances, because each one ticks once: the first makes the room active and the
    // second lets exactly ten minutes of sprint pass.
    advance(3s);
    advance(10min);
    engine.report_words(host, id, 300, "");
    engine.report_words(ann, id, 500, "");
    engine.report_words(bo, id, 500, "");
    engine.report_words(cat, id, 2000, "");
    // The test writes "confirmed" straight into the table, after cat's report and before the end.
    // The filter is by user alone, which is enough because cat is in one room.
    b.db.exec("UPDATE room_members SET cheat_status = 'confirmed' WHERE user_id = ?", {cat.id});
    engine.end(host, id);

    auto result = engine.result(id);
    std::vector<std::int64_t> order;
    for (auto& r : result["rankings"]) order.push_back(r["user_id"]);
    EXPECT_EQ(order, (std::vector<std::int64_t>{ann.id, bo.id, host.id, cat.id}));
    // Ann's 500 words over 10 minutes give 50 per minute.
    EXPECT_EQ(result["rankings"][0]["wpm"], 50);
    EXPECT_EQ(result["rankings"][2]["is_host"], true);
    EXPECT_EQ(result["rankings"][0]["is_host"], false);
    EXPECT_EQ(result["rankings"][3]["cheat_status"], "confirmed");
    // 300 + 500 + 500 = 1300: the 2000 words of the confirmed cheater are left out of the total
    // although the writer stays in the ranking.
    EXPECT_EQ(result["total_words"], 1300);
    EXPECT_EQ(result["room"]["duration_minutes"], 10);
    EXPECT_EQ(result["room"]["mood_text"], "今晚冲一段高潮");
    EXPECT_EQ(result["room"]["theme"], "悬疑");
}

TEST_F(RoomEngineTest, SuspectsRankAfterCleanWritersWhateverTheirCount) {
    User cat = b.writer("猫");
    rooms::CreateInput in;
    in.mood_text = "今晚冲一段高潮";
    in.theme = "悬疑";
    const auto id = open_room(in);
    for (auto* u : {&ann, &bo, &cat}) {
        engine.join(*u, id);
        engine.set_ready(*u, id, true);
    }
    engine.start(host, id);
    advance(3s);
    advance(10min);
    engine.report_words(host, id, 300, "");
    engine.report_words(ann, id, 500, "");
    engine.report_words(bo, id, 900, "");
    // Bo has 900 words, more than ann and host, so only the status can move him below the host's
    // 300.
    b.db.exec("UPDATE room_members SET cheat_status = 'suspect' WHERE user_id = ?", {bo.id});
    engine.report_words(cat, id, 2000, "");
    b.db.exec("UPDATE room_members SET cheat_status = 'confirmed' WHERE user_id = ?", {cat.id});
    engine.end(host, id);

    auto result = engine.result(id);
    std::vector<std::int64_t> order;
    for (auto& r : result["rankings"]) order.push_back(r["user_id"]);
    EXPECT_EQ(order, (std::vector<std::int64_t>{ann.id, host.id, bo.id, cat.id}));
    EXPECT_EQ(result["rankings"][2]["cheat_status"], "suspect");
    // 300 + 500 + 900 = 1700: a suspect's words still count, and only the confirmed 2000 are
    // dropped.
    EXPECT_EQ(result["total_words"], 1700);
}

TEST_F(RoomEngineTest, LeavingHandsOverTheHostAndTheLastOneOutClosesTheRoom) {
    const auto id = open_room();
    auto events = b.listen(id);
    engine.join(ann, id);
    engine.join(bo, id);
    // The host role passes to ann, who joined before bo. The room stays open as long as somebody
    // is in it, and the last departure ends it without a call to end().
    engine.leave(host, id);
    EXPECT_EQ(engine.get(id)["room"]["host_id"], ann.id);
    EXPECT_EQ(events->of("member.left").back()["user_id"], host.id);
    engine.leave(ann, id);
    EXPECT_EQ(status(id), "waiting");
    engine.leave(bo, id);
    EXPECT_EQ(status(id), "ended");
    EXPECT_EQ(events->events().back(), "room.ended");
}

TEST_F(RoomEngineTest, WhoLeftDuringTheSprintStillCountsInTheResult) {
    const auto id = running_room();
    advance(1min);
    engine.report_words(ann, id, 60, "");
    engine.leave(ann, id);
    // Note the argument order: member() takes the room first, while is_member() takes the user
    // first.
    EXPECT_TRUE(member(id, ann.id).is_null());
    EXPECT_FALSE(engine.is_member(ann.id, id));
    // The result is read while the sprint is still running. Ann's 60 words put her ahead of the
    // two remaining members, who have reported nothing.
    auto result = engine.result(id);
    EXPECT_EQ(result["rankings"][0]["user_id"], ann.id);
    EXPECT_EQ(result["rankings"][0]["words"], 60);
}

TEST_F(RoomEngineTest, JoiningTwiceKeepsOneMembershipAndFullRoomsRefuse) {
    // A second engine on the same storage, with room for two. It uses the tables that SetUp()
    // prepared through the other engine.
    rooms::Engine small{b.svc, rooms::Options{3, 2}};
    auto room = small.create(host, {});
    const auto id = room["id"].get<std::int64_t>();
    auto events = b.listen(id);
    auto first = small.join(ann, id);
    auto again = small.join(ann, id);
    // The repeated join answers with the same membership and, as the next check shows, sends no
    // second member.joined.
    EXPECT_EQ(first["me"]["id"], again["me"]["id"]);
    EXPECT_EQ(events->of("member.joined").size(), 1u);
    EXPECT_EQ(events->of("member.joined")[0]["member"]["name"], "安");
    // Host and ann fill both places, so bo is the one too many.
    EXPECT_EQ(message_of([&] { small.join(bo, id); }), "房间已满");
}

TEST_F(RoomEngineTest, CodesAreIdiomsUniqueAmongOpenRooms) {
    const auto& list = rooms::idioms();
    EXPECT_GE(list.size(), 200u);
    // Turning the list into a set drops duplicates, so equal sizes prove that every idiom occurs
    // once.
    std::set<std::string_view> distinct(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), list.size());
    for (auto idiom : list) {
        auto cps = utf8_code_points(idiom);
        ASSERT_EQ(cps.size(), 4u) << idiom;
        // The range is the CJK Unified Ideographs block, which rules out punctuation, Latin
        // letters and spaces in a code.
        for (auto c : cps) EXPECT_TRUE(c >= 0x4e00 && c <= 0x9fff) << idiom;
    }
    std::set<std::string> codes;
    // None of these rooms is ended, so all 150 codes are in use at once. The list holds at least
    // 200 idioms, so it cannot run out here.
    for (int i = 0; i < 150; ++i) {
        auto code = engine.create(host, {})["room_code"].get<std::string>();
        EXPECT_TRUE(distinct.count(code)) << code;
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 150u);
}

TEST_F(RoomEngineTest, CheersReachTheRoom) {
    const auto id = running_room();
    auto events = b.listen(id);
    engine.cheer(ann, id, "看好你！", bo.id);
    engine.cheer(bo, id, "加油！", std::nullopt);
    auto cheers = events->of("cheer.sent");
    ASSERT_EQ(cheers.size(), 2u);
    // The payload names the sender by display name and the recipient by id. A cheer without a
    // recipient carries a null id and is meant for the whole room.
    EXPECT_EQ(cheers[0], (json{{"from_name", "安"}, {"to_user_id", bo.id}, {"message", "看好你！"}}));
    EXPECT_TRUE(cheers[1]["to_user_id"].is_null());
}

// ---- HTTP surface and channel rule ----

class RoomRoutesTest : public ::testing::Test {
protected:
    Bench b;
    Router router;
    User host = b.writer("墨小巢");
    User guest = b.writer("青灯夜读");
    User stranger = b.writer("路人甲");

    // Both route sets go on one router: the channel tests join and leave over the rooms API and
    // then ask the broadcasting endpoint.
    void SetUp() override {
        register_broadcasting_routes(router, b.svc);
        register_rooms_routes(router, b.svc);
    }

    // Sends a request straight into the router, without a socket, signed in as the given user. The
    // path goes in as it stands, so callers must percent-encode it themselves. A null body means
    // that no body is sent, and an empty answer comes back as null json.
    std::pair<int, json> call(const std::string& method, const std::string& path, const User& as,
                              const json& body = nullptr) {
        Request req;
        req.method = method;
        req.target = req.path = path;
        req.headers["authorization"] = "Bearer " + b.auth.issue_token(as.id);
        req.headers["content-type"] = "application/json";
        if (!body.is_null()) req.body = body.dump();
        auto res = router.dispatch(req);
        return {res.status, res.body.empty() ? json() : json::parse(res.body)};
    }
    // Asks for a channel subscription with a form-encoded body, unlike the JSON calls above. The
    // channel name is inserted without escaping, so it may hold only characters that have no
    // special meaning in a form.
    int authorise(const User& as, const std::string& channel) {
        Request req;
        req.method = "POST";
        req.target = req.path = "/broadcasting/auth";
        req.headers["authorization"] = "Bearer " + b.auth.issue_token(as.id);
        req.headers["content-type"] = "application/x-www-form-urlencoded";
        req.body = "socket_id=123.456&channel_name=" + channel;
        return router.dispatch(req).status;
    }
};

TEST_F(RoomRoutesTest, CreateWithDefaultsJoinByCodeAndList) {
    // The name is blank rather than missing and must still be replaced by the default built from
    // the host's name. The lengths and the theme are left out to check their defaults.
    auto [status, created] = call("POST", "/api/mobile/rooms", host, {{"name", "  "}, {"mode", "solo"}});
    ASSERT_EQ(status, 200) << created.dump();
    auto room = created["data"]["room"];
    EXPECT_EQ(room["name"], "墨小巢的拼字房间");
    EXPECT_EQ(room["status"], "waiting");
    EXPECT_EQ(room["target_minutes"], 60);
    EXPECT_EQ(room["relay_segment_minutes"], 5);
    EXPECT_EQ(room["host_id"], host.id);
    EXPECT_TRUE(room["theme"].is_null());
    const auto id = room["id"].get<std::int64_t>();
    const auto code = room["room_code"].get<std::string>();

    // The code is Chinese text, so it has to be percent-encoded to fit into the path.
    auto [found_status, found] = call("GET", "/api/mobile/rooms/by-code/" + url_encode(code), guest);
    ASSERT_EQ(found_status, 200);
    EXPECT_EQ(found["data"]["room"]["id"], id);
    auto [join_status, joined] = call("POST", "/api/mobile/rooms/" + std::to_string(id) + "/join", guest);
    ASSERT_EQ(join_status, 200);
    EXPECT_EQ(joined["data"]["me"]["user_id"], guest.id);
    EXPECT_EQ(joined["data"]["room"]["members_count"], 2);

    auto [miss_status, miss] = call("GET", "/api/mobile/rooms/by-code/" + url_encode("不存在的"), guest);
    EXPECT_EQ(miss_status, 404);
    EXPECT_EQ(miss["message"], "没找到这个房间");

    // The list holds open rooms only.
    auto [_, other] = call("POST", "/api/mobile/rooms", guest, {{"name", "第二间"}, {"mode", "relay"}});
    // Guest created this second room and is therefore allowed to end it, straight from the lobby.
    // That leaves one open room for the list, which a user who is in neither room can read.
    call("POST", "/api/mobile/rooms/" + std::to_string(other["data"]["room"]["id"].get<std::int64_t>()) + "/end",
         guest);
    auto [list_status, list] = call("GET", "/api/mobile/rooms", stranger);
    ASSERT_EQ(list_status, 200);
    ASSERT_EQ(list["data"]["items"].size(), 1u);
    EXPECT_EQ(list["data"]["items"][0]["id"], id);
    EXPECT_EQ(list["data"]["items"][0]["members_count"], 2);
}

TEST_F(RoomRoutesTest, BadCreateInputGets422) {
    // Each body breaks one rule: an unknown mode, a zero length, a number sent as a string, a name
    // of 183 characters, and a mood text of 81 characters.
    for (const json& body : {json{{"mode", "duel"}}, json{{"target_minutes", 0}}, json{{"target_minutes", "60"}},
                             json{{"name", std::string(61 * 3, 'x')}}, json{{"mood_text", repeat("氛", 81)}}}) {
        auto [status, answer] = call("POST", "/api/mobile/rooms", host, body);
        EXPECT_EQ(status, 422) << body.dump();
        EXPECT_TRUE(answer["message"].is_string());
    }
}

TEST_F(RoomRoutesTest, OnlyTheHostEnds) {
    auto [_, created] = call("POST", "/api/mobile/rooms", host, {{"name", "夜行"}});
    const auto path = "/api/mobile/rooms/" + std::to_string(created["data"]["room"]["id"].get<std::int64_t>());
    call("POST", path + "/join", guest);
    auto [status, answer] = call("POST", path + "/end", guest);
    EXPECT_EQ(status, 403);
    EXPECT_EQ(answer["message"], "只有房主可以结束房间");
    EXPECT_EQ(call("POST", path + "/end", host).first, 200);
    // An ended room drops out of the list but can still be read by its id.
    EXPECT_EQ(call("GET", path, guest).second["data"]["room"]["status"], "ended");
}

TEST_F(RoomRoutesTest, OnlyMembersMaySubscribeToTheRoomChannel) {
    auto [_, created] = call("POST", "/api/mobile/rooms", host, {{"name", "夜行"}});
    const auto id = created["data"]["room"]["id"].get<std::int64_t>();
    const auto channel = "private-room." + std::to_string(id);
    EXPECT_EQ(authorise(host, channel), 200);
    EXPECT_EQ(authorise(guest, channel), 403);
    call("POST", "/api/mobile/rooms/" + std::to_string(id) + "/join", guest);
    // The answer follows the current membership: joining opens the channel to guest and leaving
    // closes it again.
    EXPECT_EQ(authorise(guest, channel), 200);
    call("DELETE", "/api/mobile/rooms/" + std::to_string(id) + "/leave", guest);
    EXPECT_EQ(authorise(guest, channel), 403);
    EXPECT_EQ(authorise(stranger, channel), 403);
    // Asked as the host on purpose: if the id were parsed leniently, the real id followed by "x"
    // would reach his own room and be let in. The other names have an empty, non-numeric or
    // negative id.
    for (const std::string& bad : std::vector<std::string>{
             "private-room.", "private-room.x", "private-room." + std::to_string(id) + "x", "private-room.-1"})
        EXPECT_EQ(authorise(host, bad), 403) << bad;
}

TEST_F(RoomRoutesTest, ReadyScheduleAndWordsBodies) {
    auto [_, created] = call("POST", "/api/mobile/rooms", host, {{"name", "夜行"}});
    const auto path = "/api/mobile/rooms/" + std::to_string(created["data"]["room"]["id"].get<std::int64_t>());
    // The text "yes" is refused, as the flag has to be a real JSON boolean.
    EXPECT_EQ(call("POST", path + "/ready", host, {{"ready", "yes"}}).first, 422);
    EXPECT_EQ(call("POST", path + "/ready", host, {{"ready", true}}).second["data"]["is_ready"], true);
    EXPECT_EQ(call("POST", path + "/schedule", host, {{"at", "明天"}}).first, 422);
    // One hour ahead, in the service's own time format, so the answer can be compared as text.
    const auto at = iso_ms(b.clock.now_ms() + 3'600'000);
    auto [s_status, scheduled] = call("POST", path + "/schedule", host, {{"at", at}});
    ASSERT_EQ(s_status, 200);
    EXPECT_EQ(scheduled["data"]["scheduled_start_at"], at);
    EXPECT_TRUE(
        call("POST", path + "/schedule", host, {{"at", nullptr}}).second["data"]["scheduled_start_at"].is_null());
    // A member reporting before the start gets 409, while the stranger below gets 403 for the same
    // room: membership is checked before the stage.
    EXPECT_EQ(call("POST", path + "/words", host, {{"words_current", 3}}).first, 409);
    EXPECT_EQ(call("POST", path + "/words", stranger, {{"words_current", 3}}).first, 403);
}

// ---- demo writers ----

TEST(DemoWritersTest, JoinReadyTypeAndOneGetsFlagged) {
    Bench b;
    rooms::Engine engine{b.svc, rooms::Options{3, 8}};
    engine.migrate();
    rooms::DemoWriters demo{b.svc, engine, 3};
    // The hook has to be set before the room is created, as it is how the companions learn of it.
    // It holds a reference to demo, so demo must outlive every create() on this engine.
    engine.on_created = [&](std::int64_t room, std::int64_t host) { demo.on_room_created(room, host); };
    User me = b.writer("真人作者");
    const auto id = engine.create(me, {})["id"].get<std::int64_t>();
    auto events = b.listen(id);
    // 40 steps of 250 ms are ten seconds, enough for all three companions to join and report
    // ready. The engine ticks before the companions in every step, so they act on the room's
    // current state.
    for (int i = 0; i < 40; ++i) {
        b.clock.advance(250ms);
        engine.tick();
        demo.tick();
    }
    auto members = engine.get(id)["members"];
    ASSERT_EQ(members.size(), 4u);
    for (auto& m : members)
        if (m["user_id"] != me.id) EXPECT_TRUE(m["is_ready"].get<bool>()) << m.dump();

    engine.start(me, id);
    // The 480 steps include the 3 s countdown, which leaves 117 s of typing.
    for (int i = 0; i < 4 * 120; ++i) {  // two minutes
        b.clock.advance(250ms);
        engine.tick();
        demo.tick();
    }
    const auto ids = demo.writer_ids();
    ASSERT_EQ(ids.size(), 3u);
    const auto raced = engine.get(id)["members"];
    for (auto& m : raced) {
        if (m["user_id"] == me.id) continue;
        // The last companion is the one that cheats, so exactly one of the three may end up as
        // suspect.
        const bool cheater = m["user_id"] == ids.back();
        EXPECT_EQ(m["cheat_status"], cheater ? "suspect" : "clean") << m.dump();
        EXPECT_GT(m["words_delta"].get<std::int64_t>(), 0) << m.dump();
        // Honest companions stay at human speed, far below what the judgement flags.
        if (!cheater) EXPECT_LT(m["words_delta"].get<std::int64_t>(), 2 * 200) << m.dump();
    }
    EXPECT_FALSE(events->of("words.updated").empty());
    // The cheater stays flagged for the rest of the sprint, yet the room hears of it once.
    EXPECT_EQ(events->of("cheat.flagged").size(), 1u);
}

TEST(DemoWritersTest, InARelayOnlyTheWriterOnTurnTypes) {
    Bench b;
    rooms::Engine engine{b.svc, rooms::Options{3, 8}};
    engine.migrate();
    rooms::DemoWriters demo{b.svc, engine, 1};
    engine.on_created = [&](std::int64_t room, std::int64_t host) { demo.on_room_created(room, host); };
    User me = b.writer("真人作者");
    rooms::CreateInput in;
    in.mode = "relay";
    in.relay_segment_minutes = 1;
    const auto id = engine.create(me, in)["id"].get<std::int64_t>();
    auto run = [&](std::chrono::milliseconds total) {
        for (auto t = 0ms; t < total; t += 250ms) {
            b.clock.advance(250ms);
            engine.tick();
            demo.tick();
        }
    };
    // Gives the companion time to join and report ready, without which the start would be refused.
    run(10s);
    engine.start(me, id);
    const auto companion = demo.writer_ids().front();
    // Reads the companion's count, with -1 standing for "not in the room" so that it cannot be
    // mistaken for a writer who has typed nothing.
    auto words = [&] {
        const auto members = engine.get(id)["members"];
        for (auto& m : members)
            if (m["user_id"] == companion) return m["words_delta"].get<std::int64_t>();
        return std::int64_t{-1};
    };
    // Countdown plus 55 s stops 5 s before the first one-minute turn ends, so the companion must
    // still have typed nothing.
    run(3s + 55s);  // the host's turn
    EXPECT_EQ(*engine.relay_writer(id), me.id);
    EXPECT_EQ(words(), 0);
    // 58 s + 65 s is 123 s, or 120 s after the countdown. The companion's turn ran from 60 to 120
    // s, so the host is on turn again and the words below come from that minute.
    run(65s);  // the companion's turn
    EXPECT_EQ(*engine.relay_writer(id), me.id) << "turns come round again after the companion's minute";
    EXPECT_GT(words(), 0);
}

TEST(DemoWritersTest, CompanionsStayOutOfTheirOwnRooms) {
    Bench b;
    rooms::Engine engine{b.svc, rooms::Options{3, 8}};
    engine.migrate();
    rooms::DemoWriters demo{b.svc, engine, 2};
    engine.on_created = [&](std::int64_t room, std::int64_t host) { demo.on_room_created(room, host); };
    // The companions have accounts as soon as demo is constructed, so one of them can act as the
    // host here.
    const auto companion = *b.auth.find_user(demo.writer_ids().front());
    const auto id = engine.create(companion, {})["id"].get<std::int64_t>();
    for (int i = 0; i < 40; ++i) {
        b.clock.advance(250ms);
        demo.tick();
    }
    // After the same ten seconds that bring companions into a human's room, the host is still
    // alone: the second companion stays away as well.
    EXPECT_EQ(engine.get(id)["members"].size(), 1u);
}

}  // namespace
}  // namespace inkden
