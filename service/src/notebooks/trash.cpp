#include "notebooks/trash.hpp"

#include <array>
#include <string_view>

#include "core/log.hpp"
#include "core/text_util.hpp"
#include "notebooks/notebook_notes.hpp"

namespace inkden::trash {

namespace {

// One kind of trashed item. `from` joins whatever decides ownership and parent visibility; `owner` is the column
// holding the writer; `live_parent` is the condition that the item's parent is not itself in the trash.
struct Kind {
    std::string_view key;
    std::string_view list_field;
    std::string_view table;  // the item's table, aliased as x
    std::string_view from;   // FROM clause, with x the item
    std::string_view owner;  // column of the owning writer
    std::string_view live_parent;
    std::string_view name;  // expression of the shown name
    std::string_view meta;  // expression of the shown meta text (NULL for none)
};

constexpr std::array<Kind, 5> kKinds{{
    {"book", "books", "books", "books x", "x.user_id", "1", "x.name",
     "(SELECT COUNT(*) FROM chapters c WHERE c.book_id = x.id AND c.deleted_at IS NULL) || ' 章'"},
    {"chapter", "chapters", "chapters", "chapters x JOIN books p ON p.id = x.book_id", "p.user_id",
     "p.deleted_at IS NULL", "x.name", "'《' || p.name || '》'"},
    {"note", "notes", "notebook_notes", "notebook_notes x JOIN custom_notebooks p ON p.id = x.notebook_id", "p.user_id",
     "p.deleted_at IS NULL", "CASE WHEN x.title = '' THEN '（无标题）' ELSE x.title END",
     "p.name || ' · ' || x.words_count || ' 字'"},
    {"notebook", "notebooks", "custom_notebooks", "custom_notebooks x", "x.user_id", "1", "x.name",
     "(SELECT COUNT(*) FROM notebook_notes n WHERE n.notebook_id = x.id AND n.deleted_at IS NULL) || ' 条笔记'"},
    {"setting", "settings", "settings", "settings x JOIN books p ON p.id = x.book_id", "p.user_id",
     "p.deleted_at IS NULL", "x.name", "'《' || p.name || '》'"},
}};

const Kind& kind_of(const std::string& key) {
    for (const auto& k : kKinds)
        if (k.key == key) return k;
    throw HttpError(422, "回收站类型不正确");
}

std::string str(std::string_view s) { return std::string(s); }

// The trashed item `id` of the writer (its parent live), or 404.
void require_trashed(Services& svc, const Kind& k, std::int64_t user_id, std::int64_t id) {
    const auto sql = "SELECT COUNT(*) FROM " + str(k.from) + " WHERE x.id = ? AND " + str(k.owner) +
                     " = ? AND x.deleted_at IS NOT NULL AND " + str(k.live_parent);
    if (svc.db.scalar_int(sql, {id, user_id}) == 0) throw HttpError(404, "回收站里没有这一项");
}

// Removes one item for good. Its children go through the schema's cascades (volumes, chapters, settings and
// their pictures under a book; notes under a notebook); quick notes only lose their book.
void delete_row(Services& svc, const Kind& k, std::int64_t id) {
    svc.db.exec("DELETE FROM " + str(k.table) + " WHERE id = ?", {id});
}

}  // namespace

bool known_kind(const std::string& kind) {
    for (const auto& k : kKinds)
        if (k.key == kind) return true;
    return false;
}

json list(Services& svc, std::int64_t user_id) {
    json out = json::object();
    for (const auto& k : kKinds) {
        json items = json::array();
        const auto sql = "SELECT x.id AS id, " + str(k.name) + " AS name, " + str(k.meta) +
                         " AS meta, x.deleted_at AS deleted_at FROM " + str(k.from) + " WHERE " + str(k.owner) +
                         " = ? AND x.deleted_at IS NOT NULL AND " + str(k.live_parent) +
                         " ORDER BY x.deleted_at DESC, x.id DESC";
        for (auto& row : svc.db.query(sql, {user_id})) {
            json item{{"id", row["id"]}, {"name", row["name"]}, {"deleted_at", iso_or_null(row["deleted_at"])}};
            if (row["meta"].is_string()) item["meta"] = row["meta"];
            items.push_back(std::move(item));
        }
        out[str(k.list_field)] = std::move(items);
    }
    return out;
}

json list_notebook_trash(Services& svc, std::int64_t user_id) {
    json notebooks = json::array();
    for (auto& row : svc.db.query(
             "SELECT x.*, (SELECT COUNT(*) FROM notebook_notes n WHERE n.notebook_id = x.id AND n.deleted_at IS NULL)"
             " AS notes_count FROM custom_notebooks x WHERE x.user_id = ? AND x.deleted_at IS NOT NULL"
             " ORDER BY x.deleted_at DESC, x.id DESC",
             {user_id})) {
        json nb{{"id", row["id"]},
                {"name", row["name"]},
                {"notes_count", row["notes_count"]},
                {"updated_at", iso_or_null(row["updated_at"])},
                {"deleted_at", iso_or_null(row["deleted_at"])}};
        for (const char* key : {"description", "color", "cover"})
            if (row[key].is_string()) nb[key] = row[key];
        notebooks.push_back(std::move(nb));
    }
    json notes = json::array();
    for (auto& row : svc.db.query(
             "SELECT x.id, x.notebook_id, x.title, x.words_count, x.updated_at, x.deleted_at FROM notebook_notes x"
             " JOIN custom_notebooks p ON p.id = x.notebook_id WHERE p.user_id = ? AND p.deleted_at IS NULL"
             " AND x.deleted_at IS NOT NULL ORDER BY x.deleted_at DESC, x.id DESC",
             {user_id}))
        notes.push_back(notebooks::note_record(row, false));
    return json{{"notebooks", notebooks}, {"notes", notes}};
}

void restore(Services& svc, std::int64_t user_id, const std::string& kind, std::int64_t id) {
    const auto& k = kind_of(kind);
    svc.db.transaction([&] {
        require_trashed(svc, k, user_id, id);
        svc.db.update(k.table, {{"deleted_at", nullptr}}, "id = ?", {id});
    });
}

void purge(Services& svc, std::int64_t user_id, const std::string& kind, std::int64_t id) {
    const auto& k = kind_of(kind);
    svc.db.transaction([&] {
        require_trashed(svc, k, user_id, id);
        delete_row(svc, k, id);
    });
}

int sweep(Services& svc, std::int64_t retention_ms) {
    const auto cutoff = svc.clock.now_ms() - retention_ms;
    int purged = 0;
    svc.db.transaction([&] {
        // Parents first: their children go with them through the cascades.
        for (const auto* key : {"book", "notebook", "chapter", "setting", "note"}) {
            const auto& k = kind_of(key);
            purged += static_cast<int>(
                svc.db
                    .exec("DELETE FROM " + str(k.table) + " WHERE deleted_at IS NOT NULL AND deleted_at <= ?", {cutoff})
                    .changes);
        }
        // Quick notes have no trash tab and no restore: once deleted they are kept only as long as trashed items
        // are, then removed like them.
        purged += static_cast<int>(
            svc.db.exec("DELETE FROM quick_notes WHERE deleted_at IS NOT NULL AND deleted_at <= ?", {cutoff}).changes);
    });
    return purged;
}

Sweeper::Sweeper(Services& svc, std::chrono::milliseconds period) : svc_(svc) {
    run_once();
    thread_ = std::thread([this, period] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            cv_.wait_for(lock, period, [this] { return stopping_; });
            if (stopping_) break;
            lock.unlock();
            run_once();
            lock.lock();
        }
    });
}

Sweeper::~Sweeper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Sweeper::run_once() {
    try {
        if (const int n = sweep(svc_); n > 0) log_line("[trash] purged " + std::to_string(n) + " expired items");
    } catch (const std::exception& e) {
        log_line(std::string("[trash] sweep failed: ") + e.what());
    }
}

}  // namespace inkden::trash
