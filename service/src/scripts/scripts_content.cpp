// Content the service writes into scripts: the sample "雨夜便利店", the adaptation of a book's chapters into a
// short-drama draft, and the deterministic stand-ins for the editor's AI drafting and polishing.
#include <algorithm>
#include <limits>

#include "ai/text_generator.hpp"
#include "books/books_store.hpp"
#include "books/chapters_store.hpp"
#include "core/fields.hpp"
#include "core/json_parse.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "scripts/scripts.hpp"

namespace inkden::scripts {

namespace {

// Assembles acts, scenes and beats as JSON out of fixed text, a book's chapters and generated
// prose. The sample and the adaptation hand their acts to insert_script, which stores them and
// returns the new id, while drafting and polishing only return their result and store nothing.
// Adaptation and drafting both load the book's characters: the first finds speakers by name in the
// chapter text, the second takes them from the cast of the scene. Ownership and input are checked
// before anything is stored or generated.
constexpr std::size_t kAdaptBeatsPerScene = 16;

// Limits text by characters, not bytes, so a multi-byte character is never split: cut("雨夜便利店", 3)
// gives "雨夜便".
std::string cut(const std::string& text, std::size_t max) {
    // Asks for one character more than the limit, which is enough to tell a text that fits from
    // one that is too long.
    const auto chars = utf8_chars(text, max + 1);
    if (chars.size() <= max) return text;
    std::string out;
    for (std::size_t i = 0; i < max; ++i) out += chars[i];
    return out;
}

// Gives beats one common shape. The speaker id starts as null, and callers that know the character
// set `speaker_setting_id` on the result.
json beat(const char* type, const std::string& speaker, const std::string& text, json payload = json::object()) {
    return {{"beat_type", type},
            {"speaker_setting_id", nullptr},
            {"speaker_name", speaker},
            {"text", text},
            {"payload", std::move(payload)}};
}

// The chapter text as the writer sees it, one paragraph a line.
std::vector<std::string> paragraphs(const std::string& content) {
    std::vector<std::string> out;
    const auto plain = stored_text::plain_text(content);
    std::size_t start = 0;
    // Splits at line feeds: "a\n\nb\n" gives "a", "" and "b". The loop ends when `start` reaches
    // the size, so a final line feed adds no empty paragraph.
    while (start < plain.size()) {
        auto end = plain.find('\n', start);
        if (end == std::string::npos) end = plain.size();
        out.push_back(plain.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct Character {
    std::int64_t id;
    std::string name;
};

std::vector<Character> characters_of(Services& svc, std::int64_t book_id) {
    std::vector<Character> out;
    // Deleted characters are left out. The order matters to callers: it settles which of two names
    // at the same position speaks, and which characters come first in a draft. The id breaks ties,
    // so the result is stable.
    for (auto& r : svc.db.query("SELECT id, name FROM settings WHERE book_id = ? AND type = 'character'"
                                " AND deleted_at IS NULL ORDER BY importance DESC, id",
                                {book_id}))
        out.push_back({r["id"].get<std::int64_t>(), r["name"].get<std::string>()});
    return out;
}

// An opening quote anywhere in the paragraph is enough; the closing one is not required here, and
// spoken() falls back to the whole paragraph without it.
bool is_dialogue(const std::string& p) {
    return p.find("「") != std::string::npos || p.find("“") != std::string::npos || p.find("\"") != std::string::npos;
}

// The spoken part of a dialogue paragraph (inside the first quotes), else the paragraph.
std::string spoken(const std::string& p) {
    // Styles are tried in this order, not by position in the text, and only the first pair of each
    // style is looked at. 林夏说：“走吧。” becomes 走吧。
    for (auto [open, close] : {std::pair<std::string, std::string>{"「", "」"}, {"“", "”"}, {"\"", "\""}}) {
        const auto a = p.find(open);
        if (a == std::string::npos) continue;
        // The search starts behind the opening mark because the straight quote uses the same
        // character for both ends and would otherwise find itself.
        const auto b = p.find(close, a + open.size());
        // An empty pair of quotes does not count, so the next style is tried. The offsets are in
        // bytes, hence the mark's own size is skipped instead of 1.
        if (b != std::string::npos && b > a + open.size()) return p.substr(a + open.size(), b - a - open.size());
    }
    return p;
}

// Turns one chapter row into a scene in the form insert_script takes. `index` is the position
// within the adapted span, not within the book, so the first scene is coded S0.
json adapted_scene(const json& chapter, std::size_t index, const std::vector<Character>& characters,
                   const std::string& hint) {
    const auto name = chapter["name"].get<std::string>();
    // A chapter whose content is not a string is treated as empty and gets a generated narration
    // below.
    const auto content = chapter["content"].is_string() ? chapter["content"].get<std::string>() : std::string();
    json beats = json::array();
    json cast = json::array();
    for (auto& c : characters)
        if (content.find(c.name) != std::string::npos) cast.push_back(c.id);
    // The hint becomes the first beat as a note, which the exports leave out. It uses up one place
    // of the beat limit.
    if (!hint.empty()) beats.push_back(beat("note", "旁白", "改编要求：" + hint));
    for (auto& p : paragraphs(content)) {
        // The limit covers the hint and the paragraphs, not the hook added at the end: a long
        // chapter gives 16 beats plus the hook, 17 in all, with or without a hint.
        if (beats.size() >= kAdaptBeatsPerScene) break;
        if (is_dialogue(p)) {
            // The speaker is the first of the book's characters named in the paragraph.
            const Character* who = nullptr;
            // npos is the largest value, so the first name found always beats it.
            std::size_t best = std::string::npos;
            for (auto& c : characters) {
                const auto at = p.find(c.name);
                // The comparison is strict, so when two names start at the same place, such as 林
                // and 林夏, the character earlier in the list keeps the line.
                if (at != std::string::npos && at < best) best = at, who = &c;
            }
            auto b = beat("line", who ? who->name : "", cut(spoken(p), 200));
            // Without a match the speaker name stays empty and the id stays null.
            if (who) b["speaker_setting_id"] = who->id;
            beats.push_back(b);
        } else {
            beats.push_back(beat("narration", "旁白", cut(p, 200)));
        }
    }
    // A scene needs something to play besides the note and the hook: when no paragraph gave a
    // beat, one narration is generated from the chapter name.
    if (beats.empty() || (beats.size() == 1 && !hint.empty()))
        beats.push_back(
            beat("narration", "旁白", generate_prose({.context = name, .instruction = "改编", .target_chars = 60})));
    // A hook at the end of each episode keeps the viewer for the next one.
    beats.push_back(beat("marker", "旁白", "本集钩子：" + cut(name, 30), {{"kind", "钩子"}}));
    // The top keyword of the chapter stands in as the location, which stays empty when there is
    // none.
    const auto keywords = extract_keywords(content, 1);
    return {{"code", "S" + std::to_string(index)},
            {"title", cut(name, 100)},
            {"interior", true},
            {"location", keywords.empty() ? "" : cut(keywords[0], 100)},
            {"time_slot", ""},
            {"mood", ""},
            {"cast", cast},
            {"beats", beats}};
}

}  // namespace

// Stores a playable two-scene script that shows branches, conditions, effects and clues working
// together. A book id is checked for ownership first; without one the script is standalone.
json create_sample(Services& svc, std::int64_t user_id, std::optional<std::int64_t> book_id) {
    if (book_id) books::require_book(svc, user_id, *book_id);
    // The "@k" targets count beats of this scene from 0: "@4" is the thank-you line and "@5" the
    // narration after it. Adding, removing or moving a beat means renumbering them.
    const json scene_one{
        {"code", "S0"},
        {"title", "收银台前"},
        {"interior", true},
        {"location", "便利店"},
        {"time_slot", "night"},
        {"mood", "潮湿、安静"},
        {"beats",
         {beat("narration", "旁白", "凌晨一点，雨下得正急。便利店的自动门叮咚一声，林夏抱着湿透的帆布包走了进来。"),
          beat("line", "林夏", "还……还营业吗？我就买把伞。", {{"tone", "小声、发抖"}}),
          beat("marker", "旁白", "林夏的包里露出半张被雨泡皱的车票。", {{"kind", "伏笔"}}),
          beat("choice", "旁白", "你会怎么回应她？",
               {{"options",
                 {{{"text", "递给她一条干毛巾"},
                   {"next", "@4"},
                   {"starred", true},
                   {"if", json::object()},
                   {"effects", {{"affection.lin", "+1"}}}},
                  {{"text", "指了指货架：伞在那边"},
                   {"next", "@5"},
                   {"starred", false},
                   {"if", json::object()},
                   {"effects", json::object()}}}}}),
          beat("line", "林夏", "……谢谢。你人真好。", {{"next", "@5"}}),
          beat("narration", "旁白", "她拿了伞，付完钱，推门走进雨里。", {{"next", "end"}}),
          beat("note", "旁白", "两条线在下一场汇合：好感够了，她才会接过你追出去递上的车票。")}}};
    // The starred option asks for affection.lin >= 1, which the +1 of the starred option in the
    // first scene provides. Its line jumps to "end", since running on would play the beats of the
    // other branch.
    const json scene_two{{"code", "S1"},
                         {"title", "门外屋檐"},
                         {"interior", false},
                         {"location", "便利店门口"},
                         {"time_slot", "night"},
                         {"mood", "雨声渐小"},
                         {"beats",
                          {beat("narration", "旁白", "收拾货架时，你在柜台上发现了那半张车票。"),
                           beat("choice", "旁白", "要不要追出去？",
                                {{"options",
                                  {{{"text", "追出去把车票还给她"},
                                    {"next", "@2"},
                                    {"starred", true},
                                    {"if", {{"affection.lin", ">=1"}}},
                                    {"effects", {{"flags.returned_ticket", true}}}},
                                   {{"text", "先收起来，等她回来取"},
                                    {"next", "@3"},
                                    {"starred", false},
                                    {"if", json::object()},
                                    {"effects", json::object()}}}}}),
                           beat("line", "林夏", "原来车票在你这儿……明天，我还会来的。", {{"next", "end"}}),
                           beat("narration", "旁白", "雨停了，车票在抽屉里躺了一整夜。"),
                           beat("marker", "旁白", "林夏为什么深夜要赶车？留到下一集揭晓。", {{"kind", "钩子"}})}}};
    const json acts = json::array({{{"title", "第 1 幕"}, {"scenes", {scene_one, scene_two}}}});
    const auto id = insert_script(svc, user_id, book_id, "雨夜便利店", "game", acts);
    // These rows need the script id, so they follow insert_script. 车票 comes up again in the second
    // scene while 帆布包 is named only in the opening beat, and the two variables are the keys used
    // by the options above.
    svc.db.transaction([&] {
        svc.db.insert("script_clues", {{"script_id", id}, {"name", "车票"}, {"note", "第一场包里露出半张"}});
        svc.db.insert("script_clues", {{"script_id", id}, {"name", "帆布包"}, {"note", "包里还装着什么？"}});
        svc.db.insert("script_vars", {{"script_id", id}, {"var_key", "affection.lin"}, {"var_kind", "affection"}});
        svc.db.insert("script_vars", {{"script_id", id}, {"var_key", "flags.returned_ticket"}, {"var_kind", "flag"}});
    });
    return script_record(svc, id);
}

// Checks the book, the input and the starting chapter, collects up to `span` chapters in reading
// order, makes one scene of each and stores them as a single act.
json adapt_chapters(Services& svc, std::int64_t user_id, std::int64_t book_id, const json& body) {
    books::require_book(svc, user_id, book_id);
    const auto chapter_id =
        fields::required_integer(body, "chapter_id", 1, std::numeric_limits<std::int64_t>::max(), "请选择起始章节");
    std::int64_t span = 1;
    // The field helper's error is caught and raised again through refuse(), so that the answer
    // carries a stable `code`. The title and the hint below do the same.
    try {
        span = fields::integer(body, "span", 1, 5, "改编章数只能是 1 到 5 章").value_or(1);
    } catch (HttpError&) {
        refuse("bad_span", "改编章数只能是 1 到 5 章");
    }
    std::optional<std::string> title, hint;
    try {
        title =
            fields::text(body, "title", {.max_chars = 200, .blank_is_absent = true, .too_long = "标题最多 200 个字"});
    } catch (HttpError& e) {
        refuse("bad_title", e.what());
    }
    try {
        hint = fields::text(body, "hint",
                            {.max_chars = 500, .blank_is_absent = true, .too_long = "改编要求最多 500 个字"});
    } catch (HttpError& e) {
        refuse("bad_hint", e.what());
    }
    const auto chapter = books::require_chapter(svc, user_id, chapter_id);
    // The chapter may belong to another book of the same writer; that reads as absent here.
    if (chapter["book_id"].get<std::int64_t>() != book_id) throw HttpError(404, books::kChapterNotFound);

    // The span follows the book's reading order, across volumes, and ends early at the last chapter.
    std::vector<std::int64_t> order;
    const auto structure = books::structure(svc, book_id);
    for (auto& v : structure["volumes"])
        for (auto& c : v["chapters"]) order.push_back(c["id"].get<std::int64_t>());
    auto at = std::find(order.begin(), order.end(), chapter_id);
    if (at == order.end()) throw HttpError(404, books::kChapterNotFound);
    const auto characters = characters_of(svc, book_id);
    json scenes = json::array();
    std::string first_name;
    // Two conditions end the loop: a span of 3 that starts at the last but one chapter gives 2
    // scenes.
    for (std::size_t k = 0; k < static_cast<std::size_t>(span) && at != order.end(); ++k, ++at) {
        const auto row = *svc.db.query_one("SELECT name, content FROM chapters WHERE id = ?", {*at});
        if (first_name.empty()) first_name = row["name"].get<std::string>();
        scenes.push_back(adapted_scene(row, k, characters, hint.value_or("")));
    }
    const auto made = scenes.size();
    // The default title names the first chapter and, for more than one, the number actually
    // adapted, as in "雨夜（共 3 章） · 短剧改编". The 200-character limit applies to the whole composed
    // title.
    const auto name = title.value_or(
        cut(first_name + (made > 1 ? "（共 " + std::to_string(made) + " 章）" : std::string()) + " · 短剧改编", 200));
    const json acts = json::array({{{"title", "第 1 集"}, {"scenes", scenes}}});
    const auto id = insert_script(svc, user_id, book_id, name, "short_drama", acts);
    return {{"id", id}, {"scenes", made}};
}

// Returns an opening narration, one to three lines and a closing narration, so between 3 and 5
// beats.
json ai_draft(Services& svc, std::int64_t user_id, std::int64_t scene_id, const json& body) {
    const auto scene = require_scene(svc, user_id, scene_id);
    const auto hint = fields::text(body, "hint", {.max_chars = 500, .too_long = "起草要求最多 500 个字"}).value_or("");
    const auto script = require_script(svc, user_id, scene["script_id"].get<std::int64_t>());
    std::vector<Character> cast;
    // Only a script attached to a book has characters to choose from; a standalone one gets a line
    // without a speaker.
    if (script["book_id"].is_number_integer()) {
        const auto all = characters_of(svc, script["book_id"].get<std::int64_t>());
        // `cast_ids` is stored as JSON text. Walking the book's characters instead of the ids
        // keeps the order by importance and drops ids of deleted characters; a value that is not
        // an array gives an empty cast.
        const auto ids = parse_json(scene["cast_ids"].get<std::string>());
        for (auto& c : all)
            if (ids.is_array() && std::find(ids.begin(), ids.end(), json(c.id)) != ids.end()) cast.push_back(c);
    }
    const auto place = scene["location"].get<std::string>();
    const auto context = scene["title"].get<std::string>() + " " + place + " " + hint;
    json beats = json::array();
    beats.push_back(
        beat("narration", "旁白", generate_prose({.context = context, .instruction = "场景开场", .target_chars = 50})));
    if (cast.empty()) {
        beats.push_back(
            beat("line", "", generate_prose({.context = context, .instruction = "对白", .target_chars = 20})));
    } else {
        // The name is added to the context, so that the generator gets a different input for each
        // speaker.
        for (std::size_t i = 0; i < std::min<std::size_t>(cast.size(), 3); ++i) {
            auto b =
                beat("line", cast[i].name,
                     generate_prose({.context = context + cast[i].name, .instruction = "对白", .target_chars = 20}));
            b["speaker_setting_id"] = cast[i].id;
            beats.push_back(b);
        }
    }
    beats.push_back(
        beat("narration", "旁白", generate_prose({.context = context, .instruction = "场景收尾", .target_chars = 40})));
    return json{{"beats", beats}};
}

// The script is only looked up to check its owner. The first matching keyword of the instruction
// decides the edit, so one that asks for both 口语 and 简短 gets the 口语 form.
json ai_polish(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body) {
    require_script(svc, user_id, script_id);
    const auto text = fields::required_text(body, "text", "请先写点内容再润色",
                                            {.max_chars = 5000, .trim = false, .too_long = "润色的文字最多 5000 个字"});
    const auto instruction =
        fields::text(body, "instruction", {.max_chars = 200, .too_long = "润色要求最多 200 个字"}).value_or("");
    // The stand-in keeps the writer's words and shifts the tone the instruction asks for, so the result reads as an
    // edit of the same line.
    auto base = trim_all_space(text);
    // Removes closing punctuation, so that an added ending does not follow a full stop. Each mark
    // is compared and erased as a whole byte sequence, in the listed order and as often as it
    // repeats: "走！！。" becomes "走".
    auto strip_end = [&] {
        for (const char* p : {"。", "！", "？", "…", "，", ".", "!", "?"})
            while (base.size() >= std::string(p).size() &&
                   base.compare(base.size() - std::string(p).size(), std::string::npos, p) == 0)
                base.erase(base.size() - std::string(p).size());
    };
    // "把门关上。" becomes "把门关上！少废话！".
    if (instruction.find("凶") != std::string::npos || instruction.find("狠") != std::string::npos) {
        strip_end();
        return json{{"text", base + "！少废话！"}};
    }
    if (instruction.find("傲娇") != std::string::npos) {
        strip_end();
        return json{{"text", "哼，" + base + "……才、才不是为了你。"}};
    }
    if (instruction.find("口语") != std::string::npos) {
        strip_end();
        return json{{"text", "嗯……" + base + "吧。"}};
    }
    if (instruction.find("简") != std::string::npos || instruction.find("短") != std::string::npos) {
        // Keeps the first half but at least 4 characters: 10 characters become 5, 6 become 4, and
        // 3 stay as they are.
        return json{{"text", cut(base, std::max<std::size_t>(utf8_length(base) / 2, 4))}};
    }
    // Without a known keyword the text is kept whole and a short generated passage is added.
    return json{{"text", base + generate_prose({.context = base, .instruction = instruction, .target_chars = 16})}};
}

}  // namespace inkden::scripts
