#include "books/books_store.hpp"

#include "books/chapters_text.hpp"
#include "core/text_util.hpp"

namespace inkden::books {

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
}

json iso_or_null(const json& v) {
    if (!v.is_number_integer()) return nullptr;
    return chapters::iso_ms(v.get<std::int64_t>());
}

std::int64_t require_book(Services& svc, std::int64_t user_id, std::int64_t book_id) {
    const auto found = svc.db.scalar_int(
        "SELECT id FROM books WHERE id = ? AND user_id = ? AND deleted_at IS NULL", {book_id, user_id});
    if (found == 0) throw HttpError(404, kBookNotFound);
    return found;
}

namespace {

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

json to_book(const Config& config, const json& row) {
    auto keywords = json::parse(row["keywords"].get<std::string>(), nullptr, false);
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

json book_record(Services& svc, std::int64_t book_id) {
    auto row = svc.db.query_one(std::string("SELECT ") + kBookColumns + " FROM books b WHERE b.id = ?", {book_id});
    if (!row) throw HttpError(404, kBookNotFound);
    return to_book(svc.config, *row);
}

json list_books(Services& svc, std::int64_t user_id) {
    json items = json::array();
    for (auto& row : svc.db.query(std::string("SELECT ") + kBookColumns +
                                      " FROM books b WHERE b.user_id = ? AND b.deleted_at IS NULL"
                                      " ORDER BY b.updated_at DESC, b.id DESC",
                                  {user_id}))
        items.push_back(to_book(svc.config, row));
    return items;
}

void touch_book(Services& svc, std::int64_t book_id) {
    svc.db.exec("UPDATE books SET updated_at = MAX(updated_at, ?) WHERE id = ?", {svc.clock.now_ms(), book_id});
}

std::int64_t book_words(Services& svc, std::int64_t book_id) {
    return svc.db.scalar_int("SELECT COALESCE(SUM(words_count), 0) FROM chapters WHERE book_id = ? AND deleted_at IS NULL",
                             {book_id});
}

std::string public_media_url(const Config& config, const std::string& stored) {
    if (stored.rfind("/uploads/", 0) == 0) return config.public_origin() + stored;
    return stored;
}

std::string stored_media_url(const Config& config, const std::string& url) {
    const auto prefix = config.public_origin() + "/uploads/";
    if (url.rfind(prefix, 0) == 0) return url.substr(config.public_origin().size());
    return url;
}

std::optional<std::int64_t> as_int(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        const auto s = trim(v.get<std::string>());
        if (s.empty() || s.size() > 18) return std::nullopt;
        std::size_t i = s[0] == '-' ? 1 : 0;
        if (i == s.size()) return std::nullopt;
        for (std::size_t k = i; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return std::nullopt;
        return std::stoll(s);
    }
    return std::nullopt;
}

std::optional<std::string> read_text(const json& body, const char* key, std::size_t max_chars, const char* too_long,
                                     bool trim_it) {
    if (!body.contains(key) || body[key].is_null()) return std::nullopt;
    if (!body[key].is_string()) throw HttpError(422, too_long);
    std::string s = body[key].get<std::string>();
    if (trim_it) s = trim(s);
    if (max_chars > 0 && utf8_length(s) > max_chars) throw HttpError(422, too_long);
    return s;
}

std::optional<std::int64_t> read_int(const json& body, const char* key, std::int64_t lo, std::int64_t hi,
                                     const char* invalid) {
    if (!body.contains(key) || body[key].is_null()) return std::nullopt;
    const auto v = as_int(body[key]);
    if (!v || *v < lo || *v > hi) throw HttpError(422, invalid);
    return v;
}

}  // namespace inkden::books
