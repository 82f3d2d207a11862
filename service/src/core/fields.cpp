/*
 * Turns members of a parsed request body into typed C++ values, or stops the request with a 422.
 * The readers look a key up through find, check its type before its size or range, and report
 * failures through refuse. Integer readers and id_list share as_int, and one_of builds on text, so
 * a change there reaches them too. No state is kept between calls.
 */
#include "core/fields.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/text_util.hpp"

namespace inkden::fields {

namespace {

// The pointer refers into body, so it is good only while that document lives unchanged. A body
// that is not an object reads as having no fields, hence the check in object_body.
const json* find(const json& body, std::string_view key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return nullptr;
    return &*it;
}

// Being noreturn lets callers use a value after its check without an else, and lets boolean and
// one_of end here without a return.
[[noreturn]] void refuse(std::string_view key, const char* message) {
    throw HttpError(422, message ? std::string(message) : bad_field_message(key));
}

}  // namespace

json object_body(const Request& req) {
    auto body = req.json_body();
    if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
    return body;
}

std::string bad_field_message(std::string_view key) { return "参数 " + std::string(key) + " 格式不正确"; }

std::optional<std::int64_t> as_int(const json& v) {
    if (v.is_number_integer()) {
        // A larger unsigned value would wrap to a negative number in the conversion below.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 9.0e15 lies just under 2^53, so within this bound whole numbers are exact and the cast
        // cannot overflow. 3.0 gives 3; 3.5 gives nothing.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
        if (d == std::floor(d)) return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        std::string_view t = s;
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        // At most 18 characters means at most 999999999999999999, which is below INT64_MAX, so
        // stoll cannot go out of range.
        if (t.empty() || t.size() > 18) return std::nullopt;
        std::size_t i = t[0] == '-' ? 1 : 0;
        if (i == t.size()) return std::nullopt;
        for (std::size_t k = i; k < t.size(); ++k)
            if (t[k] < '0' || t[k] > '9') return std::nullopt;
        return std::stoll(std::string(t));
    }
    return std::nullopt;
}

std::optional<std::string> text(const json& body, std::string_view key, const TextRule& rule) {
    const json* v = find(body, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) refuse(key, rule.invalid);
    std::string s = rule.trim ? trim_all_space(v->get_ref<const std::string&>()) : v->get<std::string>();
    if (!valid_utf8(s)) refuse(key, rule.invalid);
    // Bytes are never fewer than code points, so a short string skips the count. With a limit of
    // 10, ten three-byte characters (30 bytes) are counted and pass.
    if (rule.max_chars > 0 && s.size() > rule.max_chars && utf8_length(s) > rule.max_chars)
        refuse(key, rule.too_long ? rule.too_long : rule.invalid);
    if (rule.blank_is_absent && s.empty()) return std::nullopt;
    return s;
}

std::string required_text(const json& body, std::string_view key, const char* missing, const TextRule& rule) {
    auto s = text(body, key, rule);
    // Only absence and emptiness use missing; a wrong type or overlong text was already refused
    // inside text with the rule's messages.
    if (!s || s->empty()) refuse(key, missing);
    return *s;
}

std::optional<std::int64_t> integer(const json& body, std::string_view key, std::int64_t lo, std::int64_t hi,
                                    const char* invalid) {
    const json* v = find(body, key);
    if (!v) return std::nullopt;
    const auto n = as_int(*v);
    if (!n || *n < lo || *n > hi) refuse(key, invalid);
    return n;
}

std::int64_t required_integer(const json& body, std::string_view key, std::int64_t lo, std::int64_t hi,
                              const char* invalid) {
    auto n = integer(body, key, lo, hi, invalid);
    if (!n) refuse(key, invalid);
    return *n;
}

std::optional<std::int64_t> strict_integer(const json& body, std::string_view key, std::int64_t lo, std::int64_t hi,
                                           const char* invalid) {
    const json* v = find(body, key);
    if (!v) return std::nullopt;
    // The type test is the sole difference from integer: "5" is refused, while 5.0 still passes as
    // 5.
    if (!v->is_number()) refuse(key, invalid);
    return integer(body, key, lo, hi, invalid);
}

std::optional<bool> boolean(const json& body, std::string_view key, const char* invalid) {
    const json* v = find(body, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        if (n == 0 || n == 1) return n == 1;
    }
    refuse(key, invalid);
}

std::optional<double> number(const json& body, std::string_view key, double lo, double hi, const char* invalid) {
    const json* v = find(body, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) refuse(key, invalid);
    const double d = v->get<double>();
    if (!std::isfinite(d) || d < lo || d > hi) refuse(key, invalid);
    return d;
}

std::optional<std::string> one_of(const json& body, std::string_view key, const std::vector<std::string_view>& allowed,
                                  const char* invalid) {
    // The 64-character cap applies before the comparison, so a longer entry in allowed could never
    // match.
    auto s = text(body, key, TextRule{.max_chars = 64, .invalid = invalid});
    if (!s) return std::nullopt;
    for (auto a : allowed)
        if (*s == a) return s;
    refuse(key, invalid);
}

std::optional<std::vector<std::string>> string_list(const json& body, std::string_view key, const ListRule& rule) {
    const json* v = find(body, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) refuse(key, rule.invalid);
    // Dropped blanks and repeats do not count towards the limit, so the raw array may be longer:
    // with max_items 10, 56 entries are still walked and 57 are refused. The loop applies the
    // exact limit to kept items.
    if (rule.max_items > 0 && v->size() > rule.max_items * 4 + 16)
        refuse(key, rule.too_many ? rule.too_many : rule.invalid);  // far too long: refuse before any work
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& item : *v) {
        if (!item.is_string()) refuse(key, rule.invalid);
        auto s = trim_all_space(item.get_ref<const std::string&>());
        if (!valid_utf8(s)) refuse(key, rule.invalid);
        if (rule.drop_blank && s.empty()) continue;
        if (rule.max_chars > 0 && s.size() > rule.max_chars && utf8_length(s) > rule.max_chars)
            refuse(key, rule.too_long ? rule.too_long : rule.invalid);
        // Items are compared after trimming, and insert copies s, leaving it whole for the move
        // below.
        if (rule.dedupe && !seen.insert(s).second) continue;
        out.push_back(std::move(s));
        if (rule.max_items > 0 && out.size() > rule.max_items)
            refuse(key, rule.too_many ? rule.too_many : rule.invalid);
    }
    return out;
}

std::optional<std::vector<std::int64_t>> id_list(const json& body, std::string_view key, std::size_t max_items,
                                                 const char* invalid) {
    const json* v = find(body, key);
    if (!v) return std::nullopt;
    // Here a max_items of 0 means no limit, whereas in array it admits only an empty list.
    // Repeated ids are kept.
    if (!v->is_array() || (max_items > 0 && v->size() > max_items)) refuse(key, invalid);
    std::vector<std::int64_t> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        const auto n = as_int(item);
        if (!n || *n < 1) refuse(key, invalid);
        out.push_back(*n);
    }
    return out;
}

const json* array(const json& body, std::string_view key, std::size_t max_items, const char* invalid) {
    const json* v = find(body, key);
    if (!v) return nullptr;
    if (!v->is_array() || v->size() > max_items) refuse(key, invalid);
    return v;
}

const json* object(const json& body, std::string_view key, const char* invalid) {
    const json* v = find(body, key);
    if (!v) return nullptr;
    if (!v->is_object()) refuse(key, invalid);
    return v;
}

}  // namespace inkden::fields
