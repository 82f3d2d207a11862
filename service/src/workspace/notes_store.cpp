/*
 * Keeps a writer's quick notes and notebooks in the database and shapes their rows into the JSON
 * the callers return. Statements that change an existing row are scoped to the writer or preceded
 * by a scoped check, and a row that is missing, deleted or another writer's gives the same 404.
 * Deleting only stamps `deleted_at`, which the lists filter out. The single-record readers look up
 * by id alone, so they rely on ownership having been settled before.
 */
#include "workspace/notes_store.hpp"

#include <regex>

#include "books/books_store.hpp"
#include "core/text_util.hpp"

namespace inkden::workspace {

namespace {

constexpr const char* kNoteNotFound = "闪念不存在";
constexpr const char* kNotebookNotFound = "笔记本不存在";

// A missing source becomes an empty string, while a missing book stays null.
json quick_note_record(const json& row) {
    return json{{"id", row["id"]},
                {"content", row["content"]},
                {"book_id", row["book_id"]},
                {"source", row["source"].is_null() ? json("") : row["source"]},
                {"pinned_at", iso_or_null(row["pinned_at"])},
                {"created_at", iso_or_null(row["created_at"])}};
}

// Checks neither owner nor deletion: callers reach it with an id they have just inserted or
// updated under the writer's id.
json load_quick_note(Services& svc, std::int64_t id) {
    const auto row = svc.db.query_one("SELECT * FROM quick_notes WHERE id = ?", {id});
    if (!row) throw HttpError(404, kNoteNotFound);
    return quick_note_record(*row);
}

// Builds columns only for the fields that were given, so an update leaves the others as they are.
Database::Columns notebook_columns(const NotebookInput& in) {
    Database::Columns cols;
    if (in.name) cols.emplace_back("name", *in.name);
    if (in.description) cols.emplace_back("description", *in.description);
    if (in.color) {
        // Colour has two levels: absent leaves the column alone, while present but empty clears it
        // and skips the pattern. The whole string must match, so "#1a2B3c" passes and "#fff" gives
        // 422.
        if (*in.color && !std::regex_match(**in.color, std::regex("^#[0-9A-Fa-f]{6}$")))
            throw HttpError(422, "颜色格式不正确");
        cols.emplace_back("color", *in.color);
    }
    return cols;
}

void require_notebook(Services& svc, std::int64_t user_id, std::int64_t id) {
    if (svc.db.scalar_int("SELECT COUNT(*) FROM custom_notebooks WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                          {id, user_id}) == 0)
        throw HttpError(404, kNotebookNotFound);
}

}  // namespace

json list_quick_notes(Services& svc, std::int64_t user_id, const NoteFilter& filter) {
    // The count and the page share this condition, so the total always fits the filter. Each added
    // placeholder needs its value pushed in the same order.
    std::string where = " WHERE user_id = ? AND deleted_at IS NULL";
    SqlParams params{user_id};
    if (filter.book_id) {
        where += " AND book_id = ?";
        params.push_back(*filter.book_id);
    }
    if (filter.source) {
        where += " AND source = ?";
        params.push_back(*filter.source);
    }
    const auto total = svc.db.scalar_int("SELECT COUNT(*) FROM quick_notes" + where, params);
    // Copied because the count binds only the filter values. Pages start at 1: page 3 with 20 per
    // page skips 40 rows.
    auto list_params = params;
    list_params.push_back(filter.per_page);
    list_params.push_back((filter.page - 1) * filter.per_page);
    json items = json::array();
    // `pinned_at IS NULL` is 0 for pinned notes, which puts them first, latest pin on top. The id
    // settles equal times, so rows don't shift between pages.
    for (auto& row : svc.db.query("SELECT * FROM quick_notes" + where +
                                      " ORDER BY pinned_at IS NULL, pinned_at DESC, created_at DESC, id DESC"
                                      " LIMIT ? OFFSET ?",
                                  list_params))
        items.push_back(quick_note_record(row));
    return json{{"items", items},
                {"pagination", {{"total", total}, {"page", filter.page}, {"per_page", filter.per_page}}}};
}

json create_quick_note(Services& svc, std::int64_t user_id, const std::string& content,
                       std::optional<std::int64_t> book_id, const std::optional<std::string>& source) {
    // Runs before the insert, so a refused book leaves no note behind.
    if (book_id) book_id = books::require_book(svc, user_id, *book_id);
    const auto id = svc.db
                        .insert("quick_notes", {{"user_id", user_id},
                                                {"content", content},
                                                {"book_id", book_id},
                                                {"source", source},
                                                {"created_at", svc.clock.now_ms()}})
                        .last_insert_id;
    return load_quick_note(svc, id);
}

void delete_quick_note(Services& svc, std::int64_t user_id, std::int64_t id) {
    // The condition skips notes already deleted, so a second delete changes no row and gives 404.
    if (svc.db
            .update("quick_notes", {{"deleted_at", svc.clock.now_ms()}},
                    "id = ? AND user_id = ? AND deleted_at IS NULL", {id, user_id})
            .changes == 0)
        throw HttpError(404, kNoteNotFound);
}

json toggle_pin(Services& svc, std::int64_t user_id, std::int64_t id) {
    // Flipping the pin in one statement leaves no gap between reading and writing it. Pinning
    // again stores a new time, which moves the note to the front.
    if (svc.db
            .exec("UPDATE quick_notes SET pinned_at = CASE WHEN pinned_at IS NULL THEN ? ELSE NULL END"
                  " WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                  {svc.clock.now_ms(), id, user_id})
            .changes == 0)
        throw HttpError(404, kNoteNotFound);
    return load_quick_note(svc, id);
}

json notebook_record(Services& svc, std::int64_t id) {
    // Counts only notes that are not deleted. A trashed notebook is still found and then carries
    // its `deleted_at`.
    const auto found = svc.db.query_one(
        "SELECT n.*, (SELECT COUNT(*) FROM notebook_notes x WHERE x.notebook_id = n.id AND x.deleted_at IS NULL)"
        " AS notes_total FROM custom_notebooks n WHERE n.id = ?",
        {id});
    if (!found) throw HttpError(404, kNotebookNotFound);
    const auto& row = *found;
    json nb{{"id", row["id"]},
            {"name", row["name"]},
            {"notes_count", row["notes_total"]},
            {"updated_at", iso_or_null(row["updated_at"])}};
    // These keys are left out when the column is null, rather than sent as null.
    for (const char* k : {"description", "color", "cover"})
        if (row[k].is_string()) nb[k] = row[k];
    if (!row["deleted_at"].is_null()) nb["deleted_at"] = iso_or_null(row["deleted_at"]);
    return nb;
}

json list_notebooks(Services& svc, std::int64_t user_id) {
    json items = json::array();
    // Fetches only ids, in display order; each record is then read by its own query, which adds
    // the note count.
    for (auto& row : svc.db.query("SELECT id FROM custom_notebooks WHERE user_id = ? AND deleted_at IS NULL ORDER BY "
                                  "updated_at DESC, id DESC",
                                  {user_id}))
        items.push_back(notebook_record(svc, row["id"].get<std::int64_t>()));
    return json{{"items", items}};
}

std::int64_t create_notebook(Services& svc, std::int64_t user_id, const NotebookInput& input) {
    if (!input.name || input.name->empty()) throw HttpError(422, "请填写笔记本名称");
    const auto now = svc.clock.now_ms();
    Database::Columns cols{{"user_id", user_id}, {"created_at", now}, {"updated_at", now}};
    // A bad colour throws here, before anything is inserted.
    for (auto& c : notebook_columns(input)) cols.push_back(std::move(c));
    return svc.db.insert("custom_notebooks", cols).last_insert_id;
}

void update_notebook(Services& svc, std::int64_t user_id, std::int64_t id, const NotebookInput& input) {
    // Needed because the update below matches on the id alone.
    require_notebook(svc, user_id, id);
    auto cols = notebook_columns(input);
    // Added even when no field was given, so the column list is never empty and the notebook moves
    // to the top of the list.
    cols.emplace_back("updated_at", svc.clock.now_ms());
    svc.db.update("custom_notebooks", cols, "id = ?", {id});
}

void trash_notebook(Services& svc, std::int64_t user_id, std::int64_t id) {
    // Marks only the notebook; the rows of its notes stay untouched.
    if (svc.db
            .update("custom_notebooks", {{"deleted_at", svc.clock.now_ms()}},
                    "id = ? AND user_id = ? AND deleted_at IS NULL", {id, user_id})
            .changes == 0)
        throw HttpError(404, kNotebookNotFound);
}

}  // namespace inkden::workspace
