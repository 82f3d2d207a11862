// Sprint rooms: the room state machine (waiting → ready_check → countdown → active → ended), membership, ready
// marks, relay turns, word reports with the cheat judgement, cheers and results. Every change is broadcast on
// the room's private channel `private-room.{id}`; only members may subscribe to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/services.hpp"

namespace inkden::rooms {

struct Options {
    int countdown_seconds = 5;  // the start countdown announced before a room becomes active
    int max_members = 8;
};

struct CreateInput {
    std::string name;  // trimmed; empty gives "{host name}的拼字房间"
    std::optional<std::string> theme;
    std::string mode = "solo";
    std::int64_t target_minutes = 60;
    std::int64_t target_words = 0;
    std::optional<std::string> mood_text;
    std::int64_t relay_segment_minutes = 5;
};

// What the cheat judgement concludes from one report.
struct CheatVerdict {
    double score = 0;  // 0 (nothing odd) .. 1 (certainly not typed by a person)
    std::string reason;
};

// Judges one report: `added` characters in `seconds`, and the whitespace-free tail of the writer's text.
// Bursts no person types and samples made of one repeated character (or a short repeated pattern) score high.
CheatVerdict judge_report(std::int64_t added, double seconds, std::string_view sample);

class Engine {
public:
    Engine(Services& svc, Options options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Creates the rooms tables (area "rooms").
    void migrate();

    // Open rooms (every status but `ended`), newest first, with `members_count`.
    json list_open();
    // Creates a room with a free idiom code; the host joins it at once. Returns the room record.
    json create(const User& host, const CreateInput& input);
    // `{room, members}`; 404 for an unknown room.
    json get(std::int64_t room_id);
    // The open room with this code; 404 when there is none.
    json find_by_code(std::string_view code);
    // `{me, room}`; joining a room one already belongs to answers the existing membership.
    json join(const User& user, std::int64_t room_id);
    bool set_ready(const User& user, std::int64_t room_id, bool ready);
    // Host only: starts the countdown; the room turns `active` when it runs out (see tick()).
    void start(const User& user, std::int64_t room_id);
    // Host only: plans the automatic start (epoch ms) or cancels it (nullopt). Returns the stored plan.
    std::optional<std::int64_t> schedule(const User& user, std::int64_t room_id, std::optional<std::int64_t> at_ms);
    void leave(const User& user, std::int64_t room_id);
    // Takes the writer's cumulative sprint count; answers `{words_current, words_delta, cheat_score, cheat_status}`.
    json report_words(const User& user, std::int64_t room_id, std::int64_t words_current, std::string_view sample);
    void cheer(const User& user, std::int64_t room_id, const std::string& message, std::optional<std::int64_t> to);
    // Host only.
    void end(const User& user, std::int64_t room_id);
    // Advances the relay turn when it is due and answers the current `RelayState`.
    json relay_tick(const User& user, std::int64_t room_id);
    json result(std::int64_t room_id);

    // True when the user currently belongs to the room (channel authorisation).
    bool is_member(std::int64_t user_id, std::int64_t room_id);
    // The current members' user ids in membership order.
    std::vector<std::int64_t> member_user_ids(std::int64_t room_id);
    std::optional<std::string> status_of(std::int64_t room_id);
    // Whose relay turn it is in an active relay room; nothing for other rooms.
    std::optional<std::int64_t> relay_writer(std::int64_t room_id);

    // Runs everything that is due at the clock's now: countdowns that ran out, scheduled starts, rooms whose
    // planned time is over, relay turns. Called by the timer thread, and directly by tests.
    void tick();
    // Runs tick() (and `also`) every `period` on a thread of its own until the engine is destroyed.
    void run_timer(std::chrono::milliseconds period, std::function<void()> also = {});

    // Called after a room was created, outside the engine's lock.
    std::function<void(std::int64_t room_id, std::int64_t host_id)> on_created;

private:
    json room_record(std::int64_t room_id);
    json members_of(std::int64_t room_id);
    json member_record(std::int64_t room_id, std::int64_t user_id);
    json require_room(std::int64_t room_id);
    void require_member(std::int64_t user_id, std::int64_t room_id);
    void require_host(const json& room, const User& user, const char* message);
    void refresh_lobby_status(std::int64_t room_id);
    void begin_countdown(std::int64_t room_id, std::int64_t starts_at_ms);
    void activate(std::int64_t room_id, std::int64_t started_at_ms);
    void finish(std::int64_t room_id);
    json advance_relay(const json& room, bool broadcast);
    void publish(std::int64_t room_id, const std::string& event, const json& data);
    std::int64_t now_ms() const;

    Services& svc_;
    Options options_;
    std::mutex mutex_;  // serialises every change, so events go out in the order the changes happened

    std::mutex timer_mutex_;
    std::condition_variable timer_cv_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace inkden::rooms
