#include "worldbuild/worldbuild_generate.hpp"

#include <algorithm>
#include <map>

#include "ai/text_generator.hpp"
#include "core/text_util.hpp"

namespace inkden::worldbuild {

namespace {

// A CJK ideograph of the basic block (names are made of these).
bool is_han(const std::string& ch) {
    if (ch.size() != 3) return false;
    const auto b0 = static_cast<unsigned char>(ch[0]), b1 = static_cast<unsigned char>(ch[1]);
    const unsigned cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (static_cast<unsigned char>(ch[2]) & 0x3F);
    return cp >= 0x4E00 && cp <= 0x9FFF;
}

struct Rule {
    std::vector<std::string> endings;    // a name ends with one of these (kept in the name)
    std::vector<std::string> followers;  // or is followed by one of these (not kept)
    std::size_t min_len, max_len;        // in characters, ending included
};

Rule rule_for(const std::string& type) {
    if (type == "character")
        return {{}, {"说", "道", "问", "笑", "喊", "叹", "点头", "摇头", "皱眉", "沉声", "低声", "冷笑"}, 2, 3};
    if (type == "place")
        return {{"山", "城", "谷", "峰", "村", "镇", "府", "殿", "阁", "湖", "河", "岛", "林", "关", "州"}, {}, 2, 4};
    if (type == "faction") return {{"宗", "门", "派", "帮", "盟", "教", "族", "阁", "会"}, {}, 2, 4};
    if (type == "item") return {{"剑", "刀", "珠", "鼎", "符", "镜", "印", "丹", "甲", "塔", "枪"}, {}, 2, 4};
    if (type == "system") return {{"诀", "功", "经", "术", "境", "心法", "剑法"}, {}, 3, 5};
    if (type == "world") return {{"大陆", "界", "域", "天下"}, {}, 2, 4};
    return {{}, {}, 0, 0};  // timeline events are not names; they are only invented
}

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
    auto remember = [&](std::string name, std::size_t at) {
        auto name_chars = utf8_chars(name);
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
        if (f.count++ == 0) {
            f.first_chapter = chapter;
            const std::size_t from = at > 20 ? at - 20 : 0;
            for (std::size_t k = from; k < std::min(chs.size(), at + 30); ++k)
                f.context += chs[k] == "\n" ? " " : chs[k];
        }
    };
    for (std::size_t i = 0; i < chs.size(); ++i) {
        for (const auto& ending : rule.endings) {
            const auto ech = utf8_chars(ending);
            if (i + ech.size() > chs.size()) continue;
            if (!std::equal(ech.begin(), ech.end(), chs.begin() + static_cast<std::ptrdiff_t>(i))) continue;
            // The run of ideographs before the ending, bounded by punctuation or the start.
            std::size_t start = i;
            while (start > 0 && is_han(chs[start - 1]) && i - start + ech.size() < rule.max_len) --start;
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

// FNV-1a, for choosing invented entries from a stable seed.
std::uint32_t hash(const std::string& s) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

const char* pick(const std::vector<const char*>& list, std::uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return list[(seed >> 8) % list.size()];
}

Suggestion invent(const std::string& type, const std::string& book, std::uint32_t& seed) {
    static const std::vector<const char*> surnames = {"林", "沈", "陆", "顾", "苏", "萧",
                                                      "叶", "秦", "温", "楚", "谢", "白"};
    static const std::vector<const char*> given = {"远", "清", "砚", "舟", "岚", "澈", "衡",
                                                   "歌", "晚", "宁", "川", "野", "昭", "霁"};
    static const std::vector<const char*> roles = {"主角的师兄，外冷内热", "亦敌亦友的对手", "知晓旧事的老者",
                                                   "潜伏在身边的眼线",     "看似柔弱的医者", "背负血仇的少年"};
    static const std::vector<const char*> colour = {"青", "赤", "玄", "白", "苍", "紫", "金", "碧"};
    static const std::vector<const char*> nature = {"云", "霞", "石", "松", "月", "霜", "风", "雷"};
    static const std::vector<const char*> traits = {"隐秘", "古老", "凶险", "繁华", "荒凉", "神秘"};
    Suggestion s;
    s.importance = 3 + static_cast<int>(seed % 5);
    const std::string where = book.empty() ? "故事" : "《" + book + "》";
    const std::string a = pick(colour, seed), b = pick(nature, seed), t = pick(traits, seed);
    if (type == "character") {
        s.name = std::string(pick(surnames, seed)) + pick(given, seed) + pick(given, seed);
        s.summary = pick(roles, seed);
        s.content = s.name + "，" + where + "中的人物。" + s.summary + "。性格与来历留待在后续章节中展开。";
    } else if (type == "place") {
        s.name = a + b + pick(std::vector<const char*>{"山", "谷", "城", "渡"}, seed);
        s.summary = t + "之地，故事的重要场景";
        s.content = s.name + "是" + where + "里一处" + t + "的所在。地势、气候与居民可以随情节补充。";
    } else if (type == "faction") {
        s.name = a + b + pick(std::vector<const char*>{"宗", "门", "盟", "阁"}, seed);
        s.summary = "立足一方的" + t + "势力";
        s.content = s.name + "是" + where + "中的一股势力，行事" + t + "。门规、首领与盟友待定。";
    } else if (type == "item") {
        s.name = a + b + pick(std::vector<const char*>{"剑", "珠", "镜", "印"}, seed);
        s.summary = "来历" + t + "的器物";
        s.content = s.name + "，" + where + "中的一件器物，来历" + t + "。它的能力与代价可在情节中揭示。";
    } else if (type == "system") {
        s.name = a + b + pick(std::vector<const char*>{"诀", "经", "九转", "心法"}, seed);
        s.summary = "一门" + t + "的修炼法门";
        s.content = s.name + "分为数重境界，每一重都有对应的门槛与代价，是" + where + "力量体系的一部分。";
    } else if (type == "world") {
        s.name = a + b + pick(std::vector<const char*>{"大陆", "界", "之域"}, seed);
        s.summary = t + "的世界舞台";
        s.content = s.name + "是" + where + "展开的世界。地理、历史与规则可以逐步补全。";
    } else {  // timeline
        static const std::vector<const char*> events = {"大裂变",   "天门开启", "宗门覆灭",
                                                        "两族盟约", "灵潮初现", "王朝更替"};
        const int year = static_cast<int>(seed % 900);
        s.name = std::string(pick(std::vector<const char*>{"元启", "天衍", "承平", "玄历"}, seed)) + " " +
                 std::to_string(year) + " 年 · " + pick(events, seed);
        s.summary = "改变格局的一次事件";
        s.content = s.name + "：" + where + "时间线上的节点，前因后果可以与章节对照补充。";
    }
    return s;
}

// A short passage about the entry from the shared text generator, woven around its name and what is known of it.
std::string describe(const std::string& type, const std::string& name, const std::string& known) {
    return generate_prose({"「" + name + "」" + known, "设定:" + type, 80});
}

}  // namespace

std::string plain_text(const std::string& stored) {
    std::string out;
    out.reserve(stored.size());
    std::size_t i = 0;
    while (i < stored.size()) {
        if (stored[i] == '<') {
            const auto close = stored.find('>', i + 1);
            if (close != std::string::npos) {
                i = close + 1;
                continue;
            }
        }
        out += stored[i++];
    }
    return out;
}

std::vector<FoundName> find_names(const std::string& type, const std::vector<std::string>& chapter_texts) {
    const Rule rule = rule_for(type);
    if (rule.max_len == 0) return {};
    std::map<std::string, Found> found;
    for (std::size_t c = 0; c < chapter_texts.size(); ++c)
        scan(utf8_chars(plain_text(chapter_texts[c])), c, rule, found);
    std::vector<FoundName> ranked;
    for (auto& [name, f] : found) ranked.push_back({name, f.count, f.first_chapter, f.context});
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& x, auto& y) { return x.count > y.count; });
    return ranked;
}

std::vector<Suggestion> suggest_settings(const std::string& type, int count, const std::string& book_name,
                                         const std::vector<std::string>& chapter_texts,
                                         const std::set<std::string>& taken) {
    std::vector<Suggestion> out;
    std::set<std::string> used = taken;
    for (auto& f : find_names(type, chapter_texts)) {
        if (static_cast<int>(out.size()) >= count) break;
        if (used.count(f.name)) continue;
        used.insert(f.name);
        Suggestion s;
        s.name = f.name;
        s.importance = std::min(10, 3 + f.count);
        s.summary =
            "在第 " + std::to_string(f.first_chapter + 1) + " 章登场，共出现 " + std::to_string(f.count) + " 次";
        s.content = "原文：「" + f.context + "」\n\n" + describe(type, s.name, f.context);
        out.push_back(std::move(s));
    }
    std::uint32_t seed = hash(book_name + "|" + type + "|" + std::to_string(taken.size()));
    for (int guard = 0; static_cast<int>(out.size()) < count && guard < count * 20; ++guard) {
        auto s = invent(type, book_name, seed);
        if (used.count(s.name)) continue;
        used.insert(s.name);
        s.content += "\n\n" + describe(type, s.name, s.summary);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace inkden::worldbuild
