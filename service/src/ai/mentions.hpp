// Suggestions for marking mentions of settings in a chapter as setting references. Two finders feed them: the
// character matcher (every content save; settings' names and aliases of at least 2 characters found outside the
// references already marked) and the AI scan recogniser (forms of address and people without a setting). A
// suggestion is pending until the writer accepts or ignores it; a (setting or new name, found text) pair the
// writer ignored in a chapter is not proposed again there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.hpp"

namespace inkden::ai {

struct KnownSetting {
    std::int64_t id;
    std::string name;
    std::string type;
    std::vector<std::string> terms;  // name, aliases, merged aliases
};

struct Proposal {
    std::optional<std::int64_t> setting_id;
    std::string setting_name;
    std::string setting_type;
    std::string suggested_name;
    bool is_new = false;
    std::string snippet;
    std::string source;  // "match" or "ai"
    std::optional<int> confidence;
    // Grouping key of the proposal: the setting id, or "new:" + the name.
    std::string key() const;
};

// The visible text outside setting references: tags dropped, each reference's text replaced by one U+0001 so
// names never run across it.
std::string text_outside_references(std::string_view stored);

// Matcher: every occurrence of a setting term (≥ 2 code points) in `text`, longer terms first, non-overlapping.
// At most `max_total` proposals.
std::vector<Proposal> match_settings(const std::string& text, const std::vector<KnownSetting>& settings,
                                     std::size_t max_total = 300);

// Recogniser: "{surname}{title}" of a character setting (85), bare forms of address without a setting (60),
// surname + 1–2 Han characters before a speech verb (70, 75 for three characters). Names a setting already
// answers to are the matcher's and are left out.
std::vector<Proposal> recognise(const std::string& text, const std::vector<KnownSetting>& settings,
                                std::size_t max_total = 300);

void migrate_mentions(Services& svc);
std::vector<KnownSetting> known_settings(Services& svc, std::int64_t book_id);

// Replaces the chapter's pending matcher suggestions with what the text holds now.
void match_on_save(Services& svc, std::int64_t user_id, const json& chapter_row);
// Runs the recogniser; returns `{added, total_proposed}`.
json ai_scan(Services& svc, std::int64_t user_id, const json& chapter_row);
// `{items, total}` of the chapter's pending suggestions.
json list_suggestions(Services& svc, std::int64_t user_id, std::int64_t chapter_id);
// 404 unless the suggestion is the writer's.
void ignore_suggestion(Services& svc, std::int64_t user_id, std::int64_t id);
// Accepts or ignores the writer's pending suggestions among `ids`; others' ids are left alone. Returns the count.
std::int64_t batch_suggestions(Services& svc, std::int64_t user_id, const std::vector<std::int64_t>& ids,
                               const std::string& action);

}  // namespace inkden::ai
