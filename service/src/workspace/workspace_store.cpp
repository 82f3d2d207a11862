/*
 * Implements the workspace home's announcements, writer profile, quote of the day and invitation
 * rewards on top of the service database. An invitation is driven by the status in its
 * invite_bindings row: claim_invite inserts it as registered, and settle_invite_reward later moves
 * it to rewarded, paying both sides, or to blocked. The profile's total and the reward threshold
 * both come from words_written, so they agree on what counts. migrate must run first, because
 * seeding and the other queries rely on its tables and columns.
 */
#include "workspace/workspace_store.hpp"
#include "core/json_parse.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

#include "core/text_util.hpp"
#include "practice/practice.hpp"
#include "profile/points.hpp"

namespace inkden::workspace {

namespace {

// Milliseconds, to match now_ms. The users table's created_at is in seconds and is multiplied by
// 1000 before the two are combined.
constexpr std::int64_t kDayMs = 86400000;
// Counted from the creation of the account; claim_invite refuses to bind an inviter once these
// days have passed.
constexpr std::int64_t kRewardWindowDays = 7;
// The newcomer's live chapters must hold at least this many words before either side is paid.
constexpr std::int64_t kRewardWords = 500;
// Points for each side, so one settled binding pays out 100 in total.
constexpr std::int64_t kInviteReward = 50;
// One inviter's newcomers rewarded within a day beyond this look like farmed accounts: further ones are held for a
// person to check (`blocked`) instead of paid.
constexpr std::int64_t kRewardsPerInviterPerDay = 10;

// Builds the client's record from a full table row. Prize, links, deadline text and content are
// left out when there is nothing to show, and content is added just for the detail view. Without a
// deadline is_expired stays false.
json announcement_record(Services& svc, const json& row, bool detail) {
    const auto now = svc.clock.now_ms();
    json a{{"id", row["id"]},
           {"title", row["title"]},
           {"category_label", row["category_label"]},
           {"platform", row["platform"]},
           {"summary", row["summary"]},
           {"genre_tags", parse_json(row["genre_tags"].get<std::string>())},
           {"click_count", row["click_count"]},
           {"is_expired", false}};
    // An announcement without a prize is seeded with an empty text rather than null, so both forms
    // are tested.
    if (row["prize"].is_string() && !row["prize"].get<std::string>().empty()) a["prize"] = row["prize"];
    if (row["link"].is_string()) a["link"] = row["link"];
    if (row["source_url"].is_string()) a["source_url"] = row["source_url"];
    if (row["deadline_at"].is_number_integer()) {
        const auto deadline = row["deadline_at"].get<std::int64_t>();
        // Expiry compares the unshifted instants; the eight hours added below serve the displayed
        // date alone.
        a["is_expired"] = deadline < now;
        // The shift moves the calendar date to China's before formatting: a deadline on 31 March
        // at 20:00 UTC reads as 4月1日. stoi drops the leading zeros, turning "04" and "01" into 4
        // and 1.
        const auto iso = iso_ms(deadline + 8 * 3600000);  // dates as read in China (UTC+8)
        const int month = std::stoi(iso.substr(5, 2)), day = std::stoi(iso.substr(8, 2));
        a["deadline_text"] = "截止 " + std::to_string(month) + "月" + std::to_string(day) + "日";
    }
    if (detail && row["content"].is_string()) a["content"] = row["content"];
    return a;
}

struct Quote {
    const char* content;
    const char* source;
};
// daily_quote picks by day number modulo the size of this list, so adding, removing or reordering
// entries changes which quote a given day shows.
constexpr std::array<Quote, 10> kQuotes = {{
    {"文章合为时而著，歌诗合为事而作。", "白居易"},
    {"读书破万卷，下笔如有神。", "杜甫"},
    {"文章千古事，得失寸心知。", "杜甫"},
    {"为人性僻耽佳句，语不惊人死不休。", "杜甫"},
    {"两句三年得，一吟双泪流。", "贾岛"},
    {"看似寻常最奇崛，成如容易却艰辛。", "王安石"},
    {"纸上得来终觉浅，绝知此事要躬行。", "陆游"},
    {"文章本天成，妙手偶得之。", "陆游"},
    {"问渠那得清如许？为有源头活水来。", "朱熹"},
    {"不积跬步，无以至千里。", "荀子"},
}};

// Number of whole days since the Unix epoch, turning over at midnight in UTC+8, which is 16:00
// UTC, whatever the server's time zone. For 16:00 UTC on 1 January 1970 it gives (57600000 +
// 28800000) / 86400000 = 1.
std::int64_t day_index(Services& svc) { return (svc.clock.now_ms() + 8 * 3600000) / kDayMs; }

// Returns the writer's code and creates it on first use, so a code that has been shared stays
// valid on later calls.
std::string invite_code_for(Services& svc, std::int64_t user_id) {
    if (auto row = svc.db.query_one("SELECT code FROM invite_codes WHERE user_id = ?", {user_id}))
        return (*row)["code"].get<std::string>();
    static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // no look-alike 0/O, 1/I
    for (;;) {
        std::string code;
        // The bound must equal the alphabet's length: 24 letters and 8 digits make 32. Six draws
        // give 32^6, about 1.07 billion codes, and randombytes_uniform picks each index without
        // bias.
        for (int i = 0; i < 6; ++i) code += alphabet[randombytes_uniform(32)];
        // A code already in use is dropped and drawn again; the UNIQUE constraint on the column
        // backs this check.
        if (svc.db.scalar_int("SELECT COUNT(*) FROM invite_codes WHERE code = ?", {code}) == 0) {
            svc.db.insert("invite_codes", {{"user_id", user_id}, {"code", code}});
            return code;
        }
    }
}

}  // namespace

// The first step alters users, so that table must exist before this runs. Later schema changes are
// added as further numbered steps, as rewarded_at is in step 2.
void migrate(Services& svc) {
    svc.db.migrate("workspace", {
                                    {1, R"sql(
ALTER TABLE users ADD COLUMN handle TEXT;
ALTER TABLE users ADD COLUMN signature TEXT;
ALTER TABLE users ADD COLUMN introduction TEXT;

CREATE TABLE announcements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  category_label TEXT,
  platform TEXT,
  summary TEXT,
  prize TEXT,
  genre_tags TEXT NOT NULL DEFAULT '[]',
  link TEXT,
  source_url TEXT,
  content TEXT,
  click_count INTEGER NOT NULL DEFAULT 0,
  deadline_at INTEGER,
  published_at INTEGER NOT NULL
);

CREATE TABLE invite_codes (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  code TEXT NOT NULL UNIQUE
);
CREATE TABLE invite_bindings (
  invitee_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  inviter_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX invite_bindings_inviter ON invite_bindings(inviter_id);

CREATE TABLE quick_notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  source TEXT,
  pinned_at INTEGER,
  created_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX quick_notes_user ON quick_notes(user_id, deleted_at);

CREATE TABLE custom_notebooks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT,
  color TEXT,
  cover TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX custom_notebooks_user ON custom_notebooks(user_id, deleted_at);

CREATE TABLE notebook_notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  notebook_id INTEGER NOT NULL REFERENCES custom_notebooks(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  content_html TEXT NOT NULL DEFAULT '',
  words_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE INDEX notebook_notes_notebook ON notebook_notes(notebook_id, deleted_at);
)sql"},
                                    {2, "ALTER TABLE invite_bindings ADD COLUMN rewarded_at INTEGER;"},
                                });
}

// Built-in announcements, placed relative to the first start so their deadlines stay meaningful.
void seed_announcements(Services& svc) {
    // Seeds an empty table only, so a restart neither repeats the entries nor moves their
    // deadlines. If all announcements were deleted, the next call would insert the set again.
    if (svc.db.scalar_int("SELECT COUNT(*) FROM announcements") > 0) return;
    struct Seed {
        const char* title;
        const char* category;
        const char* platform;
        const char* summary;
        const char* prize;
        const char* tags;
        // 0 stores no deadline at all, so such an entry never expires.
        int deadline_days;  // from now; negative: already over
        int published_days_ago;
        // The optional members come last with defaults, so most entries can simply leave them out.
        const char* link = nullptr;  // optional source addresses
        const char* source_url = nullptr;
        const char* content = nullptr;  // HTML; the summary wrapped in paragraphs when absent
    };
    static const Seed seeds[] = {
        {"「归途」春季短篇征文", "征文比赛", "墨巢", "以「归途」为题，写一个关于回家的故事，5000 至 20000 字。",
         "一等奖 5000 元", R"(["现实","温情","短篇"])", 21, 1},
        {"东方玄幻长篇签约季", "投稿活动", "墨巢", "新书前三万字质量达标即可申请签约，编辑一周内回复。",
         "签约保底 + 分成", R"(["玄幻","仙侠","长篇"])", 45, 2},
        {"悬疑推理月度擂台", "征文比赛", "青石文学", "每月一题，限时完成一篇本格或社会派推理短篇。", "月度冠军 2000 元",
         R"(["悬疑","推理"])", 9, 3},
        {"科幻新人奖作品征集", "征文比赛", "星海杂志", "面向未出版过作品的新人作者，题材不限，硬软科幻皆可。",
         "奖金 10000 元 + 杂志刊登", R"(["科幻","新人"])", 60, 5},
        {"古风言情主题投稿", "投稿活动", "花间书阁", "古言、宫廷、江湖题材长篇开放投稿，要求完结或存稿十万字以上。", "",
         R"(["古言","言情"])", 30, 6},
        {"平台创作规范更新说明", "行业公告", "墨巢", "关于 AI 辅助创作标注与原创声明的规范更新，请作者留意。", "",
         R"(["公告"])", 0, 8},
        {"都市职场短剧剧本征集", "投稿活动", "光影短剧", "征集 60 集以内都市职场题材短剧剧本，需附分集大纲。",
         "采用即付稿酬", R"(["都市","剧本"])", 15, 10},
        {"冬季诗歌散文联赛", "征文比赛", "青石文学", "散文、现代诗均可参赛，每人限投三篇。", "优胜作品结集出版",
         R"(["散文","诗歌"])", -3, 30},
        {"童话绘本文字作者招募", "投稿活动", "小橡树童书", "为 3-8 岁儿童绘本撰写故事文本，千字以内，温暖有趣。",
         "千字 800 元", R"(["童话","儿童"])", 40, 4, "https://www.inkden.cn/events/picture-book", nullptr, nullptr},
        {"年度网络文学影视改编推介会", "行业公告", "光影短剧", "推介会将遴选二十部作品进入影视改编洽谈环节。", "",
         R"(["影视","改编"])", -10, 20, nullptr, "https://www.inkden.cn/news/adaptation-fair", nullptr},
        {"「夏夜」同题微小说挑战", "征文比赛", "墨巢", "以「夏夜」为题，写一篇 1000 字以内的微小说。",
         "前十名各得 300 元", R"(["微小说","同题","夏日"])", 12, 0, "https://www.inkden.cn/events/summer-night",
         "https://www.inkden.cn/events/summer-night/rules",
         "<h3>活动规则</h3><p>以<strong>「夏夜」</strong>为题，<em>1000 字以内</em>。</p>"
         "<ul><li>每人限投一篇</li><li>须为原创首发</li></ul>"
         "<p><a href=\"https://www.inkden.cn/events/summer-night/rules\">查看完整规则</a></p>"
         "<p><img src=\"https://www.inkden.cn/img/summer.png\" alt=\"夏夜\" onerror=\"alert('onerror')\"></p>"
         "<script>window.__injected = 'script';</script>"
         "<iframe src=\"https://example.com/frame\"></iframe>"},
        {"历史题材长篇出版征稿", "投稿活动", "青石文学", "面向已完结的历史题材长篇，出版社编辑直审。", "出版合同",
         R"(["历史","出版"])", -30, 60},
    };
    const auto now = svc.clock.now_ms();
    for (const auto& s : seeds) {
        // kDayMs is 64 bits wide, which makes the product 64-bit too: 45 days are 3888000000 ms,
        // more than a 32-bit int holds.
        const std::optional<std::int64_t> deadline =
            s.deadline_days == 0 ? std::nullopt : std::optional<std::int64_t>(now + s.deadline_days * kDayMs);
        // The summary is plain text, so it is escaped before it is placed between the paragraph
        // tags.
        const std::string content =
            s.content ? std::string(s.content)
                      : std::string("<p>") + html_escape(s.summary) + "</p><p>详细规则以主办方发布为准。</p>";
        // Columns are named, not positional, so their order here is free. Absent links become
        // empty SqlValues, and announcement_record shows a link only when the column holds text.
        svc.db.insert("announcements", {{"title", s.title},
                                        {"category_label", s.category},
                                        {"platform", s.platform},
                                        {"summary", s.summary},
                                        {"prize", std::string(s.prize)},
                                        {"genre_tags", s.tags},
                                        {"link", s.link ? SqlValue(s.link) : SqlValue()},
                                        {"source_url", s.source_url ? SqlValue(s.source_url) : SqlValue()},
                                        {"content", content},
                                        {"deadline_at", deadline},
                                        {"published_at", now - s.published_days_ago * kDayMs}});
    }
}

// Sums the chapters that are live in books that are live, so trashing either one takes its words
// out and restoring brings them back. COALESCE covers a writer without chapters, for whom SUM
// gives NULL.
std::int64_t words_written(Services& svc, std::int64_t user_id) {
    return svc.db.scalar_int(
        "SELECT COALESCE(SUM(c.words_count), 0) FROM chapters c JOIN books b ON b.id = c.book_id"
        " WHERE b.user_id = ? AND b.deleted_at IS NULL AND c.deleted_at IS NULL",
        {user_id});
}

// The word total is summed from the chapters on each call rather than kept as a counter, so it
// follows edits and deletions without upkeep.
json profile(Services& svc, std::int64_t user_id) {
    json stats{
        {"total_words", words_written(svc, user_id)},
        {"books", svc.db.scalar_int("SELECT COUNT(*) FROM books WHERE user_id = ? AND deleted_at IS NULL", {user_id})},
        {"points", points::balance(svc, user_id)},
        {"follows", 0},
        {"fans", 0}};
    return json{{"user", svc.auth.user_record(user_id)}, {"stats", stats}};
}

// Collects the present fields and writes them in one update at the end. Since each check throws
// before that point, a refused handle also leaves a new name in the same request unsaved.
void update_profile(Services& svc, std::int64_t user_id, const ProfileInput& in) {
    Database::Columns cols;
    if (in.name) {
        // The writer's own row is excluded, so sending back an unchanged name is not reported as
        // taken; the handle check below does the same.
        if (svc.db.scalar_int("SELECT COUNT(*) FROM users WHERE name = ? AND id <> ?", {*in.name, user_id}) > 0)
            throw HttpError(422, "昵称已被使用");
        cols.emplace_back("name", *in.name);
    }
    if (in.handle) {
        // One letter and 2 to 29 further characters make the 3 to 30 of the message: "a_1" passes,
        // "1ab" and "ab" do not.
        if (!std::regex_match(*in.handle, std::regex("^[A-Za-z][A-Za-z0-9_]{2,29}$")))
            throw HttpError(422, "handle 需以字母开头，3-30 位字母、数字或下划线");
        if (svc.db.scalar_int("SELECT COUNT(*) FROM users WHERE handle = ? AND id <> ?", {*in.handle, user_id}) > 0)
            throw HttpError(422, "handle 已被使用");
        cols.emplace_back("handle", *in.handle);
    }
    // An empty text is present too, so it overwrites the stored signature; only an absent one is
    // skipped.
    if (in.signature) cols.emplace_back("signature", *in.signature);
    if (in.introduction) cols.emplace_back("introduction", *in.introduction);
    if (in.daily_word_goal) cols.emplace_back("daily_word_goal", *in.daily_word_goal);
    svc.db.update("users", cols, "id = ?", {user_id});
}

// Newest first, with the id deciding between equal publication times so that the order stays
// stable. Records omit the content.
json announcements(Services& svc, std::int64_t per_page) {
    json items = json::array();
    for (auto& row :
         svc.db.query("SELECT * FROM announcements ORDER BY published_at DESC, id DESC LIMIT ?", {per_page}))
        items.push_back(announcement_record(svc, row, false));
    return json{{"items", items}};
}

json read_announcement(Services& svc, std::int64_t id) {
    // The update counts the visit and tests existence in one step: no changed row means no such
    // announcement. As it runs before the read, the answer includes this visit, so a stored 7 is
    // returned as 8.
    if (svc.db.exec("UPDATE announcements SET click_count = click_count + 1 WHERE id = ?", {id}).changes == 0)
        throw HttpError(404, "公告不存在");
    return announcement_record(svc, svc.db.query_one("SELECT * FROM announcements WHERE id = ?", {id}).value(), true);
}

json daily_quote(Services& svc) {
    // With 10 quotes, day 20000 shows the first and day 20001 the second; every writer gets the
    // same one that day.
    const auto& q = kQuotes[static_cast<std::size_t>(day_index(svc)) % kQuotes.size()];
    return json{{"content", q.content}, {"source", q.source}};
}

// The practice area owns the day's question, so the workspace card and the practice hub agree.
json daily_challenge(Services& svc) { return practice::daily_challenge(svc); }

// Pays both sides of a newcomer's binding once the word threshold is met, and returns true only if
// this call did so. It can be called at any time: without a binding that is due it changes
// nothing. One transaction spans the checks, the status change and both awards.
bool settle_invite_reward(Services& svc, std::int64_t invitee_id) {
    return svc.db.transaction([&] {
        // Only the registered status qualifies, so a rewarded or blocked binding is not picked up
        // again.
        const auto binding = svc.db.query_one(
            "SELECT inviter_id FROM invite_bindings WHERE invitee_id = ? AND status = 'registered'", {invitee_id});
        // Below the threshold the row stays registered, so a later call can still settle it: 499
        // words wait, 500 go on.
        if (!binding || words_written(svc, invitee_id) < kRewardWords) return false;
        const auto inviter = (*binding)["inviter_id"].get<std::int64_t>();
        const auto now = svc.clock.now_ms();
        // Looks at the last 24 hours from now, not at a calendar day, so the allowance does not
        // reset at midnight.
        const auto recent = svc.db.scalar_int(
            "SELECT COUNT(*) FROM invite_bindings WHERE inviter_id = ? AND status = 'rewarded' AND rewarded_at > ?",
            {inviter, now - kDayMs});
        // The current binding is not yet in the count: with 9 recent rewards the tenth is paid,
        // with 10 this one is blocked.
        if (recent >= kRewardsPerInviterPerDay) {
            svc.db.update("invite_bindings", {{"status", "blocked"}}, "invitee_id = ?", {invitee_id});
            return false;
        }
        // rewarded_at is what the count above reads for this inviter's next newcomers, so it must
        // be set together with the status.
        svc.db.update("invite_bindings", {{"status", "rewarded"}, {"rewarded_at", now}}, "invitee_id = ?",
                      {invitee_id});
        // Keyed by the newcomer, so each side is paid once for this binding whatever calls this again.
        const auto key = "invite:" + std::to_string(invitee_id);
        points::award(svc, inviter, kInviteReward, "invite_inviter", key);
        points::award(svc, invitee_id, kInviteReward, "invite_newcomer", key);
        return true;
    });
}

// Although it serves a read, this can write: it creates the writer's code on first use and may
// settle the writer's own reward as a newcomer. Settling comes before the inviter status is read,
// so a reward paid in this call already shows there.
json invite_overview(Services& svc, std::int64_t user_id) {
    const auto code = invite_code_for(svc, user_id);
    const auto words = words_written(svc, user_id);
    // Rewards normally settle when a chapter is saved; settling here too covers text written before binding.
    settle_invite_reward(svc, user_id);
    // Counts bindings in every status, blocked ones included, so it can exceed the rewarded count
    // for good.
    const auto registered = svc.db.scalar_int("SELECT COUNT(*) FROM invite_bindings WHERE inviter_id = ?", {user_id});
    const auto rewarded = svc.db.scalar_int(
        "SELECT COUNT(*) FROM invite_bindings WHERE inviter_id = ? AND status = 'rewarded'", {user_id});
    json summary{{"invite_code", code}, {"registered_count", registered}, {"rewarded_count", rewarded}};
    // Picks the first step above the rewarded count: 3 rewarded gives 5. From 50 on,
    // next_milestone is left out.
    for (int milestone : {1, 3, 5, 10, 20, 50})
        if (milestone > rewarded) {
            summary["next_milestone"] = milestone;
            break;
        }
    json recent = json::array();
    for (auto& r : svc.db.query("SELECT u.name, u.avatar, b.status, b.created_at FROM invite_bindings b JOIN users u "
                                "ON u.id = b.invitee_id"
                                " WHERE b.inviter_id = ? ORDER BY b.created_at DESC LIMIT 10",
                                {user_id}))
        recent.push_back(json{{"name", r["name"]},
                              {"avatar", r["avatar"]},
                              {"status", r["status"]},
                              {"created_at", iso_or_null(r["created_at"])}});

    const auto created_s = svc.db.scalar_int("SELECT created_at FROM users WHERE id = ?", {user_id});
    const auto left_ms = created_s * 1000 + kRewardWindowDays * kDayMs - svc.clock.now_ms();
    // Rounds up, so a single remaining millisecond still shows as 1 day and a new account shows 7.
    // The result is above 0 exactly while claim_invite still accepts a binding.
    const auto days_left = left_ms > 0 ? (left_ms + kDayMs - 1) / kDayMs : 0;
    // The percentage is cut to a whole number and capped: 499 of 500 words give 99, and 1250 give
    // 100.
    json status{{"has_inviter", false},
                {"within_reward_window", days_left > 0},
                {"days_remaining_for_reward", days_left},
                {"newbie_progress",
                 {{"current_words", words}, {"percent", std::min<std::int64_t>(100, words * 100 / kRewardWords)}}}};
    // invitee_id is the primary key of the bindings, so there is at most one inviter. Without one,
    // the status and inviter fields are absent.
    if (auto b = svc.db.query_one(
            "SELECT b.status, u.name, u.avatar FROM invite_bindings b JOIN users u ON u.id = b.inviter_id"
            " WHERE b.invitee_id = ?",
            {user_id})) {
        status["has_inviter"] = true;
        status["status"] = (*b)["status"];
        status["inviter"] = {{"name", (*b)["name"]}, {"avatar", (*b)["avatar"]}};
    }
    // Read after the block above, which may have set has_inviter. It mirrors the two claim_invite
    // checks that depend on the writer alone.
    status["can_claim"] = !status["has_inviter"].get<bool>() && days_left > 0;
    return json{{"summary", summary}, {"recent", recent}, {"inviter_status", status}};
}

void claim_invite(Services& svc, std::int64_t user_id, std::string code) {
    // Codes are created in upper case, so this lets a code typed in lower case match. The cast
    // matters because toupper is undefined for negative values, which non-ASCII bytes are where
    // char is signed.
    for (auto& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Wider than the 6 characters invite_code_for produces; a well-formed code that nobody holds
    // gets the 404 below instead.
    if (!std::regex_match(code, std::regex("^[A-Z0-9]{4,16}$"))) throw HttpError(422, "邀请码格式不对");
    // The checks and the insert share a transaction, and the primary key on invitee_id also rules
    // out a second inviter.
    svc.db.transaction([&] {
        // A result of 0 is taken to mean that no writer holds the code.
        const auto inviter = svc.db.scalar_int("SELECT user_id FROM invite_codes WHERE code = ?", {code});
        if (inviter == 0) throw HttpError(404, "邀请码不存在");
        if (inviter == user_id) throw HttpError(422, "不能绑定自己的邀请码");
        if (svc.db.scalar_int("SELECT COUNT(*) FROM invite_bindings WHERE invitee_id = ?", {user_id}) > 0)
            throw HttpError(422, "你已经绑定过邀请人");
        const auto created_s = svc.db.scalar_int("SELECT created_at FROM users WHERE id = ?", {user_id});
        // The window closes at the exact millisecond: seven full days after creation the claim is
        // already refused.
        if (created_s * 1000 + kRewardWindowDays * kDayMs <= svc.clock.now_ms())
            throw HttpError(422, "领奖窗口已过，不能再绑定邀请人");
        // Binding pays nothing by itself. A newcomer who already has enough words is paid by the
        // next settle_invite_reward call, such as the one in invite_overview.
        svc.db.insert("invite_bindings", {{"invitee_id", user_id},
                                          {"inviter_id", inviter},
                                          {"status", "registered"},
                                          {"created_at", svc.clock.now_ms()}});
    });
}

}  // namespace inkden::workspace
