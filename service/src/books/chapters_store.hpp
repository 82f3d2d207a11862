// Book structure: volumes, chapters, their order, and the chapter text with its version stamp. A save names the
// version it was based on; when the stored chapter is newer the save is refused with the stored copy, unless the
// writer forces it. Every look-up is scoped to the writer; another writer's record reads as absent (404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/services.hpp"

namespace inkden::books {

// The chapter row when the writer owns it and neither it nor its book is trashed; otherwise 404.
json require_chapter(Services& svc, std::int64_t user_id, std::int64_t chapter_id);
// The volume row when the writer owns its (live) book; otherwise 404.
json require_volume(Services& svc, std::int64_t user_id, std::int64_t volume_id);

// `{book, volumes}`: volume 0 ("未分卷", the chapters outside any volume) leads whenever it holds chapters, and
// stands alone for a book without volumes.
json structure(Services& svc, std::int64_t book_id);
// The `Chapter` record with the book's new total (`book_words_count`).
json chapter_with_book_total(Services& svc, std::int64_t chapter_id);
json chapter_record(const json& row);
json volume_record(Services& svc, std::int64_t volume_id);

// The volume a request names, checked to belong to the book; 0 means no volume. 404 for a foreign volume.
std::optional<std::int64_t> book_volume(Services& svc, std::int64_t book_id, std::int64_t volume_id);

// A new volume at the end; an empty name gives the next ordinal ("第三卷").
std::int64_t create_volume(Services& svc, std::int64_t book_id, std::string name);
void rename_volume(Services& svc, const json& volume, const std::string& name);
// Chapters are never lost with their volume: they join `target` (0 = outside any volume) at its end.
void delete_volume(Services& svc, const json& volume, std::int64_t target);

struct ReorderVolume {
    std::int64_t id;  // 0 = the chapters outside any volume
    std::int64_t order;
    std::vector<std::pair<std::int64_t, std::int64_t>> chapters;  // id, order
};
// Applies a new order; every volume and chapter must belong to the book (404), none may appear twice (422).
void reorder(Services& svc, std::int64_t book_id, const std::vector<ReorderVolume>& volumes);

struct NewChapter {
    bool volume_given = false;  // without a choice the chapter goes to the end of the last volume
    std::int64_t volume_id = 0;
    std::string name;  // empty gives the next ordinal ("第十二章")
    std::string content;
};
std::int64_t create_chapter(Services& svc, std::int64_t book_id, const NewChapter& chapter);

struct ChapterSave {
    std::optional<std::string> name;
    std::optional<std::string> content;
    std::optional<std::optional<std::int64_t>> target_words;  // outer: present; inner: nothing clears it
    std::optional<std::int64_t> based_on;  // the version (updated_at, ms) the writer edited; nothing = force
};
struct SaveOutcome {
    bool conflict = false;
    json data;  // the chapter record, or the stored copy (`remote_*`) on a conflict
};
// Checks the version and writes in one transaction, so two saves cannot both pass the check. Growth of the text
// counts towards the writer's output for the day.
SaveOutcome save_chapter(Services& svc, std::int64_t user_id, std::int64_t chapter_id, const ChapterSave& save);
void trash_chapter(Services& svc, const json& chapter);

}  // namespace inkden::books
