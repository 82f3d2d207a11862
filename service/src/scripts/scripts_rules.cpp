// Checks over a whole script record: export validation, the derived clue status, and the deterministic stand-ins
// for the AI consistency review and the foreshadowing scan.
#include <algorithm>
#include <map>
#include <set>

#include "scripts/scripts.hpp"

namespace inkden::scripts {

namespace {

// Reads a script as one JSON record of acts, scenes and beats and reports what is wrong or left
// open in it. The small readers at the top turn missing or mistyped values into harmless defaults,
// so odd stored rows yield findings rather than exceptions. scene_flow turns a scene's beats into
// a graph, check_flow walks it, and validate_record adds those warnings to its own checks.
// clue_status and ai_foreshadow share one walk over the beats in reading order, which matters
// because a clue must be set up before it can be paid off.
std::string str(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a stored `true`: rows saved before flags were checked may hold other values.
bool flag(const json& obj, const char* key) {
    auto it = obj.find(key);
    // The type is tested before get<bool>, which throws on any other type; a stored 1 or "true"
    // therefore counts as false.
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A marker without a kind counts as 演出, so only one explicitly marked 伏笔 is treated as
// foreshadowing by clue_status and ai_foreshadow.
std::string marker_kind(const json& beat) {
    const auto kind = str(beat.value("payload", json::object()), "kind");
    return kind.empty() ? "演出" : kind;
}

// A jump target as text ("end" or a beat id), or "" when absent.
std::string jump_text(const json& payload, const char* key = "next") {
    auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    // The number 12 and the string "12" give the same text, which is also the form scene_flow and
    // validate_record use for beat ids. Other types are dumped, so 1.5 becomes "1.5" and matches
    // no beat.
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return it->dump();
}

// Where play goes from each beat of a scene, as the playthrough runs it: a jump to a beat of the scene, else on to the
// following beat; "end", a jump outside the scene or the last beat ends the scene (-1). A choice goes where its options
// go (an option without a jump ends the scene); a choice without options is reported on its own and passed through.
struct SceneFlow {
    // Holds positions in the beats array, not ids. A beat with choice false has exactly one entry,
    // which lets check_flow call front(); a choice may have none if no option is an object.
    std::vector<std::vector<int>> next;
    std::vector<bool> choice;
};

// For beats with ids 5, 6 and 7 where the first jumps to 7, next becomes {2}, {2}, {-1}: a jump, a
// step to the following beat, and the end of the scene.
SceneFlow scene_flow(const json& beats) {
    const int n = static_cast<int>(beats.size());
    std::map<std::string, int> index;
    for (int i = 0; i < n; ++i) {
        // A beat without an integer id cannot be jumped to but is still reached from the beat
        // before it. If an id occurs twice, the later beat wins.
        auto id = beats[i].find("id");
        if (id != beats[i].end() && id->is_number_integer()) index[std::to_string(id->get<std::int64_t>())] = i;
    }
    auto target = [&](const std::string& next, int otherwise) {
        if (next.empty()) return otherwise;
        if (next == "end") return -1;
        auto it = index.find(next);
        return it == index.end() ? -1 : it->second;
    };
    SceneFlow flow{std::vector<std::vector<int>>(n), std::vector<bool>(n, false)};
    for (int i = 0; i < n; ++i) {
        const int following = i + 1 < n ? i + 1 : -1;
        auto payload_it = beats[i].find("payload");
        // Anything but an object is replaced by an empty one, which reads as "no jump". The copy
        // must live through this pass, since options points into it.
        const json payload = payload_it != beats[i].end() && payload_it->is_object() ? *payload_it : json::object();
        auto options = payload.find("options");
        if (str(beats[i], "beat_type") == "choice" && options != payload.end() && options->is_array() &&
            !options->empty()) {
            flow.choice[i] = true;
            for (auto& o : *options)
                if (o.is_object()) flow.next[i].push_back(target(jump_text(o), -1));
        } else {
            flow.next[i].push_back(target(jump_text(payload), following));
        }
    }
    return flow;
}

// Beats no path from the scene's start reaches, and jumps that run in a circle with no choice to leave it: the
// playthrough and the engine would never show the one and never leave the other.
template <class Add>
void check_flow(const json& beats, Add&& add) {
    const auto flow = scene_flow(beats);
    const int n = static_cast<int>(beats.size());
    // Counts from 1, as validate_record does, so both name the same beat alike.
    auto beat_name = [](int i) { return "第 " + std::to_string(i + 1) + " 拍"; };

    std::vector<bool> reached(n, false);
    std::vector<int> queue;
    if (n > 0) {
        // Beats are marked when pushed, not when popped, so each enters the list at most once and
        // the walk ends even when jumps form a circle.
        reached[0] = true;
        queue.push_back(0);
    }
    while (!queue.empty()) {
        const int at = queue.back();
        queue.pop_back();
        for (int next : flow.next[at])
            if (next >= 0 && !reached[next]) {
                reached[next] = true;
                queue.push_back(next);
            }
    }
    for (int i = 0; i < n; ++i)
        if (!reached[i] && str(beats[i], "beat_type") != "note")
            add("unreachable_beat", beat_name(i) + "无法到达：没有哪条路线经过它");

    // Without choices each beat has one way on, so a circle is found by walking until a beat repeats.
    std::vector<int> state(n, 0);  // 0 not seen, 1 on the current walk, 2 done
    // Starts from every beat, reached or not, so a circle in an unreachable stretch is reported
    // too.
    for (int start = 0; start < n; ++start) {
        std::vector<int> walk;
        int at = start;
        // The walk stops at a choice, so a circle that passes through one is not reported. The
        // test for -1 has to come first, because the others index with at.
        while (at >= 0 && !flow.choice[at] && state[at] == 0) {
            state[at] = 1;
            walk.push_back(at);
            at = flow.next[at].front();
        }
        // State 1 means the walk has met itself. State 2 means it only ran into an earlier walk:
        // with 0 and 1 both going on to 2, the walk from 1 stops at 2 and reports nothing.
        if (at >= 0 && state[at] == 1) {
            // The circle closes where a beat jumps back to one at or before itself.
            const auto first = std::find(walk.begin(), walk.end(), at);
            // Starts at the circle, not at the beats leading into it. With positions 0→1→2→1 the
            // walk is 0, 1, 2 and first is 1; 1→2 runs forward, 2→1 runs back, so 第 3 拍 is named
            // as jumping to 第 2 拍. Every circle has such a step, and a beat that jumps to itself
            // is caught by the equal case.
            for (auto it = first; it != walk.end(); ++it) {
                const int to = flow.next[*it].front();
                if (to <= *it) {
                    add("jump_loop", beat_name(*it) + "跳回" + beat_name(to) + "，中间没有选择，会一直循环");
                    break;
                }
            }
        }
        // Closes the lead-in beats along with the circle, so a later start that runs into them
        // does not report the same circle again.
        for (int i : walk) state[i] = 2;
    }
}

void collect_keys(const json& obj, std::vector<std::string>& out) {
    if (!obj.is_object()) return;
    for (auto& [key, value] : obj.items())
        if (!key.empty()) out.push_back(key);
}

// All beats of the script in reading order, each with its scene.
template <class Fn>
void each_beat(const json& acts, Fn&& fn) {
    // value() returns copies that live only as long as these loops, so fn must not keep references
    // to the scene or beat it is given.
    for (auto& act : acts)
        for (auto& scene : act.value("scenes", json::array()))
            for (auto& beat : scene.value("beats", json::array())) fn(scene, beat);
}

// Names in corner brackets 「…」 of a text.
std::vector<std::string> quoted_names(const std::string& text) {
    static const std::string open = "「", close = "」";
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = text.find(open, pos)) != std::string::npos) {
        const auto start = pos + open.size();
        const auto end = text.find(close, start);
        // An unclosed bracket ends the scan: 「玉佩」和「信 yields only 玉佩. An empty pair is skipped, and
        // repeated names are kept for the caller to sort out.
        if (end == std::string::npos) break;
        if (end > start) out.push_back(text.substr(start, end - start));
        pos = end + close.size();
    }
    return out;
}

}  // namespace

// The first mention outside a note sets the clue up, whatever beat it is in; a later one pays it
// off unless it is another 伏笔 marker. So a marker, a second marker and then a line give paid_off,
// while the two markers alone stay open. Mentions are plain substring matches in the beat's text.
std::string clue_status(const json& acts, const std::string& name) {
    // find matches an empty name in every text, so without this two ordinary beats would make it
    // paid off.
    if (name.empty()) return "open";
    bool set_up = false;
    std::string status = "open";
    each_beat(acts, [&](const json&, const json& beat) {
        // Leaves only the callback; each_beat cannot be stopped early, so the remaining beats are
        // passed over here.
        if (status == "paid_off") return;
        const auto text = str(beat, "text");
        if (text.find(name) == std::string::npos) return;
        const auto type = str(beat, "beat_type");
        const bool setup_only = type == "note" || (type == "marker" && marker_kind(beat) == "伏笔");
        if (set_up && !setup_only) status = "paid_off";
        else if (type != "note") set_up = true;
    });
    return status;
}

json validate_record(const json& script) {
    json issues = json::array();
    int errors = 0, warnings = 0;
    // Keeps the counts in step with the list, so every issue has to go through here. The level is
    // made a std::string because comparing the bare pointers would not compare the text.
    auto add = [&](const char* level, const std::string& scene, const std::string& code, const std::string& message) {
        issues.push_back({{"level", level}, {"scene", scene}, {"code", code}, {"message", message}});
        (std::string(level) == "error" ? errors : warnings)++;
    };
    std::set<std::string> registered;
    for (auto& v : script.value("vars", json::array())) registered.insert(str(v, "var_key"));
    // Shared by all scenes: an unregistered key is reported once, under the first scene that uses
    // it, however often it returns.
    std::set<std::string> reported_vars;
    auto check_vars = [&](const json& obj, const std::string& label) {
        std::vector<std::string> keys;
        collect_keys(obj, keys);
        for (auto& key : keys)
            if (!registered.count(key) && reported_vars.insert(key).second)
                add("error", label, "unregistered_var", "变量「" + key + "」未注册");
    };

    bool any_scene = false;
    for (auto& act : script.value("acts", json::array()))
        for (auto& scene : act.value("scenes", json::array())) {
            any_scene = true;
            const auto label = scene_label(scene);
            const auto beats = scene.value("beats", json::array());
            // Filled afresh for each scene, so a jump to a beat that exists in another scene is
            // still a bad_jump.
            std::set<std::string> ids;
            for (auto& b : beats)
                if (b.contains("id") && b["id"].is_number_integer())
                    ids.insert(std::to_string(b["id"].get<std::int64_t>()));
            auto target_ok = [&](const std::string& next) { return next.empty() || next == "end" || ids.count(next); };
            if (beats.empty()) add("warning", label, "empty_scene", "本场还没有节拍");
            // scene_flow treats a jump out of the scene as its end, so one bad jump can give an
            // error below and also unreachable warnings for the beats after it.
            check_flow(beats,
                       [&](const char* code, const std::string& message) { add("warning", label, code, message); });
            int k = 0;
            for (auto& beat : beats) {
                ++k;
                const auto where = "第 " + std::to_string(k) + " 拍";
                const auto type = str(beat, "beat_type");
                const auto payload = beat.value("payload", json::object());
                if (type == "choice") {
                    const auto options = payload.value("options", json::array());
                    if (!options.is_array() || options.empty()) {
                        add("error", label, "choice_without_options", where + "的选择没有选项");
                        continue;
                    }
                    int starred = 0, letter = 0;
                    for (auto& o : options) {
                        // The letter advances before the format check, so a malformed second
                        // option still uses up B and the third stays C. After Z the letters start
                        // again at A.
                        const std::string name =
                            where + "选项 " + std::string(1, static_cast<char>('A' + letter++ % 26));
                        if (!o.is_object()) {
                            add("error", label, "bad_option", name + "格式不正确");
                            continue;
                        }
                        if (str(o, "text").empty()) add("warning", label, "empty_option", name + "没有文字");
                        const auto next = jump_text(o);
                        if (!target_ok(next)) add("error", label, "bad_jump", name + "跳转到了本场之外的节拍");
                        if (flag(o, "starred")) ++starred;
                        check_vars(o.value("if", json::object()), label);
                        check_vars(o.value("effects", json::object()), label);
                    }
                    if (starred > 1) add("error", label, "multiple_main_lines", where + "的选择有多个主线选项");
                } else {
                    const auto next = jump_text(payload);
                    if (!target_ok(next)) add("error", label, "bad_jump", where + "跳转到了本场之外的节拍");
                    check_vars(payload.value("effects", json::object()), label);
                }
                if (type == "line") {
                    // Either a typed name or a linked character card is enough. The null default
                    // keeps a missing id from throwing.
                    if (str(beat, "speaker_name").empty() && !beat.value("speaker_setting_id", json()).is_number())
                        add("warning", label, "line_without_speaker", where + "的对白没有说话人");
                    if (str(beat, "text").empty()) add("warning", label, "empty_line", where + "的对白是空的");
                }
            }
        }
    if (!any_scene) add("error", "", "no_scenes", "剧本还没有任何场");
    return {{"errors", errors}, {"warnings", warnings}, {"issues", issues}};
}

json ai_consistency(Services& svc, std::int64_t user_id, std::int64_t script_id) {
    require_script(svc, user_id, script_id);
    const auto script = script_record(svc, script_id);
    // Stays empty for a script without a book, so the 称呼 check finds nothing there and the 人物
    // check falls back on the name typed in the beat.
    std::map<std::int64_t, std::string> names;
    if (script["book_id"].is_number_integer())
        for (auto& r : svc.db.query(
                 "SELECT id, name FROM settings WHERE book_id = ? AND type = 'character' AND deleted_at IS NULL",
                 {script["book_id"].get<std::int64_t>()}))
            names[r["id"].get<std::int64_t>()] = r["name"].get<std::string>();
    json issues = json::array();
    // Holds keys such as 12:5 for scene 12 and speaker 5, and 12:5:name for the naming check, so
    // each kind of issue appears once per speaker and scene.
    std::set<std::string> seen;
    for (auto& act : script["acts"])
        for (auto& scene : act["scenes"]) {
            std::set<std::int64_t> cast;
            for (auto& id : scene["cast"])
                if (id.is_number_integer()) cast.insert(id.get<std::int64_t>());
            for (auto& beat : scene["beats"]) {
                if (str(beat, "beat_type") != "line" || !beat["speaker_setting_id"].is_number_integer()) continue;
                const auto id = beat["speaker_setting_id"].get<std::int64_t>();
                const auto it = names.find(id);
                const auto name = it != names.end() ? it->second : str(beat, "speaker_name");
                const auto key = std::to_string(scene["id"].get<std::int64_t>()) + ":" + std::to_string(id);
                // An empty cast list skips this check, or every speaker would be reported. The
                // insert comes last so that a key is recorded only along with its issue.
                if (!cast.empty() && !cast.count(id) && seen.insert(key).second)
                    issues.push_back({{"type", "人物"},
                                      {"scene", scene_label(scene)},
                                      {"message", "「" + name + "」在本场说话，但不在本场登场角色里"}});
                if (it != names.end() && !str(beat, "speaker_name").empty() &&
                    str(beat, "speaker_name") != it->second && seen.insert(key + ":name").second)
                    issues.push_back({{"type", "称呼"},
                                      {"scene", scene_label(scene)},
                                      {"message", "说话人写作「" + str(beat, "speaker_name") + "」，人物卡上叫「" +
                                                      it->second + "」"}});
            }
        }
    return json{{"issues", issues}};
}

json ai_foreshadow(Services& svc, std::int64_t user_id, std::int64_t script_id) {
    require_script(svc, user_id, script_id);
    const auto script = script_record(svc, script_id);
    // Filled completely before the beats are scanned, so a name already kept as a clue is never
    // listed as unregistered.
    std::set<std::string> ledger;
    json unpaid = json::array();
    for (auto& c : script["clues"]) {
        ledger.insert(str(c, "name"));
        if (str(c, "status") != "paid_off") unpaid.push_back({{"name", c["name"]}, {"note", c.value("note", "")}});
    }
    json unregistered = json::array();
    std::set<std::string> named;
    each_beat(script["acts"], [&](const json& scene, const json& beat) {
        if (str(beat, "beat_type") != "marker" || marker_kind(beat) != "伏笔") return;
        for (auto& name : quoted_names(str(beat, "text"))) {
            // The first marker that names a clue decides which scene its note mentions; later ones
            // are dropped here, which also spares another clue_status pass over the script.
            if (ledger.count(name) || !named.insert(name).second) continue;
            unregistered.push_back({{"name", name}});
            // A name already paid off is still listed as unregistered, but only an open one is
            // added to unpaid as well.
            if (clue_status(script["acts"], name) != "paid_off")
                unpaid.push_back({{"name", name}, {"note", "埋于 " + scene_label(scene)}});
        }
    });
    return json{{"unpaid", unpaid}, {"unregistered", unregistered}};
}

}  // namespace inkden::scripts
