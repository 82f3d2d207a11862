// The calls behind the workspace home: the writer's profile and daily goal, industry announcements, the daily
// quote and challenge, invitations between writers, quick notes and custom notebooks, and the writer's daily
// output.
#include <sodium.h>

#include <array>
#include <regex>

#include "books/books_store.hpp"
#include "books/chapters_text.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"
#include "workspace/workspace_activity.hpp"

namespace inkden {

namespace {

constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kRewardWindowDays = 7;
constexpr std::int64_t kRewardWords = 500;

void migrate_workspace(Services& svc) {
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
    });
}

// Built-in announcements, placed relative to the first start so their deadlines stay meaningful.
void seed_announcements(Services& svc) {
    if (svc.db.scalar_int("SELECT COUNT(*) FROM announcements") > 0) return;
    struct Seed {
        const char* title;
        const char* category;
        const char* platform;
        const char* summary;
        const char* prize;
        const char* tags;
        int deadline_days;  // from now; negative: already over
        int published_days_ago;
        const char* link = nullptr;        // optional source addresses
        const char* source_url = nullptr;
        const char* content = nullptr;     // HTML; the summary wrapped in paragraphs when absent
    };
    static const Seed seeds[] = {
        {"「归途」春季短篇征文", "征文比赛", "墨巢", "以「归途」为题，写一个关于回家的故事，5000 至 20000 字。", "一等奖 5000 元", R"(["现实","温情","短篇"])", 21, 1},
        {"东方玄幻长篇签约季", "投稿活动", "墨巢", "新书前三万字质量达标即可申请签约，编辑一周内回复。", "签约保底 + 分成", R"(["玄幻","仙侠","长篇"])", 45, 2},
        {"悬疑推理月度擂台", "征文比赛", "青石文学", "每月一题，限时完成一篇本格或社会派推理短篇。", "月度冠军 2000 元", R"(["悬疑","推理"])", 9, 3},
        {"科幻新人奖作品征集", "征文比赛", "星海杂志", "面向未出版过作品的新人作者，题材不限，硬软科幻皆可。", "奖金 10000 元 + 杂志刊登", R"(["科幻","新人"])", 60, 5},
        {"古风言情主题投稿", "投稿活动", "花间书阁", "古言、宫廷、江湖题材长篇开放投稿，要求完结或存稿十万字以上。", "", R"(["古言","言情"])", 30, 6},
        {"平台创作规范更新说明", "行业公告", "墨巢", "关于 AI 辅助创作标注与原创声明的规范更新，请作者留意。", "", R"(["公告"])", 0, 8},
        {"都市职场短剧剧本征集", "投稿活动", "光影短剧", "征集 60 集以内都市职场题材短剧剧本，需附分集大纲。", "采用即付稿酬", R"(["都市","剧本"])", 15, 10},
        {"冬季诗歌散文联赛", "征文比赛", "青石文学", "散文、现代诗均可参赛，每人限投三篇。", "优胜作品结集出版", R"(["散文","诗歌"])", -3, 30},
        {"童话绘本文字作者招募", "投稿活动", "小橡树童书", "为 3-8 岁儿童绘本撰写故事文本，千字以内，温暖有趣。", "千字 800 元", R"(["童话","儿童"])", 40, 4,
         "https://www.inkden.cn/events/picture-book", nullptr, nullptr},
        {"年度网络文学影视改编推介会", "行业公告", "光影短剧", "推介会将遴选二十部作品进入影视改编洽谈环节。", "", R"(["影视","改编"])", -10, 20,
         nullptr, "https://www.inkden.cn/news/adaptation-fair", nullptr},
        {"「夏夜」同题微小说挑战", "征文比赛", "墨巢", "以「夏夜」为题，写一篇 1000 字以内的微小说。", "前十名各得 300 元", R"(["微小说","同题","夏日"])", 12, 0,
         "https://www.inkden.cn/events/summer-night", "https://www.inkden.cn/events/summer-night/rules",
         "<h3>活动规则</h3><p>以<strong>「夏夜」</strong>为题，<em>1000 字以内</em>。</p>"
         "<ul><li>每人限投一篇</li><li>须为原创首发</li></ul>"
         "<p><a href=\"https://www.inkden.cn/events/summer-night/rules\">查看完整规则</a></p>"
         "<p><img src=\"https://www.inkden.cn/img/summer.png\" alt=\"夏夜\" onerror=\"alert('onerror')\"></p>"
         "<script>window.__injected = 'script';</script>"
         "<iframe src=\"https://example.com/frame\"></iframe>"},
        {"历史题材长篇出版征稿", "投稿活动", "青石文学", "面向已完结的历史题材长篇，出版社编辑直审。", "出版合同", R"(["历史","出版"])", -30, 60},
    };
    const auto now = svc.clock.now_ms();
    for (const auto& s : seeds) {
        const std::optional<std::int64_t> deadline =
            s.deadline_days == 0 ? std::nullopt : std::optional<std::int64_t>(now + s.deadline_days * kDayMs);
        const std::string content = s.content ? std::string(s.content)
                                              : std::string("<p>") + html_escape(s.summary) +
                                                    "</p><p>详细规则以主办方发布为准。</p>";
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

json announcement_record(Services& svc, const json& row, bool detail) {
    const auto now = svc.clock.now_ms();
    json a{{"id", row["id"]},
           {"title", row["title"]},
           {"category_label", row["category_label"]},
           {"platform", row["platform"]},
           {"summary", row["summary"]},
           {"genre_tags", json::parse(row["genre_tags"].get<std::string>(), nullptr, false)},
           {"click_count", row["click_count"]},
           {"is_expired", false}};
    if (row["prize"].is_string() && !row["prize"].get<std::string>().empty()) a["prize"] = row["prize"];
    if (row["link"].is_string()) a["link"] = row["link"];
    if (row["source_url"].is_string()) a["source_url"] = row["source_url"];
    if (row["deadline_at"].is_number_integer()) {
        const auto deadline = row["deadline_at"].get<std::int64_t>();
        a["is_expired"] = deadline < now;
        const auto iso = chapters::iso_ms(deadline + 8 * 3600000);  // dates as read in China (UTC+8)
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

struct Challenge {
    const char* title;
    const char* scenario;
};
constexpr std::array<Challenge, 7> kChallenges = {{
    {"雨夜来客", "深夜的客栈，门外传来三声叩门。写下开门后的第一段对话，不超过 500 字。"},
    {"一封没寄出的信", "主角在旧书里翻到一封自己多年前写给某人、却从未寄出的信。写出信的内容。"},
    {"只用对白", "两个人在车站告别，全文只能出现对白，让读者读出他们的关系。"},
    {"反转的早晨", "用 300 字写一个普通的早晨，最后一句让一切变得不普通。"},
    {"五感描写", "描写一个集市，必须同时调动视觉、听觉、嗅觉、味觉和触觉。"},
    {"反派的独白", "让你笔下的反派为自己辩护，写一段让读者动摇的独白。"},
    {"限定道具", "故事里必须出现一把钥匙、一盏灯和一只猫，字数不限。"},
}};

std::int64_t day_index(Services& svc) { return (svc.clock.now_ms() + 8 * 3600000) / kDayMs; }

std::string invite_code_for(Services& svc, std::int64_t user_id) {
    if (auto row = svc.db.query_one("SELECT code FROM invite_codes WHERE user_id = ?", {user_id}))
        return (*row)["code"].get<std::string>();
    static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // no look-alike 0/O, 1/I
    for (;;) {
        std::string code;
        for (int i = 0; i < 6; ++i) code += alphabet[randombytes_uniform(32)];
        if (svc.db.scalar_int("SELECT COUNT(*) FROM invite_codes WHERE code = ?", {code}) == 0) {
            svc.db.exec("INSERT INTO invite_codes(user_id, code) VALUES (?, ?)", {user_id, code});
            return code;
        }
    }
}

std::int64_t words_written(Services& svc, std::int64_t user_id) {
    return svc.db.scalar_int("SELECT COALESCE(SUM(c.words_count), 0) FROM chapters c JOIN books b ON b.id = c.book_id"
                             " WHERE b.user_id = ? AND b.deleted_at IS NULL AND c.deleted_at IS NULL",
                             {user_id});
}

json quick_note_record(const json& row) {
    return json{{"id", row["id"]},
                {"content", row["content"]},
                {"book_id", row["book_id"]},
                {"source", row["source"].is_null() ? json("") : row["source"]},
                {"pinned_at", books::iso_or_null(row["pinned_at"])},
                {"created_at", books::iso_or_null(row["created_at"])}};
}

json notebook_record(Services& svc, std::int64_t id) {
    auto row = svc.db.query_one("SELECT n.*, (SELECT COUNT(*) FROM notebook_notes x WHERE x.notebook_id = n.id AND x.deleted_at IS NULL)"
                                " AS notes_total FROM custom_notebooks n WHERE n.id = ?",
                                {id})
                   .value();
    json nb{{"id", row["id"]},
            {"name", row["name"]},
            {"notes_count", row["notes_total"]},
            {"updated_at", books::iso_or_null(row["updated_at"])}};
    for (const char* k : {"description", "color", "cover"})
        if (row[k].is_string()) nb[k] = row[k];
    if (!row["deleted_at"].is_null()) nb["deleted_at"] = books::iso_or_null(row["deleted_at"]);
    return nb;
}

std::vector<std::pair<std::string, SqlValue>> notebook_fields(const json& body, bool creating) {
    std::vector<std::pair<std::string, SqlValue>> cols;
    if (creating || body.contains("name")) {
        const auto raw = books::read_text(body, "name", 0, "请填写笔记本名称");
        const auto name = raw ? chapters::trim_all_space(*raw) : std::string();
        if (name.empty()) throw HttpError(422, "请填写笔记本名称");
        if (utf8_length(name) > 80) throw HttpError(422, "笔记本名称不能超过 80 个字");
        cols.emplace_back("name", name);
    }
    if (body.contains("description")) {
        auto d = books::read_text(body, "description", 200, "简介不能超过 200 个字", true);
        cols.emplace_back("description", d && !d->empty() ? SqlValue(*d) : SqlValue(nullptr));
    }
    if (body.contains("color")) {
        auto c = books::read_text(body, "color", 7, "颜色格式不正确", true);
        if (c && !c->empty() && !std::regex_match(*c, std::regex("^#[0-9A-Fa-f]{6}$"))) throw HttpError(422, "颜色格式不正确");
        cols.emplace_back("color", c && !c->empty() ? SqlValue(*c) : SqlValue(nullptr));
    }
    return cols;
}

}  // namespace

void register_workspace_routes(Router& router, Services& svc) {
    migrate_workspace(svc);
    seed_announcements(svc);
    workspace::migrate_activity(svc);

    // Characters written per day over the last `days` days (a year by default, at most two).
    router.get("/api/mobile/me/writing-activity", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto days = static_cast<int>(req.query_int("days", 365, 1, 731));
        return Response::ok(workspace::writing_activity(svc, user.id, days));
    });

    // Profile: the user record with the totals the workspace and profile pages show.
    router.get("/api/mobile/me/profile", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        json stats{{"total_words", words_written(svc, user.id)},
                   {"books", svc.db.scalar_int("SELECT COUNT(*) FROM books WHERE user_id = ? AND deleted_at IS NULL", {user.id})},
                   {"points", 0},
                   {"follows", 0},
                   {"fans", 0}};
        return Response::ok(json{{"user", svc.auth.user_record(user.id)}, {"stats", stats}});
    });

    router.patch("/api/mobile/me/profile", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        std::vector<std::pair<std::string, SqlValue>> cols;
        if (auto v = books::read_text(body, "name", 30, "昵称不能超过 30 个字", true); v && !v->empty()) {
            if (svc.db.scalar_int("SELECT COUNT(*) FROM users WHERE name = ? AND id <> ?", {*v, user.id}) > 0)
                throw HttpError(422, "昵称已被使用");
            cols.emplace_back("name", *v);
        }
        if (auto v = books::read_text(body, "handle", 30, "handle 需以字母开头，3-30 位字母、数字或下划线", true); v && !v->empty()) {
            if (!std::regex_match(*v, std::regex("^[A-Za-z][A-Za-z0-9_]{2,29}$")))
                throw HttpError(422, "handle 需以字母开头，3-30 位字母、数字或下划线");
            if (svc.db.scalar_int("SELECT COUNT(*) FROM users WHERE handle = ? AND id <> ?", {*v, user.id}) > 0)
                throw HttpError(422, "handle 已被使用");
            cols.emplace_back("handle", *v);
        }
        if (auto v = books::read_text(body, "signature", 200, "个性签名不能超过 200 个字")) cols.emplace_back("signature", *v);
        if (auto v = books::read_text(body, "introduction", 1000, "简介不能超过 1000 个字")) cols.emplace_back("introduction", *v);
        if (auto v = books::read_int(body, "daily_word_goal", 0, 50000, "每日目标需在 0-50000 字之间"))
            cols.emplace_back("daily_word_goal", *v);
        if (!cols.empty()) {
            std::string sets;
            SqlParams params;
            for (auto& [col, value] : cols) {
                sets += (sets.empty() ? "" : ", ") + col + " = ?";
                params.push_back(value);
            }
            params.push_back(user.id);
            svc.db.exec("UPDATE users SET " + sets + " WHERE id = ?", params);
        }
        return Response::ok(json{{"user", svc.auth.user_record(user.id)}}, "已保存");
    });

    router.get("/api/mobile/industry/announcements", [&svc](Request& req) {
        svc.require_user(req);
        const auto per_page = req.query_int("per_page", 10, 1, 50);
        json items = json::array();
        for (auto& row : svc.db.query("SELECT * FROM announcements ORDER BY published_at DESC, id DESC LIMIT ?", {per_page}))
            items.push_back(announcement_record(svc, row, false));
        return Response::ok(json{{"items", items}});
    });

    router.get("/api/mobile/industry/announcements/{id}", [&svc](Request& req) {
        svc.require_user(req);
        const auto id = req.param_id("id");
        if (svc.db.exec("UPDATE announcements SET click_count = click_count + 1 WHERE id = ?", {id}).changes == 0)
            throw HttpError(404, "公告不存在");
        return Response::ok(announcement_record(svc, svc.db.query_one("SELECT * FROM announcements WHERE id = ?", {id}).value(), true));
    });

    router.get("/api/mobile/daily/quote", [&svc](Request& req) {
        svc.require_user(req);
        const auto& q = kQuotes[static_cast<std::size_t>(day_index(svc)) % kQuotes.size()];
        return Response::ok(json{{"content", q.content}, {"source", q.source}});
    });

    router.get("/api/mobile/daily/challenge", [&svc](Request& req) {
        svc.require_user(req);
        const auto day = day_index(svc);
        const auto& c = kChallenges[static_cast<std::size_t>(day) % kChallenges.size()];
        return Response::ok(json{{"id", day}, {"title", c.title}, {"content", json{{"scenario", c.scenario}}.dump()}});
    });

    router.get("/api/mobile/invite/me", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto code = invite_code_for(svc, user.id);
        const auto words = words_written(svc, user.id);
        // A bound newcomer who has written enough earns the reward for both sides.
        if (words >= kRewardWords)
            svc.db.exec("UPDATE invite_bindings SET status = 'rewarded' WHERE invitee_id = ? AND status = 'registered'", {user.id});
        const auto registered = svc.db.scalar_int("SELECT COUNT(*) FROM invite_bindings WHERE inviter_id = ?", {user.id});
        const auto rewarded = svc.db.scalar_int("SELECT COUNT(*) FROM invite_bindings WHERE inviter_id = ? AND status = 'rewarded'", {user.id});
        json summary{{"invite_code", code}, {"registered_count", registered}, {"rewarded_count", rewarded}};
        for (int milestone : {1, 3, 5, 10, 20, 50, 100})
            if (milestone > rewarded) {
                summary["next_milestone"] = milestone;
                break;
            }
        json recent = json::array();
        for (auto& r : svc.db.query("SELECT u.name, u.avatar, b.status, b.created_at FROM invite_bindings b JOIN users u ON u.id = b.invitee_id"
                                    " WHERE b.inviter_id = ? ORDER BY b.created_at DESC LIMIT 10",
                                    {user.id}))
            recent.push_back(json{{"name", r["name"]}, {"avatar", r["avatar"]}, {"status", r["status"]},
                                  {"created_at", books::iso_or_null(r["created_at"])}});

        const auto created_s = svc.db.scalar_int("SELECT created_at FROM users WHERE id = ?", {user.id});
        const auto left_ms = created_s * 1000 + kRewardWindowDays * kDayMs - svc.clock.now_ms();
        const auto days_left = left_ms > 0 ? (left_ms + kDayMs - 1) / kDayMs : 0;
        json status{{"has_inviter", false},
                    {"within_reward_window", days_left > 0},
                    {"days_remaining_for_reward", days_left},
                    {"newbie_progress", {{"current_words", words}, {"percent", std::min<std::int64_t>(100, words * 100 / kRewardWords)}}}};
        if (auto b = svc.db.query_one("SELECT b.status, u.name, u.avatar FROM invite_bindings b JOIN users u ON u.id = b.inviter_id"
                                      " WHERE b.invitee_id = ?",
                                      {user.id})) {
            status["has_inviter"] = true;
            status["status"] = (*b)["status"];
            status["inviter"] = {{"name", (*b)["name"]}, {"avatar", (*b)["avatar"]}};
        }
        status["can_claim"] = !status["has_inviter"].get<bool>() && days_left > 0;
        return Response::ok(json{{"summary", summary}, {"recent", recent}, {"inviter_status", status}});
    });

    router.post("/api/mobile/invite/claim", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = req.json_body();
        std::string code = body.is_object() && body.contains("invite_code") && body["invite_code"].is_string()
                               ? trim(body["invite_code"].get<std::string>())
                               : std::string();
        for (auto& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (!std::regex_match(code, std::regex("^[A-Z0-9]{4,16}$"))) throw HttpError(422, "邀请码格式不对");
        svc.db.transaction([&] {
            const auto inviter = svc.db.scalar_int("SELECT user_id FROM invite_codes WHERE code = ?", {code});
            if (inviter == 0) throw HttpError(404, "邀请码不存在");
            if (inviter == user.id) throw HttpError(422, "不能绑定自己的邀请码");
            if (svc.db.scalar_int("SELECT COUNT(*) FROM invite_bindings WHERE invitee_id = ?", {user.id}) > 0)
                throw HttpError(422, "你已经绑定过邀请人");
            const auto created_s = svc.db.scalar_int("SELECT created_at FROM users WHERE id = ?", {user.id});
            if (created_s * 1000 + kRewardWindowDays * kDayMs <= svc.clock.now_ms()) throw HttpError(422, "领奖窗口已过，不能再绑定邀请人");
            svc.db.exec("INSERT INTO invite_bindings(invitee_id, inviter_id, status, created_at) VALUES (?, ?, 'registered', ?)",
                        {user.id, inviter, svc.clock.now_ms()});
        });
        return Response::ok(nullptr, "已绑定");
    });

    router.get("/api/mobile/notes", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        std::string where = " WHERE user_id = ? AND deleted_at IS NULL";
        SqlParams params{user.id};
        if (auto b = req.query_param("book_id"); b && !b->empty()) {
            where += " AND book_id = ?";
            params.push_back(books::as_int(json(*b)).value_or(-1));
        }
        if (auto s = req.query_param("source"); s && !s->empty()) {
            where += " AND source = ?";
            params.push_back(*s);
        }
        const auto per_page = req.query_int("per_page", 30, 1, 100);
        const auto page = req.query_int("page", 1, 1, 100000);
        const auto total = svc.db.scalar_int("SELECT COUNT(*) FROM quick_notes" + where, params);
        auto list_params = params;
        list_params.push_back(per_page);
        list_params.push_back((page - 1) * per_page);
        json items = json::array();
        for (auto& row : svc.db.query("SELECT * FROM quick_notes" + where +
                                          " ORDER BY pinned_at IS NULL, pinned_at DESC, created_at DESC, id DESC LIMIT ? OFFSET ?",
                                      list_params))
            items.push_back(quick_note_record(row));
        return Response::ok(json{{"items", items}, {"pagination", {{"total", total}, {"page", page}, {"per_page", per_page}}}});
    });

    router.post("/api/mobile/notes", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        const auto raw = books::read_text(body, "content", 0, "内容不能为空");
        const auto content = raw ? chapters::trim_all_space(*raw) : std::string();
        if (content.empty()) throw HttpError(422, "内容不能为空");
        if (utf8_length(content) > 2000) throw HttpError(422, "闪念不能超过 2000 字");
        std::optional<std::int64_t> book;
        if (body.contains("book_id") && !body["book_id"].is_null()) {
            const auto b = books::as_int(body["book_id"]);
            if (!b) throw HttpError(422, "作品编号不正确");
            if (*b != 0) book = books::require_book(svc, user.id, *b);
        }
        const auto source = books::read_text(body, "source", 32, "来源不正确", true);
        const auto id = svc.db.exec("INSERT INTO quick_notes(user_id, content, book_id, source, created_at) VALUES (?, ?, ?, ?, ?)",
                                    {user.id, content, book, source, svc.clock.now_ms()})
                            .last_insert_id;
        return Response::ok(quick_note_record(svc.db.query_one("SELECT * FROM quick_notes WHERE id = ?", {id}).value()), "已保存");
    });

    router.del("/api/mobile/notes/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        if (svc.db.exec("UPDATE quick_notes SET deleted_at = ? WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                        {svc.clock.now_ms(), req.param_id("id"), user.id})
                .changes == 0)
            throw HttpError(404, "闪念不存在");
        return Response::ok(nullptr, "已删除");
    });

    router.patch("/api/mobile/notes/{id}/pin", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        if (svc.db.exec("UPDATE quick_notes SET pinned_at = CASE WHEN pinned_at IS NULL THEN ? ELSE NULL END"
                        " WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                        {svc.clock.now_ms(), id, user.id})
                .changes == 0)
            throw HttpError(404, "闪念不存在");
        return Response::ok(quick_note_record(svc.db.query_one("SELECT * FROM quick_notes WHERE id = ?", {id}).value()));
    });

    router.get("/api/mobile/custom-notebooks", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        json items = json::array();
        for (auto& row : svc.db.query("SELECT id FROM custom_notebooks WHERE user_id = ? AND deleted_at IS NULL ORDER BY updated_at DESC, id DESC",
                                      {user.id}))
            items.push_back(notebook_record(svc, row["id"].get<std::int64_t>()));
        return Response::ok(json{{"items", items}});
    });

    router.post("/api/mobile/custom-notebooks", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        const auto cols = notebook_fields(body, true);
        const auto now = svc.clock.now_ms();
        std::string names = "user_id, created_at, updated_at", marks = "?, ?, ?";
        SqlParams params{user.id, now, now};
        for (auto& [col, value] : cols) {
            names += ", " + col;
            marks += ", ?";
            params.push_back(value);
        }
        const auto id = svc.db.exec("INSERT INTO custom_notebooks(" + names + ") VALUES (" + marks + ")", params).last_insert_id;
        return Response::ok(json{{"notebook", notebook_record(svc, id)}}, "已创建");
    });

    router.patch("/api/mobile/custom-notebooks/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto id = req.param_id("id");
        if (svc.db.scalar_int("SELECT COUNT(*) FROM custom_notebooks WHERE id = ? AND user_id = ? AND deleted_at IS NULL", {id, user.id}) == 0)
            throw HttpError(404, "笔记本不存在");
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        const auto cols = notebook_fields(body, false);
        std::string sets = "updated_at = ?";
        SqlParams params{svc.clock.now_ms()};
        for (auto& [col, value] : cols) {
            sets += ", " + col + " = ?";
            params.push_back(value);
        }
        params.push_back(id);
        svc.db.exec("UPDATE custom_notebooks SET " + sets + " WHERE id = ?", params);
        return Response::ok(json{{"notebook", notebook_record(svc, id)}}, "已保存");
    });

    router.del("/api/mobile/custom-notebooks/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        if (svc.db.exec("UPDATE custom_notebooks SET deleted_at = ? WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                        {svc.clock.now_ms(), req.param_id("id"), user.id})
                .changes == 0)
            throw HttpError(404, "笔记本不存在");
        return Response::ok(nullptr, "已移到回收站");
    });
}

}  // namespace inkden
