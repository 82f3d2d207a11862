// Typed readers for the fields of a JSON request body. A field that is present with the wrong type, out of range
// or too long is the client's error: each reader answers 422 with a Chinese message (the caller's, or a generic one
// naming the field), never an exception that would become a 500. Absent and null fields read as nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_types.hpp"

namespace inkden::fields {

// The request's JSON body, which must be an object (an empty body reads as {}); 422 "请求内容格式不正确"
// otherwise. Malformed JSON stays a 400.
json object_body(const Request& req);

// "参数 {key} 格式不正确" — the fallback text when a caller gives none.
std::string bad_field_message(std::string_view key);

// A JSON integer, an integral float, or a string of decimal digits (optionally signed) as an integer.
std::optional<std::int64_t> as_int(const json& v);

struct TextRule {
    std::size_t max_chars = 0;  // code points; 0 = no limit
    bool trim = true;           // trim ASCII and ideographic spaces at both ends
    bool blank_is_absent = false;
    const char* too_long = nullptr;  // message when longer than max_chars (defaults to the field message)
    const char* invalid = nullptr;   // message for a wrong type or malformed UTF-8
};

// A string field. Numbers are not accepted as strings.
std::optional<std::string> text(const json& body, std::string_view key, const TextRule& rule = {});
// The same, but absent, null or (after trimming) blank answers 422 with `missing`.
std::string required_text(const json& body, std::string_view key, const char* missing, const TextRule& rule = {});

// An integer field within [lo, hi] (see as_int).
std::optional<std::int64_t> integer(const json& body, std::string_view key, std::int64_t lo, std::int64_t hi,
                                    const char* invalid = nullptr);
std::int64_t required_integer(const json& body, std::string_view key, std::int64_t lo, std::int64_t hi,
                              const char* invalid = nullptr);

// An integer field that must be a JSON number (digit strings refused), within [lo, hi].
std::optional<std::int64_t> strict_integer(const json& body, std::string_view key, std::int64_t lo, std::int64_t hi,
                                           const char* invalid = nullptr);

// A JSON boolean; 0/1 are accepted too. Strings such as "yes" are refused.
std::optional<bool> boolean(const json& body, std::string_view key, const char* invalid = nullptr);

// A finite number within [lo, hi].
std::optional<double> number(const json& body, std::string_view key, double lo, double hi,
                             const char* invalid = nullptr);

// One of `allowed` (exact match after trimming).
std::optional<std::string> one_of(const json& body, std::string_view key, const std::vector<std::string_view>& allowed,
                                  const char* invalid = nullptr);

struct ListRule {
    std::size_t max_items = 0;  // refused before any per-item work when longer; 0 = no limit
    std::size_t max_chars = 0;  // per item, code points
    bool dedupe = true;         // drop repeats, keeping first occurrence (linear time)
    bool drop_blank = true;
    const char* too_many = nullptr;
    const char* too_long = nullptr;
    const char* invalid = nullptr;
};

// An array of strings (items trimmed).
std::optional<std::vector<std::string>> string_list(const json& body, std::string_view key, const ListRule& rule = {});
// An array of integer ids (as_int per item, each ≥ 1).
std::optional<std::vector<std::int64_t>> id_list(const json& body, std::string_view key, std::size_t max_items,
                                                 const char* invalid = nullptr);

// An array field of any items, refused (before any per-item work) when longer than `max_items`.
const json* array(const json& body, std::string_view key, std::size_t max_items, const char* invalid = nullptr);

// An object field (for nested settings).
const json* object(const json& body, std::string_view key, const char* invalid = nullptr);

}  // namespace inkden::fields
