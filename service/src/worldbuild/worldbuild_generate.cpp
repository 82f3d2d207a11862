/*
 * Finds names in chapter texts by their shape alone and turns them into setting suggestions. The
 * type selects a rule of endings or follower words with a length range; each chapter is reduced to
 * plain text, split into characters and scanned under that rule, and all chapters add to one map
 * of counts and first excerpts. The ranked names go to callers directly or feed the suggestions,
 * which quote the sentences holding each name. Timeline requests skip the name scan and take at
 * most one sentence per chapter.
 */
#include "worldbuild/worldbuild_generate.hpp"

#include <algorithm>
#include <map>

#include "core/stored_text.hpp"
#include "core/text_util.hpp"

namespace inkden::worldbuild {

namespace {

// A CJK ideograph of the basic block (names are made of these).
bool is_han(const std::string& ch) {
    // Every code point of the block takes three bytes in UTF-8, so other sizes are ruled out
    // before the bytes are read.
    if (ch.size() != 3) return false;
    const auto b0 = static_cast<unsigned char>(ch[0]), b1 = static_cast<unsigned char>(ch[1]);
    // Joins the 4, 6 and 6 payload bits: 山 is E5 B1 B1, giving 0x5000 + 0xC40 + 0x31 = 0x5C71.
    // Full-width punctuation also takes three bytes but falls outside the range, so it ends a
    // name.
    const unsigned cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (static_cast<unsigned char>(ch[2]) & 0x3F);
    return cp >= 0x4E00 && cp <= 0x9FFF;
}

// Tells `scan` what a name of one type looks like. A `max_len` of 0 marks a type that is not
// scanned at all.
struct Rule {
    std::vector<std::string> endings;    // a name ends with one of these (kept in the name)
    std::vector<std::string> followers;  // or is followed by one of these (not kept)
    std::size_t min_len, max_len;        // in characters, ending included
};

// An unknown type gets the same empty rule as timeline, so it yields no names instead of an error.
Rule rule_for(const std::string& type) {
    if (type == "character")
        return {{}, {"说", "道", "问", "笑", "喊", "叹", "点头", "摇头", "皱眉", "沉声", "低声", "冷笑"}, 2, 3};
    if (type == "place")
        return {{"山", "城", "谷", "峰", "村", "镇", "府", "殿", "阁", "湖", "河", "岛", "林", "关", "州"}, {}, 2, 4};
    if (type == "faction") return {{"宗", "门", "派", "帮", "盟", "教", "族", "阁", "会"}, {}, 2, 4};
    if (type == "item") return {{"剑", "刀", "珠", "鼎", "符", "镜", "印", "丹", "甲", "塔", "枪"}, {}, 2, 4};
    if (type == "system") return {{"诀", "功", "经", "术", "境", "心法", "剑法"}, {}, 3, 5};
    if (type == "world") return {{"大陆", "界", "域", "天下"}, {}, 2, 4};
    return {{}, {}, 0, 0};  // timeline events are not names
}

// Everyday words that fit a rule by length and ending, such as 下山 for places. They are compared
// with the whole name after its lead-ins are removed.
const std::set<std::string>& stop_words() {
    static const std::set<std::string> words = {
        "他们", "她们", "我们", "你们", "众人", "有人", "自己", "大家", "对方", "那人", "这人", "老人", "少年",
        "少女", "男子", "女子", "他",   "她",   "我",   "你",   "一座", "这座", "那座", "一把", "这把", "那把",
        "一个", "这个", "那个", "什么", "怎么", "于是", "然后", "可是", "但是", "突然", "忽然", "只是", "一门",
        "这门", "出门", "进门", "大门", "山门", "下山", "上山", "出城", "进城", "一颗", "此功", "成功", "用功"};
    return words;
}

struct Found {
    int count = 0;
    std::size_t first_chapter = 0;
    std::string context;
};

// Names of the rule's kind in the text, with how often they appear.
void scan(const std::vector<std::string>& chs, std::size_t chapter, const Rule& rule,
          std::map<std::string, Found>& out) {
    // Words that often stand right before a name ("去青冥山", "在苏府") are not part of it.
    static const std::set<std::string> lead_ins = {"去", "在", "到", "回", "往", "从", "向", "进", "出", "入", "离",
                                                   "于", "至", "过", "的", "了", "和", "与", "是", "被", "把", "对"};
    // Cleans a candidate and counts it, or drops it. `at` is the character index where the name
    // starts and moves along with each lead-in removed, so the excerpt is centred on the name
    // itself.
    auto remember = [&](std::string name, std::size_t at) {
        auto name_chars = utf8_chars(name);
        // Stops at the minimum length, so trimming can't make a name too short: 去青冥山 becomes 青冥山,
        // and 在苏府 becomes 苏府.
        while (name_chars.size() > rule.min_len && lead_ins.count(name_chars.front())) {
            name_chars.erase(name_chars.begin());
            ++at;
        }
        name.clear();
        for (auto& c : name_chars) name += c;
        // A speaker found before "道" in "笑道" would keep the "笑".
        for (const auto& f : rule.followers)
            if (name_chars.size() > 1 && name_chars.back() == f) return;
        if (stop_words().count(name)) return;
        auto& f = out[name];
        // Only the first hit sets the chapter and excerpt. This gives the earliest one because
        // `find_names` scans the chapters in order with the same map.
        if (f.count++ == 0) {
            f.first_chapter = chapter;
            // The excerpt runs from 20 characters before the name to 30 from its start, at most 50
            // in all. The test keeps the unsigned subtraction from wrapping near the start of a
            // chapter.
            const std::size_t from = at > 20 ? at - 20 : 0;
            for (std::size_t k = from; k < std::min(chs.size(), at + 30); ++k)
                f.context += chs[k] == "\n" ? " " : chs[k];
        }
    };
    for (std::size_t i = 0; i < chs.size(); ++i) {
        for (const auto& ending : rule.endings) {
            const auto ech = utf8_chars(ending);
            // `std::equal` below reads as many characters as the ending has, so they must all lie
            // inside the text.
            if (i + ech.size() > chs.size()) continue;
            if (!std::equal(ech.begin(), ech.end(), chs.begin() + static_cast<std::ptrdiff_t>(i))) continue;
            // The run of ideographs before the ending, bounded by punctuation or the start.
            std::size_t start = i;
            while (start > 0 && is_han(chs[start - 1]) && i - start + ech.size() < rule.max_len) --start;
            // The walk back also stops at `max_len`, and a run cut there has more ideographs
            // before it and is rejected. In 他来到青冥山 the place rule stops at 到青冥山 with 来 in front,
            // so nothing is recorded; after a comma, 到青冥山 passes and is trimmed to 青冥山.
            const bool bounded = start == 0 || !is_han(chs[start - 1]);
            const std::size_t len = i - start + ech.size();
            if (bounded && len >= rule.min_len && len <= rule.max_len) {
                std::string name;
                for (std::size_t k = start; k < i + ech.size(); ++k) name += chs[k];
                remember(name, start);
            }
        }
        for (const auto& follower : rule.followers) {
            const auto fch = utf8_chars(follower);
            if (i + fch.size() > chs.size()) continue;
            if (!std::equal(fch.begin(), fch.end(), chs.begin() + static_cast<std::ptrdiff_t>(i))) continue;
            // This walk has no length cap: the whole run is measured and a long one fails the
            // range test. In 林风笑道, 笑 yields 林风, while 道 yields 林风笑, which `remember` drops, so the
            // speaker is counted once.
            std::size_t start = i;
            while (start > 0 && is_han(chs[start - 1])) --start;
            const std::size_t len = i - start;
            if ((start == 0 || !is_han(chs[start - 1])) && len >= rule.min_len && len <= rule.max_len) {
                std::string name;
                for (std::size_t k = start; k < i; ++k) name += chs[k];
                remember(name, start);
            }
        }
    }
}

// At most `max` code points of a sentence, cut with "…".
std::string clip(const std::string& text, std::size_t max) {
    // Counting code points keeps the cut from splitting a character. The "…" comes on top of
    // `max`, so a clipped text has `max` + 1 code points.
    const auto cps = utf8_code_points(text);
    if (cps.size() <= max) return text;
    return utf8_encode(std::u32string_view(cps.data(), max)) + "…";
}

// The sentence up to its first comma, colon or full stop (the whole sentence when that leaves under 2 characters).
std::string first_clause(const std::string& sentence) {
    static const std::u32string kStops = U"，。！？：；,!?:;“”「」";
    // 次日清晨，林风下山。 gives 次日清晨. A sentence that opens with a quotation mark stops at 0 and is
    // returned whole.
    const auto cps = utf8_code_points(sentence);
    std::size_t n = 0;
    while (n < cps.size() && kStops.find(cps[n]) == std::u32string::npos) ++n;
    return n >= 2 ? utf8_encode(std::u32string_view(cps.data(), n)) : sentence;
}

// Words that place a sentence on the story's time line.
bool marks_time(const std::string& sentence) {
    static const std::vector<std::string> kWords = {"年",   "那天", "那日", "次日", "翌日", "当夜", "当晚", "清晨",
                                                    "黄昏", "入夜", "天亮", "后来", "多年", "从前", "如今", "之后"};
    for (const auto& w : kWords)
        if (sentence.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

std::vector<FoundName> find_names(const std::string& type, const std::vector<std::string>& chapter_texts) {
    const Rule rule = rule_for(type);
    // Returns before any chapter text is processed.
    if (rule.max_len == 0) return {};
    std::map<std::string, Found> found;
    for (std::size_t c = 0; c < chapter_texts.size(); ++c)
        scan(utf8_chars(stored_text::plain_text(chapter_texts[c])), c, rule, found);
    std::vector<FoundName> ranked;
    for (auto& [name, f] : found) ranked.push_back({name, f.count, f.first_chapter, f.context});
    // The map hands over names in byte order and the stable sort keeps that order among equal
    // counts, which makes the ranking repeatable.
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& x, auto& y) { return x.count > y.count; });
    return ranked;
}

std::vector<Suggestion> suggest_settings(const std::string& type, int count, const std::string& /*book_name*/,
                                         const std::vector<std::string>& chapter_texts,
                                         const std::set<std::string>& taken) {
    std::vector<Suggestion> out;
    std::vector<std::vector<std::string>> chapter_sentences;
    for (const auto& t : chapter_texts) chapter_sentences.push_back(stored_text::sentences(stored_text::plain_text(t)));
    // Starts with the names already in use and grows with each suggestion, so one insert rejects
    // both kinds of repeat.
    std::set<std::string> used = taken;
    if (type == "timeline") {
        // Events are the chapters' own sentences that say when something happened, else each chapter's opening.
        for (std::size_t c = 0; c < chapter_sentences.size() && static_cast<int>(out.size()) < count; ++c) {
            const auto& ss = chapter_sentences[c];
            // A chapter without sentences gives no event but still counts in the numbering.
            if (ss.empty()) continue;
            auto it = std::find_if(ss.begin(), ss.end(), marks_time);
            const auto& event = it != ss.end() ? *it : ss.front();
            Suggestion s;
            s.name = clip(first_clause(event), 16);
            // When the name is taken the chapter gives no event; its other sentences are not
            // tried.
            if (!used.insert(s.name).second) continue;
            s.importance = 5;
            s.summary = "第 " + std::to_string(c + 1) + " 章发生的事";
            s.content = "原文：「" + event + "」";
            out.push_back(std::move(s));
        }
        return out;
    }
    // Only names the chapters hold; each described by the sentences it appears in.
    for (auto& f : find_names(type, chapter_texts)) {
        // Names arrive most frequent first, and taken ones don't use up the count, so less
        // frequent names fill the remaining places.
        if (static_cast<int>(out.size()) >= count) break;
        if (!used.insert(f.name).second) continue;
        Suggestion s;
        s.name = f.name;
        s.importance = std::min(10, 3 + f.count);
        s.summary =
            "在第 " + std::to_string(f.first_chapter + 1) + " 章登场，共出现 " + std::to_string(f.count) + " 次";
        std::string quotes;
        // Quotes the first three sentences that hold the name, in reading order and across
        // chapters. A sentence naming it twice is quoted once.
        int quoted = 0;
        for (std::size_t c = 0; c < chapter_sentences.size() && quoted < 3; ++c)
            for (const auto& sentence : chapter_sentences[c]) {
                if (quoted >= 3) break;
                if (sentence.find(f.name) == std::string::npos) continue;
                if (!quotes.empty()) quotes += "\n";
                quotes += "第 " + std::to_string(c + 1) + " 章：「" + sentence + "」";
                ++quoted;
            }
        // With no matching sentence, the excerpt kept by the scan stands in for the quotes.
        s.content = quotes.empty() ? "原文：「" + f.context + "」" : quotes;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace inkden::worldbuild
