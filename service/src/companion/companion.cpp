/*
 * Keeps the companion's conversations, memories and daily usage, and gathers the writer's own
 * material for each reply. A chat runs in two steps: `start_chat` collects attachments, context
 * and memories, spends the quota, decides the reply and stores the question; `finish_chat` later
 * stores the text that was delivered and may title the conversation. Conversations are either free
 * ones from `create_conversation` or one bound row per context from `find_or_create`. Ownership is
 * checked against the user id before rows are used, and wherever a count or look-up decides a
 * write, both share a transaction.
 */
#include "companion/companion.hpp"

#include "core/fields.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"

namespace inkden::companion {

namespace {

// The scenes `find_or_create` accepts. They are a separate set from the attachment types in
// `start_chat`, which have names of their own such as `custom_note`.
const std::vector<std::string_view> kContextTypes = {"general", "chapter", "notebook", "quick_note", "world_build"};

// `bound` and `renamed` are left out: they steer `find_or_create` and `finish_chat` and are not
// part of the answer.
json conversation_json(const json& row) {
    return {{"id", row["id"]},
            {"title", row["title"]},
            {"context_type", row["context_type"]},
            {"context_id", row["context_id"]},
            {"last_message_at", iso_or_null(row["last_message_at"])},
            {"created_at", iso_or_null(row["created_at"])}};
}

json message_json(const json& row) {
    return {{"id", row["id"]},
            {"role", row["role"]},
            {"content", row["content"]},
            {"created_at", iso_or_null(row["created_at"])}};
}

// A foreign conversation and an absent one give the same 404. Functions that afterwards update or
// delete by id alone rely on this call coming first.
json require_conversation(Services& svc, std::int64_t user_id, std::int64_t id) {
    auto row = svc.db.query_one("SELECT * FROM companion_conversations WHERE id = ? AND user_id = ?", {id, user_id});
    if (!row) throw HttpError(404, kConversationNotFound);
    return *row;
}

// The date is part of the usage key, so a new day starts with no row and a count of zero; nothing
// has to reset the old counters.
std::string day_key(Services& svc) { return local_date(svc.clock.now()); }

// One message for all cases, so the answer does not tell a deleted or foreign record from one that
// never existed.
const char* kAttachmentMissing = "引用的资源不存在";

// Reads an attachment the writer owns; 404 for anything else.
Material read_attachment(Services& svc, std::int64_t user_id, const std::string& type, std::int64_t id) {
    auto& db = svc.db;
    if (type == "book") {
        auto row =
            db.query_one("SELECT name, one_liner, intro FROM books WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                         {id, user_id});
        if (!row) throw HttpError(404, kAttachmentMissing);
        std::string text = (*row)["one_liner"].get<std::string>();
        // The newline goes in only after a non-empty one-liner, so the text does not open with a
        // blank line.
        if (!text.empty()) text += "\n";
        text += (*row)["intro"].get<std::string>();
        return {"作品", (*row)["name"].get<std::string>(), text};
    }
    if (type == "chapter") {
        // The chapter is tied to its writer through the book, hence the join. Deleting either the
        // chapter or its book makes it unavailable as an attachment.
        auto row = db.query_one(
            "SELECT c.name, c.content FROM chapters c JOIN books b ON b.id = c.book_id "
            "WHERE c.id = ? AND b.user_id = ? AND c.deleted_at IS NULL AND b.deleted_at IS NULL",
            {id, user_id});
        if (!row) throw HttpError(404, kAttachmentMissing);
        return {"章节", (*row)["name"].get<std::string>(),
                stored_text::plain_text((*row)["content"].get<std::string>())};
    }
    if (type == "custom_note") {
        auto row = db.query_one(
            "SELECT title, content_html FROM notebook_notes WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
            {id, user_id});
        if (!row) throw HttpError(404, kAttachmentMissing);
        auto title = (*row)["title"].get<std::string>();
        return {"笔记", title.empty() ? "无标题笔记" : title,
                stored_text::html_plain_text((*row)["content_html"].get<std::string>())};
    }
    if (type == "quick_note") {
        auto row = db.query_one("SELECT content FROM quick_notes WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                                {id, user_id});
        if (!row) throw HttpError(404, kAttachmentMissing);
        const auto text = (*row)["content"].get<std::string>();
        // Quick notes are read without a title, so their opening sentence serves as the name while
        // the full text is still passed on.
        return {"闪念", opening_sentence(text), text};
    }
    // custom_notebook: a notebook of the writer; the drawer on a book's notebook page sends the book id instead,
    // which reads as that book's quick notes.
    if (auto nb = db.query_one("SELECT name FROM custom_notebooks WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                               {id, user_id})) {
        std::string text;
        // No user filter is needed, because the query above has proved who owns the notebook. Its
        // first 200 notes are joined into one text, each title on its own line before the body; an
        // empty notebook gives empty text, not a 404.
        for (auto& n : db.query("SELECT title, content_html FROM notebook_notes WHERE notebook_id = ? AND "
                                "deleted_at IS NULL ORDER BY id LIMIT 200",
                                {id}))
            text += n["title"].get<std::string>() + "\n" +
                    stored_text::html_plain_text(n["content_html"].get<std::string>()) + "\n";
        return {"笔记本", (*nb)["name"].get<std::string>(), text};
    }
    if (auto book =
            db.query_one("SELECT name FROM books WHERE id = ? AND user_id = ? AND deleted_at IS NULL", {id, user_id})) {
        std::string text;
        for (auto& n : db.query("SELECT content FROM quick_notes WHERE book_id = ? AND user_id = ? AND "
                                "deleted_at IS NULL ORDER BY id LIMIT 200",
                                {id, user_id}))
            text += n["content"].get<std::string>() + "\n";
        return {"笔记本", (*book)["name"].get<std::string>() + "的笔记", text};
    }
    throw HttpError(404, kAttachmentMissing);
}

// A book that is not the writer's yields an empty list instead of an error. When there are more
// than 60 settings the most important ones are kept, with id order among equals.
std::vector<SettingFact> book_settings(Services& svc, std::int64_t user_id, std::int64_t book_id) {
    std::vector<SettingFact> out;
    // COALESCE is needed because reading a JSON null as a string throws, and a summary may be
    // null.
    for (auto& r : svc.db.query("SELECT s.type, s.name, COALESCE(s.summary, '') AS summary FROM settings s "
                                "JOIN books b ON b.id = s.book_id WHERE s.book_id = ? AND b.user_id = ? AND "
                                "s.deleted_at IS NULL ORDER BY s.importance DESC, s.id LIMIT 60",
                                {book_id, user_id}))
        out.push_back({r["type"].get<std::string>(), r["name"].get<std::string>(), r["summary"].get<std::string>()});
    return out;
}

// Notes of a notebook context: the custom notebook, else the book's quick notes.
std::vector<Material> context_notes(Services& svc, std::int64_t user_id, std::int64_t id) {
    std::vector<Material> out;
    if (svc.db.scalar_int("SELECT COUNT(*) FROM custom_notebooks WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                          {id, user_id})) {
        for (auto& n : svc.db.query("SELECT title, content_html FROM notebook_notes WHERE notebook_id = ? AND "
                                    "deleted_at IS NULL ORDER BY id LIMIT 50",
                                    {id})) {
            auto title = n["title"].get<std::string>();
            out.push_back({"笔记", title.empty() ? "无标题笔记" : title,
                           stored_text::html_plain_text(n["content_html"].get<std::string>())});
        }
        // Returns even when the notebook has no notes. Falling through would look up a book under
        // the same number and could bring in unrelated quick notes.
        return out;
    }
    for (auto& n : svc.db.query("SELECT content FROM quick_notes WHERE book_id = ? AND user_id = ? AND "
                                "deleted_at IS NULL ORDER BY id LIMIT 50",
                                {id, user_id})) {
        const auto text = n["content"].get<std::string>();
        out.push_back({"闪念", opening_sentence(text), text});
    }
    return out;
}

}  // namespace

void migrate(Services& svc) {
    // SQLite treats NULLs in a unique index as different from each other, so a plain `context_id`
    // would allow many bound general conversations. IFNULL maps them to 0, a value no accepted
    // context id has, since those start at 1. The index covers only `bound = 1`, which leaves free
    // conversations unlimited. The primary key of `ai_daily_usage` is the conflict target that
    // `take_daily` needs for its upsert.
    svc.db.migrate("companion", {{1, R"sql(
CREATE TABLE companion_conversations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  context_type TEXT NOT NULL DEFAULT 'general',
  context_id INTEGER,
  bound INTEGER NOT NULL DEFAULT 0,
  renamed INTEGER NOT NULL DEFAULT 0,
  last_message_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX companion_conversations_user ON companion_conversations(user_id, last_message_at);
-- One bound conversation per writer and context, also when two tabs ask at once.
CREATE UNIQUE INDEX companion_conversations_bound ON companion_conversations(user_id, context_type,
  IFNULL(context_id, 0)) WHERE bound = 1;

CREATE TABLE companion_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL REFERENCES companion_conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX companion_messages_conversation ON companion_messages(conversation_id, id);

CREATE TABLE companion_memories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX companion_memories_user ON companion_memories(user_id, id);

CREATE TABLE ai_daily_usage (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  day TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, kind, day)
);
)sql"}});
}

json list_conversations(Services& svc, std::int64_t user_id) {
    json items = json::array();
    // A conversation without messages has no `last_message_at`, so its creation time takes that
    // place and a new one appears at the top. The id orders rows with equal times.
    for (auto& r : svc.db.query("SELECT * FROM companion_conversations WHERE user_id = ? "
                                "ORDER BY COALESCE(last_message_at, created_at) DESC, id DESC LIMIT 500",
                                {user_id}))
        items.push_back(conversation_json(r));
    return {{"items", items}};
}

json create_conversation(Services& svc, std::int64_t user_id) {
    // Scene and `bound` keep their table defaults, `general` and 0. The row is therefore outside
    // the unique index, and each call makes another conversation.
    const auto id = svc.db
                        .insert("companion_conversations",
                                {{"user_id", user_id}, {"title", kDefaultTitle}, {"created_at", svc.clock.now_ms()}})
                        .last_insert_id;
    return {{"conversation", conversation_json(require_conversation(svc, user_id, id))}};
}

json find_or_create(Services& svc, std::int64_t user_id, const json& body) {
    const auto type = fields::one_of(body, "context_type", kContextTypes, "对话场景不正确").value_or("general");
    auto context_id = fields::integer(body, "context_id", 1, INT64_MAX, "对话场景编号不正确");
    // A general conversation has no record behind it. Dropping any id sent along makes all general
    // requests of a writer meet in the same bound row.
    if (type == "general") context_id.reset();
    // This title is used only on insert. When the bound conversation already exists, it keeps the
    // title it has.
    const auto title = fields::text(body, "default_title",
                                    {.max_chars = 100, .blank_is_absent = true, .too_long = "标题不能超过 100 个字"})
                           .value_or(kDefaultTitle);
    // The context must be the writer's own: a book for world building and book notebooks, else the record.
    if (context_id) {
        bool owned = false;
        if (type == "world_build" || type == "notebook")
            owned = svc.db.scalar_int("SELECT COUNT(*) FROM books WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                                      {*context_id, user_id}) > 0;
        // A notebook id may name a book or a custom notebook, so the second table is asked only
        // when the first has no match.
        if (!owned && type == "notebook")
            owned = svc.db.scalar_int(
                        "SELECT COUNT(*) FROM custom_notebooks WHERE id = ? AND user_id = ? AND "
                        "deleted_at IS NULL",
                        {*context_id, user_id}) > 0;
        if (type == "chapter")
            owned = svc.db.scalar_int(
                        "SELECT COUNT(*) FROM chapters c JOIN books b ON b.id = c.book_id WHERE c.id = ? "
                        "AND b.user_id = ?",
                        {*context_id, user_id}) > 0;
        if (type == "quick_note")
            owned = svc.db.scalar_int("SELECT COUNT(*) FROM quick_notes WHERE id = ? AND user_id = ?",
                                      {*context_id, user_id}) > 0;
        if (!owned) throw HttpError(404, "对话场景不存在");
    }
    // Look-up and insert in one immediate transaction: a second caller waits and then finds the first one's row.
    const auto id = svc.db.transaction([&] {
        // The IFNULL expression mirrors the unique index, so this finds exactly the row an insert
        // would collide with. A result of 0 is taken as no match, which works because
        // AUTOINCREMENT ids start at 1.
        const auto found = svc.db.scalar_int(
            "SELECT id FROM companion_conversations WHERE user_id = ? AND bound = 1 AND context_type = ? AND "
            "IFNULL(context_id, 0) = ?",
            {user_id, type, context_id.value_or(0)});
        if (found) return found;
        return svc.db
            .insert("companion_conversations", {{"user_id", user_id},
                                                {"title", title},
                                                {"context_type", type},
                                                {"context_id", context_id},
                                                {"bound", 1},
                                                {"created_at", svc.clock.now_ms()}})
            .last_insert_id;
    });
    return {{"conversation", conversation_json(require_conversation(svc, user_id, id))}};
}

json rename_conversation(Services& svc, std::int64_t user_id, std::int64_t id, const json& body) {
    require_conversation(svc, user_id, id);
    const auto title =
        fields::required_text(body, "title", "请填写标题", {.max_chars = 100, .too_long = "标题不能超过 100 个字"});
    // `renamed` makes the writer's choice stick: `finish_chat` then no longer replaces the title
    // with one made from the question.
    svc.db.update("companion_conversations", {{"title", title}, {"renamed", 1}}, "id = ?", {id});
    return {{"conversation", conversation_json(require_conversation(svc, user_id, id))}};
}

void delete_conversation(Services& svc, std::int64_t user_id, std::int64_t id) {
    require_conversation(svc, user_id, id);
    // Both deletes share a transaction, so a failure in the second does not leave an emptied
    // conversation behind. They go by id alone and depend on the ownership check above.
    svc.db.transaction([&] {
        svc.db.exec("DELETE FROM companion_messages WHERE conversation_id = ?", {id});
        svc.db.exec("DELETE FROM companion_conversations WHERE id = ?", {id});
    });
}

json conversation_messages(Services& svc, std::int64_t user_id, std::int64_t id) {
    const auto row = require_conversation(svc, user_id, id);
    json items = json::array();
    for (auto& m : svc.db.query("SELECT * FROM companion_messages WHERE conversation_id = ? ORDER BY id", {id}))
        items.push_back(message_json(m));
    return {{"conversation", conversation_json(row)}, {"items", items}};
}

json archive_conversation(Services& svc, std::int64_t user_id, std::int64_t id) {
    const auto conv = require_conversation(svc, user_id, id);
    const auto messages = svc.db.query("SELECT * FROM companion_messages WHERE conversation_id = ? ORDER BY id", {id});
    // Checked before anything is written, so an empty conversation does not create the archive
    // notebook.
    if (messages.empty()) throw HttpError(422, "这个对话还没有内容，无需归档");
    const auto now = svc.clock.now_ms();
    // Messages are the writer's and the companion's text, never markup: every piece is escaped into paragraphs.
    std::string html;
    for (auto& m : messages) {
        const auto who = m["role"] == "user" ? std::string("我") : m["role"] == "assistant" ? "团子" : "系统";
        html += "<p><strong>" + html_escape(who) + "</strong></p>";
        const auto content = m["content"].get<std::string>();
        std::size_t start = 0;
        // Splits at newlines and drops blank lines: for `a`, an empty line and `b`, the starts are
        // 0, 2 and 3, and only `a` and `b` become paragraphs. The last piece has no newline and
        // ends at `size()`, so `start` moves to `size() + 1` and the loop stops. The `<=` lets a
        // trailing newline or empty content yield one blank piece, which is skipped.
        while (start <= content.size()) {
            auto end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            const auto line = content.substr(start, end - start);
            if (!trim(line).empty()) html += "<p>" + html_escape(line) + "</p>";
            start = end + 1;
        }
    }
    // The notebook, the note and the new timestamp are written together, so a failed insert leaves
    // no empty archive notebook.
    return svc.db.transaction([&] {
        // The archive notebook is recognised by its name alone. Once the writer has renamed or
        // deleted it, the next archive creates a new one; among several with the name, the lowest
        // id is used.
        auto notebook_id = svc.db.scalar_int(
            "SELECT id FROM custom_notebooks WHERE user_id = ? AND name = ? AND deleted_at IS NULL ORDER BY id LIMIT 1",
            {user_id, kArchiveNotebook});
        if (!notebook_id)
            notebook_id = svc.db
                              .insert("custom_notebooks", {{"user_id", user_id},
                                                           {"name", kArchiveNotebook},
                                                           {"description", "和团子的对话存档"},
                                                           {"created_at", now},
                                                           {"updated_at", now}})
                              .last_insert_id;
        const auto title = conv["title"].get<std::string>();
        // Each call adds another note, also for a conversation archived before, and the
        // conversation itself stays as it is. The count is taken from the finished markup, so the
        // speaker names are part of it.
        const auto note_id = svc.db
                                 .insert("notebook_notes", {{"notebook_id", notebook_id},
                                                            {"user_id", user_id},
                                                            {"title", title},
                                                            {"content_html", html},
                                                            {"words_count", stored_text::count_html_characters(html)},
                                                            {"created_at", now},
                                                            {"updated_at", now}})
                                 .last_insert_id;
        svc.db.update("custom_notebooks", {{"updated_at", now}}, "id = ?", {notebook_id});
        return json{
            {"note",
             {{"id", note_id}, {"notebook_id", notebook_id}, {"notebook_name", kArchiveNotebook}, {"title", title}}}};
    });
}

// Lists what the writer can attach, in four groups whose entries carry an `id` for the attachment
// types in `start_chat`. Each group is cut at 200 rows. Chapters and notes come by latest update,
// books and quick notes by highest id.
json references(Services& svc, std::int64_t user_id) {
    json books = json::array(), chapters = json::array(), notes = json::array(), quick = json::array();
    for (auto& b : svc.db.query(
             "SELECT b.id, b.name, b.one_liner, (SELECT COUNT(*) FROM chapters c WHERE c.book_id = b.id AND "
             "c.deleted_at IS NULL) AS n FROM books b WHERE b.user_id = ? AND b.deleted_at IS NULL ORDER BY b.id DESC "
             "LIMIT 200",
             {user_id}))
        books.push_back({{"id", b["id"]},
                         {"name", b["name"]},
                         {"sub", b["one_liner"]},
                         {"meta", std::to_string(b["n"].get<std::int64_t>()) + " 章"}});
    for (auto& c : svc.db.query("SELECT c.id, c.name, c.words_count, b.name AS book FROM chapters c JOIN books b ON "
                                "b.id = c.book_id WHERE b.user_id = ? AND c.deleted_at IS NULL AND b.deleted_at IS "
                                "NULL ORDER BY c.updated_at DESC, c.id DESC LIMIT 200",
                                {user_id}))
        chapters.push_back({{"id", c["id"]},
                            {"name", c["name"]},
                            {"sub", c["book"]},
                            {"meta", std::to_string(c["words_count"].get<std::int64_t>()) + " 字"}});
    for (auto& n : svc.db.query("SELECT n.id, n.title, n.words_count, nb.name AS notebook FROM notebook_notes n JOIN "
                                "custom_notebooks nb ON nb.id = n.notebook_id WHERE n.user_id = ? AND n.deleted_at IS "
                                "NULL AND nb.deleted_at IS NULL ORDER BY n.updated_at DESC, n.id DESC LIMIT 200",
                                {user_id})) {
        auto title = n["title"].get<std::string>();
        notes.push_back({{"id", n["id"]},
                         {"name", title.empty() ? "无标题笔记" : title},
                         {"sub", n["notebook"]},
                         {"meta", std::to_string(n["words_count"].get<std::int64_t>()) + " 字"}});
    }
    // The LEFT JOIN keeps quick notes that belong to no book.
    for (auto& q : svc.db.query("SELECT q.id, q.content, q.created_at, b.name AS book FROM quick_notes q LEFT JOIN "
                                "books b ON b.id = q.book_id WHERE q.user_id = ? AND q.deleted_at IS NULL ORDER BY "
                                "q.id DESC LIMIT 200",
                                {user_id})) {
        json entry = {{"id", q["id"]}, {"name", opening_sentence(q["content"].get<std::string>())}};
        // Without a book the name is null, and the entry then has no `sub` key at all.
        if (q["book"].is_string()) entry["sub"] = q["book"];
        quick.push_back(entry);
    }
    return {{"books", books}, {"chapters", chapters}, {"custom_notes", notes}, {"quick_notes", quick}};
}

json list_memories(Services& svc, std::int64_t user_id) {
    json items = json::array();
    for (auto& m : svc.db.query("SELECT id, content, created_at FROM companion_memories WHERE user_id = ? ORDER BY id",
                                {user_id}))
        items.push_back({{"id", m["id"]}, {"content", m["content"]}, {"created_at", iso_or_null(m["created_at"])}});
    return {{"items", items}, {"limit", kMemoryLimit}};
}

json add_memory(Services& svc, std::int64_t user_id, const json& body) {
    const auto content = fields::required_text(body, "content", "请填写要记住的内容",
                                               {.max_chars = kMaxMemoryChars, .too_long = "每条记忆最多 200 个字"});
    // Counting and inserting share one transaction, so two simultaneous requests cannot both see
    // the last free place and go over `kMemoryLimit`. The exception leaves the block before the
    // insert is reached.
    const auto id = svc.db.transaction([&] {
        if (svc.db.scalar_int("SELECT COUNT(*) FROM companion_memories WHERE user_id = ?", {user_id}) >= kMemoryLimit)
            throw HttpError(422, "已达 10 条上限，删一条再加");
        return svc.db
            .insert("companion_memories",
                    {{"user_id", user_id}, {"content", content}, {"created_at", svc.clock.now_ms()}})
            .last_insert_id;
    });
    return {{"memory", {{"id", id}, {"content", content}, {"created_at", iso_ms(svc.clock.now_ms())}}}};
}

void delete_memory(Services& svc, std::int64_t user_id, std::int64_t id) {
    // The user id in the DELETE is the ownership check. No changed row means the memory is absent
    // or someone else's, and both give the same 404.
    if (svc.db.exec("DELETE FROM companion_memories WHERE id = ? AND user_id = ?", {id, user_id}).changes == 0)
        throw HttpError(404, "记忆不存在");
}

// Spends one use and says whether it was allowed. With a limit of 3, the first three calls find 0,
// 1 and 2 and return true; the fourth finds 3 and returns false without writing. A limit of 0
// refuses every call. `kind` separates the counters, so character chat and the companion do not
// use up each other's share. A use is not given back, so callers should validate first.
bool take_daily(Services& svc, std::int64_t user_id, const std::string& kind, int limit) {
    const auto day = day_key(svc);
    // The check and the increment must stay in one transaction; otherwise two requests could both
    // read the last free use.
    return svc.db.transaction([&] {
        const auto used = svc.db.scalar_int(
            "SELECT count FROM ai_daily_usage WHERE user_id = ? AND kind = ? AND day = ?", {user_id, kind, day});
        if (used >= limit) return false;
        // The first use of a day inserts the row with 1; later ones hit the primary key and add to
        // it.
        svc.db.exec(
            "INSERT INTO ai_daily_usage (user_id, kind, day, count) VALUES (?, ?, ?, 1) "
            "ON CONFLICT(user_id, kind, day) DO UPDATE SET count = count + 1",
            {user_id, kind, day});
        return true;
    });
}

// Everything that can reject the request runs before the quota is taken, so a bad attachment or an
// empty message does not cost the writer a use.
ChatPlan start_chat(Services& svc, std::int64_t user_id, std::int64_t conversation_id, const json& body) {
    const auto conv = require_conversation(svc, user_id, conversation_id);
    const auto message = fields::required_text(body, "message", "请输入要发送的内容",
                                               {.max_chars = kMaxMessageChars, .too_long = "消息不能超过 4000 个字"});
    CompanionInput in;
    in.question = message;
    if (const auto* list = fields::array(body, "attachments", kMaxAttachments, "最多引用 6 个资源")) {
        for (auto& a : *list) {
            if (!a.is_object()) throw HttpError(422, "引用的资源格式不正确");
            const auto type = fields::one_of(
                a, "type", {"book", "chapter", "custom_note", "quick_note", "custom_notebook"}, "引用的资源类型不正确");
            const auto id = fields::integer(a, "id", 1, INT64_MAX, "引用的资源编号不正确");
            // Both fields are optional to the helpers, so a missing one has to be refused here
            // before the values are dereferenced.
            if (!type || !id) throw HttpError(422, "引用的资源格式不正确");
            in.attachments.push_back(read_attachment(svc, user_id, *type, *id));
            // An attached book brings its settings along as well as its text. This assigns rather
            // than appends, so with several books the settings of the last one remain.
            if (*type == "book") in.settings = book_settings(svc, user_id, *id);
        }
    }
    // The conversation's own context brings its material along even without attachments.
    const auto ctx = conv["context_type"].get<std::string>();
    if (conv["context_id"].is_number_integer()) {
        const auto cid = conv["context_id"].get<std::int64_t>();
        // Settings from an attached book take precedence; the context's book fills in only when
        // none were found.
        if (ctx == "world_build" && in.settings.empty()) in.settings = book_settings(svc, user_id, cid);
        if (ctx == "notebook") in.notes = context_notes(svc, user_id, cid);
    }
    for (auto& m : svc.db.query("SELECT content FROM companion_memories WHERE user_id = ? ORDER BY id", {user_id}))
        in.memories.push_back(m["content"].get<std::string>());

    // Here a spent quota is an exception, while `character_chat::start_turn` reports it inside its
    // plan.
    if (!take_daily(svc, user_id, "companion", svc.config.ai_daily_limit))
        throw HttpError(
            402, "今天和团子聊得够多了（每日上限 " + std::to_string(svc.config.ai_daily_limit) + " 条），明天再来吧");

    ChatPlan plan;
    plan.conversation_id = conversation_id;
    plan.question = message;
    plan.reply = companion_reply(in);
    const auto now = svc.clock.now_ms();
    svc.db.transaction([&] {
        // Looks for earlier assistant messages, not for earlier questions. `finish_chat` stores no
        // row for an empty reply, so after such a turn the next one still counts as the first and
        // can still set the title.
        plan.first_reply = svc.db.scalar_int(
                               "SELECT COUNT(*) FROM companion_messages WHERE conversation_id = ? AND "
                               "role = 'assistant'",
                               {conversation_id}) == 0;
        // The question is stored before the reply is delivered, so it stays in the history even if
        // `finish_chat` is never reached.
        svc.db.insert(
            "companion_messages",
            {{"conversation_id", conversation_id}, {"role", "user"}, {"content", message}, {"created_at", now}});
        svc.db.update("companion_conversations", {{"last_message_at", now}}, "id = ?", {conversation_id});
    });
    return plan;
}

json finish_chat(Services& svc, std::int64_t user_id, const ChatPlan& plan, const std::string& text) {
    const auto now = svc.clock.now_ms();
    return svc.db.transaction([&] {
        // The conversation may have been deleted while the reply streamed; the reply then has nowhere to go.
        auto conv = svc.db.query_one("SELECT * FROM companion_conversations WHERE id = ? AND user_id = ?",
                                     {plan.conversation_id, user_id});
        if (!conv) return json{{"message_id", nullptr}, {"conversation", nullptr}};
        std::int64_t message_id = 0;
        // An empty reply leaves no message. `message_id` then stays 0 and is returned as null,
        // while `last_message_at` is still moved forward.
        if (!text.empty())
            message_id = svc.db
                             .insert("companion_messages", {{"conversation_id", plan.conversation_id},
                                                            {"role", "assistant"},
                                                            {"content", text},
                                                            {"created_at", now}})
                             .last_insert_id;
        Database::Columns cols{{"last_message_at", now}};
        // `renamed` comes from the row just read in this transaction, not from the plan, so a
        // rename made while the reply was streaming is kept. A default title given to
        // `find_or_create` does not count as a rename and is replaced after the first reply.
        if (plan.first_reply && (*conv)["renamed"] == 0) cols.emplace_back("title", title_from_question(plan.question));
        svc.db.update("companion_conversations", cols, "id = ?", {plan.conversation_id});
        return json{
            {"message_id", message_id ? json(message_id) : json(nullptr)},
            {"conversation", conversation_json(*svc.db.query_one("SELECT * FROM companion_conversations WHERE id = ?",
                                                                 {plan.conversation_id}))}};
    });
}

}  // namespace inkden::companion
