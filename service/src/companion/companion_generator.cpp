/*
 * Builds replies by matching keywords in the question and filling fixed Chinese phrases with the
 * caller's material. A companion answer is put together in order: a line per attachment, one
 * quoted memory, the body for the detected intent, and longer prose when asked for. Character
 * answers follow a similar path through the emotion table, and a finished chat can be retold as a
 * scene. No state is kept between calls: random choices come from a local generator seeded by a
 * hash of the inputs, so adding or moving a draw changes the text that existing inputs produce.
 */
#include "companion/companion_generator.hpp"

#include <algorithm>
#include <set>

#include "ai/text_generator.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"

namespace inkden::companion {

namespace {

bool contains_any(const std::string& text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

// Asks for one character more than it may return, because the extra one tells a cut text from one
// that fits. With n = 20, a text of 20 characters comes back unchanged, while one of 21 gives the
// first 20 and an ellipsis.
std::string first_chars(const std::string& text, std::size_t n) {
    const auto chars = utf8_chars(text, n + 1);
    std::string out;
    for (std::size_t i = 0; i < chars.size() && i < n; ++i) out += chars[i];
    return chars.size() > n ? out + "…" : out;
}

// Two-character runs of a text, the unit memories and questions are compared by.
std::set<std::string> bigrams(const std::string& text) {
    // Both characters must take more than one byte, so ASCII letters, digits and spaces break a
    // run: 喜欢雨天 yields 喜欢, 欢雨 and 雨天, while 雨a天 yields nothing. The bound i + 1 < size avoids the
    // unsigned wrap that size - 1 would have on an empty text.
    const auto chars = utf8_chars(text);
    std::set<std::string> out;
    for (std::size_t i = 0; i + 1 < chars.size(); ++i)
        if (chars[i].size() > 1 && chars[i + 1].size() > 1) out.insert(chars[i] + chars[i + 1]);
    return out;
}

std::string type_label(const std::string& type) {
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"character", "人物"}, {"location", "地点"}, {"organization", "势力"}, {"item", "物品"},
        {"event", "事件"},     {"concept", "概念"},  {"race", "种族"},         {"skill", "技能"}};
    for (auto& [k, v] : labels)
        if (k == type) return v;
    return "设定";
}

// Row order is the priority, because the first row with a hit wins. 世界观有没有矛盾 contains both 世界观 and
// 矛盾 and reaches consistency since that row stands above settings; 今天卡文了 reaches stuck because
// today comes last. Moving a row changes the answers to questions that match several.
const std::vector<std::pair<Intent, std::vector<std::string>>> kIntentTable = {
    {Intent::consistency, {"一致", "矛盾", "冲突", "穿帮"}},
    {Intent::villain, {"反派", "对手", "敌人"}},
    {Intent::names, {"名字", "起名", "取名", "起个名"}},
    {Intent::review, {"评一下", "评稿", "点评", "评价", "看看这章", "评评"}},
    {Intent::settings, {"设定", "世界观"}},
    {Intent::summary, {"总结", "重点", "概括", "摘要"}},
    {Intent::outline, {"大纲", "串成", "串起来"}},
    {Intent::stuck, {"卡文", "卡在", "卡住", "卡了", "写不下去", "怎么办"}},
    {Intent::recommend, {"推荐", "书单"}},
    {Intent::today, {"今天", "今日"}},
};

// These two tables give 12 × 16 = 192 full names. The names answer redraws until it has five
// different ones, so fewer than five combinations would keep its loop from ending.
const std::vector<std::string> kSurnames = {"陆", "沈", "顾", "林", "谢", "温", "裴", "苏", "江", "闻", "楚", "宋"};
const std::vector<std::string> kGiven = {"沉舟", "知远", "砚秋", "南乔", "怀瑾", "听澜", "执一", "青崖",
                                         "望舒", "临川", "守拙", "见微", "慎行", "疏桐", "归远", "清和"};
const std::vector<std::string> kNameNotes = {"字面安静，读起来却有分量，适合不爱说话但心里有主意的人。",
                                             "带一点古意，放在考据、旧物相关的故事里很贴。",
                                             "两个字一虚一实，像人物的两面。",
                                             "念起来收着劲，和克制的叙述调性合拍。",
                                             "有画面感，读者一眼能记住。",
                                             "带着远方的意味，适合总在出发的人。"};

struct Book {
    const char* title;
    const char* author;
    const char* tone;
    const char* why;
};
const std::vector<Book> kBooks = {
    {"《长安的荔枝》", "马伯庸", "历史小人物、紧凑", "小人物在大系统里挣扎，节奏值得学"},
    {"《白夜行》", "东野圭吾", "冷峻、悬疑", "两条线并行不相交，伏笔回收教科书级"},
    {"《三体》", "刘慈欣", "宏大、硬核", "设定服务于人物抉择，世界观铺陈有层次"},
    {"《雪中悍刀行》", "烽火戏诸侯", "江湖、群像", "群像人物各有记忆点，对话有味道"},
    {"《活着》", "余华", "克制、朴素", "用最少的字写最重的事"},
    {"《诡秘之主》", "爱潜水的乌贼", "奇诡、悬疑", "规则清晰的力量体系，谜团层层剥开"},
    {"《边城》", "沈从文", "温润、抒情", "环境与人物互相映照，留白很美"},
};

// Scores each memory by the number of distinct bigrams it shares with the question. The comparison
// is strict, so the earliest memory wins a tie: shared counts 0, 2, 2 choose the second. When none
// shares anything, the first is still quoted.
std::string memory_line(const CompanionInput& in) {
    if (in.memories.empty()) return {};
    const auto q = bigrams(in.question);
    std::size_t best = 0, best_score = 0;
    for (std::size_t i = 0; i < in.memories.size(); ++i) {
        const auto m = bigrams(in.memories[i]);
        std::size_t score = 0;
        for (auto& b : m) score += q.count(b);
        if (score > best_score) best = i, best_score = score;
    }
    return "> 💭 记得你说过：「" + in.memories[best] + "」\n\n";
}

// The fallback pair guarantees a non-empty result, and intent_body relies on that when it reads
// keys[0] without a check. A second key is not guaranteed, so its uses test the size first.
std::vector<std::string> material_keywords(const CompanionInput& in) {
    std::string all;
    for (auto& a : in.attachments) all += a.name + "\n" + a.text + "\n";
    for (auto& n : in.notes) all += n.name + "\n" + n.text + "\n";
    for (auto& s : in.settings) all += "「" + s.name + "」" + s.summary + "\n";
    all += in.question;
    auto keys = extract_keywords(all, 4);
    if (keys.empty()) keys = {"主角", "故事"};
    return keys;
}

std::string intent_body(Intent intent, const CompanionInput& in, SeededRng& rng) {
    const auto keys = material_keywords(in);
    std::string out;
    switch (intent) {
        case Intent::names: {
            out += "给你 5 个名字，按质感从收到放排：\n\n";
            std::set<std::string> used;
            for (int i = 1; i <= 5; ++i) {
                std::string name;
                do name = rng.pick_from(kSurnames) + rng.pick_from(kGiven);
                while (!used.insert(name).second);
                out += std::to_string(i) + ". **" + name + "** —— " + rng.pick_from(kNameNotes) + "\n";
            }
            out += "\n挑一个念出声试试，顺口又不撞常见名的，通常就是它了。";
            break;
        }
        case Intent::review: {
            if (in.attachments.empty()) {
                out +=
                    "用 **@** 引用一章给我，我就能逐段看了。先给你一份通用的自查清单：\n\n"
                    "- **开头三行**：有没有一个让人想读下去的问题？\n"
                    "- **人物动机**：每个场景里主角想要什么，被什么挡住？\n"
                    "- **结尾钩子**：最后一段是否留了悬念或情绪余波？";
                break;
            }
            // Only the first attachment is reviewed, however many there are. Its keywords come
            // from its own text, and each use has a wording for too few: with one keyword the
            // highlight names it and the advice falls back to a small twist.
            const auto& a = in.attachments.front();
            const auto n = stored_text::count_plain(a.text);
            const auto ks = extract_keywords(a.text, 3);
            out += "读完了《" + a.name + "》，说说我的看法：\n\n";
            out += "- **亮点**：" + (ks.empty() ? std::string("叙述干净") : "「" + ks[0] + "」这条线立得住") +
                   "，开头「" + opening_sentence(a.text) + "」有画面感。\n";
            out += "- **节奏**：全章 " + std::to_string(n) + " 字，" +
                   (n < 1500 ? "篇幅偏短，冲突还可以再推一步。" : "篇幅够用，中段可以删掉一两处重复的交代。") + "\n";
            out += "- **建议**：" + (ks.size() > 1 ? "让「" + ks[1] + "」在结尾再出现一次，形成呼应。"
                                                   : "结尾加一个小小的反转，给下一章留钩子。");
            break;
        }
        case Intent::settings: {
            if (in.settings.empty()) {
                out += "这本书的世界观里还没有设定。可以先从 **主角**、**故事发生的地方** 和 **一条规则** 写起。";
                break;
            }
            out += "这本书目前有 " + std::to_string(in.settings.size()) + " 条设定：\n\n";
            for (auto& s : in.settings) {
                out += "- **" + s.name + "**（" + type_label(s.type) + "）";
                if (!s.summary.empty()) out += "：" + first_chars(s.summary, 40);
                out += "\n";
            }
            break;
        }
        case Intent::consistency: {
            if (in.settings.empty()) {
                out += "还没有设定可以比对。先把人物和地点写进世界观，我再帮你查前后是否一致。";
                break;
            }
            out += "我把 " + std::to_string(in.settings.size()) + " 条设定对了一遍：\n\n";
            std::set<std::string> seen;
            bool issue = false;
            for (auto& s : in.settings) {
                // insert fails from the second occurrence on, so a name used three times gives two
                // duplicate lines. The type is ignored: a person and a place with the same name
                // are reported too.
                if (!seen.insert(s.name).second) {
                    out += "- **重名**：「" + s.name + "」出现了不止一次，确认是不是同一个人/地。\n";
                    issue = true;
                }
                if (s.summary.empty()) {
                    out += "- **待补充**：「" + s.name + "」还没有简介，后文容易写走样。\n";
                    issue = true;
                }
            }
            if (!issue) out += "- **整体一致**：名字没有冲突，每条设定都有简介。\n";
            out += "- **提醒**：写到「" + in.settings.front().name + "」时，对照一下简介里的关键细节。";
            break;
        }
        case Intent::villain: {
            std::string hero = "主角";
            for (auto& s : in.settings)
                if (s.type == "character") {
                    hero = s.name;
                    break;
                }
            const auto name = rng.pick_from(kSurnames) + rng.pick_from(kGiven);
            out += "给你补一个反派：**" + name + "**\n\n";
            out += "- **动机**：他想要的东西和" + hero + "一样，只是愿意付出的代价不同。\n";
            out += "- **与「" + keys[0] + "」的关系**：他比谁都早知道其中的秘密，并把它当作筹码。\n";
            out += "- **弱点**：太相信自己的判断，一次失算就会满盘皆输。\n";
            out += "- **登场方式**：先以盟友的身份出现，第三次见面才露出獠牙。";
            break;
        }
        case Intent::summary: {
            if (in.notes.empty() && in.attachments.empty()) {
                out += "这里还没有笔记可以总结。先记几条，我再帮你提炼重点。";
                break;
            }
            out += "笔记重点：\n\n";
            for (auto* list : {&in.notes, &in.attachments})
                for (auto& n : *list) out += "- **" + n.name + "**：" + opening_sentence(n.text) + "\n";
            out += "\n贯穿这些笔记的关键词：" + keys[0] + (keys.size() > 1 ? "、" + keys[1] : std::string()) + "。";
            break;
        }
        case Intent::outline: {
            out += "按笔记串了一版大纲：\n\n";
            const std::vector<std::string> acts = {"开端", "发展", "转折", "高潮", "结局"};
            std::vector<const Material*> items;
            for (auto& n : in.notes) items.push_back(&n);
            for (auto& a : in.attachments) items.push_back(&a);
            // There are always five acts. Materials fill them in order, notes first, and items
            // past the fifth are left out. Acts without material cycle through the keywords by act
            // index: with one note and two keywords, i = 1 takes keys[1], i = 2 takes keys[0].
            for (std::size_t i = 0; i < acts.size(); ++i) {
                out += std::to_string(i + 1) + ". **" + acts[i] + "**：";
                if (i < items.size()) out += items[i]->name + "——" + opening_sentence(items[i]->text);
                else out += "围绕「" + keys[i % keys.size()] + "」推进一步。";
                out += "\n";
            }
            break;
        }
        case Intent::stuck: {
            out +=
                "卡住很正常，试试这三个办法：\n\n"
                "1. **给主角一个倒计时**：让「" +
                keys[0] +
                "」在三天内必须有结果，时间压力会逼他行动。\n"
                "2. **让配角先动**：一个配角做出意外的选择，主角被迫回应。\n"
                "3. **跳过去写**：先写你最想写的那场戏，回头再补桥段。";
            break;
        }
        case Intent::recommend: {
            out += "按你的题材调性挑了三本：\n\n| 书名 | 作者 | 调性 | 推荐理由 |\n| --- | --- | --- | --- |\n";
            // A set counts a repeated draw once, so the loop runs until three different indices
            // are in, which needs at least three books. It iterates in ascending order: draws 5,
            // 1, 3 print rows 1, 3, 5.
            std::set<std::size_t> chosen;
            while (chosen.size() < 3) chosen.insert(rng.pick(kBooks.size()));
            for (auto i : chosen) {
                auto& b = kBooks[i];
                out += std::string("| ") + b.title + " | " + b.author + " | " + b.tone + " | " + b.why + " |\n";
            }
            break;
        }
        case Intent::today: {
            out +=
                "今天可以试试这些：\n\n"
                "- **写一场只有对话的戏**：围绕「" +
                keys[0] +
                "」，不写一句动作描写。\n"
                "- **补一条设定**：给故事里最常出现的地方写三行简介。\n"
                "- **定个小目标**：写满 800 字就收工，明天接着来。";
            break;
        }
        case Intent::general: {
            out += "关于这个，我的想法是：\n\n";
            out += "- **先抓住「" + keys[0] + "」**：它是这段内容的重心，别让它被细节淹没。\n";
            out += "- **再找冲突**：" + (keys.size() > 1 ? "「" + keys[1] + "」" : std::string("人物")) +
                   "想要什么？谁挡着他？\n";
            out += "- **最后落到场景**：挑一个具体的时间和地点，把想法写成一场戏。";
            break;
        }
    }
    return out;
}

}  // namespace

Intent detect_intent(const std::string& question) {
    for (auto& [intent, words] : kIntentTable)
        if (contains_any(question, words)) return intent;
    return Intent::general;
}

std::string opening_sentence(const std::string& text) {
    const auto clean = trim_all_space(text);
    std::string out;
    std::size_t n = 0;
    for (auto& c : utf8_chars(clean)) {
        if (c == "\n" || c == "\r") {
            if (n > 0) break;
            continue;
        }
        out += c;
        ++n;
        // The terminator is tested before the length, so a sentence whose 40th character is 。 ends
        // without an ellipsis. An ASCII full stop does not end a sentence, which keeps decimals
        // such as 3.5 whole.
        if (c == "。" || c == "！" || c == "？" || c == "!" || c == "?") break;
        if (n >= 40) {
            out += "…";
            break;
        }
    }
    return out;
}

std::string title_from_question(const std::string& question) {
    std::size_t start = 0;
    // The bound is inclusive because start may equal size, for an empty question or one ending in
    // a newline; substr then yields an empty line and the next start passes the end.
    while (start <= question.size()) {
        auto end = question.find('\n', start);
        if (end == std::string::npos) end = question.size();
        const auto line = trim_all_space(std::string_view(question).substr(start, end - start));
        // rfind with position 0 tests only the prefix. For a line starting with this marker
        // followed by a line 帮我起名, the title is 帮我起名. If no line qualifies, the title is cut from
        // the whole question.
        if (!line.empty() && line.rfind("> 📎", 0) != 0) return first_chars(line, 20);
        start = end + 1;
    }
    return first_chars(trim_all_space(question), 20);
}

std::string companion_reply(const CompanionInput& in) {
    // The seed covers the question and the names and text of all material, so editing a memory or
    // a note can change the random choices. Kind labels and setting types are left out of it.
    std::string seed_text = in.question;
    for (auto& a : in.attachments) seed_text += "|" + a.name + a.text;
    for (auto& m : in.memories) seed_text += "|" + m;
    for (auto& s : in.settings) seed_text += "|" + s.name + s.summary;
    for (auto& n : in.notes) seed_text += "|" + n.name + n.text;
    SeededRng rng(fnv1a(seed_text));

    std::string out;
    if (!in.attachments.empty()) {
        out += "我读了你引用的内容：\n\n";
        for (auto& a : in.attachments)
            out += "- **" + a.kind_label + "《" + a.name + "》**：" + std::to_string(stored_text::count_plain(a.text)) +
                   " 字，开头是「" + opening_sentence(a.text) + "」\n";
        out += "\n";
    }
    out += memory_line(in);
    out += intent_body(detect_intent(in.question), in, rng);

    if (in.question.find("详细") != std::string::npos) {
        std::string context = seed_text;
        int round = 0;
        out += "\n\n### 展开说说\n\n";
        // The length counts everything in out so far, attachment lines and body included. The
        // rising round number gives each passage a different instruction; without it each pass
        // would repeat the same request.
        while (utf8_length(out) < 1200) {
            out += generate_prose({context, "详细" + std::to_string(round++), 400}) + "\n\n";
        }
        // Drops the final blank line. The two bytes are newlines either way: after a passage, or
        // after the heading when the answer was already long enough and the loop did not run.
        out = out.substr(0, out.size() - 2);
    }
    return out;
}

std::string detect_emotion(const std::string& message) {
    // Row order decides between several hits, and the broad question words come last: 你为什么离开
    // matches 离开 and gives 难过, not 好奇.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"羞涩", {"喜欢你", "爱你", "想你", "心上人"}},
        {"愤怒", {"背叛", "仇人", "杀", "骗子", "滚"}},
        {"难过", {"难过", "伤心", "哭", "失去", "离开", "去世"}},
        {"紧张", {"危险", "害怕", "小心", "追兵", "怕"}},
        {"开心", {"哈哈", "开心", "高兴", "好消息", "恭喜", "谢谢"}},
        {"好奇", {"为什么", "怎么", "什么", "吗", "？", "?"}},
    };
    for (auto& [emotion, words] : table)
        if (contains_any(message, words)) return emotion;
    return "平静";
}

CharacterReply character_reply(const CharacterProfile& who, const std::string& message, std::size_t turn) {
    static const std::vector<std::string> fourth_wall = {
        "AI",     "ai",     "人工智能", "机器人",   "程序", "模型",   "被创造",   "虚构",
        "小说里", "小说中", "角色扮演", "你是角色", "作者", "假的人", "设定出来", "编出来"};
    CharacterReply r;
    const auto name = who.name.empty() ? std::string("某人") : who.name;
    // Checked before anything else, so a blocked reply has only blocked and refusal set. Its
    // emotion and text stay empty, and callers must test blocked first.
    if (contains_any(message, fourth_wall)) {
        r.blocked = true;
        r.refusal = "这个问题" + name + "答不上来，换个话题聊聊吧";
        return r;
    }
    r.emotion = detect_emotion(message);
    // Mixing in the turn lets the same message get another answer later in the chat, while the
    // same turn repeats exactly. The multiplier is odd, so different turns give different seeds;
    // turn 0 leaves the hash as it is.
    SeededRng rng(fnv1a(name + "|" + message + "|" + who.summary) ^ (turn * 0x9E3779B97F4A7C15ull));
    const auto about = trim_all_space(who.summary.empty() ? who.content : who.summary);
    auto keys = extract_keywords(who.content + "\n" + who.summary + "\n" + message, 3);
    if (keys.empty()) keys = {"往事"};

    static const std::vector<std::pair<std::string, std::string>> openers = {
        {"羞涩", "（别过脸去）你、你突然说这个做什么……"},
        {"愤怒", "（攥紧了拳）别在我面前提这个。"},
        {"难过", "（沉默了很久）……有些事，我到现在也放不下。"},
        {"紧张", "（压低声音）小声点，这里不安全。"},
        {"开心", "（笑起来）难得听你这么说。"},
        {"好奇", "你问这个？"},
        {"平静", "嗯，我在听。"}};
    // Each emotion that detect_emotion can return has a row here, including 平静. One added there
    // without a row here would leave the answer with no opening line.
    for (auto& [e, line] : openers)
        if (e == r.emotion) r.text = line;

    std::vector<std::string> lines;
    if (message.find("你是谁") != std::string::npos || message.find("名字") != std::string::npos)
        lines.push_back("我是" + name + "。");
    if (!who.aliases.empty())
        lines.push_back("熟悉我的人叫我" + who.aliases[rng.pick(who.aliases.size())] + "，你也可以这么叫。");
    if (!about.empty()) lines.push_back("我这个人嘛——" + opening_sentence(about));
    lines.push_back("说起「" + keys[rng.pick(keys.size())] + "」，我心里一直有个结。");
    const std::vector<std::string> closers = {"你呢？你为什么想知道这些？", "换作是你，你会怎么做？",
                                              "这件事，我只跟你一个人说过。", "天快黑了，我们边走边说吧。"};
    lines.push_back(rng.pick_from(closers));
    for (auto& l : lines) r.text += l;
    return r;
}

std::string chapter_draft(const CharacterProfile& who, const std::vector<std::pair<std::string, std::string>>& chat) {
    const auto name = who.name.empty() ? std::string("某人") : who.name;
    std::string out;
    std::string context = who.content + who.summary;
    for (auto& [role, content] : chat) context += content;
    // With no profile text and no chat text the name alone is passed, so the generator never gets
    // an empty context.
    out += generate_prose({context.empty() ? name : "「" + name + "」" + context, "chapter-draft", 80}) + "\n\n";
    const std::vector<std::string> asks = {"对面的人问道", "来人轻声问", "对方望着他问"};
    const std::vector<std::string> says = {"说道", "低声答道", "沉吟片刻，说道", "抬起头，缓缓说道"};
    SeededRng rng(fnv1a(context));
    for (auto& [role, content] : chat) {
        const auto text = trim_all_space(content);
        if (text.empty()) continue;
        // Any role other than user is taken as the character's speech and carries the name, while
        // the user's side stays anonymous.
        if (role == "user") out += rng.pick_from(asks) + "：“" + text + "”\n\n";
        else out += name + rng.pick_from(says) + "：“" + text + "”\n\n";
    }
    out += name + "说完，没有再开口。窗外的风停了，夜色一点点沉下来。";
    return out;
}

}  // namespace inkden::companion
