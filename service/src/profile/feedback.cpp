/*
 * Stores feedback tickets in SQLite and turns their rows into the JSON that clients get. A ticket
 * starts in create_ticket as 'pending' and is later changed by review, which sets the status, may
 * pay points once through points::award, and then notifies the author. The reading functions
 * select rows themselves and pass them through record, so a ticket has the same shape in lists,
 * single reads and review answers. The caller checks whether the user is an administrator and
 * whether the text fields are valid. What is checked here is that screenshots belong to the user
 * and that a ticket may be seen by its viewer.
 */
#include "profile/feedback.hpp"
#include "core/json_parse.hpp"

#include <array>

#include "core/text_util.hpp"
#include "profile/points.hpp"
#include "social/notifications.hpp"

namespace inkden::feedback {

namespace {

// Seeds the zero counts in stats. The route handlers keep their own list of accepted types, so a
// new type has to be added in both places.
constexpr std::array<const char*, 5> kTypes = {"bug", "feature", "suggestion", "question", "other"};
constexpr std::array<const char*, 6> kStatuses = {"pending",  "reviewing", "accepted",
                                                  "rejected", "shipped",   "duplicate"};

// Builds the client's view of one feedback_tickets row. The row must hold all columns, which is
// why the callers select *.
json record(Services& svc, const json& row, bool with_user) {
    // Screenshots are stored as JSON text; a stored value that does not come back as an array is
    // answered as an empty one, so clients can rely on the type.
    json screenshots = parse_json(row["screenshots"].get<std::string>());
    if (!screenshots.is_array()) screenshots = json::array();
    json t{{"id", row["id"]},
           {"type", row["type"]},
           {"title", row["title"]},
           {"description", row["description"]},
           {"screenshots", screenshots},
           {"status", row["status"]},
           {"created_at", iso_ms(row["created_at"].get<std::int64_t>())},
           {"reward_type", row["reward_type"]},
           {"reward_amount", row["reward_amount"]},
           {"reward_paid", row["reward_paid"].get<std::int64_t>() != 0}};
    // These keys are left out of the answer when the column is NULL or empty, so a client must
    // treat them as optional.
    for (const char* key : {"reviewer_note", "app_platform", "app_version"})
        if (row[key].is_string() && !row[key].get<std::string>().empty()) t[key] = row[key];
    if (with_user) {
        // One extra query per ticket: a page of 50 tickets with authors runs 50 of them.
        const auto user =
            svc.db.query_one("SELECT id, name FROM users WHERE id = ?", {row["user_id"].get<std::int64_t>()});
        // Without a user row the answer still has a `user` object, but only with a placeholder
        // name and no id.
        t["user"] = user ? json{{"id", (*user)["id"]}, {"name", (*user)["name"]}} : json{{"name", "已注销"}};
    }
    return t;
}

// The stored name of an upload address made by this service ("/uploads/{name}", absolute or not), if any.
std::optional<std::string> upload_name(Services& svc, const std::string& address) {
    // An address that starts with the public origin is cut down to its path; any other text is
    // tested as it is, so another host fails the prefix test below.
    std::string path = address;
    const auto origin = svc.config.public_origin();
    if (path.rfind(origin, 0) == 0) path = path.substr(origin.size());
    const std::string prefix = "/uploads/";
    if (path.rfind(prefix, 0) != 0) return std::nullopt;
    auto name = path.substr(prefix.size());
    // The rest must be a single path segment: "/uploads/a.png" gives "a.png", while "/uploads/"
    // and "/uploads/x/a.png" give nothing.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return name;
}

// Rounds the page count up: 41 tickets at 20 per page give (41 + 19) / 20 = 3. With no tickets the
// division gives 0, and the maximum keeps last_page at 1. per_page must be above zero.
json pagination(std::int64_t page, std::int64_t per_page, std::int64_t total) {
    return {{"current_page", page},
            {"per_page", per_page},
            {"total", total},
            {"last_page", std::max<std::int64_t>(1, (total + per_page - 1) / per_page)}};
}

// Turns a search text into a LIKE pattern that finds it anywhere. LIKE's own wildcards are escaped
// so they match literally: 50%_a becomes %50\%\_a%. The query has to name the backslash with
// ESCAPE, as all_tickets does.
std::string like_pattern(const std::string& q) {
    std::string out = "%";
    for (char c : q) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

}  // namespace

// create_ticket leaves out the status and reward columns and relies on the defaults given here.
// The two indexes end in id because the lists filter by user or status and sort by id.
void migrate(Services& svc) {
    svc.db.migrate("feedback", {{1, R"sql(
CREATE TABLE feedback_tickets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  screenshots TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'pending',
  reward_type TEXT NOT NULL DEFAULT 'none',
  reward_amount INTEGER NOT NULL DEFAULT 0,
  reward_paid INTEGER NOT NULL DEFAULT 0,
  reviewer_note TEXT,
  reviewer_id INTEGER,
  app_platform TEXT,
  app_version TEXT,
  os TEXT,
  created_at INTEGER NOT NULL,
  reviewed_at INTEGER
);
CREATE INDEX feedback_tickets_user ON feedback_tickets(user_id, id);
CREATE INDEX feedback_tickets_status ON feedback_tickets(status, id);
)sql"}});
}

// A status without a label is returned unchanged, so the notification title in review still has
// text for it.
std::string status_label(const std::string& status) {
    if (status == "pending") return "待审核";
    if (status == "reviewing") return "审核中";
    if (status == "accepted") return "已采纳";
    if (status == "rejected") return "未采纳";
    if (status == "shipped") return "已上线";
    if (status == "duplicate") return "重复";
    return status;
}

// Checks every screenshot before inserting, so a single bad address means no ticket is stored. The
// type and the text lengths are not checked here; the caller must have done that.
std::int64_t create_ticket(Services& svc, std::int64_t user_id, const NewTicket& in) {
    if (in.screenshots.size() > kMaxScreenshots) throw HttpError(422, "截图最多 6 张");
    for (const auto& address : in.screenshots) {
        const auto name = upload_name(svc, address);
        // The name has to be in uploads under this very user, so a well-formed address of another
        // writer's picture is refused with the same message as a malformed one.
        if (!name || svc.db.scalar_int("SELECT COUNT(*) FROM uploads WHERE file_name = ? AND user_id = ?",
                                       {*name, user_id}) == 0)
            throw HttpError(422, "截图地址无效，请重新上传");
    }
    return svc.db
        .insert("feedback_tickets", {{"user_id", user_id},
                                     {"type", in.type},
                                     {"title", in.title},
                                     {"description", in.description},
                                     {"screenshots", json(in.screenshots).dump()},
                                     {"app_platform", in.app_platform},
                                     {"app_version", in.app_version},
                                     {"os", in.os},
                                     {"created_at", svc.clock.now_ms()}})
        .last_insert_id;
}

// Does not look at who is asking. It suits callers that have already settled access, such as the
// answer after creating or reviewing a ticket.
json ticket(Services& svc, std::int64_t id, bool with_user) {
    const auto row = svc.db.query_one("SELECT * FROM feedback_tickets WHERE id = ?", {id});
    if (!row) throw HttpError(404, "反馈不存在");
    return record(svc, *row, with_user);
}

json ticket_for(Services& svc, std::int64_t viewer_id, bool viewer_is_admin, std::int64_t id) {
    const auto row = svc.db.query_one("SELECT * FROM feedback_tickets WHERE id = ?", {id});
    // The missing row is tested first because the owner check reads from it. Both cases end in the
    // same 404.
    if (!row || (!viewer_is_admin && (*row)["user_id"].get<std::int64_t>() != viewer_id))
        throw HttpError(404, "反馈不存在");
    // The author block follows the viewer's role, so an administrator gets it even on their own
    // ticket.
    return record(svc, *row, viewer_is_admin);
}

// Pages count from 1: page 3 with 20 per page skips 40 rows. A page past the end gives empty
// items, while the pagination still reports the real total.
json own_tickets(Services& svc, std::int64_t user_id, std::int64_t per_page, std::int64_t page) {
    json items = json::array();
    for (auto& r : svc.db.query("SELECT * FROM feedback_tickets WHERE user_id = ? ORDER BY id DESC LIMIT ? OFFSET ?",
                                {user_id, per_page, (page - 1) * per_page}))
        items.push_back(record(svc, r, false));
    const auto total = svc.db.scalar_int("SELECT COUNT(*) FROM feedback_tickets WHERE user_id = ?", {user_id});
    return {{"items", items}, {"pagination", pagination(page, per_page, total)}};
}

// Builds the condition piece by piece. Only fixed SQL text is joined into it; the filter values
// are bound as parameters, in the same order as their placeholders.
json all_tickets(Services& svc, const AdminFilter& f) {
    // A condition that is always true, so each filter can be added with AND whether or not another
    // came before it.
    std::string where = "1 = 1";
    SqlParams params;
    if (!f.status.empty()) {
        where += " AND status = ?";
        params.emplace_back(f.status);
    }
    if (!f.type.empty()) {
        where += " AND type = ?";
        params.emplace_back(f.type);
    }
    if (!f.q.empty()) {
        where += " AND (title LIKE ? ESCAPE '\\' OR description LIKE ? ESCAPE '\\')";
        // Added twice, because the title and the description each have their own placeholder.
        params.emplace_back(like_pattern(f.q));
        params.emplace_back(like_pattern(f.q));
    }
    // The count uses the filter parameters alone. The limit and offset go into a copy afterwards,
    // since the count query has no placeholders for them.
    const auto total = svc.db.scalar_int("SELECT COUNT(*) FROM feedback_tickets WHERE " + where, params);
    auto page_params = params;
    page_params.emplace_back(f.per_page);
    page_params.emplace_back((f.page - 1) * f.per_page);
    json items = json::array();
    for (auto& r : svc.db.query("SELECT * FROM feedback_tickets WHERE " + where + " ORDER BY id DESC LIMIT ? OFFSET ?",
                                page_params))
        items.push_back(record(svc, r, true));
    return {{"items", items}, {"pagination", pagination(f.page, f.per_page, total)}};
}

json stats(Services& svc) {
    json by_status = json::object(), by_type = json::object();
    // GROUP BY gives no row for a value that no ticket has. Seeding with zero keeps every known
    // status and type in the answer, and the query results then overwrite the seeds.
    for (const char* s : kStatuses) by_status[s] = 0;
    for (const char* t : kTypes) by_type[t] = 0;
    for (auto& r : svc.db.query("SELECT status, COUNT(*) AS n FROM feedback_tickets GROUP BY status"))
        by_status[r["status"].get<std::string>()] = r["n"];
    for (auto& r : svc.db.query("SELECT type, COUNT(*) AS n FROM feedback_tickets GROUP BY type"))
        by_type[r["type"].get<std::string>()] = r["n"];
    // SUM over no rows is NULL, so COALESCE turns a service without paid rewards into 0.
    const auto points = svc.db.scalar_int(
        "SELECT COALESCE(SUM(reward_amount), 0) FROM feedback_tickets WHERE reward_paid = 1 AND reward_type = "
        "'points'");
    return {{"by_status", by_status},
            {"by_type", by_type},
            {"reward_total", {{"points", points}}},
            {"pending_count", by_status["pending"]}};
}

// Works in two stages: the ticket and the payment change together in a transaction, then the
// author is notified from what that transaction returned. Example: a ticket accepted with "none"
// stays unpaid, so a second accepting review with 50 points still pays 50; a third review can
// change the status but leaves the reward columns alone.
json review(Services& svc, std::int64_t reviewer_id, std::int64_t id, const Review& rv) {
    // Carries out of the transaction what the notification needs.
    struct Outcome {
        std::int64_t author;
        std::string title;
        bool paid_now;
        std::int64_t amount;
    };
    // One transaction: concurrent reviews of the same ticket are applied one after the other, so only the first
    // sees it unpaid, and the keyed award refuses a second payment even so.
    const auto outcome = svc.db.transaction([&] {
        // Read inside the transaction, because the decision to pay depends on reward_paid being
        // current.
        const auto row = svc.db.query_one("SELECT * FROM feedback_tickets WHERE id = ?", {id});
        if (!row) throw HttpError(404, "反馈不存在");
        const bool already_paid = (*row)["reward_paid"].get<std::int64_t>() != 0;
        const auto author = (*row)["user_id"].get<std::int64_t>();
        // Written by every review. An absent note is written too, which clears the one from an
        // earlier review.
        Database::Columns cols{{"status", rv.status},
                               {"reviewer_note", rv.reviewer_note},
                               {"reviewer_id", reviewer_id},
                               {"reviewed_at", svc.clock.now_ms()}};
        bool paid_now = false;
        std::int64_t amount = 0;
        // What was paid stays on the ticket; a reward is only set while none has been granted.
        if (!already_paid && rv.status == "accepted") {
            cols.emplace_back("reward_type", rv.reward_type);
            // The amount is stored as 0 for any reward type other than points, whatever the caller
            // passed.
            cols.emplace_back("reward_amount", rv.reward_type == "points" ? rv.reward_amount : 0);
            if (rv.reward_type == "points" && rv.reward_amount > 0) {
                amount = rv.reward_amount;
                // The key is built from the ticket id, such as "feedback:12", so it is the same
                // for every review of that ticket. If the ledger already holds it, award returns
                // nothing and paid_now stays false.
                paid_now = points::award(svc, author, amount, "feedback", "feedback:" + std::to_string(id)).has_value();
                // Set whether this call paid or the ledger already had the payment; either way the
                // author has the points.
                cols.emplace_back("reward_paid", 1);
            }
        }
        svc.db.update("feedback_tickets", cols, "id = ?", {id});
        return Outcome{author, (*row)["title"].get<std::string>(), paid_now, amount};
    });

    // Reached only when the transaction did not throw, so a review that failed sends no message.
    NotificationDraft note;
    note.type = "system";
    note.title = "你的反馈「" + outcome.title + "」" + status_label(rv.status);
    std::string body;
    // Thanks for points only when this very call paid them; a later review of a paid ticket does
    // not announce them again.
    if (outcome.paid_now) body = "感谢你的反馈，已发放 " + std::to_string(outcome.amount) + " 积分。";
    // The line break is added only when the points line stands before the note. With neither, the
    // body is empty and the title alone carries the news.
    if (rv.reviewer_note) body += (body.empty() ? "" : "\n") + std::string("管理员备注：") + *rv.reviewer_note;
    note.body = body;
    note.link = "feedback";
    note.payload = {{"feedback_id", id}, {"status", rv.status}};
    create_notification(svc, outcome.author, note);
    // Read again from the database, so the answer shows the columns as they were stored.
    return ticket(svc, id, true);
}

}  // namespace inkden::feedback
