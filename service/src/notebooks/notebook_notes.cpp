/*
 * Reads, writes and trashes the notes of custom notebooks. Every entry point that takes a user id
 * first goes through `require_live_notebook` or `require_note`, which throw a 404 before any note
 * is returned or changed. The writes make that check and their change in one transaction. Creating
 * a note, or really changing one, also stamps its notebook with the same time, while trashing
 * leaves the notebook's time alone. `note_record` gives rows their outward shape, for the trash
 * listing as well as here.
 */
#include "notebooks/notebook_notes.hpp"

#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "workspace/notes_store.hpp"

namespace inkden::notebooks {

namespace {

constexpr const char* kNoteNotFound = "笔记不存在";
constexpr const char* kNotebookNotFound = "笔记本不存在";

// A missing, foreign or trashed notebook gives the same 404, so a caller can't tell which case it
// hit.
void require_live_notebook(Services& svc, std::int64_t user_id, std::int64_t notebook_id) {
    if (svc.db.scalar_int("SELECT COUNT(*) FROM custom_notebooks WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                          {notebook_id, user_id}) == 0)
        throw HttpError(404, kNotebookNotFound);
}

// The writer's live note in a live notebook.
json require_note(Services& svc, std::int64_t user_id, std::int64_t note_id) {
    // Ownership is decided by the notebook's `user_id`, not by the note's own column of that name,
    // so the join is needed for more than the trash check.
    auto row = svc.db.query_one(
        "SELECT n.* FROM notebook_notes n JOIN custom_notebooks b ON b.id = n.notebook_id"
        " WHERE n.id = ? AND b.user_id = ? AND n.deleted_at IS NULL AND b.deleted_at IS NULL",
        {note_id, user_id});
    if (!row) throw HttpError(404, kNoteNotFound);
    return *row;
}

// Doesn't check the owner: callers pass a notebook id they have already verified in the same
// transaction.
void touch_notebook(Services& svc, std::int64_t notebook_id, std::int64_t now) {
    svc.db.update("custom_notebooks", {{"updated_at", now}}, "id = ?", {notebook_id});
}

}  // namespace

json note_record(const json& row, bool with_body) {
    json note{{"id", row["id"]},
              {"notebook_id", row["notebook_id"]},
              {"title", row["title"]},
              {"words_count", row["words_count"]},
              {"updated_at", iso_or_null(row["updated_at"])}};
    if (with_body) note["content_html"] = row["content_html"];
    // The live list doesn't select `deleted_at`, so the column is tested for before it is read.
    if (row.contains("deleted_at") && !row["deleted_at"].is_null()) note["deleted_at"] = iso_or_null(row["deleted_at"]);
    return note;
}

json list_notes(Services& svc, std::int64_t user_id, std::int64_t notebook_id) {
    require_live_notebook(svc, user_id, notebook_id);
    json items = json::array();
    // The id settles the order of notes saved in the same millisecond.
    for (auto& row : svc.db.query("SELECT id, notebook_id, title, words_count, updated_at FROM notebook_notes"
                                  " WHERE notebook_id = ? AND deleted_at IS NULL ORDER BY updated_at DESC, id DESC",
                                  {notebook_id}))
        items.push_back(note_record(row, false));
    return json{{"notebook", workspace::notebook_record(svc, notebook_id)}, {"items", items}};
}

json get_note(Services& svc, std::int64_t user_id, std::int64_t note_id) {
    return note_record(require_note(svc, user_id, note_id), true);
}

std::int64_t create_note(Services& svc, std::int64_t user_id, std::int64_t notebook_id, const NoteInput& input) {
    return svc.db.transaction([&] {
        require_live_notebook(svc, user_id, notebook_id);
        const auto now = svc.clock.now_ms();
        // An absent body or title is stored as an empty string. The word count is taken from the
        // stored HTML here, so lists can show it without loading bodies.
        const auto html = input.content_html.value_or("");
        const auto id = svc.db
                            .insert("notebook_notes", {{"notebook_id", notebook_id},
                                                       {"user_id", user_id},
                                                       {"title", input.title.value_or("")},
                                                       {"content_html", html},
                                                       {"words_count", stored_text::count_html_characters(html)},
                                                       {"created_at", now},
                                                       {"updated_at", now}})
                            .last_insert_id;
        touch_notebook(svc, notebook_id, now);
        return id;
    });
}

// An absent field leaves its column as it is; a present but empty one clears it.
void update_note(Services& svc, std::int64_t user_id, std::int64_t note_id, const NoteInput& input) {
    svc.db.transaction([&] {
        const auto row = require_note(svc, user_id, note_id);
        Database::Columns cols;
        if (input.title && *input.title != row["title"].get<std::string>()) cols.emplace_back("title", *input.title);
        if (input.content_html && *input.content_html != row["content_html"].get<std::string>()) {
            cols.emplace_back("content_html", *input.content_html);
            // The count must change together with the body, since nothing recomputes it on
            // reading.
            cols.emplace_back("words_count", stored_text::count_html_characters(*input.content_html));
        }
        // The autosave sends unchanged notes too; their time of last change must stay the real one.
        if (cols.empty()) return;
        const auto now = svc.clock.now_ms();
        cols.emplace_back("updated_at", now);
        svc.db.update("notebook_notes", cols, "id = ?", {note_id});
        touch_notebook(svc, row["notebook_id"].get<std::int64_t>(), now);
    });
}

// A note already in the trash is no longer found by `require_note`, so a second call answers 404
// and the first deletion time, from which its retention runs, is kept.
void trash_note(Services& svc, std::int64_t user_id, std::int64_t note_id) {
    svc.db.transaction([&] {
        require_note(svc, user_id, note_id);
        svc.db.update("notebook_notes", {{"deleted_at", svc.clock.now_ms()}}, "id = ?", {note_id});
    });
}

}  // namespace inkden::notebooks
