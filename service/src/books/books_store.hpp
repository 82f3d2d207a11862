// Storage of the books area: books, volumes, chapters, their revenue settings and the uploaded or generated
// pictures. Every look-up is scoped to the writer who owns the record; another writer's record reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/services.hpp"

namespace inkden::books {

inline constexpr const char* kBookNotFound = "作品不存在";
inline constexpr const char* kVolumeNotFound = "卷不存在";
inline constexpr const char* kChapterNotFound = "章节不存在";

void migrate(Services& svc);
// Gives a fresh database's demo writer a book with volumes, chapters and settings.
void seed_demo_book(Services& svc, std::int64_t user_id);

// The book's id when the writer owns a live (not trashed) book of that id; otherwise HttpError 404.
std::int64_t require_book(Services& svc, std::int64_t user_id, std::int64_t book_id);
// The `Book` record as the interface reads it (counts and stats included).
json book_record(Services& svc, std::int64_t book_id);
// All live books of a writer, most recently changed first.
json list_books(Services& svc, std::int64_t user_id);
// Marks the book changed now (chapter saves, structure edits and setting changes all count).
void touch_book(Services& svc, std::int64_t book_id);
// Characters of the whole book (live chapters only).
std::int64_t book_words(Services& svc, std::int64_t book_id);

// Media addresses are stored relative to the service ("/uploads/…") so that a changed port does not break
// them, and handed out absolute.
std::string public_media_url(const Config& config, const std::string& stored);
std::string stored_media_url(const Config& config, const std::string& url);

// Column values of a book as the handlers read them from a request (names are the table's columns).
using Columns = Database::Columns;

// Creates a book with one volume and an empty first chapter, so the editor opens on something to write in.
std::int64_t create_book(Services& svc, std::int64_t user_id, const Columns& fields);
// Changes the given columns and marks the book changed; no columns change nothing.
void update_book(Services& svc, std::int64_t book_id, const Columns& fields);
void trash_book(Services& svc, std::int64_t book_id);
std::string book_name(Services& svc, std::int64_t book_id);
// Stores the cover address ("/uploads/…" or an outside address) and marks the book changed.
void set_cover(Services& svc, std::int64_t book_id, const std::string& stored);

// Revenue settings: the stored ones over the defaults; checked_revenue_config() checks a whole set as sent
// (422 with a Chinese message) and fills in the defaults.
json default_revenue_config();
json revenue_config(Services& svc, std::int64_t book_id);
json checked_revenue_config(const json& body);
void save_revenue_config(Services& svc, std::int64_t book_id, const json& config);

}  // namespace inkden::books
