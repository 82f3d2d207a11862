/*
 * Produces Chinese prose from fixed sentence templates, without a language model. generate_prose
 * seeds its random generator from the request, takes keywords from the context through
 * extract_keywords and fills templates until the wanted length is reached. The same request
 * therefore gives the same text, as long as the word lists, the templates and the order of the
 * random picks stay unchanged. stream_pieces is separate and cuts a finished text into small parts
 * for gradual output.
 */
#include "ai/text_generator.hpp"

#include <algorithm>
#include <map>

#include "core/text_util.hpp"

namespace inkden {

namespace {

// Expects one UTF-8 character and decodes its three bytes: E4 B8 80 becomes 0x4E00, the lowest
// accepted value. The size test comes first because the bytes are read by index.
bool is_cjk(const std::string& cp) {
    if (cp.size() != 3) return false;
    const auto b0 = static_cast<unsigned char>(cp[0]), b1 = static_cast<unsigned char>(cp[1]);
    const unsigned v = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (static_cast<unsigned char>(cp[2]) & 0x3F);
    return v >= 0x4E00 && v <= 0x9FFF;
}

// Common function characters that make poor keywords.
bool is_stop(const std::string& cp) {
    // Searching by bytes is sound here because a complete UTF-8 character cannot match across the
    // border of two others.
    static const std::string stops =
        "的了是在和也就都而及与着或一不有这那个我你他她它们之为以于上下中来去说道又很把被让到对";
    return stops.find(cp) != std::string::npos;
}

using Rng = SeededRng;

// kPeople, kPronouns and kPlaces share the work with the request: its own people and places are
// used when given, and pronouns are then mixed in.
const std::vector<std::string> kPeople = {"她", "他", "少年", "老人", "那个陌生人"};
const std::vector<std::string> kPronouns = {"她", "他"};
const std::vector<std::string> kPlaces = {"长街尽头", "旧城墙下",       "江边渡口",
                                          "山间小院", "灯火阑珊的巷口", "雨后的庭院"};
const std::vector<std::string> kTimes = {"暮色渐沉时", "天色将明未明", "夜雨初歇", "风起的午后", "月上柳梢时"};
const std::vector<std::string> kObjects = {"一盏旧灯", "半封没写完的信", "一枚铜钱", "那把油纸伞", "一卷泛黄的书"};
const std::vector<std::string> kFeelings = {"心里一紧", "沉默了许久", "忽然笑了", "眼眶微微发热", "暗暗攥紧了拳头"};

// Position matters: generate_prose falls back to index 2 for its opening sentence, so that entry
// must contain {key}. Other entries can be added at the end, though this changes which ones are
// picked for a given seed.
const std::vector<std::string> kTemplates = {
    "{time}，{who}站在{place}，望着远处出神。",
    "{who}把{obj}轻轻放在桌上，{feel}。",
    "关于{key}的事，{who}始终没有对任何人提起。",
    "风从{place}吹过来，带着潮湿的泥土气息，{who}{feel}。",
    "“{key}，你还记得吗？”{who}低声问道。",
    "谁也没有想到，{key}竟会在这时出现。",
    "{who}想起从前的{key}，想起{place}那些安静的日子。",
    "这一夜，{key}与{key2}之间的距离，仿佛比任何时候都更近了一些。",
    "{who}握着{obj}，指节微微泛白，却迟迟没有开口。",
    "远处传来几声犬吠，{place}重新归于寂静。",
    "{time}，{key}终于明白，有些答案只能自己去找。",
    "那一刻，{who}{feel}，仿佛所有的等待都有了意义。",
    "{key2}没有回头，只留下一句：“明天，{place}见。”",
    "灯影摇晃，{who}看清了{obj}上那行小字，{feel}。",
};

// Continues behind the inserted text, so a replacement that contains the pattern is not expanded
// again. from must not be empty, or the search would keep matching and never finish.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

// This is 64-bit FNV-1a. The loop variable is unsigned so that bytes above 0x7F are not
// sign-extended before the XOR. generate_prose seeds from it, so a change here changes its texts.
std::uint64_t fnv1a(std::string_view data) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : data) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::vector<std::string> extract_keywords(std::string_view context, std::size_t max) {
    std::vector<std::string> out;
    auto add = [&](const std::string& k) {
        if (k.empty() || out.size() >= max) return;
        if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    };
    // Quoted terms first: book titles, names in corner brackets or quotation marks.
    static const std::vector<std::pair<std::string, std::string>> quotes = {
        {"「", "」"}, {"《", "》"}, {"“", "”"}, {"\"", "\""}};
    // Terms are collected pair by pair, not in text order: a name in 「」 comes before an earlier
    // title in 《》.
    for (auto& [open, close] : quotes) {
        std::size_t pos = 0;
        while ((pos = context.find(open, pos)) != std::string_view::npos) {
            const auto start = pos + open.size();
            const auto end = context.find(close, start);
            if (end == std::string_view::npos) break;
            const auto inner = trim(context.substr(start, end - start));
            const auto n = utf8_length(inner);
            // The length range leaves out single characters and most full sentences of dialogue.
            if (n >= 2 && n <= 8 && valid_utf8(inner)) add(inner);
            // Resumes behind the closing mark. For the ASCII quote, where both marks are equal,
            // the closing one would otherwise be taken as the next opening.
            pos = end + close.size();
        }
    }
    // Then frequent runs of Chinese characters (2 or 3 long) that do not touch function characters.
    const auto cps = utf8_chars(context);
    std::map<std::string, std::pair<int, std::size_t>> counts;  // term → (count, first position)
    for (std::size_t len : {3u, 2u}) {
        for (std::size_t i = 0; i + len <= cps.size(); ++i) {
            bool ok = true;
            std::string term;
            for (std::size_t k = 0; k < len && ok; ++k) {
                ok = is_cjk(cps[i + k]) && !is_stop(cps[i + k]);
                term += cps[i + k];
            }
            if (!ok) continue;
            // emplace stores the position only on first sight, and i rises, so it stays the
            // earliest one. The count starts at 0 because the next line adds this occurrence too.
            auto [it, inserted] = counts.emplace(term, std::make_pair(0, i));
            it->second.first++;
        }
    }
    std::vector<std::pair<std::string, std::pair<int, std::size_t>>> ranked(counts.begin(), counts.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) {
        const auto la = utf8_length(a.first), lb = utf8_length(b.first);
        // Repetition matters most; longer terms beat their own fragments; earlier mentions first.
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        if (la != lb) return la > lb;
        return a.second.second < b.second.second;
    });
    for (auto& [term, stat] : ranked) {
        // The list is sorted by count, so the first term seen only once ends the search.
        if (stat.first < 2) break;
        // Skip a fragment of a term already chosen.
        bool covered = false;
        // If 林晚晴 occurs twice, then 林晚 and 晚晴 also count two. The longer term ranks first and the
        // other two are skipped here as parts of it.
        for (auto& k : out)
            if (k.find(term) != std::string::npos) covered = true;
        if (!covered) add(term);
    }
    return out;
}

std::string generate_prose(const GenerationRequest& req) {
    // People and places are not part of the seed, but they change which picks are made. Adding,
    // removing or reordering a pick shifts all that follow it.
    Rng rng(fnv1a(req.context) ^ (fnv1a(req.instruction) * 31) ^ req.target_chars);
    auto keys = extract_keywords(req.context, 4);
    // At least two entries are needed, because a sentence can ask for both {key} and {key2}.
    if (keys.empty()) keys = {"故事", "远方"};
    if (keys.size() == 1) keys.push_back("往事");
    // A target of 0 still yields one sentence.
    const auto target = std::max<std::size_t>(req.target_chars, 1);

    std::string out;
    std::size_t chars = 0;
    std::size_t paragraph_chars = 0;
    // One past the last index means that no template has been used yet.
    std::size_t last_template = kTemplates.size();
    while (chars < target) {
        const bool first = out.empty();
        std::size_t t = rng.pick(kTemplates.size());
        if (t == last_template) t = (t + 1) % kTemplates.size();
        // The opening sentence always names the context's main term, so the answer visibly follows it.
        if (first && kTemplates[t].find("{key}") == std::string::npos) t = 2;
        last_template = t;
        std::string s = kTemplates[t];
        const auto key = first ? keys[0] : keys[rng.pick(keys.size())];
        auto key2 = keys[rng.pick(keys.size())];
        // Moves on to the next keyword and wraps around: with three keys and key at index 2, key2
        // becomes the one at index 0.
        if (key2 == key) key2 = keys[(std::find(keys.begin(), keys.end(), key) - keys.begin() + 1) % keys.size()];
        replace_all(s, "{key2}", key2);
        replace_all(s, "{key}", key);
        // Chosen once per sentence, so each {who} in it names the same person. Without people in
        // the request, the keyword itself often takes this place.
        std::string who;
        if (!req.people.empty())
            who = rng.pick(3) == 0 ? kPronouns[rng.pick(kPronouns.size())] : req.people[rng.pick(req.people.size())];
        else who = rng.pick(3) == 0 ? kPeople[rng.pick(kPeople.size())] : key;
        replace_all(s, "{who}", who);
        replace_all(s, "{place}",
                    req.places.empty() ? kPlaces[rng.pick(kPlaces.size())] : req.places[rng.pick(req.places.size())]);
        replace_all(s, "{time}", kTimes[rng.pick(kTimes.size())]);
        replace_all(s, "{obj}", kObjects[rng.pick(kObjects.size())]);
        replace_all(s, "{feel}", kFeelings[rng.pick(kFeelings.size())]);
        const auto n = utf8_length(s);
        // A new paragraph starts only if this sentence will not reach the target, so the text does
        // not end in a paragraph of one sentence. The blank line is not counted in chars.
        if (paragraph_chars > 90 && chars + n < target) {
            out += "\n\n";
            paragraph_chars = 0;
        }
        out += s;
        // Sentences are added whole, so the result can run past the target by part of the last
        // one.
        chars += n;
        paragraph_chars += n;
    }
    return out;
}

// Cuts after a punctuation mark or at max_chars, and only between characters. With max_chars 6,
// "她笑了，走。" gives "她笑了，" and "走。". A mark that opens a piece does not close it unless max_chars is
// 1 or less, so "！" after "？" waits for more text.
std::vector<std::string> stream_pieces(std::string_view text, std::size_t max_chars) {
    static const std::string breaks = "，。！？；：、”」\n";
    std::vector<std::string> out;
    std::string cur;
    std::size_t n = 0;
    for (auto& cp : utf8_chars(text)) {
        cur += cp;
        ++n;
        if (n >= max_chars || (n >= 2 && breaks.find(cp) != std::string::npos)) {
            out.push_back(std::move(cur));
            // A moved-from string has no guaranteed content, so it is cleared before being filled
            // again.
            cur.clear();
            n = 0;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace inkden
