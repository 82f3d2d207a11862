#include "storyboards/adaptation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/stored_text.hpp"
#include "core/text_util.hpp"

namespace inkden::storyboards {

namespace {

bool is_han(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

std::u32string u32(std::string_view s) {
    const auto v = utf8_code_points(s);
    return {v.begin(), v.end()};
}
std::string u8(std::u32string_view s) { return utf8_encode(s); }

std::string cut(std::string_view s, std::size_t max) {
    auto c = u32(s);
    if (c.size() <= max) return std::string(s);
    return u8(std::u32string_view(c).substr(0, max)) + "…";
}

const std::vector<std::string>& generic_descriptors() {
    static const std::vector<std::string> list = {"主角", "黑衣人", "老者",   "少女", "少年", "老人",   "男人", "女人",
                                                  "青年", "中年人", "陌生人", "掌柜", "船夫", "店小二", "大汉"};
    return list;
}

bool is_delimiter(char32_t c) {
    static const std::u32string d = U"，。！？；：、“”「」『』\"…,.!?;: \t\n（）()";
    return d.find(c) != std::u32string::npos;
}

struct Quote {
    std::size_t open, close;  // code point positions of the marks
};

std::optional<Quote> first_quote(const std::u32string& p) {
    static const std::vector<std::pair<char32_t, char32_t>> marks = {{U'“', U'”'}, {U'「', U'」'}, {U'"', U'"'}};
    std::optional<Quote> best;
    for (auto [o, c] : marks) {
        const auto a = p.find(o);
        if (a == std::u32string::npos) continue;
        const auto b = p.find(c, a + 1);
        if (b == std::u32string::npos) continue;
        if (!best || a < best->open) best = Quote{a, b};
    }
    return best;
}

std::u32string strip_edges(std::u32string s) {
    auto junk = [](char32_t c) { return is_delimiter(c) && c != U'！' && c != U'？'; };
    while (!s.empty() && junk(s.front())) s.erase(s.begin());
    while (!s.empty() && junk(s.back())) s.pop_back();
    return s;
}

std::string first_sentence(std::string_view text, std::size_t max) {
    auto c = u32(text);
    const auto end = c.find_first_of(U"。！？");
    if (end != std::u32string::npos) c = c.substr(0, end + 1);
    return cut(u8(c), max);
}

// A speech attribution on its own ("少女问", "林远说道", "她笑着说"): the quote says it, the narrator does not.
bool is_speech_tag(const std::u32string& clause) {
    static const std::u32string verbs = U"说道问答喊叫嚷吼";
    return !clause.empty() && clause.size() <= 12 && verbs.find(clause.back()) != std::u32string::npos;
}

// The clauses of a text, split at Chinese and Western punctuation, without the marks.
std::vector<std::u32string> clauses_of(const std::u32string& text) {
    std::vector<std::u32string> out;
    std::u32string current;
    for (char32_t c : text) {
        if (is_delimiter(c) && c != U' ') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

bool contains(const std::string& hay, const std::string& needle) {
    return !needle.empty() && hay.find(needle) != std::string::npos;
}

}  // namespace

bool is_generic_descriptor(std::string_view name) {
    const auto& g = generic_descriptors();
    return std::find(g.begin(), g.end(), name) != g.end();
}

int shot_duration(std::size_t dialogue_chars, std::size_t narration_chars) {
    // The voices speak about three characters a second, pauses at punctuation included; the film holds a shot
    // until its voices end (and 0.3 s more), so that is what the shot lasts.
    const auto chars = static_cast<double>(dialogue_chars + narration_chars);
    const int d = static_cast<int>(std::ceil(chars / kSpokenCharsPerSecond + 0.3));
    return std::clamp(d, 3, 30);
}

int shot_cap(int span) { return span >= 5 ? 20 : span >= 3 ? 16 : 12; }

std::vector<std::string> referenced_names(std::string_view s) {
    std::vector<std::string> names;
    for (auto& ref : stored_text::setting_refs(s))
        if (!ref.name.empty() && std::find(names.begin(), names.end(), ref.name) == names.end())
            names.push_back(ref.name);
    return names;
}

std::string find_speaker(std::string_view before_text, const std::vector<std::string>& known) {
    auto text = strip_edges(u32(before_text));
    // The clause that leads into the quote.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (is_delimiter(text[i])) start = i + 1;
    auto clause = text.substr(start);
    // Known names first: the last one mentioned in the clause.
    std::string best;
    std::size_t best_at = 0;
    const auto clause8 = u8(clause);
    for (const auto& name : known) {
        const auto at = clause8.rfind(name);
        if (at != std::string::npos && (best.empty() || at >= best_at)) {
            best = name;
            best_at = at;
        }
    }
    if (!best.empty()) return best;
    // Otherwise the words before the speech verb.
    static const std::u32string verbs = U"说道问喊";
    while (!clause.empty() && verbs.find(clause.back()) != std::u32string::npos) {
        clause.pop_back();
        if (!clause.empty() && verbs.find(clause.back()) != std::u32string::npos) continue;
        break;
    }
    if (clause.size() == text.substr(start).size()) return "";  // no speech verb
    const auto adverb = clause.rfind(U'地');
    if (adverb != std::u32string::npos && adverb == clause.size() - 1) {
        // "冷冷地", "低声地": the adverb is usually two characters; keep at least a two-character name.
        std::size_t cut_at = adverb >= 4 ? adverb - 2 : adverb >= 3 ? adverb - 1 : adverb;
        clause = clause.substr(0, cut_at);
    }
    // A pronoun, with or without a small action after it ("他低声说"), is not a name: the caller resolves it.
    static const std::u32string pronouns = U"他她我你";
    if (!clause.empty() && pronouns.find(clause.front()) != std::u32string::npos) return "";
    // Small actions between the name and the verb ("林远点头说", "她笑着说") are not part of the name.
    static const std::vector<std::u32string> actions = {
        U"点头",   U"摇头",   U"笑着", U"笑了笑", U"回头", U"转身", U"低声", U"轻声", U"大声", U"沉声",
        U"冷声",   U"叹气",   U"皱眉", U"抬头",   U"低头", U"忽然", U"突然", U"连忙", U"急忙", U"终于",
        U"看着他", U"看着她", U"又",   U"也",     U"便",   U"就",   U"却",   U"才",   U"笑"};
    for (bool cut_more = true; cut_more;) {
        cut_more = false;
        for (const auto& a : actions)
            if (clause.size() >= a.size() + 2 && clause.compare(clause.size() - a.size(), a.size(), a) == 0) {
                clause.resize(clause.size() - a.size());
                cut_more = true;
                break;
            }
    }
    if (clause.size() > 4) clause = clause.substr(0, 4);
    if (clause.size() < 2) return "";
    for (char32_t c : clause)
        if (!is_han(c)) return "";
    return u8(clause);
}

Adaptation adapt(const AdaptInput& input) {
    Adaptation out;
    // Known names: settings, then names carried by references in the text.
    std::vector<std::string> known;
    std::map<std::string, std::string> alias_of;  // written form → itself (storyboard keeps the written name)
    for (const auto& c : input.characters) {
        known.push_back(c.name);
        for (const auto& a : c.aliases) known.push_back(a);
    }
    std::vector<std::string> paragraphs;
    std::vector<int> chapter_of;
    std::size_t total_chars = 0;
    for (std::size_t ci = 0; ci < input.chapters.size(); ++ci) {
        for (const auto& n : referenced_names(input.chapters[ci]))
            if (std::find(known.begin(), known.end(), n) == known.end()) known.push_back(n);
        // Headings name a chapter; they are not told by the narrator.
        const auto text = stored_text::plain_text(input.chapters[ci], {.keep_headings = false});
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            auto p = text.substr(start, end - start);
            if (!p.empty()) {
                total_chars += utf8_length(p);
                paragraphs.push_back(std::move(p));
                chapter_of.push_back(static_cast<int>(ci));
            }
            start = end + 1;
        }
    }
    if (paragraphs.size() < 2 || total_chars < 30) {
        out.error = kTooShort;
        return out;
    }
    // Longer names first so 林远 is not found inside 林远山.
    std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::vector<std::string> speakers_known = known;
    for (const auto& g : generic_descriptors()) speakers_known.push_back(g);
    // Everyone the text names as a speaker, so a clause about them reads as action even before they first speak.
    std::vector<std::string> people = speakers_known;
    for (const auto& para : paragraphs) {
        const auto text = u32(para);
        if (const auto q = first_quote(text)) {
            const auto name = find_speaker(u8(text.substr(0, q->open)), speakers_known);
            if (!name.empty() && std::find(people.begin(), people.end(), name) == people.end()) people.push_back(name);
        }
    }

    struct Draft {
        std::size_t index;
        int score;
        json shot;
    };
    std::vector<Draft> drafts;
    std::string last_named;
    std::map<std::string, int> appearances;
    std::vector<std::string> order;
    int scene_no = 0;
    std::string scene_key;
    int last_chapter = -1;
    static const std::vector<std::string> time_shifts = {"次日", "第二天", "当晚", "夜里", "清晨",
                                                         "翌日", "年后",   "黄昏", "深夜", "片刻后"};
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const auto& p = paragraphs[i];
        const auto cp = u32(p);
        // Scene: a new chapter, a place setting or a jump in time starts one.
        std::string place_name, place_base;
        for (const auto& pl : input.places)
            if (contains(p, pl.name)) {
                place_name = pl.name;
                place_base = pl.base;
                break;
            }
        const bool shift =
            std::any_of(time_shifts.begin(), time_shifts.end(), [&](const auto& w) { return contains(p, w); });
        if (scene_key.empty() || chapter_of[i] != last_chapter || shift ||
            (!place_name.empty() && out.scenes[scene_key].value("name", "") != place_name)) {
            scene_key = "S" + std::to_string(++scene_no);
            out.scenes[scene_key] = {{"name", place_name.empty() ? "场景 " + std::to_string(scene_no) : place_name},
                                     {"base", place_base}};
        }
        last_chapter = chapter_of[i];

        std::string dialogue, speaker;
        std::u32string narration = cp;
        if (const auto q = first_quote(cp)) {
            dialogue = u8(cp.substr(q->open + 1, q->close - q->open - 1));
            const auto before = u8(cp.substr(0, q->open));
            const auto after = cp.substr(q->close + 1);
            speaker = find_speaker(before, speakers_known);
            if (speaker.empty()) {
                // "“……”少女问。": the speaker follows the quote.
                auto tail = strip_edges(after);
                const auto end = tail.find_first_of(U"，。！？；");
                if (end != std::u32string::npos) tail = tail.substr(0, end);
                speaker = find_speaker(u8(tail) + "：", speakers_known);
            }
            if (speaker.empty()) {
                const auto b = strip_edges(u32(before));
                std::size_t start = 0;
                for (std::size_t k = 0; k < b.size(); ++k)
                    if (is_delimiter(b[k])) start = k + 1;
                if (start < b.size() && (b[start] == U'他' || b[start] == U'她')) speaker = last_named;
            }
            // The narration is what is told around the quote, without the attribution of the speech.
            auto lead = strip_edges(cp.substr(0, q->open));
            if (const auto cut_at = lead.find_last_of(U"，。！？；："); cut_at == std::u32string::npos) {
                if (is_speech_tag(lead)) lead.clear();
            } else if (is_speech_tag(lead.substr(cut_at + 1))) {
                lead = strip_edges(lead.substr(0, cut_at));
            }
            auto rest = strip_edges(after);
            if (const auto cut_at = rest.find_first_of(U"，。！？；："); cut_at == std::u32string::npos) {
                if (is_speech_tag(rest)) rest.clear();
            } else if (is_speech_tag(rest.substr(0, cut_at))) {
                rest = strip_edges(rest.substr(cut_at + 1));
            }
            narration = lead + (!lead.empty() && !rest.empty() ? U"，" : U"") + rest;
            narration = strip_edges(narration);
        }
        // Characters in the paragraph, in the order they appear.
        std::vector<std::pair<std::size_t, std::string>> found;
        std::string scan = p;
        for (const auto& name : speakers_known) {
            const auto at = scan.find(name);
            if (at == std::string::npos) continue;
            found.emplace_back(at, name);
            // Blank out the match so a shorter name inside it is not found again.
            for (std::size_t k = at; k < at + name.size(); ++k) scan[k] = ' ';
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& [at, n] : found)
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        if (!speaker.empty() && std::find(names.begin(), names.end(), speaker) == names.end())
            names.insert(names.begin(), speaker);
        for (const auto& n : names) {
            if (!appearances[n]++) order.push_back(n);
            if (!is_generic_descriptor(n)) last_named = n;
        }

        // What is seen and where: the clauses about people are the action, the others describe the scene (a scene
        // without a place setting takes them from its first paragraph), so neither repeats the narration or a line.
        const auto is_about_people = [&](const std::u32string& clause) {
            static const std::u32string pronouns = U"他她我你它";
            if (pronouns.find(clause.front()) != std::u32string::npos) return true;
            const auto text = u8(clause);
            return std::any_of(people.begin(), people.end(), [&](const std::string& n) { return contains(text, n); });
        };
        std::u32string action, setting;
        const auto narration_clauses = clauses_of(narration);
        for (const auto& clause : narration_clauses) {
            if (is_about_people(clause)) {
                if (action.empty()) action = clause;
            } else {
                setting += (setting.empty() ? U"" : U"，") + clause;
            }
        }
        auto& scene = out.scenes[scene_key];
        // A scene opened by a line of dialogue takes its description from its first paragraph that has one.
        const auto base = scene.value("base", "");
        if (!setting.empty() && (base.empty() || base == scene.value("name", ""))) scene["base"] = cut(u8(setting), 40);
        else if (base.empty()) scene["base"] = scene.value("name", "");
        std::string action_desc = cut(u8(action), 40);
        if (action_desc.empty())
            action_desc = !names.empty()               ? names.front() + (dialogue.empty() ? "出场" : "说话")
                          : !narration_clauses.empty() ? cut(u8(narration_clauses.front()), 40)
                                                       : "空镜";
        const auto narration8 = cut(u8(narration), 60);
        const std::size_t dlen = utf8_length(dialogue), nlen = utf8_length(u8(narration).substr(0, std::string::npos));
        int score = (dialogue.empty() ? 0 : 3) + static_cast<int>(names.size()) +
                    std::min<int>(static_cast<int>(cp.size()) / 40, 3) +
                    (p.find("！") != std::string::npos || p.find("？") != std::string::npos ? 1 : 0);
        std::string emotion = "平静";
        if (contains(p, "怒") || contains(p, "吼")) emotion = "愤怒";
        else if (contains(p, "泪") || contains(p, "哭")) emotion = "悲伤";
        else if (contains(p, "笑")) emotion = "轻松";
        else if (contains(p, "！") || contains(p, "？")) emotion = "紧张";
        const bool scene_opens = drafts.empty() || drafts.back().shot["scene_key"] != scene_key;
        std::string shot_type = scene_opens ? "远景" : !dialogue.empty() ? (dlen <= 12 ? "近景" : "中景") : "中景";
        if (emotion == "愤怒" || emotion == "悲伤") shot_type = "特写";
        static const std::vector<std::string> cameras = {"固定", "缓推", "横摇", "跟拍"};
        json shot{{"scene_key", scene_key},
                  {"shot_type", shot_type},
                  {"camera", cameras[i % cameras.size()]},
                  {"emotion", emotion},
                  {"character_names", names},
                  {"scene_desc", out.scenes[scene_key]["base"]},
                  {"action_desc", action_desc},
                  {"speaker", speaker},
                  {"dialogue", dialogue},
                  {"narration", narration8},
                  {"duration_sec", shot_duration(dlen, std::min<std::size_t>(nlen, 60))}};
        drafts.push_back({i, score, std::move(shot)});
    }
    // The strongest paragraphs when there are more than the cap, kept in reading order.
    const auto cap = static_cast<std::size_t>(shot_cap(input.span));
    if (drafts.size() > cap) {
        std::vector<Draft> ranked = drafts;
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const Draft& a, const Draft& b) { return a.score > b.score; });
        ranked.resize(cap);
        std::sort(ranked.begin(), ranked.end(), [](const Draft& a, const Draft& b) { return a.index < b.index; });
        drafts = std::move(ranked);
    }
    std::set<std::string> used_scenes;
    std::set<std::string> used_names;
    for (auto& d : drafts) {
        used_scenes.insert(d.shot["scene_key"].get<std::string>());
        for (const auto& n : d.shot["character_names"]) used_names.insert(n.get<std::string>());
        out.shots.push_back(d.shot);
    }
    for (auto it = out.scenes.begin(); it != out.scenes.end();)
        it = used_scenes.count(it.key()) ? std::next(it) : out.scenes.erase(it);
    for (const auto& n : order)
        if (used_names.count(n)) out.characters.push_back(n);
    // Logline: the lead (most present named character) and the strongest moment.
    std::string lead;
    int most = 0;
    for (const auto& n : out.characters)
        if (!is_generic_descriptor(n) && appearances[n] > most) {
            lead = n;
            most = appearances[n];
        }
    const auto top = std::max_element(drafts.begin(), drafts.end(),
                                      [](const Draft& a, const Draft& b) { return a.score < b.score; });
    const auto moment = first_sentence(paragraphs[top->index], 30);
    out.logline = lead.empty() ? moment : lead + "：" + moment;
    return out;
}

}  // namespace inkden::storyboards
