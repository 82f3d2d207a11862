// Storage and rules of world building: the settings of a book (people, places, worlds, power systems, factions,
// items, timeline events) with aliases, importance, free metadata and a trash; where a setting is mentioned in
// the chapters; suggestions from the local writer; and merging a scanned entity into a setting. Every look-up is
// scoped to the writer who owns the book; another writer's setting reads as absent (404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.hpp"

namespace inkden::worldbuild {

inline constexpr const char* kSettingNotFound = "设定不存在";
inline constexpr std::string_view kSettingTypes[] = {"character", "place", "world",   "system",
                                                     "faction",   "item",  "timeline"};
bool known_type(std::string_view type);

void migrate(Services& svc);

// The setting row when the writer owns its (live) book; `trashed` selects live or trashed settings.
json require_setting(Services& svc, std::int64_t user_id, std::int64_t id, bool trashed = false);
// The `Setting` record of a stored row, and of the setting `id`.
json setting_record(const Config& config, const json& row);
json load_setting(Services& svc, std::int64_t id);

// Live settings of a book (all types, or one), most important first, and the live count per type.
json list_settings(Services& svc, std::int64_t book_id, const std::optional<std::string>& type);
json trashed_settings(Services& svc, std::int64_t book_id);

// The fields a writer sets; absent fields keep their value. `meta` is merged into the stored one (a key sent as
// null is removed).
struct SettingInput {
    std::optional<std::string> type;  // only when creating
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::string> summary;
    std::optional<std::string> content;
    std::optional<std::int64_t> importance;
    std::optional<std::optional<std::int64_t>> linked_entity_id;  // inner nothing clears the link
    std::optional<json> meta;
};
std::int64_t create_setting(Services& svc, std::int64_t book_id, const SettingInput& input);
void update_setting(Services& svc, std::int64_t user_id, std::int64_t id, const SettingInput& input);
void trash_setting(Services& svc, const json& row);
void restore_setting(Services& svc, const json& row);
void purge_setting(Services& svc, const json& row);

// Suggested settings of `type` for the book (see worldbuild_generate.hpp): names found in the chapters first,
// never one the book's settings already answer to.
json suggest(Services& svc, std::int64_t book_id, const std::string& type, int count);

// Where the setting's name and aliases occur: per chapter the count and up to three excerpts.
json mentions(Services& svc, const json& setting_row);
struct MentionScan {
    int count = 0;
    json snippets = json::array();
};
// Occurrences of `terms` in `text` (non-overlapping, longer terms first) and excerpts around the first three.
MentionScan scan_mentions(const std::string& text, std::vector<std::string> terms);

// Links a scanned entity of the same book to the setting; the entity's names the setting does not already
// answer to are kept as `meta.merged_aliases`. 404 for an entity of another book.
void merge_entity(Services& svc, std::int64_t user_id, std::int64_t setting_id, std::int64_t entity_id);

// The entities the chapter scan finds in the book (rescanned on every read), most mentioned first.
json list_entities(Services& svc, std::int64_t book_id, const std::optional<std::string>& type);

}  // namespace inkden::worldbuild
