#include "notebooks/manuscript_import.hpp"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "books/chapters_text.hpp"
#include "core/text_util.hpp"

namespace inkden::manuscripts {

namespace {

// Converts with iconv; nothing when the bytes are not valid in `from`.
std::optional<std::string> convert(std::string_view bytes, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    std::string out;
    out.resize(bytes.size() * 2 + 16);
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t done = 0;
    for (;;) {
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

bool is_numeral(char32_t c) {
    static const std::u32string kNumerals =
        U"0123456789０１２３４５６７８９零〇一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟";
    return kNumerals.find(c) != std::u32string::npos;
}

enum class Heading { none, chapter, volume };

// "第十二章 …", "第3回", "第一节", "第二卷 …", "卷三 …".
Heading heading_of(const std::string& line) {
    const auto cps = utf8_code_points(line);
    if (cps.empty() || cps.size() > 60) return Heading::none;
    std::size_t i = 0;
    if (cps[0] == U'卷') {
        return cps.size() > 1 && is_numeral(cps[1]) ? Heading::volume : Heading::none;
    }
    if (cps[0] != U'第') return Heading::none;
    i = 1;
    const std::size_t start = i;
    while (i < cps.size() && (is_numeral(cps[i]) || cps[i] == U' ')) ++i;
    if (i == start || i >= cps.size()) return Heading::none;
    if (cps[i] == U'章' || cps[i] == U'回' || cps[i] == U'节') return Heading::chapter;
    if (cps[i] == U'卷') return Heading::volume;
    return Heading::none;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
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
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

}  // namespace

std::string decode_text(std::string_view bytes) {
    std::string text;
    if (starts_with(bytes, "\xEF\xBB\xBF")) {
        text = std::string(bytes.substr(3));
        if (!valid_utf8(text)) throw HttpError(422, "文件编码无法识别，请另存为 UTF-8 后再导入");
    } else if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF")) {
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
    for (char c : text)
        if (c != '\r' && c != '\0') clean += c;
    if (utf8_length(clean) > kMaxChars) throw HttpError(422, "文稿不能超过 200 万字");
    return clean;
}

Split split_text(const std::string& text, bool ai_assist) {
    const auto lines = lines_of(text);
    Split split;
    bool any_chapter = false;
    for (const auto& l : lines)
        if (heading_of(l) == Heading::chapter) any_chapter = true;

    if (!any_chapter) {
        Volume v{"正文", {}};
        if (ai_assist) {
            split.ai_assisted = true;
            std::vector<std::string> current;
            std::size_t chars = 0;
            for (const auto& l : lines) {
                current.push_back(l);
                chars += utf8_length(l);
                if (chars >= kFallbackChapterChars) {
                    v.chapters.push_back({"", join_lines(current)});
                    current.clear();
                    chars = 0;
                }
            }
            if (!current.empty()) v.chapters.push_back({"", join_lines(current)});
            for (std::size_t i = 0; i < v.chapters.size(); ++i)
                v.chapters[i].name = "第" + chapters::chinese_number(static_cast<std::int64_t>(i + 1)) + "章";
        } else if (!lines.empty()) {
            v.chapters.push_back({"第一章", join_lines(lines)});
        }
        if (!v.chapters.empty()) split.volumes.push_back(std::move(v));
        return split;
    }

    Volume volume{"正文", {}};
    std::string chapter_name = "序章";
    std::vector<std::string> body;
    bool in_chapter = false;
    auto close_chapter = [&] {
        if (in_chapter || !body.empty()) volume.chapters.push_back({chapter_name, join_lines(body)});
        body.clear();
        in_chapter = false;
    };
    auto close_volume = [&] {
        close_chapter();
        if (!volume.chapters.empty()) split.volumes.push_back(std::move(volume));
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
                {{"name", c.name}, {"content", c.content}, {"words_count", chapters::count_characters(c.content)}});
        volumes.push_back({{"name", v.name}, {"chapters", chapters}});
    }
    return json{
        {"volumes", volumes}, {"total_words", chapters::count_characters(text)}, {"ai_assisted", split.ai_assisted}};
}

std::string escape_markdown_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        switch (c) {
            case '\\':
            case '*':
            case '_':
            case '`':
            case '[':
            case ']':
            case '<':
            case '>':
            case '&':
                out += '\\';
                out += c;
                break;
            default: out += c;
        }
    }
    // Marks that only count at the start of a line: headings, list items, rules, quotes and tables.
    static const std::string_view kLeading = "#-+=|~";
    if (!out.empty() && kLeading.find(out[0]) != std::string_view::npos) out.insert(0, "\\");
    // "1. " or "1) " at the start would begin a numbered list.
    std::size_t digits = 0;
    while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
    if (digits > 0 && digits < out.size() && (out[digits] == '.' || out[digits] == ')')) out.insert(digits, "\\");
    return out;
}

std::string text_to_markdown(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const auto line = trim_all_space(text.substr(pos, end - pos));
        if (!line.empty()) {
            if (!out.empty()) out += "\n\n";
            out += escape_markdown_line(line);
        }
        pos = end + 1;
    }
    return out;
}

json create_book(Services& svc, std::int64_t user_id, const NewBook& book, const std::vector<Volume>& volumes) {
    std::int64_t chapters_count = 0;
    std::int64_t total = 0;
    const auto book_id = svc.db.transaction([&] {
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
            if (v.chapters.empty()) continue;
            const auto volume_id = svc.db
                                       .insert("volumes", {{"book_id", id},
                                                           {"name", v.name},
                                                           {"sort_order", volume_order++},
                                                           {"created_at", now},
                                                           {"updated_at", now}})
                                       .last_insert_id;
            std::int64_t order = 0;
            for (const auto& c : v.chapters) {
                const auto words = chapters::count_characters(c.content);
                svc.db.insert("chapters", {{"book_id", id},
                                           {"volume_id", volume_id},
                                           {"name", c.name},
                                           {"content", text_to_markdown(c.content)},
                                           {"words_count", words},
                                           {"sort_order", order++},
                                           {"created_at", now},
                                           {"updated_at", now}});
                ++chapters_count;
                total += words;
            }
        }
        if (chapters_count == 0) throw HttpError(422, "没有可导入的章节");
        return id;
    });
    return json{{"book_id", book_id}, {"chapters_count", chapters_count}, {"total_words", total}};
}

}  // namespace inkden::manuscripts
