/*
 * Turns a text into a score or a written critique by measuring it, with no call to a model.
 * measure() walks the body once and fills Features, targets() settles the wanted length, and the
 * factor functions turn both into shares of at most 1 that score_text() weights into points.
 * guidance_text() uses the same measurements but picks sentences from them instead of points. Both
 * expect the keywords to be in ScoreInput already; prompt_keywords() is the separate step that
 * extracts them from a prompt. No state changes between calls, so equal input gives equal output.
 */
#include "practice/practice_scorer.hpp"
#include "core/json_parse.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "ai/text_generator.hpp"
#include "core/text_util.hpp"

namespace inkden::practice {

namespace {

using json = nlohmann::json;

// UTF-32, so that find() compares whole characters. In UTF-8 these marks take several bytes, and a
// search for one byte could match part of another mark.
const std::u32string kPunctuation = U"，。！？；：、“”‘’…—《》（）「」,.!?;:\"'()";
const std::u32string kSentenceEnds = U"。！？!?…\n";
const std::u32string kClosers = U"”’」』》）)\"";

double round1(double v) { return std::round(v * 10.0) / 10.0; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

struct Features {
    std::size_t count = 0;  // characters without white space
    std::size_t paragraphs = 0;
    std::size_t punctuation = 0;
    std::size_t punctuation_kinds = 0;
    double variety = 0;  // distinct characters over all characters
    std::vector<std::string> sentences;
    double sentence_spread = 0;  // standard deviation over mean of sentence lengths
};

// For “走。”他说。, a line break and 好, this gives count 8, two paragraphs and three sentences: “走。”,
// 他说。 and 好. Punctuation is 4 of 3 kinds, and variety is 7/8. A paragraph opens at its first
// visible character, so blank lines add none.
Features measure(const std::string& body) {
    Features f;
    const auto cps = utf8_code_points(body);
    std::set<char32_t> distinct, kinds;
    bool in_paragraph = false;
    std::u32string sentence;
    std::vector<std::size_t> lengths;
    // Text that is blank after trimming is dropped, which is why this can be called at every line
    // break and once more at the end without adding empty sentences.
    auto end_sentence = [&] {
        auto text = trim_all_space(utf8_encode(sentence));
        if (!text.empty()) {
            lengths.push_back(utf8_length(text));
            f.sentences.push_back(std::move(text));
        }
        sentence.clear();
    };
    for (char32_t c : cps) {
        if (c == U'\n') {
            in_paragraph = false;
            end_sentence();
            continue;
        }
        // White space stays in the sentence so that quotes read as written, but it counts neither
        // as a character nor as the start of a paragraph.
        if (is_unicode_space(c)) {
            sentence.push_back(c);
            continue;
        }
        // A closing quotation mark after a sentence's end belongs to that sentence.
        if (sentence.empty() && !f.sentences.empty() && kClosers.find(c) != std::u32string::npos) {
            // The sentence is already stored, so the mark is appended to it there. Its entry in
            // lengths is left as it was, one short of the text.
            f.sentences.back() += utf8_encode(std::u32string(1, c));
            ++f.count;
            ++f.punctuation;
            kinds.insert(c);
            distinct.insert(c);
            continue;
        }
        if (!in_paragraph) {
            ++f.paragraphs;
            in_paragraph = true;
        }
        ++f.count;
        distinct.insert(c);
        if (kPunctuation.find(c) != std::u32string::npos) {
            ++f.punctuation;
            kinds.insert(c);
        }
        sentence.push_back(c);
        if (kSentenceEnds.find(c) != std::u32string::npos) end_sentence();
    }
    // Picks up a last sentence that has no closing mark.
    end_sentence();
    f.punctuation_kinds = kinds.size();
    f.variety = f.count ? static_cast<double>(distinct.size()) / static_cast<double>(f.count) : 0;
    // One sentence has no spread, so the value stays 0. Lengths of 10 and 30 have mean 20 and
    // deviation 10, giving 0.5; dividing by the mean makes long and short styles comparable.
    if (lengths.size() > 1) {
        double mean = 0;
        for (auto l : lengths) mean += static_cast<double>(l);
        mean /= static_cast<double>(lengths.size());
        double var = 0;
        for (auto l : lengths) var += (static_cast<double>(l) - mean) * (static_cast<double>(l) - mean);
        var /= static_cast<double>(lengths.size());
        f.sentence_spread = mean > 0 ? std::sqrt(var) / mean : 0;
    }
    return f;
}

// A sentence cut to `max` characters for quoting.
std::string quote(const std::string& s, std::size_t max = 24) {
    // Asking for one character more than allowed is enough to tell whether the text must be cut,
    // without splitting all of it.
    auto chars = utf8_chars(s, max + 1);
    if (chars.size() <= max) return s;
    std::string out;
    for (std::size_t i = 0; i < max; ++i) out += chars[i];
    return out + "…";
}

struct Targets {
    double min, max;
};
// Limits of 0 and 0 give 150 to 600, 300 and 0 give 300 to 900, and 300 and 800 are kept. A
// maximum below the minimum is treated as not given. The minimum is never 0, so length_factor()
// can divide by it.
Targets targets(const ScoreInput& in) {
    const double min = in.expected_min > 0 ? static_cast<double>(in.expected_min) : 150.0;
    const double max = in.expected_max >= in.expected_min && in.expected_max > 0 ? static_cast<double>(in.expected_max)
                                                                                 : std::max(min * 3.0, 600.0);
    return {min, max};
}

// With a range of 300 to 800, 150 characters give 0.5 and 1200 give 0.75. Excess costs less than
// shortage: the value never drops below 0.6, which it reaches at 1440.
double length_factor(const Features& f, const Targets& t) {
    const auto n = static_cast<double>(f.count);
    if (n < t.min) return clamp01(n / t.min);
    if (n <= t.max) return 1.0;
    return std::max(0.6, 1.0 - (n - t.max) / (2.0 * t.max));
}

// A single block is excused below 120 characters, where a break is hardly needed. An empty text
// has no paragraphs and takes this branch too.
double paragraph_factor(const Features& f) {
    if (f.paragraphs <= 1) return f.count < 120 ? 0.7 : 0.4;
    if (f.paragraphs == 2) return 0.75;
    if (f.paragraphs <= 10) return 1.0;
    return 0.85;
}

// Full marks for 4 to 16 marks in 100 characters. Two in 100 give 0.5, 20 give 0.8, and from 28 on
// the floor of 0.4 holds.
double punctuation_factor(const Features& f) {
    if (f.count == 0) return 0;
    const double per100 = static_cast<double>(f.punctuation) * 100.0 / static_cast<double>(f.count);
    if (per100 < 4.0) return clamp01(per100 / 4.0);
    if (per100 <= 16.0) return 1.0;
    return std::max(0.4, 1.0 - (per100 - 16.0) / 20.0);
}

// Matches exact bytes anywhere in the body, so a variant of a keyword is no hit. Empty keywords
// are in neither list, since find() would report them as present in any text.
std::vector<std::string> hits(const ScoreInput& in, bool want_hit) {
    std::vector<std::string> out;
    for (const auto& k : in.keywords)
        if (!k.empty() && (in.body.find(k) != std::string::npos) == want_hit) out.push_back(k);
    return out;
}

// Share of the prompt's distinct Chinese characters that the body uses, for prompts without keywords.
double prompt_overlap(const ScoreInput& in) {
    std::set<char32_t> prompt_chars;
    for (char32_t c : utf8_code_points(in.prompt))
        if (c >= 0x4E00 && c <= 0x9FFF) prompt_chars.insert(c);
    // A prompt without Chinese characters offers nothing to compare, so a fixed middling share
    // stands in and avoids dividing by zero.
    if (prompt_chars.empty()) return 0.7;
    std::set<char32_t> body_chars;
    for (char32_t c : utf8_code_points(in.body)) body_chars.insert(c);
    std::size_t shared = 0;
    for (char32_t c : prompt_chars) shared += body_chars.count(c);
    // Using half of the prompt's characters already earns the full share: 6 of 20 is 0.3, which
    // becomes 0.6.
    return clamp01(static_cast<double>(shared) / static_cast<double>(prompt_chars.size()) / 0.5);
}

std::string join_quoted(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "“" : "、“") + w + "”";
    return out;
}

// Returns a reference into f, or to the static empty string, so f must outlive the result. The
// first of equally long sentences wins.
const std::string& longest_sentence(const Features& f) {
    static const std::string none;
    const std::string* best = &none;
    for (const auto& s : f.sentences)
        if (utf8_length(s) > utf8_length(*best)) best = &s;
    return *best;
}

}  // namespace

// Unwraps a code fence and then one level of JSON string, so each form of prompt ends as an object
// or falls back to plain text. The fallback reads the original prompt, not the stripped one.
std::vector<std::string> prompt_keywords(const std::string& prompt) {
    auto text = trim_all_space(prompt);
    if (text.rfind("```", 0) == 0) {
        text = text.substr(3);
        if (text.size() >= 4 && to_lower(text.substr(0, 4)) == "json") text = text.substr(4);
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "```") == 0) text.resize(text.size() - 3);
    }
    auto parsed = parse_json(text);
    if (parsed.is_string()) parsed = parse_json(parsed.get<std::string>());
    if (!parsed.is_object()) return extract_keywords(prompt, 4);
    std::vector<std::string> out;
    if (auto it = parsed.find("words"); it != parsed.end() && it->is_array())
        for (const auto& w : *it)
            if (w.is_string() && !w.get<std::string>().empty()) out.push_back(w.get<std::string>());
    for (const char* key : {"word_a", "word_b", "word_c"})
        if (auto it = parsed.find(key); it != parsed.end() && it->is_string()) out.push_back(it->get<std::string>());
    // Words the prompt names outright win; its other fields, such as tips, are then ignored.
    if (!out.empty()) return out;
    std::string values;
    // The full stop keeps the end of one value from running into the start of the next and forming
    // a false term.
    for (const auto& [k, v] : parsed.items())
        if (v.is_string()) values += v.get<std::string>() + "。";
    return extract_keywords(values, 4);
}

// Example: 400 characters for a range of 300 to 800, three paragraphs, variety 0.45, 12 marks in
// 100 of four kinds, two of three keywords, spread 0.3. The parts are 38, 28.2, 15.3 and 6.5, the
// total 88.
ScoreResult score_text(const ScoreInput& in) {
    const auto f = measure(in.body);
    const auto t = targets(in);
    const double len = length_factor(f, t);
    const double para = paragraph_factor(f);
    const double variety = clamp01(f.variety / 0.6);
    const double punct = punctuation_factor(f);
    const double kinds = clamp01(static_cast<double>(f.punctuation_kinds) / 5.0);
    const auto used = hits(in, true);
    const auto missing = hits(in, false);
    const double adherence = in.keywords.empty()
                                 ? prompt_overlap(in)
                                 : static_cast<double>(used.size()) / static_cast<double>(in.keywords.size());
    const double spread = clamp01(f.sentence_spread / 0.6);

    ScoreResult r;
    r.content_quality = round1(40.0 * (0.6 * len + 0.2 * para + 0.2 * variety));
    r.technique_application = round1(30.0 * (0.4 * punct + 0.3 * kinds + 0.3 * para));
    r.topic_adherence = round1(20.0 * (0.3 * len + 0.7 * adherence));
    // Length multiplies here instead of adding, since short texts repeat few characters and would
    // score high on variety alone. A very short text keeps about half.
    r.innovation_highlight = round1(10.0 * (0.6 * variety + 0.4 * spread) * (0.5 + 0.5 * len));
    // Adds the rounded parts, so the total matches the figures a reader sees; rounding again
    // removes floating-point residue.
    r.total = round1(r.content_quality + r.technique_application + r.topic_adherence + r.innovation_highlight);

    const std::string opening = f.sentences.empty() ? std::string() : quote(f.sentences.front());
    const std::string closing = f.sentences.empty() ? std::string() : quote(f.sentences.back());
    r.strengths = "全文 " + std::to_string(f.count) + " 字，分 " + std::to_string(f.paragraphs) + " 段。";
    if (!opening.empty()) r.strengths += "开头“" + opening + "”一下子把读者带进了场景。";
    if (!used.empty()) r.strengths += "用上了题目里的" + join_quoted(used) + "，扣题清楚。";

    // Uses the same minimum as length_factor(), so the advice agrees with the points. The
    // paragraph hint waits until the length is reached; the long-sentence hint can follow either.
    if (static_cast<double>(f.count) < t.min)
        r.improvements = "篇幅偏短，题目建议至少 " + std::to_string(static_cast<std::int64_t>(t.min)) +
                         " 字，现在只有 " + std::to_string(f.count) + " 字。";
    else if (f.paragraphs <= 1) r.improvements = "全文只有一段，试着在情绪或场景转换处分段，让读者喘口气。";
    const auto& longest = longest_sentence(f);
    if (utf8_length(longest) > 40) r.improvements += "像“" + quote(longest) + "”这样的长句可以拆开，节奏会更利落。";
    if (r.improvements.empty()) r.improvements = "节奏已经不错，可以在细节描写上再多一两处具体的感官。";

    if (!missing.empty()) r.suggestions = "题目里的" + join_quoted(missing) + "还没有出现，试着把它写进情节里。";
    if (!closing.empty()) r.suggestions += "结尾“" + closing + "”可以再留一点余味。";
    if (r.suggestions.empty()) r.suggestions = "先写出一个完整的场景，再回头打磨用词。";
    return r;
}

std::string guidance_text(const ScoreInput& in) {
    const auto f = measure(in.body);
    const auto t = targets(in);
    const auto missing = hits(in, false);
    const std::string opening = f.sentences.empty() ? std::string("（正文为空）") : quote(f.sentences.front(), 30);
    // Half the size, rounded down, is a valid index for any non-empty list: 0 for one sentence, 1
    // for three.
    const std::string middle = f.sentences.empty() ? opening : quote(f.sentences[f.sentences.size() / 2], 30);
    const auto& longest = longest_sentence(f);

    std::string out = "读完这篇 " + std::to_string(f.count) + " 字的练笔，我先说感受：开头“" + opening +
                      "”定下了基调，读者能很快知道故事发生在哪里、谁在说话。";
    out += "\n\n结构上，全文分了 " + std::to_string(f.paragraphs) + " 段。";
    out += f.paragraphs <= 1 ? std::string("建议按“起—转—收”拆成三段，每段只做一件事。")
                             : std::string("段落之间的过渡还可以更自然，比如在“") + middle +
                                   "”前后加一句人物的动作或心理，把读者的视线接过去。";
    out += "\n\n语言上，";
    out += utf8_length(longest) > 40 ? "“" + quote(longest, 30) + "”这一句信息太密，拆成两三个短句会更有力量。"
                                     : std::string("句子长短搭配得当，可以再挑一两个动词换成更具体的说法。");
    out += "\n\n改稿方向：";
    // Both sides become signed before subtracting; 220 characters against 300 report 80 missing.
    if (static_cast<double>(f.count) < t.min)
        out += "篇幅还差 " + std::to_string(static_cast<std::int64_t>(t.min) - static_cast<std::int64_t>(f.count)) +
               " 字左右，把最关键的一个瞬间放慢写。";
    else out += "篇幅合适，下一稿把最关键的一个瞬间再放慢写。";
    if (!missing.empty()) out += "另外，别忘了题目里的" + join_quoted(missing) + "。";
    return out;
}

}  // namespace inkden::practice
