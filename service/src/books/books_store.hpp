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

// `YYYY-MM-DDTHH:MM:SS.mmmZ` of a stored millisecond time; null for a missing one.
json iso_or_null(const json& epoch_ms);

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

// Field readers shared by the area's handlers. They throw HttpError 422 with `message` when the value is there
// but unusable.
std::optional<std::int64_t> as_int(const json& v);
std::optional<std::string> read_text(const json& body, const char* key, std::size_t max_chars, const char* too_long,
                                     bool trim_it = false);
std::optional<std::int64_t> read_int(const json& body, const char* key, std::int64_t lo, std::int64_t hi,
                                     const char* invalid);

}  // namespace inkden::books
