/*
 * Looks for chapter sentences that seem to contradict the book's settings, using plain substring
 * tests. consistency_report picks the chapters for a scope, turns their stored content into plain
 * text and reads fact lines from each setting's summary and content. find_issues then walks
 * chapter, sentence, setting and fact, nested in that order. The row order of the two queries
 * therefore decides which issues come first and which are still found before the cap ends the
 * search.
 */
#include "ai/consistency.hpp"

#include <algorithm>

#include "ai/chapter_ai.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "worldbuild/worldbuild_entities.hpp"

namespace inkden::ai {

namespace {

// An end mark stays with its sentence while a newline is dropped, so a heading without punctuation
// still stands alone. Each mark closes a sentence at once: "真的？！" gives "真的？" and then "！".
std::vector<std::string> split_sentences(const std::string& text) {
    static const std::u32string ends = U"。！？!?\n";
    std::vector<std::string> out;
    std::u32string cur;
    for (char32_t c : utf8_code_points(text)) {
        if (c == U'\n') {
            if (!cur.empty()) out.push_back(utf8_encode(cur));
            cur.clear();
            continue;
        }
        cur.push_back(c);
        if (ends.find(c) != std::u32string::npos) {
            out.push_back(utf8_encode(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(utf8_encode(cur));
    // Trimming comes before the erase so that pieces made only of spaces are removed too.
    for (auto& s : out) s = trim_all_space(s);
    out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
    return out;
}

// A type not listed here counts as low rather than failing.
std::string severity_of(const std::string& type) {
    if (type == "character") return "high";
    if (type == "place" || type == "world" || type == "system" || type == "faction") return "medium";
    return "low";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> fact_lines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // start may equal the size, which reads one empty last line; start then becomes size + 1 and
    // the loop ends.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        start = end + 1;
        // The full-width colon wins even when an ASCII one stands earlier: "a:b：c" gives key "a:b"
        // and value "c". sep is the colon's length in UTF-8 bytes, 3 or 1.
        auto pos = line.find("：");
        std::size_t sep = 3;
        if (pos == std::string::npos) {
            pos = line.find(':');
            sep = 1;
        }
        if (pos == std::string::npos) continue;
        auto key = trim_all_space(line.substr(0, pos));
        auto value = trim_all_space(line.substr(pos + sep));
        // Markdown list marks in front of a key are not part of it.
        while (!key.empty() && (key[0] == '-' || key[0] == '*')) key = trim_all_space(key.substr(1));
        // The limit of 12 characters on the key keeps a long clause that happens to precede a
        // colon from becoming a fact.
        if (key.empty() || value.empty() || utf8_length(key) > 12) continue;
        out.emplace_back(key, value);
    }
    return out;
}

json find_issues(const std::vector<std::string>& chapter_texts, const std::vector<SettingFacts>& settings) {
    json issues = json::array();
    for (auto& text : chapter_texts) {
        for (auto& sentence : split_sentences(text)) {
            for (auto& s : settings) {
                const bool names = std::any_of(s.terms.begin(), s.terms.end(), [&](const std::string& t) {
                    return !t.empty() && sentence.find(t) != std::string::npos;
                });
                if (!names) continue;
                for (auto& [key, value] : s.facts) {
                    // The value must appear literally. With the fact 年龄：17 of 林晚, "林晚的年龄是17岁。"
                    // passes and "林晚的年龄是十八。" is reported.
                    if (sentence.find(key) == std::string::npos || sentence.find(value) != std::string::npos) continue;
                    issues.push_back({{"severity", severity_of(s.type)},
                                      {"issue", "「" + s.name + "」的" + key + "与设定不一致"},
                                      {"evidence_chapter", sentence},
                                      {"evidence_setting", key + "：" + value},
                                      {"suggestion", "按设定写成「" + value + "」，或先去改设定"}});
                    if (issues.size() >= kMaxIssues) return issues;
                }
            }
        }
    }
    return issues;
}

json consistency_report(Services& svc, const json& chapter_row, const std::string& scope) {
    const auto book_id = chapter_row["book_id"].get<std::int64_t>();
    const auto chapter_id = chapter_row["id"].get<std::int64_t>();
    // The book's chapters in structure order (the same order as the chapter tree).
    const auto rows = svc.db.query(
        "SELECT c.id, c.content FROM chapters c LEFT JOIN volumes v ON v.id = c.volume_id"
        " WHERE c.book_id = ? AND c.deleted_at IS NULL"
        " ORDER BY v.id IS NOT NULL, v.sort_order, c.sort_order, c.id",
        {book_id});
    // If the id is not among the rows, at ends equal to rows.size(); the second bound in the loop
    // below then keeps the index in range.
    std::size_t at = 0;
    while (at < rows.size() && rows[at]["id"].get<std::int64_t>() != chapter_id) ++at;
    std::size_t first = at, last = at + 1;
    // The chapter itself is included: at = 5 reads indexes 2 to 5, and at = 1 reads 0 and 1. Any
    // other scope value leaves just the one chapter.
    if (scope == "with_prev_3") first = at >= 3 ? at - 3 : 0;
    if (scope == "whole_book") first = 0, last = rows.size();
    std::vector<std::string> texts;
    for (std::size_t i = first; i < last && i < rows.size(); ++i)
        texts.push_back(stored_text::plain_text(rows[i]["content"].get<std::string>()));

    std::vector<SettingFacts> settings;
    // Importance comes first because find_issues stops at its cap, and within a sentence it meets
    // the settings in this order.
    const auto setting_rows = svc.db.query(
        "SELECT name, type, aliases, meta, summary, content FROM settings"
        " WHERE book_id = ? AND deleted_at IS NULL ORDER BY importance DESC, id",
        {book_id});
    for (auto& r : setting_rows) {
        SettingFacts f{r["name"].get<std::string>(), worldbuild::setting_terms(r), r["type"].get<std::string>(), {}};
        for (const char* field : {"summary", "content"})
            if (r[field].is_string())
                for (auto& kv : fact_lines(stored_text::html_plain_text(r[field].get<std::string>())))
                    f.facts.push_back(kv);
        settings.push_back(std::move(f));
    }
    json report{{"chapters_count", texts.size()}};
    // The message is added only here, but issues is set on both paths, so a caller can read it
    // without a check.
    if (setting_rows.empty()) {
        report["message"] = kNoSettingsMessage;
        report["issues"] = json::array();
        return report;
    }
    report["issues"] = find_issues(texts, settings);
    return report;
}

}  // namespace inkden::ai
