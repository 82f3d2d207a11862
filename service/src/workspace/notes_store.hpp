// Storage of the writer's quick notes ("闪念") and custom notebooks. Every look-up is scoped to the writer;
// another writer's note or notebook reads as absent (404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/services.hpp"

namespace inkden::workspace {

struct NoteFilter {
    std::optional<std::int64_t> book_id;
    std::optional<std::string> source;
    std::int64_t page = 1;
    std::int64_t per_page = 30;
};
// `{items, pagination}`: pinned notes first (latest pin first), then newest first.
json list_quick_notes(Services& svc, std::int64_t user_id, const NoteFilter& filter);
// `book_id` must be the writer's live book (404 otherwise).
json create_quick_note(Services& svc, std::int64_t user_id, const std::string& content,
                       std::optional<std::int64_t> book_id, const std::optional<std::string>& source);
void delete_quick_note(Services& svc, std::int64_t user_id, std::int64_t id);
// Pins an unpinned note and unpins a pinned one; answers the note.
json toggle_pin(Services& svc, std::int64_t user_id, std::int64_t id);

struct NotebookInput {
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> description;  // inner nothing clears it
    std::optional<std::optional<std::string>> color;        // "#RRGGBB"
};
json list_notebooks(Services& svc, std::int64_t user_id);
json notebook_record(Services& svc, std::int64_t id);
std::int64_t create_notebook(Services& svc, std::int64_t user_id, const NotebookInput& input);
void update_notebook(Services& svc, std::int64_t user_id, std::int64_t id, const NotebookInput& input);
void trash_notebook(Services& svc, std::int64_t user_id, std::int64_t id);

}  // namespace inkden::workspace
