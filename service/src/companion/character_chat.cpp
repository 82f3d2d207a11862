/*
 * Stores writers' conversations with a character setting and runs each exchange in two steps
 * around the reply. `start_turn` checks the request, spends the daily quota, decides the reply and
 * stores the writer's message. `finish_turn` must follow with the same plan and the text that was
 * actually delivered. Ownership is settled by `require_session` and `require_character`, so later
 * queries can go by bare id. All state lives in the two tables made by `migrate`, and the quota is
 * shared code in `companion::take_daily`.
 */
#include "companion/character_chat.hpp"
#include "core/json_parse.hpp"

#include "companion/companion.hpp"
#include "core/fields.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"

namespace inkden::character_chat {

namespace {

// The fallback also sets the expected JSON type. With an empty array as fallback, stored text
// `{"a":1}` parses but is an object, so the empty array comes back. A null column, broken JSON and
// a wrong type therefore all look the same to the caller.
json parse_or(const json& text, json fallback) {
    if (!text.is_string()) return fallback;
    auto j = parse_json(text.get<std::string>());
    return j.is_discarded() || j.type() != fallback.type() ? fallback : j;
}

json message_json(const json& r) {
    return {{"id", r["id"]},
            {"session_id", r["session_id"]},
            {"role", r["role"]},
            {"content", r["content"]},
            {"emotion", r["emotion"]},
            {"tokens_in", r["tokens_in"]},
            {"tokens_out", r["tokens_out"]},
            {"created_at", iso_or_null(r["created_at"])}};
}

json session_json(const json& r) {
    return {{"id", r["id"]},
            {"character_setting_id", r["character_setting_id"]},
            {"book_id", r["book_id"]},
            {"title", r["title"]},
            {"archived", r["archived"] != 0},
            {"created_at", iso_or_null(r["created_at"])},
            {"updated_at", iso_or_null(r["updated_at"])}};
}

// The owner is part of the WHERE clause, so another writer's session gives the same 404 as an id
// that does not exist. The functions below query messages by session id alone and depend on this
// check having run first.
json require_session(Services& svc, std::int64_t user_id, std::int64_t id) {
    auto row = svc.db.query_one("SELECT * FROM character_chat_sessions WHERE id = ? AND user_id = ?", {id, user_id});
    if (!row) throw HttpError(404, kSessionNotFound);
    return *row;
}

// The writer's live character setting (404 for anything else).
json require_character(Services& svc, std::int64_t user_id, std::int64_t setting_id) {
    auto row = svc.db.query_one(
        "SELECT s.* FROM settings s JOIN books b ON b.id = s.book_id WHERE s.id = ? AND "
        "b.user_id = ? AND s.deleted_at IS NULL AND b.deleted_at IS NULL",
        {setting_id, user_id});
    if (!row) throw HttpError(404, kCharacterNotFound);
    // This comes after the ownership check, so the 422 is only seen for a setting the writer owns.
    if ((*row)["type"] != "character") throw HttpError(422, "只能和人物设定对话");
    return *row;
}

companion::CharacterProfile profile_of(const json& setting) {
    companion::CharacterProfile p;
    p.name = setting["name"].get<std::string>();
    // Aliases are JSON held in a text column. Entries that are not strings, or are empty, are
    // dropped one by one and the rest are kept: `["A", "", 3]` gives just `A`.
    for (auto& a : parse_or(setting["aliases"], json::array()))
        if (a.is_string() && !a.get<std::string>().empty()) p.aliases.push_back(a.get<std::string>());
    // Reading a JSON null as a string throws, so a null summary or content has to be tested first
    // and leaves the profile field at its default.
    if (setting["summary"].is_string()) p.summary = stored_text::html_plain_text(setting["summary"].get<std::string>());
    if (setting["content"].is_string()) p.content = stored_text::html_plain_text(setting["content"].get<std::string>());
    return p;
}

// A rough token figure (the remote service reports real ones): about one token per 1.5 characters.
std::int64_t token_estimate(const std::string& text) {
    // Integer arithmetic, so the multiplication has to come before the division: 10 characters
    // give 20 / 3 = 6, plus 1 = 7. The added 1 keeps the estimate above zero even for empty text.
    return static_cast<std::int64_t>(utf8_length(text) * 2 / 3 + 1);
}

}  // namespace

void migrate(Services& svc) {
    // The message index on `(session_id, id)` matches how messages are read here, by session and
    // in id order. Ids stand in for time order, so messages that share a `created_at` still have a
    // fixed sequence.
    svc.db.migrate("character_chat", {{1, R"sql(
CREATE TABLE character_chat_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  character_setting_id INTEGER NOT NULL REFERENCES settings(id) ON DELETE CASCADE,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  title TEXT,
  archived INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX character_chat_sessions_user ON character_chat_sessions(user_id, character_setting_id, archived);

CREATE TABLE character_chat_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES character_chat_sessions(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  emotion TEXT,
  tokens_in INTEGER NOT NULL DEFAULT 0,
  tokens_out INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX character_chat_messages_session ON character_chat_messages(session_id, id);
)sql"}});
}

// Each filter appends its condition and its parameter together, which keeps the placeholders and
// `params` in the same order. Values are bound and never joined into the SQL text.
json list_sessions(Services& svc, std::int64_t user_id, const Request& req) {
    std::string sql = "SELECT * FROM character_chat_sessions WHERE user_id = ?";
    SqlParams params{user_id};
    if (auto v = req.query_param("book_id")) {
        const auto id = fields::as_int(json(*v));
        if (!id) throw HttpError(422, "参数 book_id 格式不正确");
        sql += " AND book_id = ?";
        params.emplace_back(*id);
    }
    if (auto v = req.query_param("character_setting_id")) {
        const auto id = fields::as_int(json(*v));
        if (!id) throw HttpError(422, "参数 character_setting_id 格式不正确");
        sql += " AND character_setting_id = ?";
        params.emplace_back(*id);
    }
    if (auto v = req.query_param("archived")) {
        // Only the exact strings `0` and `1` pass; `true` or an empty value is a 422.
        if (*v != "0" && *v != "1") throw HttpError(422, "参数 archived 格式不正确");
        sql += " AND archived = ?";
        params.emplace_back(*v == "1" ? 1 : 0);
    }
    // The id settles ties between sessions updated in the same millisecond. The limit is the last
    // placeholder, so it must be pushed after all the filters.
    sql += " ORDER BY updated_at DESC, id DESC LIMIT ?";
    params.emplace_back(req.query_int("limit", 20, 1, 100));
    json items = json::array();
    for (auto& r : svc.db.query(sql, params)) items.push_back(session_json(r));
    return {{"items", items}};
}

json create_session(Services& svc, std::int64_t user_id, const json& body) {
    const auto setting_id = fields::required_integer(body, "character_setting_id", 1, INT64_MAX, "请选择要对话的角色");
    const auto title =
        fields::text(body, "title", {.max_chars = 100, .blank_is_absent = true, .too_long = "标题不能超过 100 个字"});
    // Besides the 404 and 422 checks, the row supplies `book_id`, so the session's book comes from
    // the setting and not from the request.
    const auto setting = require_character(svc, user_id, setting_id);
    const auto now = svc.clock.now_ms();
    const auto id = svc.db
                        .insert("character_chat_sessions", {{"user_id", user_id},
                                                            {"character_setting_id", setting_id},
                                                            {"book_id", SqlValue::from_json(setting["book_id"])},
                                                            {"title", title},
                                                            {"created_at", now},
                                                            {"updated_at", now}})
                        .last_insert_id;
    // The row is read back so that columns filled by the table, such as `archived`, are in the
    // answer.
    auto out = session_json(require_session(svc, user_id, id));
    out["messages"] = json::array();
    return out;
}

// `limit` goes to the query unchanged, so the caller has to keep it in range.
json get_session(Services& svc, std::int64_t user_id, std::int64_t id, std::int64_t limit) {
    auto out = session_json(require_session(svc, user_id, id));
    json messages = json::array();
    // The latest `limit`, shown oldest first.
    for (auto& r : svc.db.query("SELECT * FROM (SELECT * FROM character_chat_messages WHERE session_id = ? "
                                "ORDER BY id DESC LIMIT ?) ORDER BY id",
                                {id, limit}))
        messages.push_back(message_json(r));
    out["messages"] = messages;
    return out;
}

json to_chapter(Services& svc, std::int64_t user_id, std::int64_t id) {
    const auto session = require_session(svc, user_id, id);
    // Unlike `require_character`, this does not look at `deleted_at`: a chat can still become a
    // draft after its character was soft-deleted.
    const auto setting =
        svc.db.query_one("SELECT * FROM settings WHERE id = ?", {SqlValue::from_json(session["character_setting_id"])});
    if (!setting) throw HttpError(404, kCharacterNotFound);
    std::vector<std::pair<std::string, std::string>> chat;
    // Rows arrive newest first so that LIMIT keeps the last 40. Inserting each at the front turns
    // them back into spoken order for the draft.
    for (auto& r : svc.db.query("SELECT role, content FROM character_chat_messages WHERE session_id = ? ORDER BY id "
                                "DESC LIMIT 40",
                                {id}))
        chat.insert(chat.begin(), {r["role"].get<std::string>(), r["content"].get<std::string>()});
    if (chat.size() < 2) throw HttpError(422, "对话太短，多聊几句再转成章节草稿吧");
    const auto draft = companion::chapter_draft(profile_of(*setting), chat);
    return {{"draft", draft}, {"word_count", stored_text::count_plain(draft)}};
}

TurnPlan start_turn(Services& svc, std::int64_t user_id, std::int64_t session_id, const json& body) {
    const auto session = require_session(svc, user_id, session_id);
    const auto content = fields::required_text(body, "content", "请输入要发送的内容",
                                               {.max_chars = kMaxContentChars, .too_long = "消息不能超过 2000 个字"});
    const auto setting = require_character(svc, user_id, session["character_setting_id"].get<std::int64_t>());
    TurnPlan plan;
    plan.session_id = session_id;
    const int limit = svc.config.character_chat_daily_limit;
    // The quota is taken after every check that can reject the request, so an invalid message
    // costs nothing. An exhausted quota is a normal return with `exhausted` set, not an exception.
    if (!companion::take_daily(svc, user_id, "character_chat", limit)) {
        plan.exhausted = true;
        plan.exhausted_message = "今天和角色聊得够多了（每日上限 " + std::to_string(limit) + " 条），明天再来吧";
        return plan;
    }
    // Counted before the new message is stored, and it counts both roles. The first message of a
    // session sees 0, and the one after a complete exchange sees 2.
    const auto turn =
        svc.db.scalar_int("SELECT COUNT(*) FROM character_chat_messages WHERE session_id = ?", {session_id});
    plan.reply = companion::character_reply(profile_of(setting), content, static_cast<std::size_t>(turn));
    const auto now = svc.clock.now_ms();
    plan.user_message_id = svc.db
                               .insert("character_chat_messages", {{"session_id", session_id},
                                                                   {"role", "user"},
                                                                   {"content", content},
                                                                   {"tokens_in", token_estimate(content)},
                                                                   {"created_at", now}})
                               .last_insert_id;
    // Moves the session to the top of `list_sessions`, which sorts by `updated_at`.
    svc.db.update("character_chat_sessions", {{"updated_at", now}}, "id = ?", {session_id});
    return plan;
}

// Neither ownership nor `plan.exhausted` is checked here. The plan must come from a `start_turn`
// that passed, and the caller has to stop at an exhausted one.
json finish_turn(Services& svc, const TurnPlan& plan, const std::string& text, const std::string& emotion) {
    const auto now = svc.clock.now_ms();
    const auto id =
        svc.db
            .insert("character_chat_messages", {{"session_id", plan.session_id},
                                                {"role", "assistant"},
                                                {"content", text},
                                                {"emotion", emotion.empty() ? SqlValue() : SqlValue(emotion)},
                                                {"tokens_in", token_estimate(text)},
                                                {"tokens_out", token_estimate(text)},
                                                {"created_at", now}})
            .last_insert_id;
    return message_json(*svc.db.query_one("SELECT * FROM character_chat_messages WHERE id = ?", {id}));
}

}  // namespace inkden::character_chat
