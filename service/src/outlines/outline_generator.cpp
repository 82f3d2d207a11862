/*
 * Builds a story outline from fixed word tables and a seeded random generator, without any stored
 * state. `generate_outline` hashes the request into a seed, names the people, writes the character
 * cards, then the title, logline and background, and last eight chapters that follow the beats of
 * the chosen archetypes. All random choices draw from one generator in a fixed order, so adding,
 * removing or moving a draw changes everything after it. The same tables feed `recipes_json`,
 * which lists the choices a request can name by id.
 */
#include "outlines/outline_generator.hpp"

#include <algorithm>

#include "ai/text_generator.hpp"
#include "core/text_util.hpp"

namespace inkden::outlines {

namespace {

// 12 surnames and 16 given names make 192 full names. Resizing or reordering any of these tables
// changes the outline an existing request yields.
const std::vector<std::string> kSurnames = {"沈", "顾", "林", "陆", "苏", "萧", "谢", "温", "裴", "江", "楚", "秦"};
const std::vector<std::string> kGiven = {"清辞", "砚秋", "知微", "长安", "星河", "南枝", "怀瑾", "听雪",
                                         "照野", "晚舟", "惊鸿", "云深", "若水", "景行", "望舒", "归远"};
// Drawn from only when the request has neither a title hint nor a book name; 8 prefixes and 6
// suffixes give 48 titles.
const std::vector<std::string> kTitlePrefixes = {"长夜", "春雨", "山河", "星火", "归途", "浮生", "孤灯", "烬余"};
const std::vector<std::string> kTitleSuffixes = {"录", "记", "行", "歌", "志", "书"};

// Chapter titles by the stage of the story (opening, rising, turn, resolution).
const std::vector<std::vector<std::string>> kStageTitles = {
    {"初遇", "风起", "入局", "旧约"},
    {"试探", "暗涌", "同行", "裂痕"},
    {"变局", "真相", "抉择", "背水"},
    {"破局", "归来", "余烬", "新生"},
};
// Rows run by the same stage index as `kStageTitles`. Each needs at least two events, because a
// chapter takes two neighbouring ones and they must differ.
const std::vector<std::vector<std::string>> kStageEvents = {
    {"主角卷入意外事件", "与关键人物第一次交锋", "埋下贯穿全书的伏笔"},
    {"双方被迫合作", "第一个秘密被揭开", "对手首次出手"},
    {"信任破裂", "失去最重要的依靠", "发现幕后真相"},
    {"正面对决", "兑现开篇的伏笔", "人物弧线落定"},
};

// The separator goes before every item but the first, so an empty list gives an empty string and a
// single item stands alone.
std::string join(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
    return out;
}

// The text without its final full stop, so it can be continued.
std::string without_stop(std::string s) {
    // Full-width stops take several bytes in UTF-8, so the ending is compared as a whole string
    // rather than by its last byte. Only one stop is removed: "走吧！！" becomes "走吧！".
    for (const std::string stop : {"。", "！", "？", "."}) {
        if (s.size() >= stop.size() && s.compare(s.size() - stop.size(), stop.size(), stop) == 0)
            return s.substr(0, s.size() - stop.size());
    }
    // Text without a final stop, the empty string included, comes back unchanged.
    return s;
}

// Any value other than 2 or 3 falls back to "男频".
std::string channel_label(int channel) { return channel == 2 ? "女频" : channel == 3 ? "不限" : "男频"; }

}  // namespace

// Built on the first call and kept until the program ends, so pointers into it stay valid. The
// last two texts of an entry are its `core` and `arc`. `behaviors` must not be empty, as the
// generator picks one of them by the list's size.
const std::vector<CharacterType>& character_types() {
    static const std::vector<CharacterType> all = {
        {1,
         "傲娇",
         "嘴上说不要，心里比谁都在意",
         {"口是心非，越在意越嘴硬", "被戳穿时脸红转移话题", "关键时刻总会出手"},
         {"both"},
         "害怕先动心的人会输",
         "学会坦白心意，不再用刺保护自己"},
        {2,
         "冰山",
         "对谁都冷淡，只对一个人破例",
         {"话少，表情更少", "默默记住对方的小习惯", "危机时挡在最前面"},
         {"female"},
         "曾被辜负，不再轻易交出信任",
         "冰层融化，愿意为一个人留在人间烟火里"},
        {3,
         "天才",
         "一眼看穿答案，却看不懂人心",
         {"三句话解决别人三天的难题", "对规则嗤之以鼻", "不懂怎样安慰人"},
         {"both"},
         "孤独：没有人跟得上自己的脑子",
         "从独行到并肩，承认自己也需要别人"},
        {4,
         "腹黑",
         "笑着把所有人算进局里",
         {"永远温和有礼", "三步之外早有安排", "只在一个人面前露出破绽"},
         {"female"},
         "为了守住某个秘密不得不算计一切",
         "在算计与真心之间选了真心"},
        {5,
         "忠犬",
         "认定了就跟到底",
         {"随叫随到", "对外人凶，对你乖", "把承诺看得比命重"},
         {"female"},
         "被需要才觉得自己有价值",
         "从只会追随到学会为自己而活"},
        {6,
         "热血少年",
         "燃烧自己也要赢下这一局",
         {"不服输，越挫越勇", "为朋友两肋插刀", "冲动之后再想办法"},
         {"male"},
         "想证明出身决定不了一切",
         "从一腔热血到真正担得起责任"},
        {7,
         "扮猪吃虎",
         "藏起锋芒，等对手轻敌",
         {"人前装弱", "关键时刻一击翻盘", "看戏时嘴角带笑"},
         {"male"},
         "身负不能暴露的身份或力量",
         "不再隐藏，以真面目站上高处"},
        {8,
         "逆袭废柴",
         "所有人都看不起的起点",
         {"被嘲笑也不吭声", "靠笨功夫一点点往上爬", "记得每一个帮过自己的人"},
         {"male", "female"},
         "憋着一口气，想让看轻自己的人闭嘴",
         "从证明给别人看到为自己而战"},
    };
    return all;
}

// Each archetype needs four beats, one per story stage, because the generator indexes them with 0
// to 3. Position matters too: the second entry is the default when a request names no known
// archetype.
const std::vector<Archetype>& archetypes() {
    static const std::vector<Archetype> all = {
        {1,
         "复仇",
         "失去一切的人，夺回一切",
         "用深仇给主角一条不能回头的路",
         {"both"},
         {"旧日血仇浮出水面", "隐忍布局、接近仇人", "复仇计划被打乱，发现仇恨背后另有其人",
          "清算旧账，放下或完成复仇"}},
        {2,
         "成长",
         "从懵懂到担当",
         "让主角在一次次失败中长出自己的骨头",
         {"both"},
         {"离开熟悉的地方，踏入陌生世界", "拜师、结伴，尝到第一次胜利", "遭遇惨败，信念动摇",
          "重新站起，成为能守护别人的人"}},
        {3,
         "逆袭",
         "从谷底杀回巅峰",
         "用落差制造爽感，每一次打脸都是节拍",
         {"male"},
         {"跌入谷底，被所有人看轻", "得到翻身的契机，小试锋芒", "遇到真正的强敌，险些被打回原形",
          "逆风翻盘，站上巅峰"}},
        {4,
         "救赎",
         "两个破碎的人互相缝补",
         "让感情线承担人物的伤与愈合",
         {"female"},
         {"两个带着伤的人相遇", "靠近、试探，又一次次推开", "旧伤被揭开，关系濒临破裂", "彼此照亮，完成救赎"}},
        {5,
         "探秘",
         "一个谜题牵出一整个世界",
         "用悬念推动章节，每章揭开一层",
         {"both"},
         {"一桩怪事打破日常", "顺藤摸瓜，线索越来越多", "真相反转，信任的人站到对面", "揭开最终谜底"}},
        {6,
         "权谋",
         "棋盘上的人，也想做下棋的人",
         "用势力博弈制造层层升级的冲突",
         {"female", "male"},
         {"被卷入权力中心", "结盟、站队、第一次交手", "盟友倒戈，局势急转直下", "掀翻棋盘，重定规则"}},
    };
    return all;
}

// An empty power text or faction list means the genre has none, and the background then omits that
// key. The world texts carry no final stop, since the generator continues them within a sentence
// or adds the stop itself.
const std::vector<Genre>& genres() {
    static const std::vector<Genre> all = {
        {"xuanhuan",
         "玄幻",
         "灵气复苏的大陆上，宗门与王朝并立",
         "血脉与天赋决定起点，奇遇可以改写命运",
         "热血、爽快，节奏明快",
         "炼体、凝元、化神、破虚四境，每境九重",
         {"正道宗门", "魔道残部", "皇室与世家"}},
        {"xianxia",
         "仙侠",
         "九州之上有仙门，凡人求道难于登天",
         "修行逆天而行，每次突破都要渡劫",
         "飘逸中带苍凉",
         "练气、筑基、金丹、元婴、化神",
         {"仙门七宗", "散修联盟", "妖族"}},
        {"dushi",
         "都市",
         "当代一线城市，光鲜与暗面交织",
         "金钱、人脉和信息差决定话语权",
         "轻快写实，偶有温情",
         "",
         {"老牌家族企业", "新贵资本"}},
        {"yanqing", "言情", "繁华都市里的职场与生活", "感情里没有输赢，只有敢不敢", "甜虐交织，细腻", "", {}},
        {"xuanyi",
         "悬疑",
         "一座藏着旧案的小城",
         "每个人都在隐瞒一件事，线索从不说谎",
         "冷峻压抑，步步紧逼",
         "",
         {"警方专案组", "地方势力"}},
        {"lishi",
         "历史",
         "王朝中兴前夜，朝堂暗流涌动",
         "礼法与权术并行，一步错满盘皆输",
         "厚重沉稳，带家国情怀",
         "",
         {"清流文官", "外戚", "边军将门"}},
        {"kehuan",
         "科幻",
         "星际殖民时代，人类散落在百个星系",
         "跃迁技术被少数公司垄断，信息即权力",
         "冷硬宏大，带人文关怀",
         "基因强化与义体改造分为五级",
         {"星际联合政府", "跃迁公司", "边缘殖民地"}},
        {"youxi",
         "游戏竞技",
         "全息网游上线的第三年，职业联赛火爆",
         "操作与意识决定胜负，版本更迭带来洗牌",
         "燃、爽，团队情谊",
         "职业等级与赛季天梯",
         {"豪门战队", "草根战队", "游戏公司"}},
    };
    return all;
}

const CharacterType* find_character_type(std::int64_t id) {
    // Iterates by reference so that the returned address is that of the table entry; with a copy
    // it would dangle.
    for (auto& c : character_types())
        if (c.id == id) return &c;
    // An unknown id is not an error: the generator skips such a character.
    return nullptr;
}

const Archetype* find_archetype(std::int64_t id) {
    for (auto& a : archetypes())
        if (a.id == id) return &a;
    // Ids of retired or mistyped archetypes end here and are dropped from the outline's arcs.
    return nullptr;
}

// Genres are keyed by their text id, such as "xuanyi", not by a number or by the shown label.
const Genre* find_genre(const std::string& id) {
    for (auto& g : genres())
        if (g.id == id) return &g;
    return nullptr;
}

// Leaves out what only the generator needs: the `core` and `arc` of characters, the beats of
// archetypes, and everything about a genre but its id and label.
json recipes_json() {
    json characters = json::array(), arcs = json::array(), gens = json::array();
    for (auto& c : character_types())
        characters.push_back(
            {{"id", c.id}, {"name", c.name}, {"tagline", c.tagline}, {"behaviors", c.behaviors}, {"lens", c.lens}});
    for (auto& a : archetypes())
        arcs.push_back(
            {{"id", a.id}, {"name", a.name}, {"tagline", a.tagline}, {"purpose", a.purpose}, {"lens", a.lens}});
    for (auto& g : genres()) gens.push_back({{"id", g.id}, {"label", g.label}});
    return {{"characters", characters}, {"archetypes", arcs}, {"genres", gens}};
}

GeneratedOutline generate_outline(const GenerateInput& in) {
    // Every input that shapes the outline goes into the seed, so the same request always gives the same outline.
    std::string seed_text = in.mode + "|" + in.title_hint + "|" + in.main_line + "|" + in.genre_id + "|" +
                            std::to_string(in.channel) + "|" + std::to_string(in.target_words) + "|" +
                            in.book_name.value_or("");
    // The letter before each id keeps the lists apart, so character 1 ("|c1") and archetype 1
    // ("|a1") give different seeds. The order of the ids counts as well.
    for (auto id : in.character_ids) seed_text += "|c" + std::to_string(id);
    for (auto id : in.archetype_ids) seed_text += "|a" + std::to_string(id);
    for (auto& s : in.book_settings) seed_text += "|s" + std::to_string(s.id) + s.name;
    SeededRng rng(fnv1a(seed_text));

    std::vector<std::string> book_people, book_places, book_worlds;
    // Settings of any other type are ignored from here on, though their id and name still went
    // into the seed.
    for (auto& s : in.book_settings) {
        if (s.type == "character") book_people.push_back(s.name);
        else if (s.type == "place") book_places.push_back(s.name);
        else if (s.type == "world") book_worlds.push_back(s.name);
    }
    std::vector<std::string> used_names;
    // Draws until it finds an unused name, at most 20 times. After that it adds the number of
    // names used so far, such as "沈清辞3", so the search ends even when most combinations are taken.
    auto fresh_name = [&]() {
        for (int tries = 0; tries < 20; ++tries) {
            auto n = rng.pick_from(kSurnames) + rng.pick_from(kGiven);
            if (std::find(used_names.begin(), used_names.end(), n) == used_names.end()) return n;
        }
        return rng.pick_from(kSurnames) + rng.pick_from(kGiven) + std::to_string(used_names.size());
    };
    // The book's own characters are handed out first, in the order given, and names are invented
    // only when they run out. By then all of them are in `used_names`, so the first 20 draws can't
    // return one of them.
    std::size_t next_book_person = 0;
    auto next_name = [&]() {
        std::string n = next_book_person < book_people.size() ? book_people[next_book_person++] : fresh_name();
        used_names.push_back(n);
        return n;
    };

    // An empty and an unknown genre id both leave this null, and each later use has a general text
    // to fall back on.
    const Genre* genre = in.genre_id.empty() ? nullptr : find_genre(in.genre_id);
    std::vector<const Archetype*> arcs;
    for (auto id : in.archetype_ids)
        if (auto* a = find_archetype(id)) arcs.push_back(a);
    // Keeps `arcs` from being empty, which `arcs[0]` and the modulo in the chapter loop rely on.
    // Index 1 is "成长".
    if (arcs.empty()) arcs.push_back(&archetypes()[1]);

    GeneratedOutline out;
    out.genre = genre ? genre->label : "";
    // Must be the first name taken: this makes the book's first character, if there is one, the
    // protagonist.
    const std::string hero = next_name();

    // Character cards.
    std::vector<std::string> card_names;
    // In this mode the chosen character types produce no cards; the cast is the hero and one
    // rival.
    if (in.mode == "event") {
        const std::string rival = next_name();
        out.characters.push_back({{"name", hero},
                                  {"role", "主角"},
                                  {"archetype", arcs[0]->name + "型主角"},
                                  {"frame", "被主线推着走进风暴中心的人"},
                                  {"core", "想守住自己在乎的东西"},
                                  {"arc", "从被动卷入到主动改写结局"}});
        out.characters.push_back({{"name", rival},
                                  {"role", "对手"},
                                  {"archetype", "镜像反派"},
                                  {"frame", "与主角目标相同、手段相反"},
                                  {"core", "相信只有自己的路是对的"},
                                  {"arc", "在终局对决中被主角的选择击穿"}});
        card_names = {hero, rival};
    } else {
        const std::vector<std::string> roles = {"核心攻略对象", "第二攻略对象", "关键配角"};
        std::size_t k = 0;
        // The hero gets no card in this mode, only the people the hero meets. An unknown type is
        // skipped before a name is taken and without advancing `k`: for ids 99 and 2, type 2 still
        // gets the first role. From the third card on, the index is held at the last role.
        for (auto id : in.character_ids) {
            const auto* type = find_character_type(id);
            if (!type) continue;
            const auto name = next_name();
            card_names.push_back(name);
            out.characters.push_back(
                {{"name", name},
                 {"role", roles[std::min(k, roles.size() - 1)]},
                 {"archetype", type->name},
                 {"frame", type->tagline + "；" + type->behaviors[rng.pick(type->behaviors.size())]},
                 {"core", type->core},
                 {"arc", type->arc}});
            ++k;
        }
    }

    // Title and logline.
    if (!in.title_hint.empty()) out.title = in.title_hint;
    else if (in.book_name) out.title = *in.book_name;
    else out.title = rng.pick_from(kTitlePrefixes) + rng.pick_from(kTitleSuffixes);
    const std::string world_short = genre ? genre->world : "一个看似平静的世界";
    if (in.mode == "event") {
        // The stop is cut so the dash can follow: "他要复仇。" continues as "他要复仇——".
        out.logline = without_stop(in.main_line) + "——" + arcs[0]->tagline + "。";
    } else {
        // `card_names[i]` and `out.characters[i]` are the same person because the loop above adds
        // to both together; a card added to only one of them would pair names with the wrong
        // archetype.
        std::vector<std::string> met;
        for (std::size_t i = 0; i < card_names.size(); ++i)
            met.push_back(card_names[i] + "（" + out.characters[i]["archetype"].get<std::string>() + "）");
        out.logline = hero + "在" + world_short + "遇见" + join(met, "、") + "，" + arcs[0]->tagline + "。";
    }

    // Background.
    std::string setting_text = world_short + "。";
    // The separator closes one quotation and opens the next, so worlds A and B read 「A」「B」.
    if (!book_worlds.empty()) setting_text += "故事沿用「" + join(book_worlds, "」「") + "」的设定。";
    if (!book_places.empty()) setting_text += "主要场景：" + join(book_places, "、") + "。";
    out.background["setting"] = setting_text;
    out.background["world_rules"] = genre ? genre->rules : "每一次选择都有代价，秘密终会被揭开";
    out.background["tone"] =
        (genre ? genre->tone : std::string("张弛有度")) + "，面向" + channel_label(in.channel) + "读者";
    if (genre && !genre->power.empty()) out.background["power_system"] = genre->power;
    if (genre && !genre->factions.empty()) out.background["factions"] = genre->factions;

    // Chapters: about eight, each stage of the chosen archetypes' beats spread over two chapters.
    const std::size_t chapter_count = 8;
    // This text goes into the prose request of every chapter, tying them all to the same story.
    const std::string anchor = in.mode == "event" ? in.main_line : out.logline;
    for (std::size_t i = 0; i < chapter_count; ++i) {
        // Integer division gives two chapters per stage: indexes 0 and 1 yield 0, 2 and 3 yield 1,
        // and 7 yields 3. The result never exceeds 3, which keeps the beats and both stage tables
        // in range.
        const std::size_t stage = i * 4 / chapter_count;
        // Archetypes take turns by chapter. With two of them, each stage shows its beat once from
        // each; with one, both chapters of a stage share the same beat.
        const auto* arc = arcs[i % arcs.size()];
        // Partners take turns too. In event mode the list starts with the hero, so chapters 1, 3,
        // 5 and 7 have the hero as partner, and the check below leaves out the sentence about a
        // partner appearing.
        const auto& partner = card_names.empty() ? hero : card_names[i % card_names.size()];
        std::string place = !book_places.empty() ? book_places[i % book_places.size()] : std::string();
        std::string summary = hero + (place.empty() ? "" : "在" + place) + "：" + arc->beats[stage] + "。";
        if (partner != hero) summary += partner + "的出现让局面更加复杂。";
        GenerationRequest prose{anchor + " " + hero + " " + partner, "第" + std::to_string(i + 1) + "章", 40};
        summary += generate_prose(prose);
        json events = json::array();
        const auto& pool = kStageEvents[stage];
        // The second event is the next one in the row, wrapping at the end: a first pick of 2 out
        // of 3 gives events 2 and 0. One draw thus yields two different events.
        const std::size_t first = rng.pick(pool.size());
        events.push_back(pool[first]);
        events.push_back(pool[(first + 1) % pool.size()]);
        // The draw happens in every chapter whatever its result, so the draws that follow don't
        // shift.
        if (rng.pick(2) == 0) events.push_back(partner + "做出关键选择");
        // The index shown starts at 1. Titles are drawn separately for each chapter, so the two
        // chapters of a stage can get the same one.
        out.chapters.push_back({{"index", i + 1},
                                {"title", kStageTitles[stage][rng.pick(kStageTitles[stage].size())]},
                                {"summary", summary},
                                {"key_events", events},
                                {"archetype_used", arc->name}});
    }
    return out;
}

}  // namespace inkden::outlines
