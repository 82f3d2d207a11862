/*
 * Turns uploaded text into volumes and chapters and stores them as a book. decode_text brings the
 * bytes to clean UTF-8, split_text cuts the lines at headings recognised by heading_of, or by
 * length when there is no chapter heading, and preview wraps the split as JSON. create_book is a
 * separate step that takes volumes from its caller and writes the book, its volumes and its
 * chapters in one transaction. Lengths here are counted in characters, not bytes, and heading
 * tests work on code points so that a Chinese character is one unit.
 */
#include "notebooks/manuscript_import.hpp"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "books/chapters_text.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"

namespace inkden::manuscripts {

namespace {

// Converts with iconv; nothing when the bytes are not valid in `from`.
std::optional<std::string> convert(std::string_view bytes, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Closes the converter on every way out, including the early returns below.
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    std::string out;
    // A two-byte UTF-16 unit takes at most three bytes in UTF-8, so twice the input normally holds
    // the result in one pass; the loop grows the buffer if it does not.
    out.resize(bytes.size() * 2 + 16);
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t done = 0;
    for (;;) {
        // Recomputed on each round because resize may move the buffer. iconv advances in_ptr and
        // in_left itself, so after E2BIG the conversion resumes where it stopped, and done keeps
        // what is already written.
        char* out_ptr = out.data() + done;
        std::size_t out_left = out.size() - done;
        const auto rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        done = out.size() - out_left;
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not this encoding
        out.resize(out.size() * 2);
    }
    out.resize(done);
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Tests single characters and does not parse a number, so any run of these, even an odd one like
// "十十", is accepted in a heading.
bool is_numeral(char32_t c) {
    static const std::u32string kNumerals =
        U"0123456789０１２３４５６７８９零〇一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟";
    return kNumerals.find(c) != std::u32string::npos;
}

enum class Heading { none, chapter, volume };

bool is_separator(char32_t c) {
    static const std::u32string kSeparators = U" \t\u3000：:、·.．-—_|";
    return kSeparators.find(c) != std::u32string::npos;
}

// What may follow a heading's marker: nothing, a separator and a title, or a title written right after it. A
// title is short and is not a sentence: no full stop, question or exclamation mark anywhere, and — when it is
// written without a separator — no comma either and not a word that goes on from the marker ("第三回合…",
// "第二节课…").
bool heading_rest(std::u32string_view rest, std::u32string_view word_starts) {
    constexpr std::size_t kMaxTitle = 30;
    if (rest.empty()) return true;
    static const std::u32string kSentenceEnds = U"。！？!?…";
    static const std::u32string kClauseMarks = U"，,；;";
    // Remembered before the separators are removed, because a title set off by one is judged less
    // strictly: "第三回 合纵" is a heading, while "第三回合纵" is text, as 合 is among the word starts for 回.
    const bool separated = is_separator(rest.front());
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    // A marker followed by separators alone, such as "第三章：", is still a heading.
    if (rest.empty()) return true;
    if (rest.size() > kMaxTitle) return false;
    // This applies with or without a separator, so "第三章 他走了。" stays text.
    for (char32_t c : rest)
        if (kSentenceEnds.find(c) != std::u32string::npos) return false;
    if (separated) return true;
    if (word_starts.find(rest.front()) != std::u32string_view::npos) return false;
    // Only titles written straight after the marker get here: "第二章天亮了，他走了" is text, but with a
    // space after 章 it is a heading.
    for (char32_t c : rest)
        if (kClauseMarks.find(c) != std::u32string::npos) return false;
    return true;
}

// "第十二章 …", "第3回", "第一节", "第二卷 …", "卷三 …", and the chapters without a number: 序章, 楔子, 尾声,
// 番外…, 后记. A line that merely starts like one ("第三回合开始了，…", "第二节课，…") is text.
Heading heading_of(const std::string& line) {
    const auto points = utf8_code_points(line);
    const std::u32string cps(points.begin(), points.end());
    // Blank and long lines are turned away before any pattern is tried; the title itself has its
    // own, shorter limit in heading_rest.
    if (cps.empty() || cps.size() > 60) return Heading::none;
    const std::u32string_view all(cps);
    static const std::vector<std::u32string> kNamed = {U"序章", U"楔子", U"尾声", U"后记", U"番外"};
    for (const auto& named : kNamed) {
        if (all.substr(0, named.size()) != named) continue;
        auto rest = all.substr(named.size());
        // "番外一 少年时", "番外篇", "番外：…": a number or 篇 may follow before the title.
        if (named == U"番外")
            while (!rest.empty() && (is_numeral(rest.front()) || rest.front() == U'篇')) rest.remove_prefix(1);
        // The first name that matches settles the line, and no later pattern is tried.
        return heading_rest(rest, U"") ? Heading::chapter : Heading::none;
    }
    if (cps[0] == U'卷') {
        std::size_t i = 1;
        while (i < cps.size() && is_numeral(cps[i])) ++i;
        // i > 1 means at least one numeral followed 卷, so a sentence that opens with "卷起" is not
        // taken for a volume.
        return i > 1 && heading_rest(all.substr(i), U"") ? Heading::volume : Heading::none;
    }
    if (cps[0] != U'第') return Heading::none;
    std::size_t i = 1;
    while (i < cps.size() && (is_numeral(cps[i]) || cps[i] == U' ')) ++i;
    // Either nothing stood between 第 and the next character, or the line ended before a marker.
    if (i == 1 || i >= cps.size()) return Heading::none;
    const auto rest = all.substr(i + 1);
    // Each marker passes the characters that would turn it into an ordinary word, so "第二节课" is not
    // read as a chapter with the title 课. Supporting a new marker means choosing such a list for
    // it too.
    switch (cps[i]) {
        case U'章': return heading_rest(rest, U"程法") ? Heading::chapter : Heading::none;
        case U'回': return heading_rest(rest, U"合来去家头到应答忆想首眸") ? Heading::chapter : Heading::none;
        case U'节': return heading_rest(rest, U"课日目奏气约省拍") ? Heading::chapter : Heading::none;
        case U'卷': return heading_rest(rest, U"轴起入") ? Heading::volume : Heading::none;
        default: return Heading::none;
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // With <=, a text that ends in a newline gives one last empty line, which is dropped like
    // other blank lines. Headings and body lines thus reach the later steps trimmed and never
    // empty.
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        auto line = trim_all_space(std::string_view(text).substr(pos, end - pos));
        if (!line.empty()) lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        // Testing out instead of an index works because lines_of and cut_long_paragraph yield no
        // empty lines.
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

// Paragraphs longer than `limit` characters, cut at their last sentence end within the limit (hard at the limit
// when a stretch holds no sentence end).
std::vector<std::string> cut_long_paragraph(const std::string& line, std::size_t limit) {
    static const std::u32string kEnds = U"。！？!?…”」";
    std::vector<std::string> out;
    const auto points = utf8_code_points(line);
    std::u32string rest(points.begin(), points.end());
    // limit must be at least 1, or nothing would be removed and the loop would not end.
    while (rest.size() > limit) {
        std::size_t cut = limit;
        // Searches backwards, and only through the upper half, so that a piece is never very
        // short. With a limit of 10, k runs from 10 down to 6; a full stop as the 8th character
        // gives a piece of 8 that keeps the stop, and with no mark there the cut falls at 10.
        for (std::size_t k = limit; k > limit / 2; --k)
            if (kEnds.find(rest[k - 1]) != std::u32string::npos) {
                cut = k;
                break;
            }
        out.push_back(utf8_encode(std::u32string_view(rest.data(), cut)));
        rest.erase(0, cut);
    }
    if (!rest.empty()) out.push_back(utf8_encode(rest));
    return out;
}

// The split of a text without headings: chapters of whole paragraphs holding at most `limit` characters each.
std::vector<std::string> fixed_length_cut(const std::vector<std::string>& lines, std::size_t limit) {
    std::vector<std::string> chapters;
    std::vector<std::string> current;
    std::size_t chars = 0;
    for (const auto& line : lines)
        for (auto& paragraph : cut_long_paragraph(line, limit)) {
            const auto n = utf8_length(paragraph);
            // The chapter closes before the paragraph that would overflow it. With a limit of 100,
            // paragraphs of 60, 30 and 20 give chapters of 90 and 20. The newlines added by
            // join_lines are not counted.
            if (!current.empty() && chars + n > limit) {
                chapters.push_back(join_lines(current));
                current.clear();
                chars = 0;
            }
            current.push_back(std::move(paragraph));
            chars += n;
        }
    if (!current.empty()) chapters.push_back(join_lines(current));
    return chapters;
}

}  // namespace

std::string decode_text(std::string_view bytes) {
    std::string text;
    if (starts_with(bytes, "\xEF\xBB\xBF")) {
        text = std::string(bytes.substr(3));
        // The mark declares UTF-8, so damaged bytes are refused here and not retried as GB18030.
        if (!valid_utf8(text)) throw HttpError(422, "文件编码无法识别，请另存为 UTF-8 后再导入");
    } else if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF")) {
        // The two mark bytes also give the byte order: FF FE is little-endian and FE FF
        // big-endian. They are cut off so that they do not end up in the text.
        auto converted = convert(bytes.substr(2), starts_with(bytes, "\xFF\xFE") ? "UTF-16LE" : "UTF-16BE");
        if (!converted) throw HttpError(422, "文件编码无法识别，请另存为 UTF-8 后再导入");
        text = std::move(*converted);
    } else if (valid_utf8(bytes)) {
        text = std::string(bytes);
    } else {
        auto converted = convert(bytes, "GB18030");
        if (!converted) throw HttpError(422, "文件编码无法识别，请另存为 UTF-8 后再导入");
        text = std::move(*converted);
    }
    // Windows line ends and NUL characters never reach the chapters.
    std::string clean;
    clean.reserve(text.size());
    // This has to come after the conversion: in UTF-16, zero bytes are half of every ASCII
    // character. In UTF-8, the bytes of a multi-byte character are all above 0x7F, so none is
    // removed by mistake.
    for (char c : text)
        if (c != '\r' && c != '\0') clean += c;
    if (utf8_length(clean) > kMaxChars) throw HttpError(422, "文稿不能超过 200 万字");
    return clean;
}

Split split_text(const std::string& text, bool ai_assist) {
    const auto lines = lines_of(text);
    Split split;
    bool any_chapter = false;
    // Only chapter headings count. A text with volume headings alone takes the branch below, where
    // those lines stay in the body.
    for (const auto& l : lines)
        if (heading_of(l) == Heading::chapter) any_chapter = true;

    if (!any_chapter) {
        Volume v{"正文", {}};
        if (ai_assist) {
            split.ai_assisted = true;
            // No model is called: assistance here means cutting whole paragraphs to length.
            // Chapters are numbered from the size before the push, so the first one is 第一章.
            for (auto& piece : fixed_length_cut(lines, kFixedCutChapterChars))
                v.chapters.push_back(
                    {"第" + chapters::chinese_number(static_cast<std::int64_t>(v.chapters.size() + 1)) + "章",
                     std::move(piece)});
        } else if (!lines.empty()) {
            v.chapters.push_back({"第一章", join_lines(lines)});
        }
        // Without any lines the split has no volumes, which the preview route answers with an
        // error.
        if (!v.chapters.empty()) split.volumes.push_back(std::move(v));
        return split;
    }

    Volume volume{"正文", {}};
    // Names the text that stands before the first chapter heading.
    std::string chapter_name = "序章";
    std::vector<std::string> body;
    bool in_chapter = false;
    auto close_chapter = [&] {
        // in_chapter keeps a heading that has no text under it as an empty chapter, and the body
        // test keeps lines that came before any heading. With neither, nothing is added, so
        // closing twice in a row does no harm.
        if (in_chapter || !body.empty()) volume.chapters.push_back({chapter_name, join_lines(body)});
        body.clear();
        in_chapter = false;
    };
    auto close_volume = [&] {
        close_chapter();
        // A volume without chapters is dropped. This removes the initial 正文 when the file opens
        // with a volume heading. For the lines "引子", "第一卷", "第一章 风", "他来了" the result is 正文
        // holding 序章, then 第一卷 holding "第一章 风".
        if (!volume.chapters.empty()) split.volumes.push_back(std::move(volume));
        // The old value may have been moved from, so a fresh one is assigned before it is used
        // again.
        volume = Volume{};
    };
    for (const auto& l : lines) {
        switch (heading_of(l)) {
            case Heading::volume:
                close_volume();
                volume.name = l;
                break;
            case Heading::chapter:
                close_chapter();
                chapter_name = l;
                in_chapter = true;
                break;
            case Heading::none: body.push_back(l); break;
        }
    }
    // No heading follows the last chapter, so it and its volume are closed here.
    close_volume();
    return split;
}

json preview(const std::string& text, bool ai_assist) {
    const auto split = split_text(text, ai_assist);
    json volumes = json::array();
    for (const auto& v : split.volumes) {
        json chapters = json::array();
        for (const auto& c : v.chapters)
            chapters.push_back(
                {{"name", c.name}, {"content", c.content}, {"words_count", stored_text::count_plain(c.content)}});
        volumes.push_back({{"name", v.name}, {"chapters", chapters}});
    }
    // The total is taken over the whole text, headings included, so it can differ from the sum of
    // the chapters' words_count.
    return json{
        {"volumes", volumes}, {"total_words", stored_text::count_plain(text)}, {"ai_assisted", split.ai_assisted}};
}

json create_book(Services& svc, std::int64_t user_id, const NewBook& book, const std::vector<Volume>& volumes) {
    // Both counters are filled by reference inside the transaction and read after it for the
    // answer.
    std::int64_t chapters_count = 0;
    std::int64_t total = 0;
    const auto book_id = svc.db.transaction([&] {
        // One time is taken for all rows, so the book, its volumes and its chapters carry the same
        // stamps.
        const auto now = svc.clock.now_ms();
        const auto id = svc.db
                            .insert("books", {{"user_id", user_id},
                                              {"name", book.name},
                                              {"intro", book.intro},
                                              {"type", book.type},
                                              {"category_id", book.category_id},
                                              {"station", "desktop"},
                                              {"created_at", now},
                                              {"updated_at", now}})
                            .last_insert_id;
        std::int64_t volume_order = 0;
        for (const auto& v : volumes) {
            // Skipped before the insert, so an empty volume uses up no sort_order and the stored
            // numbers run 0, 1, 2 without gaps.
            if (v.chapters.empty()) continue;
            const auto volume_id = svc.db
                                       .insert("volumes", {{"book_id", id},
                                                           {"name", v.name},
                                                           {"sort_order", volume_order++},
                                                           {"created_at", now},
                                                           {"updated_at", now}})
                                       .last_insert_id;
            // Chapter order starts again at 0 in each volume.
            std::int64_t order = 0;
            for (const auto& c : v.chapters) {
                const auto content = stored_text::from_plain_text(c.content);
                // Counted on the converted content that is stored, not on the plain text that came
                // in.
                const auto words = stored_text::count_characters(content);
                svc.db.insert("chapters", {{"book_id", id},
                                           {"volume_id", volume_id},
                                           {"name", c.name},
                                           {"content", content},
                                           {"words_count", words},
                                           {"sort_order", order++},
                                           {"created_at", now},
                                           {"updated_at", now}});
                ++chapters_count;
                total += words;
            }
        }
        // The book row is already inserted at this point, so the check throws from inside the
        // transaction; returning normally would keep a book with nothing in it.
        if (chapters_count == 0) throw HttpError(422, "没有可导入的章节");
        return id;
    });
    return json{{"book_id", book_id}, {"chapters_count", chapters_count}, {"total_words", total}};
}

}  // namespace inkden::manuscripts
