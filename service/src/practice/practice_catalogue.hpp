// The seeded practice catalogue: the eleven types and their question banks. Every prompt form the interface
// renders appears at least once: plain text, a JSON object (with `scene` and a three-item `words` list), a JSON
// object in a fenced block, a JSON string holding an object, and JSON with \u escapes.
#pragma once

#include <array>

namespace inkden::practice {

// Rows are filled by position, and four neighbouring fields share the type const char*, so
// swapping two of them still compiles. Keep the field order and the rows below in step.
struct SeedType {
    // The key of a type: it is the {url} segment of the /types routes, and SeedQuestion::type_url
    // must repeat it exactly.
    const char* url;
    const char* name;
    const char* description;
    const char* difficulty;
    // The rows use 1 to 3. It is set apart from difficulty and does not follow it: rows marked 进阶
    // carry 1 or 2.
    int need_level;
    bool is_recommend;
};

// One prompt of a type's bank, again filled by position. The two word counts are neighbouring
// ints, so a swapped pair would also compile.
struct SeedQuestion {
    // Nothing ties this to kSeedTypes at compile time. A misspelt url builds without complaint and
    // names no type in that table.
    const char* type_url;
    const char* title;    // the title of a period that uses this question
    const char* content;  // the prompt
    const char* difficulty;
    const char* hint;
    const char* tags;  // JSON array
    // In the units of the scorer's character count, which leaves out white space. Given to the
    // scorer as 100 and 0, the pair becomes a range of 100 to 600, since targets() derives a
    // missing upper bound.
    int expected_min;  // 0: none
    int expected_max;  // 0: none
};

// The size is spelled out: an extra row fails to compile, but a missing one leaves a last element
// of null pointers. Change the number together with the rows.
inline constexpr std::array<SeedType, 11> kSeedTypes = {{
    {"santi", "三题", "给你三个毫不相干的词，把它们编进同一个故事里，考验联想与结构。", "进阶", 1, true},
    {"freedom", "自由写", "不设题目，写下今天最想写的东西。", "入门", 1, false},
    {"scene", "场景", "用关键词搭一个场景，练习环境描写与氛围营造。", "入门", 1, true},
    {"dialogue", "对话", "只靠对白推动情节，让读者从说话方式里认出人物。", "进阶", 1, true},
    {"character", "人物", "给出一个人物，写出他在一个关键时刻的选择。", "进阶", 2, false},
    {"prompt", "命题", "围绕一个命题作文，练习扣题与立意。", "入门", 1, false},
    {"short", "短篇", "在限定字数里写一个有头有尾的小故事。", "挑战", 3, false},
    {"poem", "诗", "写一首现代诗或古体诗，练习意象与节奏。", "进阶", 1, false},
    {"diary", "日记", "按时间点记录一天，练习细节与情绪的流动。", "入门", 1, false},
    {"micro", "微小说", "两三百字的微型小说，结尾要有力量。", "挑战", 2, true},
    {"rewrite", "改写", "改写一段原文：换视角、换文体或换结局。", "进阶", 1, false},
}};

inline constexpr std::array<SeedQuestion, 22> kSeedQuestions = {{
    {"santi", "雨伞、旧照片、末班车",
     R"({"word_a":"雨伞","word_b":"旧照片","word_c":"末班车","tips":"三个词都要推动情节，而不只是出现"})", "进阶",
     "先想清楚哪一个词是故事的钥匙", R"(["联想","结构"])", 300, 800},
    {"santi", "灯塔、钥匙、一封信", R"({"word_a":"灯塔","word_b":"钥匙","word_c":"一封信","goal":"写出一次重逢"})",
     "进阶", "", R"(["重逢"])", 300, 800},
    {"freedom", "写今天", "写下今天让你停下来看了一眼的某个瞬间，人、物、光线都可以。", "入门", "", R"(["随笔"])", 100,
     0},
    {"freedom", "一件小事", R"("{\"topic\":\"一件小事\",\"tips\":\"从一件小事写出一个人\"}")", "入门",
     "小事写细，人就立起来了", R"(["随笔","人物"])", 150, 600},
    {"scene", "夜市", R"({"scene":"下过雨的夜市，摊主正在收摊","words":["灯笼","脚步","回声"]})", "入门",
     "先写气味和声音，再写看见的东西", R"(["环境","氛围"])", 200, 600},
    {"scene", "站台", R"({"scene":"清晨空荡的火车站台","words":["雾","汽笛","行李箱"]})", "入门", "", R"(["环境"])",
     200, 600},
    {"dialogue", "告别",
     R"({"characterA":"要出国读书的女儿","characterB":"不善言辞的父亲","context":"机场安检口前的最后五分钟","goal":"不说“我爱你”，写出爱"})",
     "进阶", "让沉默也成为对白的一部分", R"(["对白","亲情"])", 300, 800},
    {"dialogue", "面试", R"({"characterA":"紧张的应聘者","characterB":"心不在焉的面试官","task":"一场面试里的反转"})",
     "进阶", "", R"(["对白","反转"])", 300, 800},
    {"character", "守夜人", R"({"character":"在博物馆守了三十年夜的老人","task":"退休前的最后一夜，他做了一个决定"})",
     "进阶", "决定要有代价", R"(["人物","选择"])", 400, 1200},
    {"character", "快递员", R"({"characters":["快递员","独居老人"],"goal":"写出两个人之间一次微小的善意"})", "进阶", "",
     R"(["人物","温情"])", 300, 1000},
    {"prompt", "门",
     "```json\n{\"prompt\":\"门\",\"hint\":\"门可以是真实的，也可以是比喻\",\"limit\":\"500 字以内\"}\n```", "入门", "",
     R"(["命题"])", 200, 500},
    {"prompt", "回声", R"({"topic":"回声","background":"一座即将拆迁的老房子"})", "入门", "", R"(["命题"])", 200, 600},
    {"short", "最后一班地铁", R"({"topic":"最后一班地铁","word_limit":"800 字以内","goal":"有开端、冲突和结局"})",
     "挑战", "冲突要在前三百字出现", R"(["短篇","结构"])", 500, 800},
    {"short", "失物招领", R"({"topic":"失物招领处","timeline":"一天之内","task":"写一个有反转的故事"})", "挑战", "",
     R"(["短篇","反转"])", 500, 1000},
    {"poem", "月光", R"({"topic":"\u6708\u5149","meter":"\u81ea\u7531\u4f53","rhyme":"\u4e0d\u9650"})", "进阶",
     "一个意象写透，胜过十个意象堆砌", R"(["诗","意象"])", 40, 200},
    {"poem", "故乡的河", R"({"topic":"故乡的河","meter":"七言","rhyme":"押平声韵"})", "进阶", "", R"(["诗","古体"])",
     28, 120},
    {"diary", "考试前一天", R"({"timepoints":["清晨","午后","深夜"],"goal":"写出情绪的起伏"})", "入门", "",
     R"(["日记","情绪"])", 300, 900},
    {"diary", "搬家", R"({"timeline":"搬家那天","senses":["气味","声音","触感"]})", "入门", "每个时间点抓一个细节",
     R"(["日记","细节"])", 300, 900},
    {"micro", "电梯", R"({"setting":"停电的电梯里","sense":"黑暗中的声音","inspiration":"结尾一句话反转"})", "挑战",
     "两三百字，结尾要有力量", R"(["微小说"])", 200, 300},
    {"micro", "体温", R"({"prompt":"写一个和体温有关的微小说","limit":"300 字以内"})", "挑战", "", R"(["微小说"])", 150,
     300},
    {"rewrite", "龟兔赛跑",
     R"({"original":"兔子在半路睡着了，乌龟一步一步爬到了终点。","task":"用兔子的视角改写这个故事"})", "进阶",
     "换视角时，要找到那个角色自己的理由", R"(["改写","视角"])", 300, 800},
    {"rewrite", "卖火柴的小女孩",
     R"({"original":"她擦亮了一根火柴，看见了温暖的火炉。","task":"给这个故事换一个结局"})", "进阶", "",
     R"(["改写","结局"])", 300, 800},
}};

}  // namespace inkden::practice
