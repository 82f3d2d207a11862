// Demo writers (`--demo-writers N`): seeded companions that join every room a writer creates, mark themselves
// ready and type at varying human speeds during the sprint, all through the room engine, so one person can
// watch a live race. With two or more companions the last one pastes a block of filler and gets flagged.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rooms/rooms.hpp"

namespace inkden::rooms {

class DemoWriters {
public:
    DemoWriters(Services& svc, Engine& engine, int count);

    // Plans the companions' arrival in a room that was just created.
    void on_room_created(std::int64_t room_id, std::int64_t host_id);
    // Runs whatever is due at the clock's now (joins, ready marks, typing reports).
    void tick();

    // The companions' user ids (accounts are created on first use); for tests and logs.
    std::vector<std::int64_t> writer_ids();

    static constexpr std::int64_t kReportIntervalMs = 5000;

private:
    struct Writer {
        User user;
        bool cheater = false;
        double base_cpm = 40;  // characters per minute while typing
    };
    struct Step {
        std::int64_t at_ms;
        std::int64_t room_id;
        std::size_t writer;
        bool join;  // join, else mark ready
    };
    struct Typist {
        double words = 0;
        double cpm = 40;
        std::int64_t last_ms = 0;
        std::int64_t next_report_ms = 0;
        std::int64_t pause_until_ms = 0;
        std::int64_t burst_at_ms = 0;  // the cheater's paste; 0 when done or none
        std::u32string tail;           // the last characters "written", for the text sample
        std::size_t cursor = 0;        // position in the prose pool
    };

    void ensure_writers();
    void type(std::int64_t room_id, std::size_t index, Typist& t, std::int64_t now);
    double uniform(double lo, double hi);

    Services& svc_;
    Engine& engine_;
    int count_;
    std::mutex mutex_;
    std::vector<Writer> writers_;
    std::vector<Step> steps_;
    std::map<std::int64_t, std::int64_t> rooms_;  // room id → host id, for rooms the companions are in
    std::map<std::pair<std::int64_t, std::size_t>, Typist> typists_;
    std::mt19937_64 rng_{std::random_device{}()};
};

}  // namespace inkden::rooms
