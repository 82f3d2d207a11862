// JSON text from outside the process — request bodies, broadcasting frames, rows read back from the database — is
// parsed only through these functions, which bound how deeply objects and arrays may nest. Serialising, copying
// and comparing a document recurse once per level, and SQLite's JSON functions refuse deep documents, so a
// document nested tens of thousands of levels deep would end the process or break every later use of its row.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace inkden {

// Far deeper than anything the interface sends, far shallower than what recursion or SQLite cannot handle.
inline constexpr std::size_t kMaxJsonNesting = 512;

// The deepest nesting of objects and arrays in `text` (0 for a scalar). Brackets inside strings do not count;
// for malformed text the figure is only an estimate (the parser refuses it anyway).
std::size_t json_nesting(std::string_view text);

// `text` parsed, or a discarded value when it is malformed or nested deeper than kMaxJsonNesting. Never throws.
nlohmann::json parse_json(std::string_view text);

// `text` parsed with every object or array below kMaxJsonNesting levels dropped (for mending stored rows);
// a discarded value when it is malformed. Never throws.
nlohmann::json parse_json_pruned(std::string_view text);

}  // namespace inkden
