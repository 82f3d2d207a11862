#include "rooms/rooms_demo.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/log.hpp"
#include "core/text_util.hpp"

namespace inkden::rooms {

namespace {

// Companions beyond the seed file's writers get these names.
const char* const kExtraNames[] = {"晚风执笔", "纸短情长", "听雨楼主", "北辰星", "半夏微凉", "江南烟雨", "小满不满"};

// What the companions "write": whitespace-free prose, so their samples look like real text.
constexpr const char* kProse =
    "夜色从巷口漫进来，路灯一盏接一盏亮起。她把伞收好，站在檐下听雨，雨声细密，像有人在远处翻书。"
    "少年背着旧书包穿过集市，卖糖人的老人冲他笑了笑，递过来一只歪歪扭扭的小老虎。"
    "山门外的石阶长满青苔，师兄说再走三百级就能看见云海，可他们已经走了整整一个上午。"
    "列车驶出隧道的那一刻，窗外忽然铺开一整片油菜花，金黄得让人睁不开眼睛。"
    "他在信的最后写道：如果明年春天你还在这座城市，我们就去江边看一次日出吧。"
    "实验室的灯一直亮到凌晨，屏幕上的曲线终于开始收敛，她长长地舒了一口气。"
    "客栈的掌柜拨着算盘，眼角却一直瞟着门口那位披着斗篷的客人，总觉得在哪里见过。";

const char* const kCheers[] = {"加油！", "稳住", "我先冲了", "别停"};

std::vector<std::string> seed_writer_names(const std::string& seed_file) {
    std::vector<std::string> names;
    std::ifstream in(seed_file);
    if (!in) return names;
    try {
        auto seed = json::parse(in);
        for (auto& w : seed.value("writers", json::array()))
            if (w.is_object() && w.contains("name") && w["name"].is_string()) names.push_back(w["name"]);
    } catch (const json::exception&) {
        // an unreadable seed file only means fewer familiar names
    }
    return names;
}

std::u32string prose() {
    static const std::u32string text = [] {
        auto cps = utf8_code_points(kProse);
        return std::u32string(cps.begin(), cps.end());
    }();
    return text;
}

}  // namespace

DemoWriters::DemoWriters(Services& svc, Engine& engine, int count)
    : svc_(svc), engine_(engine), count_(std::clamp(count, 0, 7)) {}

double DemoWriters::uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

void DemoWriters::ensure_writers() {
    if (static_cast<int>(writers_.size()) >= count_) return;
    std::vector<std::string> names = seed_writer_names(svc_.config.seed_file);
    for (auto* n : kExtraNames) names.emplace_back(n);
    // Typing speeds of real people differ a lot; each companion gets its own.
    const double speeds[] = {58, 42, 75, 48, 66, 36, 85};
    for (const auto& name : names) {
        if (static_cast<int>(writers_.size()) >= count_) break;
        auto row = svc_.db.query_one("SELECT id FROM users WHERE name = ?", {name});
        std::int64_t id = row ? (*row)["id"].get<std::int64_t>() : 0;
        if (!id) {
            NewUser nu;
            nu.name = name;
            nu.is_author = true;
            id = svc_.auth.create_user(nu);
        }
        auto user = svc_.auth.find_user(id);
        if (!user) continue;
        Writer w;
        w.user = *user;
        w.base_cpm = speeds[writers_.size() % std::size(speeds)];
        writers_.push_back(w);
    }
    // With two or more companions the last one cheats, so the flag can be seen next to honest writers.
    if (writers_.size() >= 2) writers_.back().cheater = true;
}

std::vector<std::int64_t> DemoWriters::writer_ids() {
    std::lock_guard lock(mutex_);
    ensure_writers();
    std::vector<std::int64_t> ids;
    for (auto& w : writers_) ids.push_back(w.user.id);
    return ids;
}

void DemoWriters::on_room_created(std::int64_t room_id, std::int64_t host_id) {
    std::lock_guard lock(mutex_);
    try {
        ensure_writers();
    } catch (const std::exception& e) {
        log_line(std::string("[rooms] demo writers unavailable: ") + e.what());
        return;
    }
    for (auto& w : writers_)
        if (w.user.id == host_id) return;  // a companion's own room gets no companions
    rooms_[room_id] = host_id;
    const auto now = svc_.clock.now_ms();
    for (std::size_t i = 0; i < writers_.size(); ++i) {
        const auto join_at = now + 1200 * static_cast<std::int64_t>(i + 1) + static_cast<std::int64_t>(uniform(0, 800));
        steps_.push_back({join_at, room_id, i, true});
        steps_.push_back({join_at + static_cast<std::int64_t>(uniform(1000, 3000)), room_id, i, false});
    }
}

void DemoWriters::tick() {
    std::lock_guard lock(mutex_);
    const auto now = svc_.clock.now_ms();

    std::vector<Step> due;
    std::erase_if(steps_, [&](const Step& s) {
        if (s.at_ms > now) return false;
        due.push_back(s);
        return true;
    });
    for (const auto& s : due) {
        try {
            if (s.join) engine_.join(writers_[s.writer].user, s.room_id);
            else engine_.set_ready(writers_[s.writer].user, s.room_id, true);
        } catch (const HttpError&) {
            // the room filled up, started or ended meanwhile: this companion sits it out
        }
    }

    for (auto it = rooms_.begin(); it != rooms_.end();) {
        const auto room_id = it->first;
        const auto status = engine_.status_of(room_id);
        if (!status || *status == "ended") {
            std::erase_if(typists_, [&](const auto& entry) { return entry.first.first == room_id; });
            std::erase_if(steps_, [&](const Step& s) { return s.room_id == room_id; });
            it = rooms_.erase(it);
            continue;
        }
        ++it;
        if (*status != "active") continue;
        const auto members = engine_.member_user_ids(room_id);
        for (std::size_t i = 0; i < writers_.size(); ++i) {
            if (std::find(members.begin(), members.end(), writers_[i].user.id) == members.end()) continue;
            auto key = std::make_pair(room_id, i);
            auto found = typists_.find(key);
            if (found == typists_.end()) {
                Typist t;
                t.cpm = writers_[i].base_cpm;
                t.last_ms = now;
                // Spread the reports, as real clients start their timers at different moments.
                t.next_report_ms = now + static_cast<std::int64_t>(uniform(1000, kReportIntervalMs));
                t.cursor = static_cast<std::size_t>(uniform(0, 200));
                if (writers_[i].cheater) t.burst_at_ms = now + static_cast<std::int64_t>(uniform(35'000, 60'000));
                found = typists_.emplace(key, t).first;
                if (i == 0) {
                    try {
                        engine_.cheer(writers_[i].user, room_id, "加油！", std::nullopt);
                    } catch (const HttpError&) {}
                }
            }
            type(room_id, i, found->second, now);
        }
    }
}

void DemoWriters::type(std::int64_t room_id, std::size_t index, Typist& t, std::int64_t now) {
    if (now < t.next_report_ms) return;
    const auto& writer = writers_[index];
    const double seconds = static_cast<double>(now - t.last_ms) / 1000.0;
    t.last_ms = now;
    t.next_report_ms = now + kReportIntervalMs;

    // In a relay only the writer whose turn it is types.
    const auto relay = engine_.relay_writer(room_id);
    const bool my_turn = !relay || *relay == writer.user.id;

    std::size_t added = 0;
    if (my_turn && now >= t.pause_until_ms) {
        // Speed drifts; now and then the writer stops to think.
        t.cpm = std::clamp(t.cpm + uniform(-8, 8), writer.base_cpm * 0.5, writer.base_cpm * 1.6);
        const double before = t.words;
        t.words += t.cpm / 60.0 * seconds * uniform(0.5, 1.4);
        added = static_cast<std::size_t>(std::floor(t.words) - std::floor(before));
        if (uniform(0, 1) < 0.06) t.pause_until_ms = now + static_cast<std::int64_t>(uniform(6'000, 20'000));
    }
    const auto pool = prose();
    for (std::size_t k = 0; k < added; ++k) t.tail.push_back(pool[(t.cursor++) % pool.size()]);
    if (t.burst_at_ms && now >= t.burst_at_ms) {
        // The cheater pastes a block of filler: far too fast for a person, and one character over and over.
        const auto block = static_cast<std::size_t>(uniform(700, 1000));
        t.words += static_cast<double>(block);
        t.tail.append(block, U'啊');
        t.burst_at_ms = 0;
    }
    if (t.tail.size() > 300) t.tail.erase(0, t.tail.size() - 300);

    try {
        engine_.report_words(writer.user, room_id, static_cast<std::int64_t>(t.words), utf8_encode(t.tail));
        if (uniform(0, 1) < 0.03)
            engine_.cheer(writer.user, room_id, kCheers[static_cast<std::size_t>(uniform(0, 3.999))], std::nullopt);
    } catch (const HttpError&) {
        // the room ended between the status check and the report
    }
}

}  // namespace inkden::rooms
