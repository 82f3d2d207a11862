/*
 * Manages three things on the users table: who is an administrator, the avatar address, and a
 * leaderboard computed from books and chapters. Administrator rights come from phone numbers in
 * the configuration, which apply_admin_phones copies into a table that a trigger reads when
 * accounts are inserted. The table must exist first, so migrate runs before it. The leaderboard
 * stores nothing; its totals are worked out again on each call.
 */
#include "profile/profile_store.hpp"

#include <algorithm>

#include "books/books_uploads.hpp"
#include "core/messages.hpp"

namespace inkden::profile {

namespace {

// Per-writer totals over live books and chapters.
constexpr const char* kTotals = R"sql(
WITH totals AS (
  SELECT b.user_id AS user_id, COUNT(DISTINCT b.id) AS books_count, COALESCE(SUM(c.words_count), 0) AS total_words
  FROM books b LEFT JOIN chapters c ON c.book_id = b.id AND c.deleted_at IS NULL
  WHERE b.deleted_at IS NULL
  GROUP BY b.user_id
)
)sql";

}  // namespace

// The trigger fires on inserts only. An existing account that takes on a listed number becomes an
// administrator the next time apply_admin_phones runs.
void migrate(Services& svc) {
    // Phones given with --admin-phone are kept in a table so that an account created later with one of them (seeded,
    // or signing up by SMS) becomes an administrator as it is inserted.
    svc.db.migrate("profile", {{1, R"sql(
CREATE TABLE admin_phones (phone TEXT PRIMARY KEY);
CREATE TRIGGER users_admin_phone AFTER INSERT ON users
  WHEN NEW.phone IS NOT NULL AND NEW.phone IN (SELECT phone FROM admin_phones)
  BEGIN UPDATE users SET is_admin = 1 WHERE id = NEW.id; END;
)sql"}});
}

// Replaces the whole phone list. The transaction keeps the old list in force if a step fails, and
// no account can be inserted while the table is half filled.
void apply_admin_phones(Services& svc) {
    svc.db.transaction([&] {
        svc.db.exec("DELETE FROM admin_phones");
        // OR IGNORE lets the same number be given twice, which would otherwise break the primary
        // key.
        for (const auto& phone : svc.config.admin_phones)
            svc.db.exec("INSERT OR IGNORE INTO admin_phones(phone) VALUES (?)", {phone});
        // Covers the accounts that were there before their number was listed, which the insert
        // trigger never saw.
        svc.db.exec("UPDATE users SET is_admin = 1 WHERE phone IN (SELECT phone FROM admin_phones)");
    });
}

// Reads the database on every call, so a changed right counts from the next request.
bool is_admin(Services& svc, std::int64_t user_id) {
    return svc.db.scalar_int("SELECT is_admin FROM users WHERE id = ?", {user_id}) != 0;
}

// Signing in is checked first, so the 403 is only for users who are known.
User require_admin(Services& svc, const Request& req) {
    auto user = svc.require_user(req);
    if (!is_admin(svc, user.id)) throw HttpError(403, "仅管理员可以操作");
    return user;
}

std::string upload_avatar(Services& svc, std::int64_t user_id, const Request& req) {
    const auto stored = books::store_uploaded_picture(svc, user_id, req,
                                                      {"avatar",
                                                       kAvatarMaxBytes,
                                                       {"jpg", "png", "webp", "gif"},
                                                       "请选择头像图片",
                                                       "头像图片不能超过 5 MB",
                                                       "头像只支持 JPG、PNG、WebP 或 GIF 图片"},
                                                      "avatar");
    // Keeps what follows the last slash: "/uploads/ab.png" gives "ab.png". Without a slash, rfind
    // gives npos, adding 1 wraps to 0, and the whole text is kept.
    const auto name = stored.substr(stored.rfind('/') + 1);
    const auto url = svc.config.public_origin() + "/storage/avatars/" + name;
    // Comes after the picture is stored, so an upload that throws leaves the old avatar in place.
    svc.db.update("users", {{"avatar", url}}, "id = ?", {user_id});
    return url;
}

json leaderboard(Services& svc, std::int64_t viewer_id, std::int64_t limit) {
    json items = json::array();
    std::int64_t rank = 0;
    // Joining chapters repeats a book for each chapter, so kTotals counts distinct ids. A book
    // without chapters still counts as a book but adds 0 words. The second sort key makes the
    // order of equal totals fixed.
    for (auto& r :
         svc.db.query(std::string(kTotals) + "SELECT u.id, u.name, u.avatar, t.books_count, t.total_words FROM totals t"
                                             " JOIN users u ON u.id = t.user_id WHERE t.total_words > 0"
                                             " ORDER BY t.total_words DESC, u.id ASC LIMIT ?",
                      {limit})) {
        const auto id = r["id"].get<std::int64_t>();
        // Equal totals still get different ranks, since the rank is simply the position in the
        // list.
        json item{{"user_id", id},
                  {"rank", ++rank},
                  {"name", r["name"]},
                  {"books_count", r["books_count"]},
                  {"total_words", r["total_words"]},
                  {"is_me", id == viewer_id}};
        if (r["avatar"].is_string() && !r["avatar"].get<std::string>().empty()) item["avatar"] = r["avatar"];
        items.push_back(std::move(item));
    }
    json out{{"items", items}};
    // Looked up separately, because the viewer may stand below the first `limit` writers.
    const auto mine =
        svc.db.query_one(std::string(kTotals) + "SELECT total_words FROM totals WHERE user_id = ?", {viewer_id});
    if (mine && (*mine)["total_words"].get<std::int64_t>() > 0) {
        const auto words = (*mine)["total_words"].get<std::int64_t>();
        // Counts the writers ahead by the same order as the list, so both give the same rank. With
        // 500 words, two writers above that and one older account also at 500, the rank is 1 + 3 =
        // 4. A change to the sort order has to be made here too.
        out["my_rank"] = 1 + svc.db.scalar_int(std::string(kTotals) +
                                                   "SELECT COUNT(*) FROM totals WHERE total_words > ?"
                                                   " OR (total_words = ? AND user_id < ?)",
                                               {words, words, viewer_id});
    }
    return out;
}

}  // namespace inkden::profile
