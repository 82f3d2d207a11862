/*
 * Produces the texts and keeps the records behind the chapter's AI help. A caller takes a number
 * from the per-user counter and passes it on with the chapter and the input; these are joined into
 * a seed, so the same input under a new number gets a new seed. Continuations, scenes and free
 * rewrites go to the prose generator, while answers, shortening, first-person rewrites and
 * polishing are worked out here from the given text. Threads and messages live in the database,
 * apart from text generation, so the caller must store both question and answer itself.
 */
#include "ai/chapter_ai.hpp"

#include <algorithm>

#include "ai/text_generator.hpp"
#include "core/clock.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "worldbuild/worldbuild_generate.hpp"

namespace inkden::ai {

namespace {

// The basic CJK block and Extension A. Rarer characters in later extensions do not count as Han,
// so continuations drop them and questions are not matched on them.
bool is_han(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

bool is_zh_punct(char32_t c) {
    static const std::u32string punct = U"，。！？；：、“”‘’「」《》…—（）";
    return punct.find(c) != std::u32string::npos;
}

// Ends every part with a separator so that neighbours cannot run together: "1","23" and "12","3"
// would otherwise give the same seed.
std::string seed_text(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) s.append(p).push_back('\x1f');
    return s;
}

// The last `n` code points of `s`.
std::string tail(std::string_view s, std::size_t n) { return utf8_tail(s, n); }

// Moves past each inserted text, so a replacement that contains its own pattern, such as 说 to 低声说,
// is not matched again and the loop ends. An empty pattern would match at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Sentences of a text, each with its closing punctuation.
std::vector<std::string> sentences(std::string_view text) {
    // Every mark closes a piece by itself: "……" gives two pieces, and a closing quote after 。
    // begins the next one. Joined together, the pieces give back the whole text, which polish and
    // inline_edit rely on.
    static const std::u32string ends = U"。！？!?…\n";
    std::vector<std::string> out;
    std::u32string cur;
    for (char32_t c : utf8_code_points(text)) {
        cur.push_back(c);
        if (ends.find(c) != std::u32string::npos) {
            out.push_back(utf8_encode(cur));
            cur.clear();
        }
    }
    // Text after the last mark is kept as a final piece without one.
    if (!cur.empty()) out.push_back(utf8_encode(cur));
    return out;
}

}  // namespace

void migrate(Services& svc) {
    // The unique pair holds each writer to one thread per chapter, which thread_for depends on.
    // Deleting a user or chapter cascades to its threads and on to their messages, and the index
    // matches the lookup and order used by history.
    svc.db.migrate("chapter_ai", {{1, R"sql(
CREATE TABLE ai_usage (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  calls INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE ai_threads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  chapter_id INTEGER NOT NULL REFERENCES chapters(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  UNIQUE (user_id, chapter_id)
);
CREATE TABLE ai_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread_id INTEGER NOT NULL REFERENCES ai_threads(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX ai_messages_thread ON ai_messages(thread_id, id);
)sql"}});
}

// The first call inserts 1 and later ones add to it. Update and read share a transaction so that
// the number returned is the one just written, and two calls do not end up with the same seed
// number.
std::int64_t next_call(Services& svc, std::int64_t user_id) {
    return svc.db.transaction([&] {
        svc.db.exec(
            "INSERT INTO ai_usage (user_id, calls) VALUES (?, 1)"
            " ON CONFLICT(user_id) DO UPDATE SET calls = calls + 1",
            {user_id});
        return svc.db.scalar_int("SELECT calls FROM ai_usage WHERE user_id = ?", {user_id});
    });
}

// Fills both lists from three sources in falling order of certainty: setting references, the
// book's settings named in the text, then names detected in the text. Each list stops at six and
// skips empty names and repeats, so the order of the sources decides who gets in.
Cast chapter_cast(Services& svc, std::int64_t book_id, std::string_view stored) {
    constexpr std::size_t kMaxEach = 6;
    Cast cast;
    const auto add = [](std::vector<std::string>& list, const std::string& name) {
        if (!name.empty() && list.size() < kMaxEach && std::find(list.begin(), list.end(), name) == list.end())
            list.push_back(name);
    };
    // Both "place" and "world" settings count as places; other types are left out.
    const auto add_typed = [&](const std::string& type, const std::string& name) {
        if (type == "character") add(cast.people, name);
        else if (type == "place" || type == "world") add(cast.places, name);
    };
    for (const auto& ref : stored_text::setting_refs(stored)) add_typed(ref.type, ref.name);
    const auto plain = stored_text::plain_text(stored);
    for (auto& row : svc.db.query("SELECT type, name FROM settings WHERE book_id = ? AND deleted_at IS NULL"
                                  " ORDER BY importance DESC, id",
                                  {book_id})) {
        // Rows arrive by importance, so when more than six settings are named the most important
        // take the free slots.
        const auto name = row["name"].get<std::string>();
        if (!name.empty() && plain.find(name) != std::string::npos) add_typed(row["type"].get<std::string>(), name);
    }
    const std::vector<std::string> texts = {std::string(stored)};
    for (const auto& f : worldbuild::find_names("character", texts)) add(cast.people, f.name);
    for (const auto& f : worldbuild::find_names("place", texts)) add(cast.places, f.name);
    return cast;
}

// Collects generated prose round by round, keeps Han characters and Chinese punctuation, and cuts
// the result to `length`. For a length of 200 each round asks for 240; if the first leaves 150
// after filtering, a second is added and the total is cut to 200. After 64 rounds it stops, and
// the text may then be shorter.
std::string continuation_text(std::string_view cursor_text, const Cast& cast, std::int64_t chapter_id,
                              std::int64_t call, std::size_t length, std::string_view direction) {
    // Quoted names are what the generator repeats first, so the chapter's people and places lead the prose; the
    // direction's words come next, so a goal visibly steers the passage.
    std::string context;
    for (std::size_t i = 0; i < cast.people.size() && i < 4; ++i) context += "「" + cast.people[i] + "」";
    for (std::size_t i = 0; i < cast.places.size() && i < 2; ++i) context += "「" + cast.places[i] + "」";
    context += std::string(direction);
    context += tail(cursor_text, 600);
    // The base ends with a separator, so the round number appended below forms a part of its own.
    const auto base = seed_text(
        {"continue", std::to_string(chapter_id), cursor_text, std::to_string(length), std::to_string(call), direction});
    std::u32string out;
    // The round number changes the seed; with the same one, a repeatable generator would add the
    // same passage again.
    for (int round = 0; out.size() < length && round < 64; ++round) {
        GenerationRequest req{context, base + std::to_string(round), length + 40};
        req.people = cast.people;
        req.places = cast.places;
        const auto prose = generate_prose(req);
        for (char32_t c : utf8_code_points(prose))
            if (is_han(c) || is_zh_punct(c)) out.push_back(c);
    }
    // Without the min, a result that fell short would be padded with zero characters.
    out.resize(std::min(out.size(), length));
    return utf8_encode(out);
}

// Cuts by code point, so no character is split between pieces, and the same text and seed give the
// same cuts. Twelve or fewer remaining go out as one piece. With 13 left and a draw of 12, one
// character would remain, so the piece becomes 9 and the last one 4.
std::vector<std::string> chunk_pieces(std::string_view text, std::uint64_t seed) {
    SeededRng rng(seed);
    const auto cps = utf8_code_points(text);
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < cps.size()) {
        const auto left = cps.size() - i;
        std::size_t k = left;
        if (left > 12) {
            k = 4 + rng.pick(9);
            if (left - k < 4) k = left - 4;  // never leave a tail shorter than 4
        }
        out.push_back(utf8_encode(std::u32string_view(cps.data() + i, k)));
        i += k;
    }
    return out;
}

// Picks whole sentences from the chapter instead of generating prose. Questions about the chapter
// as a whole get a summary by position; others get up to two sentences ranked by shared
// characters. The call number affects just the opening phrase of the second kind, so repeating a
// question quotes the same sentences.
std::string answer_text(std::string_view chapter_text, std::string_view question, std::int64_t chapter_id,
                        std::int64_t call) {
    // Lines without a closing mark are titles and headings, not sentences of the story.
    std::vector<std::string> all;
    for (auto& sentence : stored_text::sentences(chapter_text)) {
        const auto cps = utf8_code_points(sentence);
        // Closing quotes and brackets count as endings too, so lines of dialogue are not taken for
        // headings.
        static const std::u32string kEnds = U"。！？!?…”」』）)\"'";
        if (!cps.empty() && kEnds.find(cps.back()) != std::u32string::npos) all.push_back(std::move(sentence));
    }
    // A chapter made up of unclosed lines still gets an answer, from those lines.
    if (all.empty()) all = stored_text::sentences(chapter_text);
    if (all.empty()) return "这一章还没有成句的内容。";
    const std::string q(question);
    static const std::vector<std::string> kAboutWhole = {"讲了什么", "讲的什么", "讲什么", "写了什么", "主要",
                                                         "概括",     "总结",     "梗概",   "大意",     "内容"};
    const bool about_whole =
        std::any_of(kAboutWhole.begin(), kAboutWhole.end(), [&](auto& w) { return q.find(w) != std::string::npos; });
    if (about_whole) {
        // Five sentences give indexes 0, 2 and 4; two give 0 and 1, the second led by 最后 instead
        // of 接着; a single one gets no lead. The size checks keep the same sentence from being
        // quoted twice.
        std::vector<std::size_t> picks = {0};
        if (all.size() > 2) picks.push_back(all.size() / 2);
        if (all.size() > 1) picks.push_back(all.size() - 1);
        static const char* const kLeads[] = {"开头，", "接着，", "最后，"};
        std::string out = "这一章主要讲了：";
        for (std::size_t i = 0; i < picks.size(); ++i)
            out += (picks.size() == 1 ? "" : kLeads[picks.size() == 2 && i == 1 ? 2 : i]) + all[picks[i]];
        std::vector<std::string> people;
        for (const auto& f : worldbuild::find_names("character", {std::string(chapter_text)}))
            if (people.size() < 4) people.push_back(f.name);
        if (!people.empty()) {
            out += "出场的人物有";
            for (std::size_t i = 0; i < people.size(); ++i) out += (i ? "、" : "") + people[i];
            out += "。";
        }
        return out;
    }
    // Sentences that share the most of the question's characters (function words aside), in reading order.
    static const std::u32string kFunction = U"的了是在和也就都吗呢吧啊么什怎为谁哪这那个一有没不么我你他她它们？?，。";
    // Holds each character once, so one repeated in the question does not weigh double.
    std::u32string wanted;
    for (char32_t c : utf8_code_points(q))
        if (is_han(c) && kFunction.find(c) == std::u32string::npos && wanted.find(c) == std::u32string::npos)
            wanted.push_back(c);
    std::vector<std::pair<int, std::size_t>> scored;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto cps = utf8_code_points(all[i]);
        // Counts distinct wanted characters found, not how often they occur, so a long sentence
        // gains nothing from repetition.
        int score = 0;
        for (char32_t c : wanted)
            if (std::find(cps.begin(), cps.end(), c) != cps.end()) ++score;
        if (score > 0) scored.push_back({score, i});
    }
    // Stability makes the earlier sentence win a tie before the cut to two. Scores 1, 2, 3, 2
    // order the sentences as 2, 1, 3, 0; sentences 2 and 1 stay, and the next sort puts them back
    // in reading order as 1, 2.
    std::stable_sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (scored.size() > 2) scored.resize(2);
    std::sort(scored.begin(), scored.end(), [](auto& a, auto& b) { return a.second < b.second; });
    if (scored.empty()) return "这一章没有直接写到这一点。离它最近的是开头这句：「" + all.front() + "」";
    static const char* const kOpenings[] = {"从这一章看，原文是这样写的：", "章里写到：", "按这一章的原文："};
    const auto pick = fnv1a(seed_text({"ask", std::to_string(chapter_id), question, std::to_string(call)})) % 3;
    std::string out = kOpenings[pick];
    for (auto& [score, i] : scored) out += "「" + all[i] + "」";
    return out;
}

// A zero id is read as "no thread yet", which cannot clash with a real one because these ids start
// at 1. Lookup and insert share a transaction so that two first questions do not both try to
// insert and break the unique pair.
std::int64_t thread_for(Services& svc, std::int64_t user_id, std::int64_t chapter_id) {
    return svc.db.transaction([&] {
        if (auto id = svc.db.scalar_int("SELECT id FROM ai_threads WHERE user_id = ? AND chapter_id = ?",
                                        {user_id, chapter_id}))
            return id;
        return svc.db
            .insert("ai_threads",
                    {{"user_id", user_id}, {"chapter_id", chapter_id}, {"created_at", svc.clock.now_ms()}})
            .last_insert_id;
    });
}

void add_message(Services& svc, std::int64_t thread_id, const std::string& role, const std::string& content) {
    svc.db.insert("ai_messages",
                  {{"thread_id", thread_id}, {"role", role}, {"content", content}, {"created_at", svc.clock.now_ms()}});
}

// Reading does not create a thread: before the first question the id is null and the list empty.
// Sorting by id keeps messages in the order written even when two share a millisecond.
json history(Services& svc, std::int64_t user_id, std::int64_t chapter_id) {
    const auto id =
        svc.db.scalar_int("SELECT id FROM ai_threads WHERE user_id = ? AND chapter_id = ?", {user_id, chapter_id});
    json messages = json::array();
    if (id)
        for (auto& m : svc.db.query("SELECT role, content FROM ai_messages WHERE thread_id = ? ORDER BY id", {id}))
            messages.push_back({{"role", m["role"]}, {"content", m["content"]}});
    return {{"conversation_id", id ? json(id) : json(nullptr)}, {"messages", messages}};
}

// Tests the prompt for keywords in order, so one asking for both shortening and first person is
// shortened. Those two edits need a selection and do not use the seed; without a selection, even
// such prompts go to the generator.
std::string inline_edit(std::string_view prompt, std::string_view selection, std::string_view context,
                        std::int64_t chapter_id, std::int64_t call) {
    const std::string p(prompt);
    const auto seed = seed_text({"inline", std::to_string(chapter_id), prompt, selection, std::to_string(call)});
    if (!selection.empty() && (p.find("精简") != std::string::npos || p.find("一半") != std::string::npos)) {
        // Whole sentences up to half the length; a single sentence is cut in half.
        const auto half = std::max<std::size_t>(1, utf8_length(selection) / 2);
        std::string out;
        // The first sentence is taken whatever its length; later ones must fit. Sentences of 4, 5
        // and 3 have a half of 6, so 4 is kept and 4 + 5 stops the loop.
        for (auto& s : sentences(selection)) {
            if (!out.empty() && utf8_length(out) + utf8_length(s) > half) break;
            out += s;
        }
        // Reached with an overlong first sentence: 10 characters become 5 plus a full stop. The
        // view points into a temporary that lasts until the end of this statement, so the
        // expression must not be split up.
        if (utf8_length(out) > half) out = utf8_encode(std::u32string_view(utf8_code_points(out).data(), half)) + "。";
        return out;
    }
    if (!selection.empty() && p.find("第一人称") != std::string::npos) {
        std::string out(selection);
        replace_all(out, "他", "我");
        replace_all(out, "她", "我");
        return out;
    }
    const std::string source = selection.empty() ? tail(context, 600) : std::string(selection);
    // Asks for 80 at the cursor; a selection asks for its own length, but at least 30.
    const auto target = selection.empty() ? 80 : std::max<std::size_t>(30, utf8_length(selection));
    return generate_prose({p + "\n" + source, seed, target});
}

// The list is static and constant, so the pointers find_scene hands out stay valid while the
// program runs.
const std::vector<Scene>& scenes() {
    static const std::vector<Scene> list = {
        {1, "raise-tension", "紧张升级", "让这场戏的冲突和压迫感再上一层", "flame-outline", "情节"},
        {2, "strange-idea", "奇思妙想", "加一个出人意料却合理的转折", "beaker-outline", "情节"},
        {3, "battle", "攻防对决", "写一段有来有回的交锋", "shield-outline", "动作"},
        {4, "parallel-lines", "多线并进", "切到另一条线，同时推进两处情节", "apps-outline", "结构"},
        {5, "new-character", "新角色登场", "让一个新人物带着目的出场", "person-add-outline", "人物"},
        {6, "deduction", "细节推理", "从细节里推出一个关键结论", "glasses-outline", "人物"},
        {7, "dialogue", "对话推进", "用一段对话推动情节", "chatbubbles-outline", "对话"},
        {8, "scenery", "环境描写", "补一段烘托气氛的环境描写", "image-outline", "描写"},
    };
    return list;
}

const Scene* find_scene(std::string_view slug) {
    for (auto& s : scenes())
        if (s.slug == slug) return &s;
    return nullptr;
}

json scene_list() {
    json items = json::array(), categories = json::array();
    std::vector<std::string> seen;
    for (auto& s : scenes()) {
        items.push_back({{"id", s.id},
                         {"slug", s.slug},
                         {"name", s.name},
                         {"description", s.description},
                         {"icon", s.icon},
                         {"category", s.category}});
        // Lists a category once, where it first appears: 人物 belongs to two scenes but gives one
        // entry.
        if (std::find(seen.begin(), seen.end(), s.category) == seen.end()) {
            seen.push_back(s.category);
            categories.push_back({{"name", s.category}});
        }
    }
    return {{"items", items}, {"categories", categories}};
}

// Like the generated branch of inline_edit, with the scene's name in place of the prompt. An empty
// selection has length 0 and so asks for the minimum of 60.
std::string apply_scene(const Scene& scene, std::string_view selection, std::string_view context,
                        std::int64_t chapter_id, std::int64_t call) {
    const std::string source = selection.empty() ? tail(context, 600) : std::string(selection);
    const auto target = std::max<std::size_t>(60, utf8_length(selection));
    return generate_prose(
        {scene.name + "\n" + source,
         seed_text({"scene", scene.slug, std::to_string(chapter_id), selection, context, std::to_string(call)}),
         target});
}

// Swaps words from the style's table, then adds to or trims the result where the style calls for
// it. A style that matches none of the three names compared below is treated as natural.
std::string polish(std::string_view content, std::string_view style, std::int64_t call) {
    using Table = std::vector<std::pair<std::string_view, std::string_view>>;
    static const Table natural = {
        {"然后", "随后"}, {"但是", "可是"}, {"非常", "很"}, {"看见", "瞧见"}, {"立刻", "马上"}};
    static const Table expressive = {
        {"说", "低声说"}, {"看", "凝望"}, {"走", "缓步走"}, {"笑", "微微一笑"}, {"很", "格外"}};
    // The doubled 的 comes last because removing a word between two of them can create the pair.
    static const Table concise = {{"非常", ""}, {"十分", ""}, {"真的", ""},  {"有些", ""},
                                  {"仿佛", ""}, {"然后", ""}, {"的的", "的"}};
    static const Table formal = {{"你", "您"},     {"说", "表示"},   {"但是", "然而"},
                                 {"因为", "由于"}, {"所以", "因此"}, {"很", "颇为"}};
    const Table& table = style == "expressive" ? expressive
                         : style == "concise"  ? concise
                         : style == "formal"   ? formal
                                               : natural;
    std::string out(content);
    // Entries run in table order, each on the result of the one before, so reordering a table can
    // change the output.
    for (auto& [from, to] : table) replace_all(out, from, to);
    if (style == "concise") {
        // Nothing to strip: keep the sentences that carry the most, dropping the last of several.
        auto parts = sentences(out);
        // Runs when no listed word was found. "天黑了。他走了。" becomes "天黑了。", while a single sentence
        // is kept and gets the 简言之 lead below.
        if (out == content && parts.size() > 1) {
            parts.pop_back();
            out.clear();
            for (auto& s : parts) out += s;
        }
        if (out == content) out = "简言之，" + out;
        return out;
    }
    // Each style adds its own touch, so the versions always differ from the source and from each other.
    SeededRng rng(fnv1a(seed_text({"polish", style, content, std::to_string(call)})));
    static const std::vector<std::string> natural_tail = {"一切都显得自然而然。", "日子就这样慢慢过去。"};
    static const std::vector<std::string> expressive_tail = {"那一瞬间，空气仿佛都凝住了。", "风声骤起，心跳如鼓。"};
    static const std::vector<std::string> formal_tail = {"此事由此告一段落。", "以上情形，特此记述。"};
    // Expressive and formal add a closing sentence every time; natural adds one just when its word
    // swaps changed nothing.
    if (style == "expressive") return out + rng.pick_from(expressive_tail);
    if (style == "formal") return out + rng.pick_from(formal_tail);
    return out == content ? out + rng.pick_from(natural_tail) : out;
}

}  // namespace inkden::ai
