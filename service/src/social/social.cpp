/*
 * Runs friendships and private chats on top of the SQL database and builds the JSON records that
 * clients see. A request starts as a pending row, the addressee turns it into accepted or
 * declined, and only an accepted one lets two people open a conversation. From then on membership
 * rows decide who may read or send, and each of them carries its member's own unread counter.
 * State changes that need several statements run in a transaction, and notifications or channel
 * events follow after it. Apart from the database, the shared state is the rotation position for
 * recommendations, which a mutex guards.
 */
#include "social/social.hpp"

#include <algorithm>
#include <vector>

#include "books/chapters_text.hpp"
#include "core/text_util.hpp"
#include "social/notifications.hpp"

namespace inkden::social {

namespace {

constexpr const char* kUserNotFound = "用户不存在";
constexpr const char* kRequestNotFound = "好友请求不存在";
constexpr const char* kConversationNotFound = "会话不存在";
constexpr std::size_t kSearchLimit = 20;
constexpr std::size_t kRecommendBatch = 6;

// Stored times are whole seconds while iso_ms takes milliseconds, so 1700000000 is passed on as
// 1700000000000.
std::string iso_seconds(std::int64_t unix_seconds) { return iso_ms(unix_seconds * 1000); }

bool has_text(const json& v) { return v.is_string() && !v.get<std::string>().empty(); }

// Optional fields are left out when NULL or empty, so a client tests for the key and not for an
// empty string. is_author is an integer column and becomes a real boolean here.
json card_from_row(const json& row) {
    json card{{"id", row["id"]}, {"name", row["name"]}, {"is_author", row["is_author"].get<std::int64_t>() != 0}};
    for (const char* key : {"avatar", "handle", "signature"})
        if (row.contains(key) && has_text(row[key])) card[key] = row[key];
    return card;
}

// Columns of `users` a card is made from: the phone is deliberately not among them.
constexpr const char* kCardColumns = "u.id, u.name, u.avatar, u.handle, u.signature, u.is_author";

// Expects a messages row joined with users, because sender_name and sender_avatar are aliases made
// by the queries in messages() and send(). Both use this one shape, so a pushed message looks like
// a fetched one.
json message_record(const json& row) {
    json m{{"id", row["id"]},
           {"conversation_id", row["conversation_id"]},
           {"sender_id", row["sender_id"]},
           {"sender_name", row["sender_name"]},
           {"type", row["type"]},
           {"content", row["content"]},
           {"created_at", iso_seconds(row["created_at"].get<std::int64_t>())}};
    if (has_text(row["sender_avatar"])) m["sender_avatar"] = row["sender_avatar"];
    return m;
}

}  // namespace

// Cuts after `limit` code points and not bytes, so no multi-byte character is split. With limit 3,
// "消息abc" ends after 3 + 3 + 1 = 7 bytes, as "消息a". Shorter text comes back whole.
std::string utf8_head(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Bytes of the form 10xxxxxx continue a character; only other bytes start one and are
        // counted. Breaking at a start byte keeps all continuation bytes of the last counted
        // character.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            if (count == limit) break;
            ++count;
        }
        ++i;
    }
    return std::string(text.substr(0, i));
}

// Makes user text literal inside a LIKE pattern: "50%_a" becomes "50\%\_a". It works only together
// with ESCAPE '\' in the query, and the backslash itself has to be escaped too.
std::string like_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Inserts a friendship in any state directly, without the checks or the notification of
// Store::request.
void seed_friendship(Services& svc, std::int64_t requester_id, std::int64_t addressee_id, const std::string& status,
                     const std::string& note, std::int64_t at) {
    std::optional<std::int64_t> responded;
    // Only a pending row has no response time; any other status counts as answered at the moment
    // it was created.
    if (status != "pending") responded = at;
    svc.db.insert("friendships", {{"requester_id", requester_id},
                                  {"addressee_id", addressee_id},
                                  {"status", status},
                                  {"note", note.empty() ? SqlValue() : SqlValue(note)},
                                  {"created_at", at},
                                  {"responded_at", responded}});
}

// A friendship is one directed row, so lookups for a pair have to test both directions. The unread
// counter sits on the membership row because each member reads at their own pace, and
// last_message_at stays NULL until the first message is sent.
void Store::migrate() {
    svc_.db.migrate("social", {
                                  {1, R"sql(
CREATE TABLE friendships (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  requester_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  addressee_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  note TEXT,
  created_at INTEGER NOT NULL,
  responded_at INTEGER
);
CREATE INDEX friendships_requester ON friendships(requester_id, status);
CREATE INDEX friendships_addressee ON friendships(addressee_id, status);

CREATE TABLE conversations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  last_message_preview TEXT,
  last_message_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE conversation_members (
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  unread_count INTEGER NOT NULL DEFAULT 0,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, user_id)
);
CREATE INDEX conversation_members_user ON conversation_members(user_id);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX messages_conversation ON messages(conversation_id, id DESC);
)sql"},
                              });
}

// Also serves as the existence check for a user: request() and open_with() call it to get the 404
// before they go on. The column list uses the alias `u`, which the FROM clause must supply.
json Store::user_card(std::int64_t user_id) {
    auto row = svc_.db.query_one(std::string("SELECT ") + kCardColumns + " FROM users u WHERE u.id = ?", {user_id});
    if (!row) throw HttpError(404, kUserNotFound);
    return card_from_row(*row);
}

// Sorts the caller's rows into three lists by status and direction. Declined rows are filtered out
// by the query.
json Store::friends(const User& me) {
    json friends = json::array(), incoming = json::array(), outgoing = json::array();
    // Answered rows sort by their response time and pending ones by creation, so a request made
    // long ago but accepted today comes near the top.
    for (auto& row : svc_.db.query("SELECT id, requester_id, addressee_id, status, note FROM friendships"
                                   " WHERE (requester_id = ? OR addressee_id = ?) AND status IN ('accepted', 'pending')"
                                   " ORDER BY COALESCE(responded_at, created_at) DESC, id DESC",
                                   {me.id, me.id})) {
        const auto requester = row["requester_id"].get<std::int64_t>();
        const auto addressee = row["addressee_id"].get<std::int64_t>();
        // The caller can be on either side of the row. If 7 asked 9, then 7 sees 9 as the friend
        // and 9 sees 7.
        const bool mine = requester == me.id;
        json note = has_text(row["note"]) ? row["note"] : json();
        if (row["status"] == "accepted") {
            friends.push_back({{"id", row["id"]}, {"friend", user_card(mine ? addressee : requester)}});
        } else if (mine) {
            json r{{"id", row["id"]}, {"to", user_card(addressee)}};
            if (!note.is_null()) r["note"] = note;
            outgoing.push_back(r);
        } else {
            json r{{"id", row["id"]}, {"from", user_card(requester)}};
            if (!note.is_null()) r["note"] = note;
            incoming.push_back(r);
        }
    }
    return {{"friends", friends}, {"incoming", incoming}, {"outgoing", outgoing}};
}

// Matches a name anywhere, a handle from its start and a phone number only in full. The phone is
// never part of the returned card.
json Store::search(const User& me, std::string_view q_in) {
    const auto q = trim(q_in);
    json items = json::array();
    // Without this return an empty query would become the pattern "%" and match everybody.
    if (q.empty()) return items;
    const auto escaped = like_escape(q);
    // The name and handle patterns use the escaped text, while the phone and exact-name
    // comparisons use plain `=` and so need the raw one. Exact names come first, then authors.
    for (auto& row :
         svc_.db.query(std::string("SELECT ") + kCardColumns +
                           " FROM users u WHERE u.id <> ? AND (u.name LIKE ? ESCAPE '\\'"
                           " OR u.handle LIKE ? ESCAPE '\\' OR u.phone = ?)"
                           " ORDER BY (u.name = ?) DESC, u.is_author DESC, u.id LIMIT ?",
                       {me.id, "%" + escaped + "%", escaped + "%", q, q, static_cast<std::int64_t>(kSearchLimit)}))
        items.push_back(card_from_row(row));
    return items;
}

// Hands out the candidates in batches that move on with each call and wrap at the end. With 8
// candidates the first call gives rows 0 to 5, the second 6, 7, 0, 1, 2, 3, and the third starts
// at 4.
json Store::recommend(const User& me) {
    // People with no friendship or pending request with the writer, authors first.
    auto rows = svc_.db.query(std::string("SELECT ") + kCardColumns +
                                  " FROM users u WHERE u.id <> ? AND NOT EXISTS (SELECT 1 FROM friendships f"
                                  " WHERE f.status IN ('accepted', 'pending') AND ((f.requester_id = ? AND"
                                  " f.addressee_id = u.id) OR (f.addressee_id = ? AND f.requester_id = u.id)))"
                                  " ORDER BY u.is_author DESC, u.id",
                              {me.id, me.id, me.id});
    json items = json::array();
    // Must come before the rotation, where the row count is used as a divisor.
    if (rows.empty()) return items;
    std::size_t start = 0;
    {
        // Reading and advancing the position under one lock keeps two simultaneous calls of a
        // writer from taking the same batch.
        std::lock_guard lock(rotation_mutex_);
        auto& next = rotation_[me.id];
        // The modulo also brings a saved position back into range when the candidate list has
        // shrunk since the last call.
        start = next % rows.size();
        next = start + kRecommendBatch;
    }
    // With fewer candidates than a batch, the smaller count keeps the wrap-around from listing a
    // person twice.
    const auto count = std::min(kRecommendBatch, rows.size());
    for (std::size_t i = 0; i < count; ++i) items.push_back(card_from_row(rows[(start + i) % rows.size()]));
    return items;
}

// Symmetric: the pair is bound in both orders, so it doesn't matter who sent the request.
bool Store::are_friends(std::int64_t a, std::int64_t b) {
    return svc_.db.scalar_int(
               "SELECT COUNT(*) FROM friendships WHERE status = 'accepted' AND ((requester_id = ? AND"
               " addressee_id = ?) OR (requester_id = ? AND addressee_id = ?))",
               {a, b, b, a}) > 0;
}

// Adds a pending request and notifies the other person. Declined rows pass both checks, so someone
// who was declined can ask again, which adds a new row.
json Store::request(const User& me, std::int64_t friend_id, const std::optional<std::string>& note) {
    if (friend_id == me.id) throw HttpError(422, "不能添加自己为好友");
    auto target = user_card(friend_id);
    // The checks share a transaction with the insert, so they judge the same state that the new
    // row is added to.
    const auto id = svc_.db.transaction([&] {
        if (are_friends(me.id, friend_id)) throw HttpError(422, "你们已经是好友了");
        auto pending = svc_.db.query_one(
            "SELECT requester_id FROM friendships WHERE status = 'pending' AND ((requester_id = ? AND addressee_id = ?)"
            " OR (requester_id = ? AND addressee_id = ?))",
            {me.id, friend_id, friend_id, me.id});
        if (pending) {
            // The direction of the pending row picks the message: either the caller has already
            // asked, or the other side has and waits for an answer.
            if (pending->at("requester_id").get<std::int64_t>() == me.id)
                throw HttpError(422, "已发送过好友请求，请等待对方处理");
            throw HttpError(422, "对方已向你发出好友请求，请在好友请求中处理");
        }
        return svc_.db
            .insert("friendships", {{"requester_id", me.id},
                                    {"addressee_id", friend_id},
                                    {"status", "pending"},
                                    {"note", note},
                                    {"created_at", svc_.clock.now()}})
            .last_insert_id;
    });
    NotificationDraft d;
    d.type = "friend_request";
    d.title = me.name + " 请求添加你为好友";
    d.body = note.value_or("");
    d.link = "friends";
    d.payload = json{{"from_user_id", me.id}};
    // Reached only when the transaction did not throw, so a rejected request notifies nobody.
    create_notification(svc_, friend_id, d);
    return {{"id", id}, {"friend", target}, {"status", "pending"}};
}

// Shared by accept() and decline(); returns the requester's id so that accept() knows whom to
// notify. The addressee condition means a requester who tries to answer their own request gets the
// 404.
std::int64_t Store::respond(const User& me, std::int64_t request_id, const char* status) {
    return svc_.db.transaction([&] {
        auto row = svc_.db.query_one("SELECT requester_id, status FROM friendships WHERE id = ? AND addressee_id = ?",
                                     {request_id, me.id});
        if (!row) throw HttpError(404, kRequestNotFound);
        // A request is answered once. Checking and updating in one transaction keeps a second
        // answer from overwriting the first.
        if (row->at("status") != "pending") throw HttpError(422, "该请求已处理");
        svc_.db.update("friendships", {{"status", status}, {"responded_at", svc_.clock.now()}}, "id = ?", {request_id});
        return row->at("requester_id").get<std::int64_t>();
    });
}

void Store::accept(const User& me, std::int64_t request_id) {
    const auto requester = respond(me, request_id, "accepted");
    NotificationDraft d;
    d.type = "friend_accepted";
    d.title = me.name + " 通过了你的好友请求";
    d.body = "现在可以私信聊天了。";
    d.link = "friends";
    create_notification(svc_, requester, d);
}

void Store::decline(const User& me, std::int64_t request_id) { respond(me, request_id, "declined"); }

bool Store::is_member(std::int64_t user_id, std::int64_t conversation_id) {
    return svc_.db.scalar_int("SELECT COUNT(*) FROM conversation_members WHERE conversation_id = ? AND user_id = ?",
                              {conversation_id, user_id}) > 0;
}

void Store::require_member(std::int64_t user_id, std::int64_t conversation_id) {
    // Someone else's conversation answers as if it did not exist, so ids reveal nothing.
    if (!is_member(user_id, conversation_id)) throw HttpError(404, kConversationNotFound);
}

// Builds the conversation as one member sees it: their own unread counter, and the other members
// without the viewer. The join on membership makes a non-member get the same 404 as for a missing
// id.
json Store::conversation_record(std::int64_t conversation_id, std::int64_t viewer_id) {
    auto row = svc_.db.query_one(
        "SELECT c.id, c.last_message_preview, c.last_message_at, m.unread_count FROM conversations c"
        " JOIN conversation_members m ON m.conversation_id = c.id AND m.user_id = ? WHERE c.id = ?",
        {viewer_id, conversation_id});
    if (!row) throw HttpError(404, kConversationNotFound);
    json others = json::array();
    for (auto& member :
         svc_.db.query(std::string("SELECT ") + kCardColumns +
                           " FROM conversation_members cm JOIN users u ON u.id = cm.user_id"
                           " WHERE cm.conversation_id = ? AND cm.user_id <> ? ORDER BY cm.joined_at, u.id",
                       {conversation_id, viewer_id}))
        others.push_back(card_from_row(member));
    json c{{"id", row->at("id")}, {"others", others}, {"unread_count", row->at("unread_count")}};
    if (has_text(row->at("last_message_preview"))) c["last_message_preview"] = row->at("last_message_preview");
    // Still NULL before the first message, in which case the key is left out.
    if (row->at("last_message_at").is_number_integer())
        c["last_message_at"] = iso_seconds(row->at("last_message_at").get<std::int64_t>());
    return c;
}

json Store::conversations(const User& me) {
    json items = json::array();
    // A conversation without messages sorts by its creation time, so a newly opened one appears
    // near the top and not at the end.
    for (auto& row :
         svc_.db.query("SELECT c.id FROM conversations c JOIN conversation_members m ON m.conversation_id = c.id"
                       " WHERE m.user_id = ? ORDER BY COALESCE(c.last_message_at, c.created_at) DESC, c.id DESC",
                       {me.id}))
        items.push_back(conversation_record(row["id"].get<std::int64_t>(), me.id));
    return items;
}

// Returns the conversation of the two, creating it on first use. The search works from either
// side, so both people end up in the same one.
json Store::open_with(const User& me, std::int64_t other_id) {
    if (other_id == me.id) throw HttpError(422, "不能和自己聊天");
    user_card(other_id);  // 404 for an unknown user
    if (!are_friends(me.id, other_id)) throw HttpError(403, "只能和好友聊天，请先添加对方为好友");
    const auto id = svc_.db.transaction([&] {
        // Reuse only a conversation of exactly these two people, never a group that happens to include them.
        auto existing = svc_.db.query_one(
            "SELECT a.conversation_id AS id FROM conversation_members a"
            " JOIN conversation_members b ON b.conversation_id = a.conversation_id AND b.user_id = ?"
            " WHERE a.user_id = ? AND (SELECT COUNT(*) FROM conversation_members c"
            "   WHERE c.conversation_id = a.conversation_id) = 2 ORDER BY a.conversation_id LIMIT 1",
            {other_id, me.id});
        if (existing) return existing->at("id").get<std::int64_t>();
        const auto now = svc_.clock.now();
        const auto created = svc_.db.insert("conversations", {{"created_at", now}}).last_insert_id;
        // Both members get the same join time, and their unread counters start from the column
        // default of 0.
        for (auto uid : {me.id, other_id})
            svc_.db.insert("conversation_members",
                           {{"conversation_id", created}, {"user_id", uid}, {"joined_at", now}});
        return created;
    });
    return conversation_record(id, me.id);
}

json Store::messages(const User& me, std::int64_t conversation_id, std::int64_t page) {
    require_member(me.id, conversation_id);
    // Pages count from 1 and start at the newest message; values below 1 are treated as page 1.
    const auto offset = (std::max<std::int64_t>(page, 1) - 1) * kMessagesPerPage;
    auto rows = svc_.db.query(
        "SELECT m.*, u.name AS sender_name, u.avatar AS sender_avatar FROM messages m JOIN users u ON u.id = "
        "m.sender_id"
        " WHERE m.conversation_id = ? ORDER BY m.id DESC LIMIT ? OFFSET ?",
        {conversation_id, kMessagesPerPage, offset});
    // The query takes the newest rows first so that LIMIT cuts the right end, and the reversal
    // restores reading order. If a page held 3 of the ids 1 to 7, page 1 would be 5, 6, 7 and page
    // 2 would be 2, 3, 4.
    std::reverse(rows.begin(), rows.end());
    json items = json::array();
    for (auto& row : rows) items.push_back(message_record(row));
    return items;
}

json Store::send(const User& me, std::int64_t conversation_id, const std::string& content) {
    require_member(me.id, conversation_id);
    const auto now = svc_.clock.now();
    // The message, the conversation's preview and the unread counters change together, so the list
    // never shows a preview that disagrees with the messages. The sender's own counter is left
    // alone.
    const auto id = svc_.db.transaction([&] {
        const auto created = svc_.db
                                 .insert("messages", {{"conversation_id", conversation_id},
                                                      {"sender_id", me.id},
                                                      {"type", "text"},
                                                      {"content", content},
                                                      {"created_at", now}})
                                 .last_insert_id;
        svc_.db.update("conversations",
                       {{"last_message_preview", utf8_head(content, kPreviewChars)}, {"last_message_at", now}},
                       "id = ?", {conversation_id});
        svc_.db.exec(
            "UPDATE conversation_members SET unread_count = unread_count + 1"
            " WHERE conversation_id = ? AND user_id <> ?",
            {conversation_id, me.id});
        return created;
    });
    // Read back with the sender's name and avatar, which the insert doesn't have.
    auto row = svc_.db.query_one(
        "SELECT m.*, u.name AS sender_name, u.avatar AS sender_avatar FROM messages m JOIN users u ON u.id = "
        "m.sender_id"
        " WHERE m.id = ?",
        {id});
    auto message = message_record(*row);
    // Published after the transaction, so a client that reacts by fetching the conversation can
    // find the message.
    svc_.publish("private-conversation." + std::to_string(conversation_id), "chat.message", message);
    return message;
}

// Clears only the caller's counter; those of the other members stay as they are.
void Store::mark_read(const User& me, std::int64_t conversation_id) {
    require_member(me.id, conversation_id);
    svc_.db.exec("UPDATE conversation_members SET unread_count = 0 WHERE conversation_id = ? AND user_id = ?",
                 {conversation_id, me.id});
}

}  // namespace inkden::social
