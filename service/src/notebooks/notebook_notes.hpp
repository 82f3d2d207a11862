// The notes of a writer's custom notebooks: titled Markdown notes stored as HTML. Every look-up is scoped to the
// writer; another writer's notebook or note, and a note whose notebook is in the trash, read as absent (404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/services.hpp"

namespace inkden::notebooks {

struct NoteInput {
    std::optional<std::string> title;
    std::optional<std::string> content_html;
};

// `{notebook, items}`: the notebook's live notes, newest change first, without their bodies.
json list_notes(Services& svc, std::int64_t user_id, std::int64_t notebook_id);
// The full record of a note (with `content_html`).
json get_note(Services& svc, std::int64_t user_id, std::int64_t note_id);
std::int64_t create_note(Services& svc, std::int64_t user_id, std::int64_t notebook_id, const NoteInput& input);
// A save that changes neither title nor body keeps `updated_at`.
void update_note(Services& svc, std::int64_t user_id, std::int64_t note_id, const NoteInput& input);
void trash_note(Services& svc, std::int64_t user_id, std::int64_t note_id);

// A note's record; `with_body` adds `content_html`.
json note_record(const json& row, bool with_body);

}  // namespace inkden::notebooks
