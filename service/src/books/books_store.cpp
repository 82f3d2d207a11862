/*
 * Keeps books with their volumes and chapters in the database and turns rows into the JSON that
 * clients see. Requests normally pass require_book first, which checks owner and trash mark; the
 * other functions taking a book id trust it and filter by that id. Reads go through one shared
 * column list and to_book, so a single book and the list have the same shape. Covers are stored
 * relative to the service and completed on the way out, and revenue settings are laid over a set
 * of defaults when read.
 */
#include "books/books_store.hpp"
#include "core/json_parse.hpp"

#include "core/fields.hpp"
#include "core/text_util.hpp"
#include "workspace/workspace_activity.hpp"

namespace inkden::books {

// Must run before the other functions here. Times in these tables are in milliseconds. A null
// deleted_at means the row is live. Deleting a book row takes its volumes and chapters along,
// whereas deleting a volume leaves its chapters in place with no volume.
void migrate(Services& svc) {
    svc.db.migrate("books", {
                                {1, R"sql(
CREATE TABLE books (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  one_liner TEXT NOT NULL DEFAULT '',
  intro TEXT NOT NULL DEFAULT '',
  type INTEGER NOT NULL DEFAULT 1,
  category_id INTEGER NOT NULL DEFAULT 0,
  keywords TEXT NOT NULL DEFAULT '[]',
  target_words INTEGER NOT NULL DEFAULT 0,
  serial_status INTEGER NOT NULL DEFAULT 0,
  cover_image TEXT NOT NULL DEFAULT '',
  station TEXT NOT NULL DEFAULT '',
  revenue_config TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX books_user ON books(user_id, deleted_at);

CREATE TABLE volumes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX volumes_book ON volumes(book_id, sort_order);

CREATE TABLE chapters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  volume_id INTEGER REFERENCES volumes(id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  target_words INTEGER,
  words_count INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX chapters_book ON chapters(book_id, deleted_at, volume_id, sort_order);

CREATE TABLE uploads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL UNIQUE,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  purpose TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql"},
                            });
    // Chapter saves record the writer's daily output, so the table they write to exists wherever books do.
    workspace::migrate_activity(svc);
}

std::int64_t require_book(Services& svc, std::int64_t user_id, std::int64_t book_id) {
    // AUTOINCREMENT ids start at 1, so 0 can stand for "no such row". A missing book, a trashed
    // one and another writer's all give the same 404, which does not reveal that the id exists.
    const auto found = svc.db.scalar_int("SELECT id FROM books WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                                         {book_id, user_id});
    if (found == 0) throw HttpError(404, kBookNotFound);
    return found;
}

namespace {

// Goes after SELECT in a query that names the books table `b`. The totals are subqueries because
// joining both chapters and settings would multiply rows: 3 chapters and 5 settings would give 15
// rows and count each chapter's words five times.
constexpr const char* kBookColumns = R"sql(
  b.*,
  (SELECT COALESCE(SUM(c.words_count), 0) FROM chapters c WHERE c.book_id = b.id AND c.deleted_at IS NULL)
    AS words_total,
  (SELECT COUNT(*) FROM chapters c WHERE c.book_id = b.id AND c.deleted_at IS NULL) AS chapter_total,
  (SELECT COUNT(*) FROM settings s WHERE s.book_id = b.id AND s.deleted_at IS NULL AND s.type = 'character')
    AS character_total,
  (SELECT COUNT(*) FROM settings s WHERE s.book_id = b.id AND s.deleted_at IS NULL AND s.type = 'place')
    AS place_total,
  (SELECT COUNT(*) FROM settings s WHERE s.book_id = b.id AND s.deleted_at IS NULL) AS setting_total
)sql";

// Expects a row selected with kBookColumns, as the totals are not columns of the table. The owner,
// station and revenue settings are left out of the result.
json to_book(const Config& config, const json& row) {
    auto keywords = parse_json(row["keywords"].get<std::string>());
    // Keywords that do not parse to an array are shown as an empty list, so clients can rely on
    // the type.
    if (!keywords.is_array()) keywords = json::array();
    return json{
        {"id", row["id"]},
        {"name", row["name"]},
        {"one_liner", row["one_liner"]},
        {"intro", row["intro"]},
        {"type", row["type"]},
        {"category_id", row["category_id"]},
        {"keywords", keywords},
        {"target_words", row["target_words"]},
        {"serial_status", row["serial_status"]},
        {"cover_image", public_media_url(config, row["cover_image"].get<std::string>())},
        {"words_count", row["words_total"]},
        {"stats",
         {{"characters", row["character_total"]},
          {"places", row["place_total"]},
          {"plot_points", row["chapter_total"]},
          {"entities", row["setting_total"]}}},
        {"created_at", iso_or_null(row["created_at"])},
        {"updated_at", iso_or_null(row["updated_at"])},
    };
}

}  // namespace

// Checks neither owner nor trash mark; callers have just created the book or passed its id through
// require_book.
json book_record(Services& svc, std::int64_t book_id) {
    auto row = svc.db.query_one(std::string("SELECT ") + kBookColumns + " FROM books b WHERE b.id = ?", {book_id});
    if (!row) throw HttpError(404, kBookNotFound);
    return to_book(svc.config, *row);
}

json list_books(Services& svc, std::int64_t user_id) {
    json items = json::array();
    // The id breaks ties between books updated in the same millisecond, which keeps the order
    // stable between calls.
    for (auto& row : svc.db.query(std::string("SELECT ") + kBookColumns +
                                      " FROM books b WHERE b.user_id = ? AND b.deleted_at IS NULL"
                                      " ORDER BY b.updated_at DESC, b.id DESC",
                                  {user_id}))
        items.push_back(to_book(svc.config, row));
    return items;
}

void touch_book(Services& svc, std::int64_t book_id) {
    // MAX keeps the time from going backwards: with 2000 stored and the clock at 1500, it stays
    // 2000.
    svc.db.exec("UPDATE books SET updated_at = MAX(updated_at, ?) WHERE id = ?", {svc.clock.now_ms(), book_id});
}

std::int64_t book_words(Services& svc, std::int64_t book_id) {
    // SUM over no rows is NULL, so COALESCE gives 0 for a book without live chapters. The result
    // is the same sum as words_total in kBookColumns.
    return svc.db.scalar_int(
        "SELECT COALESCE(SUM(words_count), 0) FROM chapters WHERE book_id = ? AND deleted_at IS NULL", {book_id});
}

std::string public_media_url(const Config& config, const std::string& stored) {
    // rfind with position 0 can match at the very start alone, so this is a prefix test. Addresses
    // on other hosts and the empty string pass through unchanged.
    if (stored.rfind("/uploads/", 0) == 0) return config.public_origin() + stored;
    return stored;
}

// The reverse of public_media_url: the service's own origin is cut off and the part from
// "/uploads/" on is kept. Stored covers therefore stay valid when the public origin changes.
std::string stored_media_url(const Config& config, const std::string& url) {
    const auto prefix = config.public_origin() + "/uploads/";
    if (url.rfind(prefix, 0) == 0) return url.substr(config.public_origin().size());
    return url;
}

std::int64_t create_book(Services& svc, std::int64_t user_id, const Columns& fields) {
    const auto now = svc.clock.now_ms();
    Columns cols{{"user_id", user_id}, {"created_at", now}, {"updated_at", now}};
    // The fields are appended without a check for repeats, so they must not contain user_id,
    // created_at or updated_at; book_fields yields none of these.
    cols.insert(cols.end(), fields.begin(), fields.end());
    // A new book starts with one volume and one empty chapter. They are inserted in the order
    // book, volume, chapter because each needs the id before it, and in one transaction so that no
    // book is left without them.
    return svc.db.transaction([&] {
        const auto book_id = svc.db.insert("books", cols).last_insert_id;
        const auto volume_id = svc.db
                                   .insert("volumes", {{"book_id", book_id},
                                                       {"name", "第一卷"},
                                                       {"sort_order", 0},
                                                       {"created_at", now},
                                                       {"updated_at", now}})
                                   .last_insert_id;
        svc.db.insert("chapters", {{"book_id", book_id},
                                   {"volume_id", volume_id},
                                   {"name", "第一章"},
                                   {"content", ""},
                                   {"words_count", 0},
                                   {"sort_order", 0},
                                   {"created_at", now},
                                   {"updated_at", now}});
        return book_id;
    });
}

void update_book(Services& svc, std::int64_t book_id, const Columns& fields) {
    // With nothing to change, updated_at is left alone too, so an empty patch does not move the
    // book to the top of the list.
    if (fields.empty()) return;
    Columns cols{{"updated_at", svc.clock.now_ms()}};
    cols.insert(cols.end(), fields.begin(), fields.end());
    svc.db.update("books", cols, "id = ?", {book_id});
}

void trash_book(Services& svc, std::int64_t book_id) {
    // The row and its chapters stay in the database; queries that ask for a null deleted_at stop
    // finding the book. updated_at is not changed.
    svc.db.update("books", {{"deleted_at", svc.clock.now_ms()}}, "id = ?", {book_id});
}

std::string book_name(Services& svc, std::int64_t book_id) {
    const auto row = svc.db.query_one("SELECT name FROM books WHERE id = ?", {book_id});
    if (!row) throw HttpError(404, kBookNotFound);
    return (*row)["name"].get<std::string>();
}

// `stored` is written as it is, so it must already be in the relative form that public_media_url
// completes.
void set_cover(Services& svc, std::int64_t book_id, const std::string& stored) {
    svc.db.update("books", {{"cover_image", stored}, {"updated_at", svc.clock.now_ms()}}, "id = ?", {book_id});
}

// The complete set of keys. A number added here must also be added to the loop in
// checked_revenue_config, or values sent for it would be dropped.
json default_revenue_config() {
    return json{{"mode", "share"},         {"flat_price_per_kword", 50}, {"share_price_per_kword", 0.05},
                {"share_avg_subs", 30000}, {"share_split_percent", 60},  {"mixed_flat_words", 0}};
}

json revenue_config(Services& svc, std::int64_t book_id) {
    auto row = svc.db.query_one("SELECT revenue_config FROM books WHERE id = ?", {book_id});
    json config = default_revenue_config();
    if (row && (*row)["revenue_config"].is_string()) {
        auto stored = parse_json((*row)["revenue_config"].get<std::string>());
        // Stored keys override the defaults one by one. A stored {"mode":"flat"} gives mode flat
        // and the default for everything else, as does a key that older saved settings lack. A
        // null column gives the plain defaults.
        if (stored.is_object()) config.update(stored);
    }
    return config;
}

// Starts from the defaults and copies known keys alone, so unknown ones in the body are dropped
// and the result is always complete.
json checked_revenue_config(const json& body) {
    if (!body.is_object()) throw HttpError(422, "收益设置格式不正确");
    json config = default_revenue_config();
    if (auto mode = fields::one_of(body, "mode", {"flat", "share", "mixed"}, "收益模式不正确")) config["mode"] = *mode;
    for (const char* key : {"flat_price_per_kword", "share_price_per_kword", "share_avg_subs", "share_split_percent",
                            "mixed_flat_words"}) {
        auto it = body.find(key);
        // Null counts as not sent and leaves the default, unlike an empty string, which becomes 0
        // below.
        if (it == body.end() || it->is_null()) continue;
        // An emptied field counts as 0 in the estimate.
        if (it->is_string() && it->get_ref<const std::string&>().empty()) {
            config[key] = 0;
            continue;
        }
        const bool percent = std::string_view(key) == "share_split_percent";
        // The share has its own upper bound and message, tested before the general range of 0 to
        // 1e12: 100 passes, 120 is refused here. A value that is not a number skips this test and
        // is left to fields::number.
        if (percent && it->is_number() && it->get<double>() > 100) throw HttpError(422, "分成比例不能超过 100%");
        fields::number(body, key, 0, 1e12, "收益设置中的数值不正确");
        // The value is copied as it was sent, so a whole number such as 50 is not turned into a
        // decimal.
        config[key] = *it;
    }
    return config;
}

// Overwrites the whole stored object, so it expects the complete result of checked_revenue_config.
// updated_at is not touched, and saving these settings does not reorder the book list.
void save_revenue_config(Services& svc, std::int64_t book_id, const json& config) {
    svc.db.update("books", {{"revenue_config", config.dump()}}, "id = ?", {book_id});
}

}  // namespace inkden::books
