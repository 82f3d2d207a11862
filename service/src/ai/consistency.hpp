// The consistency check of a chapter against the book's settings: a setting's "{key}：{value}" lines are its
// facts; a sentence that names the setting and the key but not the value contradicts it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/services.hpp"

namespace inkden::ai {

inline constexpr std::size_t kMaxIssues = 20;
inline constexpr const char* kNoSettingsMessage = "这本书还没有设定，先建几个人物 / 场景 / 世界观再来检文";

struct SettingFacts {
    std::string name;
    std::vector<std::string> terms;  // name and aliases
    std::string type;
    std::vector<std::pair<std::string, std::string>> facts;  // key, value
};

// The "{key}：{value}" lines of a setting's text (full-width or ASCII colon; blank keys or values skipped).
std::vector<std::pair<std::string, std::string>> fact_lines(const std::string& text);

// Issues of the given chapter texts (plain text, in order) against the settings, at most kMaxIssues.
json find_issues(const std::vector<std::string>& chapter_texts, const std::vector<SettingFacts>& settings);

// The report for the chapter and scope ("current", "with_prev_3", "whole_book").
json consistency_report(Services& svc, const json& chapter_row, const std::string& scope);

}  // namespace inkden::ai
