/*
 * Reads and changes the volumes and chapters of a book, keeping their order, character counts and
 * version stamps in step. The require_ functions check the owner and hand back the row that
 * renaming, deleting and trashing then work from; functions that take a bare id rely on the caller
 * having done this. Changes of several rows run in one transaction, so an exception undoes them
 * together. A missing volume is NULL in the tables and 0 towards the outside, and book_volume
 * translates between the two. Structure changes and saves of text or title also mark the book as
 * changed.
 */
#include "books/chapters_store.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "books/books_store.hpp"
#include "books/chapters_text.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "workspace/workspace_activity.hpp"
#include "workspace/workspace_store.hpp"

namespace inkden::books {

namespace {

constexpr const char* kUnassignedVolumeName = "未分卷";

// Works on the five columns picked by the list queries, which leave out the content, so listing a
// large book does not load its text.
json chapter_summary(const json& row) {
    return json{{"id", row["id"]},
                {"name", row["name"]},
                {"words_count", row["words_count"]},
                {"updated_at", iso_or_null(row["updated_at"])},
                {"volume_id", row["volume_id"]}};
}

// One past the highest position among live chapters of the same group: positions 0, 1 and 5 give
// 6, and an empty group gives 0. The group without a volume needs its own query, because
// `volume_id = NULL` matches no row in SQL and the book has to be named instead.
std::int64_t next_chapter_order(Services& svc, std::int64_t book_id, std::optional<std::int64_t> volume_id) {
    if (volume_id)
        return svc.db.scalar_int(
            "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM chapters WHERE volume_id = ? AND deleted_at IS NULL",
            {*volume_id});
    return svc.db.scalar_int(
        "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM chapters"
        " WHERE book_id = ? AND volume_id IS NULL AND deleted_at IS NULL",
        {book_id});
}

json conflict_payload(const json& row) {
    return json{{"remote_name", row["name"]},
                {"remote_content", row["content"]},
                {"remote_words_count", row["words_count"]},
                {"remote_updated_at", iso_or_null(row["updated_at"])}};
}

}  // namespace

// Chapters have no owner column of their own, so ownership is read through the book. A chapter in
// a trashed book is as absent as a trashed chapter.
json require_chapter(Services& svc, std::int64_t user_id, std::int64_t chapter_id) {
    auto row = svc.db.query_one(
        "SELECT c.* FROM chapters c JOIN books b ON b.id = c.book_id"
        " WHERE c.id = ? AND b.user_id = ? AND c.deleted_at IS NULL AND b.deleted_at IS NULL",
        {chapter_id, user_id});
    if (!row) throw HttpError(404, kChapterNotFound);
    return *row;
}

json require_volume(Services& svc, std::int64_t user_id, std::int64_t volume_id) {
    auto row = svc.db.query_one(
        "SELECT v.* FROM volumes v JOIN books b ON b.id = v.book_id"
        " WHERE v.id = ? AND b.user_id = ? AND b.deleted_at IS NULL",
        {volume_id, user_id});
    if (!row) throw HttpError(404, kVolumeNotFound);
    return *row;
}

json chapter_record(const json& row) {
    return json{{"id", row["id"]},
                {"book_id", row["book_id"]},
                {"volume_id", row["volume_id"]},
                {"name", row["name"]},
                {"content", row["content"]},
                {"target_words", row["target_words"]},
                {"words_count", row["words_count"]},
                {"created_at", iso_or_null(row["created_at"])},
                {"updated_at", iso_or_null(row["updated_at"])}};
}

// Reads the row again, so after a write it returns what was stored. It checks no owner; call it
// only for a chapter that has been checked or just created.
json chapter_with_book_total(Services& svc, std::int64_t chapter_id) {
    const auto row = svc.db.query_one("SELECT * FROM chapters WHERE id = ?", {chapter_id});
    if (!row) throw HttpError(404, kChapterNotFound);
    auto record = chapter_record(*row);
    record["book_words_count"] = book_words(svc, (*row)["book_id"].get<std::int64_t>());
    return record;
}

// Checks no owner either. Chapters with equal positions fall back to id order, as in structure(),
// so both show the same sequence.
json volume_record(Services& svc, std::int64_t volume_id) {
    const auto v = svc.db.query_one("SELECT * FROM volumes WHERE id = ?", {volume_id});
    if (!v) throw HttpError(404, kVolumeNotFound);
    json chapters = json::array();
    for (auto& c : svc.db.query("SELECT id, name, words_count, updated_at, volume_id FROM chapters"
                                " WHERE volume_id = ? AND deleted_at IS NULL ORDER BY sort_order, id",
                                {volume_id}))
        chapters.push_back(chapter_summary(c));
    return json{{"id", (*v)["id"]}, {"book_id", (*v)["book_id"]}, {"name", (*v)["name"]}, {"chapters", chapters}};
}

json structure(Services& svc, std::int64_t book_id) {
    const auto book = book_record(svc, book_id);
    json volumes = json::array();
    const auto volume_rows =
        svc.db.query("SELECT id, name FROM volumes WHERE book_id = ? ORDER BY sort_order, id", {book_id});
    // One query fetches the chapters of the whole book, already sorted, and the loop deals them
    // out by volume. Appending keeps the sorted order within each list, and no query per volume is
    // needed.
    std::map<std::int64_t, json> chapters_of;
    json unassigned = json::array();
    for (auto& c : svc.db.query("SELECT id, name, words_count, updated_at, volume_id FROM chapters"
                                " WHERE book_id = ? AND deleted_at IS NULL ORDER BY sort_order, id",
                                {book_id})) {
        if (c["volume_id"].is_null()) {
            unassigned.push_back(chapter_summary(c));
        } else {
            auto& list = chapters_of[c["volume_id"].get<std::int64_t>()];
            // A new map entry starts as JSON null and is made an array before its first chapter
            // goes in.
            if (list.is_null()) list = json::array();
            list.push_back(chapter_summary(c));
        }
    }
    // The group with id 0 comes first and is no row in the table. It appears when chapters lie
    // outside the volumes, and also when the book has no volumes, so the list is never empty. Its
    // id can be sent back in a reorder, where 0 has the same meaning.
    if (!unassigned.empty() || volume_rows.empty())
        volumes.push_back(json{{"id", 0}, {"name", kUnassignedVolumeName}, {"chapters", unassigned}});
    for (auto& v : volume_rows) {
        auto it = chapters_of.find(v["id"].get<std::int64_t>());
        volumes.push_back(json{
            {"id", v["id"]}, {"name", v["name"]}, {"chapters", it == chapters_of.end() ? json::array() : it->second}});
    }
    return json{{"book", book}, {"volumes", volumes}};
}

// Confirms that the volume belongs to this book, which stops chapters from being moved into a
// volume of another book. A result of 0 from the query counts as no match.
std::optional<std::int64_t> book_volume(Services& svc, std::int64_t book_id, std::int64_t volume_id) {
    if (volume_id == 0) return std::nullopt;
    if (svc.db.scalar_int("SELECT id FROM volumes WHERE id = ? AND book_id = ?", {volume_id, book_id}) == 0)
        throw HttpError(404, kVolumeNotFound);
    return volume_id;
}

std::int64_t create_volume(Services& svc, std::int64_t book_id, std::string name) {
    const auto now = svc.clock.now_ms();
    // The count, the next position and the insert share a transaction, so the name and place are
    // derived from the same state that the new row joins.
    return svc.db.transaction([&] {
        if (name.empty()) {
            // The default name comes from the number of volumes, not from their positions: with
            // two volumes present, the new one is numbered 3.
            const auto n = svc.db.scalar_int("SELECT COUNT(*) FROM volumes WHERE book_id = ?", {book_id});
            name = "第" + chapters::chinese_number(n + 1) + "卷";
        }
        const auto order =
            svc.db.scalar_int("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM volumes WHERE book_id = ?", {book_id});
        const auto id = svc.db
                            .insert("volumes", {{"book_id", book_id},
                                                {"name", name},
                                                {"sort_order", order},
                                                {"created_at", now},
                                                {"updated_at", now}})
                            .last_insert_id;
        touch_book(svc, book_id);
        return id;
    });
}

void rename_volume(Services& svc, const json& volume, const std::string& name) {
    svc.db.update("volumes", {{"name", name}, {"updated_at", svc.clock.now_ms()}}, "id = ?",
                  {volume["id"].get<std::int64_t>()});
    touch_book(svc, volume["book_id"].get<std::int64_t>());
}

void delete_volume(Services& svc, const json& volume, std::int64_t target_id) {
    const auto volume_id = volume["id"].get<std::int64_t>();
    const auto book_id = volume["book_id"].get<std::int64_t>();
    // Checked before anything is moved: an unknown target gives 404, and the volume itself is
    // refused because the chapters moved into it would lose their volume at the end.
    const auto target = book_volume(svc, book_id, target_id);
    if (target && *target == volume_id) throw HttpError(422, "不能把章节合并到要删除的卷");
    svc.db.transaction([&] {
        // Chapters keep their relative order and go behind those of the target: if its last live
        // position is 4, they get 5, 6 and so on. The query has no `deleted_at` filter, so trashed
        // chapters move too and none is left pointing at the deleted volume.
        auto order = next_chapter_order(svc, book_id, target);
        for (auto& c : svc.db.query("SELECT id FROM chapters WHERE volume_id = ? ORDER BY sort_order, id", {volume_id}))
            svc.db.update("chapters", {{"volume_id", target}, {"sort_order", order++}}, "id = ?",
                          {c["id"].get<std::int64_t>()});
        // Comes after the moves, when no chapter refers to the volume any more.
        svc.db.exec("DELETE FROM volumes WHERE id = ?", {volume_id});
        touch_book(svc, book_id);
    });
}

void reorder(Services& svc, std::int64_t book_id, const std::vector<ReorderVolume>& volumes) {
    // Duplicates are refused before the transaction opens. A chapter listed under two volumes
    // would otherwise simply land in the later one. The chapter set spans all volumes for this
    // reason.
    std::unordered_set<std::int64_t> seen_volumes, seen_chapters;
    for (const auto& v : volumes) {
        if (!seen_volumes.insert(v.id).second) throw HttpError(422, "排序数据中有重复的卷");
        for (const auto& c : v.chapters)
            if (!seen_chapters.insert(c.first).second) throw HttpError(422, "排序数据中有重复的章节");
    }
    svc.db.transaction([&] {
        for (const auto& v : volumes) {
            // For id 0 this is empty: there is no volume row to position, and the chapters listed
            // below it get a NULL volume.
            const auto volume = book_volume(svc, book_id, v.id);
            if (volume) svc.db.update("volumes", {{"sort_order", v.order}}, "id = ?", {*volume});
            for (const auto& [chapter_id, order] : v.chapters) {
                // The condition on the book makes a foreign or trashed chapter change no row,
                // which is reported as not found. Chapters that the request does not list keep
                // their volume and position.
                if (svc.db
                        .update("chapters", {{"volume_id", volume}, {"sort_order", order}},
                                "id = ? AND book_id = ? AND deleted_at IS NULL", {chapter_id, book_id})
                        .changes == 0)
                    throw HttpError(404, kChapterNotFound);  // rolls the whole reorder back
            }
        }
        touch_book(svc, book_id);
    });
}

std::int64_t create_chapter(Services& svc, std::int64_t book_id, const NewChapter& chapter) {
    std::optional<std::int64_t> volume;
    // A given volume is checked against the book. Otherwise the last volume by position is used,
    // and a book without volumes yields 0, which leaves the chapter outside any volume.
    if (chapter.volume_given) {
        volume = book_volume(svc, book_id, chapter.volume_id);
    } else if (const auto last = svc.db.scalar_int(
                   "SELECT id FROM volumes WHERE book_id = ? ORDER BY sort_order DESC, id DESC LIMIT 1", {book_id})) {
        volume = last;
    }
    const auto now = svc.clock.now_ms();
    const auto words = stored_text::count_characters(chapter.content);
    return svc.db.transaction([&] {
        std::string name = chapter.name;
        if (name.empty()) {
            // Counts live chapters across the whole book, not within the volume: with 12 of them,
            // the new chapter is numbered 13 even if it opens a new volume.
            const auto n =
                svc.db.scalar_int("SELECT COUNT(*) FROM chapters WHERE book_id = ? AND deleted_at IS NULL", {book_id});
            name = "第" + chapters::chinese_number(n + 1) + "章";
        }
        const auto id = svc.db
                            .insert("chapters", {{"book_id", book_id},
                                                 {"volume_id", volume},
                                                 {"name", name},
                                                 {"content", chapter.content},
                                                 {"words_count", words},
                                                 {"sort_order", next_chapter_order(svc, book_id, volume)},
                                                 {"created_at", now},
                                                 {"updated_at", now}})
                            .last_insert_id;
        touch_book(svc, book_id);
        // A chapter created with text is writing like any save.
        if (words != 0)
            workspace::record_net_change(svc, svc.db.scalar_int("SELECT user_id FROM books WHERE id = ?", {book_id}),
                                         words);
        return id;
    });
}

SaveOutcome save_chapter(Services& svc, std::int64_t user_id, std::int64_t chapter_id, const ChapterSave& save) {
    // Ownership, version check and write share one transaction, so the row that is compared is the
    // row that gets changed.
    return svc.db.transaction([&]() -> SaveOutcome {
        const auto row = require_chapter(svc, user_id, chapter_id);
        const auto book_id = row["book_id"].get<std::int64_t>();
        const auto stored = row["updated_at"].get<std::int64_t>();
        // Only a stored stamp later than the editor's is a conflict: with 5000 stored, a save
        // based on 5000 goes through and one based on 4999 is returned with the stored text.
        // Nothing has been written yet, so the early return leaves the chapter as it was.
        if (save.based_on && stored > *save.based_on) return {true, conflict_payload(row)};

        Database::Columns cols;
        if (save.name) cols.emplace_back("name", *save.name);
        if (save.content) {
            const auto count = stored_text::count_characters(*save.content);
            cols.emplace_back("content", *save.content);
            cols.emplace_back("words_count", count);
            // Records the difference, not the new length: going from 1200 to 1150 characters
            // counts as -50. The old text is counted again from `row`, which was read before the
            // update and still holds it.
            workspace::record_net_change(svc, user_id,
                                         count - stored_text::count_characters(row["content"].get<std::string>()));
        }
        if (save.target_words) cols.emplace_back("target_words", *save.target_words);
        // The version stamp follows the text and title only: changing the chapter's target must not make the
        // editor's next save look stale. Stamps strictly increase, even for saves within one millisecond.
        if (save.name || save.content) {
            // With 1000 stored and the clock at 1000, or set back to 990, the new stamp is 1001.
            // Without this, an editor still holding 1000 would pass the version check and
            // overwrite the newer text.
            cols.emplace_back("updated_at", std::max(svc.clock.now_ms(), stored + 1));
            touch_book(svc, book_id);
        }
        svc.db.update("chapters", cols, "id = ?", {chapter_id});
        // A newcomer's writing may complete the invitation task; the reward is paid in the same transaction.
        if (save.content) workspace::settle_invite_reward(svc, user_id);
        return {false, chapter_with_book_total(svc, chapter_id)};
    });
}

void trash_chapter(Services& svc, const json& chapter) {
    // The row stays, with its volume and position; the queries here that list or number chapters
    // skip it through `deleted_at`.
    svc.db.update("chapters", {{"deleted_at", svc.clock.now_ms()}}, "id = ?", {chapter["id"].get<std::int64_t>()});
    touch_book(svc, chapter["book_id"].get<std::int64_t>());
}

}  // namespace inkden::books
