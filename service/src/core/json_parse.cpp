#include "core/json_parse.hpp"

namespace inkden {

std::size_t json_nesting(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped character, whatever it is, is part of the string
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

nlohmann::json parse_json(std::string_view text) {
    if (json_nesting(text) > kMaxJsonNesting) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::json parse_json_pruned(std::string_view text) {
    // The parser itself is iterative, and dropped parts are never built. A container opens and closes at the
    // depth of its parent; its members arrive one level deeper. Keeping containers opened above the limit and
    // members up to it keeps exactly kMaxJsonNesting levels, whole.
    using event = nlohmann::json::parse_event_t;
    return nlohmann::json::parse(
        text,
        [](int depth, event e, nlohmann::json&) {
            const auto d = static_cast<std::size_t>(depth);
            const bool container =
                e == event::object_start || e == event::object_end || e == event::array_start || e == event::array_end;
            return container ? d < kMaxJsonNesting : d <= kMaxJsonNesting;
        },
        false);
}

}  // namespace inkden
