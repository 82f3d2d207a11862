// The profile area against a running service: handle rules, avatars checked by their bytes, the leaderboard's own
// rank, invitation rewards paid to both sides once, feedback tickets that only their author (or an administrator)
// can read, and reviews that pay a reward exactly once even when administrators save at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "books/chapters_store.hpp"
#include "profile/feedback.hpp"
#include "profile/points.hpp"
#include "profile/profile_store.hpp"
#include "test_support.hpp"
#include "workspace/workspace_activity.hpp"

namespace inkden::testing {
namespace {

// The explicit length is needed because the literal contains zero bytes; built from a plain
// pointer, the string would stop after the 8 signature bytes. Thirty bytes end inside the trailing
// filler text, so the value starts like a PNG but is no decodable picture.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-fake-image-bytes", 30);

// Builds a form body with a single file part. The part claims image/png whatever the bytes are, so
// a refusal has to come from looking at the content. The file name goes in unescaped, which lets a
// test send one with path components.
std::string multipart(const std::string& field, const std::string& filename, const std::string& bytes,
                      const std::string& boundary = "XyZ") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
}

// Accounts are made directly in the service, while most checks go over HTTP with each account's
// token. Tests that need the ledger or tables read them through svc(), using the account's id.
class ProfileTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        writer_ = make_writer("林远", "13700000001");
        other_ = make_writer("苏晚", "13700000002");
        admin_ = make_writer("管理员甲", "13700000009");
        // The second number has no account yet; a later test creates one to see that it gains the
        // rights. The list is applied after the three accounts exist, so the existing third
        // account is covered as well.
        svc().config.admin_phones = {"13700000009", "13700000010"};
        profile::apply_admin_phones(svc());
    }
    struct Account {
        std::int64_t id;
        std::string token;
    };
    // Skips the sign-in routes: the user row and the token come straight from the auth service, so
    // tests of other areas do not depend on verification codes.
    Account make_writer(const std::string& name, const std::string& phone) {
        NewUser u;
        u.name = name;
        u.phone = phone;
        const auto id = svc().auth.create_user(u);
        return {id, svc().auth.issue_token(id)};
    }
    HttpResult send(const std::string& method, const std::string& target, const Account& as, const json& body) {
        return http_request(port(), method, target, body.dump(),
                            {{"Authorization", "Bearer " + as.token}, {"Content-Type", "application/json"}});
    }
    // The boundary here goes only into the header. Passing one that differs from the body's
    // produces a form in which no part can be found.
    HttpResult upload(const std::string& target, const Account& as, const std::string& body,
                      const std::string& boundary = "XyZ") {
        return http_request(
            port(), "POST", target, body,
            {{"Authorization", "Bearer " + as.token}, {"Content-Type", "multipart/form-data; boundary=" + boundary}});
    }
    // Gives the writer a book whose single chapter holds `chars` characters, saved through the chapter store.
    void write(const Account& as, int chars) {
        // Each call makes a new book, so calls add up instead of replacing text: 499 characters
        // and then 1 give the writer 500. A failed ASSERT leaves only this helper, and the calling
        // test carries on.
        auto book = send("POST", "/api/mobile/notebook/books", as, {{"name", "书" + std::to_string(as.id)}});
        ASSERT_EQ(book.status, 200) << book.body;
        const auto book_id = book.json_body()["data"]["id"].get<std::int64_t>();
        const auto chapter = svc().db.scalar_int("SELECT id FROM chapters WHERE book_id = ?", {book_id});
        std::string text;
        // The character takes three bytes in UTF-8 but counts as one, and the surrounding
        // paragraph tags do not count. write(writer_, 300) therefore shows up as 300 words on the
        // leaderboard, not 900 or more.
        for (int i = 0; i < chars; ++i) text += "字";
        books::ChapterSave save;
        save.content = "<p>" + text + "</p>";
        books::save_chapter(svc(), as.id, chapter, save);
    }
    std::string image_address(const Account& as) {
        auto r = upload("/api/v1/images", as, multipart("image", "s.png", kPng));
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so this helper and new_ticket use EXPECT and print the body.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json_body()["path"].get<std::string>();
    }
    std::int64_t new_ticket(const Account& as, const json& extra = json::object()) {
        json body{{"type", "bug"}, {"title", "保存失败"}, {"description", "点保存没反应"}};
        // update overwrites fields of the same name and adds the others, so a caller passes only
        // what differs from the default bug ticket. The default title is quoted again in the
        // notice checked by the review test.
        body.update(extra);
        auto r = send("POST", "/api/mobile/feedback", as, body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json_body()["data"]["ticket"]["id"].get<std::int64_t>();
    }

    Account writer_, other_, admin_;
};

TEST_F(ProfileTest, HandleRulesAndUniqueness) {
    struct Case {
        json handle;
        int status;
    };
    // The cases walk the edges: 2 characters are refused, 1 + 29 = 30 pass and 1 + 30 = 31 do not.
    // A leading digit, a hyphen and non-Latin text are refused, and so are JSON values that are
    // not strings, with a 422 rather than a server error. Accepted cases rename the same writer in
    // turn.
    const std::vector<Case> cases = {
        {"qinghe_writer", 200},
        {"ab", 422},
        {"1abc", 422},
        {"ab-c", 422},
        {"a" + std::string(29, 'b'), 200},
        {"a" + std::string(30, 'b'), 422},
        {42, 422},
        {json::array(), 422},
        {"林远写作", 422},
    };
    for (const auto& c : cases) {
        auto r = send("PATCH", "/api/mobile/me/profile", writer_, {{"handle", c.handle}});
        EXPECT_EQ(r.status, c.status) << c.handle.dump() << " " << r.body;
    }
    // The first writer must hold the handle before the second asks for it, hence the ASSERT:
    // without it the refusal below would prove nothing.
    ASSERT_EQ(send("PATCH", "/api/mobile/me/profile", writer_, {{"handle", "lin_yuan"}}).status, 200);
    auto taken = send("PATCH", "/api/mobile/me/profile", other_, {{"handle", "lin_yuan"}});
    EXPECT_EQ(taken.status, 422);
    EXPECT_EQ(taken.message(), "handle 已被使用");
    // An empty nickname is left out and keeps the stored one; an oversize signature is refused.
    EXPECT_EQ(send("PATCH", "/api/mobile/me/profile", writer_, {{"name", "  "}}).json_body()["data"]["user"]["name"],
              "林远");
    EXPECT_EQ(send("PATCH", "/api/mobile/me/profile", writer_, {{"signature", std::string(201, 'x')}}).status, 422);
}

TEST_F(ProfileTest, AvatarsAreCheckedByTheirBytesAndServedUnderGeneratedNames) {
    auto r = upload("/api/mobile/me/avatar", writer_, multipart("avatar", "../../me.png", kPng));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string url = r.json_body()["data"]["avatar"];
    // rfind with position 0 matches only at the start, so this checks that the address is
    // absolute.
    EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
    EXPECT_EQ(url.find("me.png"), std::string::npos);
    // The address is cut down to its path because http_request takes the port and the path
    // separately. The read carries no token, so avatars must be served without sign-in.
    const auto path = url.substr(url.find("/storage/avatars/"));
    auto served = http_request(port(), "GET", path);
    EXPECT_EQ(served.status, 200);
    // Comparing whole strings covers the zero bytes too, which shows that the upload was neither
    // cut short nor converted.
    EXPECT_EQ(served.body, kPng);
    EXPECT_EQ(get("/api/mobile/me/profile", writer_.token).json_body()["data"]["user"]["avatar"], url);

    struct Case {
        std::string body;
        std::string boundary;
        std::string message;
    };
    // Every body names its part image/png, and the first even has a fitting file name, so only the
    // bytes can give it away. A wrong field name and a mismatched boundary both count as no
    // picture chosen. The last case is 30 bytes over 5 * 1024 * 1024 and gets the avatar message.
    const std::vector<Case> refused = {
        {multipart("avatar", "a.png", "GIF? no, plain text"), "XyZ", "头像只支持 JPG、PNG、WebP 或 GIF 图片"},
        {multipart("avatar", "a.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"), "XyZ",
         "头像只支持 JPG、PNG、WebP 或 GIF 图片"},
        {multipart("picture", "a.png", kPng), "XyZ", "请选择头像图片"},
        {multipart("avatar", "a.png", kPng), "Other", "请选择头像图片"},  // body boundary differs from the header's
        {multipart("avatar", "a.png", kPng + std::string(5 * 1024 * 1024, 'x')), "XyZ", "头像图片不能超过 5 MB"},
    };
    for (const auto& c : refused) {
        auto bad = upload("/api/mobile/me/avatar", writer_, c.body, c.boundary);
        EXPECT_EQ(bad.status, 422) << c.message;
        EXPECT_EQ(bad.message(), c.message);
    }
    // The encoded slashes arrive as part of one path segment; decoding them must not lead out of
    // the avatar folder.
    EXPECT_EQ(http_request(port(), "GET", "/storage/avatars/..%2F..%2Fetc%2Fpasswd").status, 404);
}

TEST_F(ProfileTest, LeaderboardRanksWritersAndMarksTheViewer) {
    write(writer_, 300);
    write(other_, 900);
    auto board = get("/api/mobile/leaderboard/writers", writer_.token).json_body()["data"];
    // Stays 0 if no row is marked as the viewer's, which the check after the loop turns into a
    // failure.
    std::int64_t mine = 0;
    for (auto& item : board["items"]) {
        if (item["is_me"].get<bool>()) {
            EXPECT_EQ(item["user_id"], writer_.id);
            EXPECT_EQ(item["total_words"], 300);
            EXPECT_EQ(item["books_count"], 1);
            mine = item["rank"].get<std::int64_t>();
        }
        // Checked on every row, so a flag on somebody else's row fails just as a missing flag on
        // the viewer's does.
        EXPECT_EQ(item["is_me"].get<bool>(), item["user_id"] == writer_.id);
    }
    EXPECT_EQ(board["my_rank"], mine);
    EXPECT_GT(mine, 0);
    // The other writer wrote more and comes first between the two.
    auto other_board = get("/api/mobile/leaderboard/writers", other_.token).json_body()["data"];
    // Ranks are compared with each other and not with fixed numbers: the writer with 900
    // characters must stand directly before the one with 300.
    EXPECT_EQ(other_board["my_rank"].get<std::int64_t>() + 1, mine);
    // A writer with nothing written has no rank.
    EXPECT_FALSE(get("/api/mobile/leaderboard/writers", admin_.token).json_body()["data"].contains("my_rank"));
}

TEST_F(ProfileTest, ActivitySeriesStreaksAndBestDay) {
    // Writing recorded on three consecutive days ending yesterday, and a longer run earlier.
    for (int back : {1, 2, 3, 10, 11, 12, 13})
        svc().db.exec("INSERT INTO writing_days(user_id, day, words) VALUES (?, date('now', 'localtime', ?), ?)",
                      {writer_.id, "-" + std::to_string(back) + " days", back == 11 ? 2500 : 100});
    auto a = get("/api/mobile/me/writing-activity?days=365", writer_.token).json_body()["data"];
    // The series has one entry per day, days without writing included, and ends with today. That
    // is why 365 days give 365 entries although only seven have rows.
    ASSERT_EQ(a["series"].size(), 365u);
    EXPECT_EQ(a["series"].back()["words"], 0);  // nothing yet today
    EXPECT_EQ(a["active_days"], 7);
    // Six days of 100 and the one 11 days back with 2500 make 3100, and that day is also the best
    // day below.
    EXPECT_EQ(a["total_words"], 6 * 100 + 2500);
    EXPECT_EQ(a["current_streak"], 3);  // yesterday's run still counts today
    // Days 10 to 13 back form the run of four, longer than the recent run of three. The gap from
    // day 4 to day 9 keeps the two apart.
    EXPECT_EQ(a["max_streak"], 4);
    EXPECT_EQ(a["best_day"]["words"], 2500);
    // Wrong types in the query fall back to a year rather than failing.
    EXPECT_EQ(get("/api/mobile/me/writing-activity?days=abc", writer_.token).json_body()["data"]["series"].size(),
              365u);
}

TEST_F(ProfileTest, StatisticsAgreeWithTheBooksWhenTextIsCutRetypedAndMoved) {
    auto book = send("POST", "/api/mobile/notebook/books", writer_, {{"name", "来回"}});
    ASSERT_EQ(book.status, 200) << book.body;
    const auto book_id = book.json_body()["data"]["id"].get<std::int64_t>();
    const auto first = svc().db.scalar_int("SELECT id FROM chapters WHERE book_id = ?", {book_id});
    const auto text = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += "字";
        return t;
    };
    // Saves through the HTTP route, so each call passes through the same counting as a client's
    // save. The ASSERT leaves only the lambda.
    const auto save = [&](std::int64_t chapter, const std::string& content) {
        auto r =
            send("PATCH", "/api/mobile/notebook/chapters/" + std::to_string(chapter), writer_, {{"content", content}});
        ASSERT_EQ(r.status, 200) << r.body;
    };
    const auto activity = [&] {
        return get("/api/mobile/me/writing-activity?days=365", writer_.token).json_body()["data"];
    };
    // Sums the live chapters directly in the database, as the reference that the reported
    // statistics have to match.
    const auto books_total = [&] {
        return svc().db.scalar_int(
            "SELECT COALESCE(SUM(words_count), 0) FROM chapters WHERE book_id = ? AND deleted_at IS NULL", {book_id});
    };

    save(first, text(300));  // wrote 300
    save(first, text(200));  // cut 100
    save(first, text(300));  // typed the 100 again
    // A new chapter created with 40 characters, then 50 moved into it from the first chapter.
    auto created = send("POST", "/api/mobile/notebook/books/" + std::to_string(book_id) + "/chapters", writer_,
                        {{"name", "第二章"}, {"content", text(40)}});
    ASSERT_EQ(created.status, 200) << created.body;
    const auto second = svc().db.scalar_int("SELECT MAX(id) FROM chapters WHERE book_id = ?", {book_id});
    // MAX(id) finds the new chapter only if one was really added; otherwise it would return the
    // first again and the saves below would overwrite each other.
    ASSERT_NE(second, first);
    save(first, text(250));
    save(second, text(90));
    // 250 in the first chapter and 90 in the second. From here on the expected figures follow from
    // this total.
    ASSERT_EQ(books_total(), 340);

    auto a = activity();
    // Cuts count against additions: 300 - 100 + 100 + 40 - 50 + 50 = 340. Adding up only the
    // increases would give 490, counting retyped and moved text twice.
    EXPECT_EQ(a["total_words"], 340);
    EXPECT_EQ(a["series"].back()["words"], 340);
    EXPECT_EQ(a["best_day"]["words"], 340);
    auto profile = get("/api/mobile/me/profile", writer_.token).json_body()["data"];
    EXPECT_EQ(profile["stats"]["total_words"], 340) << profile.dump();

    // A later day that only cuts: that day shows nothing written, the total follows the books.
    svc().clock.advance(std::chrono::hours(24));
    save(first, text(100));
    a = activity();
    // The first chapter goes from 250 to 100, so 340 - 150 = 190. The new day shows 0 and not
    // -150, and it does not become an active day.
    EXPECT_EQ(books_total(), 190);
    EXPECT_EQ(a["total_words"], 190);
    EXPECT_EQ(a["series"].back()["words"], 0);
    EXPECT_EQ(a["active_days"], 1);
}

TEST_F(ProfileTest, AnInviteeWritingFiveHundredCharactersRewardsBothSidesOnce) {
    const std::string code = get("/api/mobile/invite/me", writer_.token).json_body()["data"]["summary"]["invite_code"];
    ASSERT_EQ(code.size(), 6u);
    std::string lower = code;
    // The cast to unsigned char is required because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Codes are read in capitals; one's own code and a second binding are refused.
    EXPECT_EQ(send("POST", "/api/mobile/invite/claim", writer_, {{"invite_code", code}}).status, 422);
    // Six digits have the right length, but the value is a JSON number and is refused for its
    // type.
    EXPECT_EQ(send("POST", "/api/mobile/invite/claim", other_, {{"invite_code", 123456}}).status, 422);
    ASSERT_EQ(send("POST", "/api/mobile/invite/claim", other_, {{"invite_code", lower}}).status, 200);
    EXPECT_EQ(send("POST", "/api/mobile/invite/claim", other_, {{"invite_code", code}}).status, 422);

    // Read after the claim, so the differences below measure only what the writing pays.
    const auto before = points::balance(svc(), writer_.id);
    write(other_, 499);
    auto status = get("/api/mobile/invite/me", other_.token).json_body()["data"]["inviter_status"];
    EXPECT_EQ(status["status"], "registered");
    // 499 of 500 is 99.8 percent and is rounded down, so the display never reaches 100 while the
    // reward is still outstanding.
    EXPECT_EQ(status["newbie_progress"]["percent"], 99);
    // One more character in a second book completes the 500, which shows that progress is summed
    // over all of the newcomer's books.
    write(other_, 1);
    status = get("/api/mobile/invite/me", other_.token).json_body()["data"]["inviter_status"];
    EXPECT_EQ(status["status"], "rewarded");
    EXPECT_EQ(points::balance(svc(), writer_.id), before + 50);
    // Measured from the starting balance and not from a reading after the claim, so this also
    // shows that claiming a code paid nothing by itself.
    EXPECT_EQ(points::balance(svc(), other_.id), points::kStartingBalance + 50);
    // Writing more pays nothing further.
    write(other_, 600);
    // The newcomer has now written 1100 characters, past twice the threshold, and still only the
    // first crossing is paid.
    EXPECT_EQ(points::balance(svc(), writer_.id), before + 50);
    auto summary = get("/api/mobile/invite/me", writer_.token).json_body()["data"]["summary"];
    EXPECT_EQ(summary["registered_count"], 1);
    EXPECT_EQ(summary["rewarded_count"], 1);
    EXPECT_EQ(summary["next_milestone"], 3);
}

TEST_F(ProfileTest, AnInviterPastTheDailyCapIsBlockedNotPaid) {
    const std::string code = get("/api/mobile/invite/me", writer_.token).json_body()["data"]["summary"]["invite_code"];
    const auto before = points::balance(svc(), writer_.id);
    std::vector<Account> newcomers;
    for (int i = 0; i < 11; ++i) {
        // Appending both i % 10 and i keeps the numbers distinct: 0 ends in 00, 10 ends in 010.
        newcomers.push_back(
            make_writer("新人" + std::to_string(i), "1360000000" + std::to_string(i % 10) + std::to_string(i)));
        // The eleventh claim is accepted like the others. The cap takes effect when the reward
        // falls due, not when the code is bound.
        ASSERT_EQ(send("POST", "/api/mobile/invite/claim", newcomers.back(), {{"invite_code", code}}).status, 200);
        write(newcomers.back(), 500);
    }
    // Ten of the eleven newcomers are paid for: 10 * 50 = 500. The last one's status is blocked,
    // and that newcomer gets no reward either.
    EXPECT_EQ(points::balance(svc(), writer_.id), before + 10 * 50);
    auto last = get("/api/mobile/invite/me", newcomers.back().token).json_body()["data"]["inviter_status"];
    EXPECT_EQ(last["status"], "blocked");
    EXPECT_EQ(points::balance(svc(), newcomers.back().id), points::kStartingBalance);
}

TEST_F(ProfileTest, TicketsAreValidatedAndReadableOnlyByTheirAuthorOrAnAdministrator) {
    const auto own = image_address(writer_);
    const auto foreign = image_address(other_);
    struct Case {
        json body;
        int status;
    };
    const json base{{"type", "bug"}, {"title", "标题"}, {"description", "描述"}};
    // Copies a valid ticket and changes one field, so a refused case can be refused only because
    // of that field.
    auto with = [&](const char* key, json v) {
        json b = base;
        b[key] = std::move(v);
        return b;
    };
    // Text limits are tried from both sides where it matters: a title of 120 passes and one of 363
    // does not. Screenshots must be addresses of the writer's own uploads; the long list has seven
    // differing entries, so dropping duplicates would not shorten it.
    const std::vector<Case> cases = {
        {with("type", "praise"), 422},
        {with("type", 1), 422},
        {with("title", std::string(121 * 3, 'x')), 422},
        {with("title", std::string(120, 'x')), 200},
        {with("title", "   "), 422},
        {with("description", std::string(5001, 'x')), 422},
        {with("description", json::object()), 422},
        {with("screenshots", json::array({own})), 200},
        {with("screenshots", json::array({foreign})), 422},  // another writer's image
        {with("screenshots", json::array({"https://evil.example/x.png"})), 422},
        {with("screenshots",
              json::array({own, own + "?1", own + "?2", own + "?3", own + "?4", own + "?5", own + "?6"})),
         422},
        {with("screenshots", "not-a-list"), 422},
    };
    for (const auto& c : cases) {
        auto r = send("POST", "/api/mobile/feedback", writer_, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 200) << " " << r.body;
    }

    const auto id = std::to_string(new_ticket(writer_, {{"screenshots", {own}}}));
    struct Access {
        const Account* who;
        int status;
    };
    // Another writer gets 404 and not 403, so the answer does not reveal that a ticket with this
    // id exists.
    for (const auto& a : std::vector<Access>{{&writer_, 200}, {&other_, 404}, {&admin_, 200}}) {
        auto r = get("/api/mobile/feedback/" + id, a.who->token);
        EXPECT_EQ(r.status, a.status) << a.who->id;
        if (r.status == 200) EXPECT_EQ(r.json_body()["data"]["ticket"]["screenshots"][0], own);
    }
    EXPECT_EQ(get("/api/mobile/feedback/" + id).status, 401);
    EXPECT_EQ(get("/api/mobile/feedback").status, 401);
    // Lists hold only one's own tickets.
    EXPECT_EQ(get("/api/mobile/feedback?per_page=50", other_.token).json_body()["data"]["items"].size(), 0u);
    EXPECT_GE(get("/api/mobile/feedback?per_page=50", writer_.token).json_body()["data"]["items"].size(), 1u);
}

TEST_F(ProfileTest, AdministratorPhonesCoverAccountsCreatedLater) {
    EXPECT_EQ(get("/api/v1/user", admin_.token).json_body()["is_admin"], true);
    EXPECT_EQ(get("/api/v1/user", writer_.token).json_body()["is_admin"], false);
    // Created after SetUp applied the administrator list. Nothing applies it again here, so
    // creating the account has to grant the rights itself.
    const auto later = make_writer("后来的管理员", "13700000010");
    EXPECT_EQ(get("/api/v1/user", later.token).json_body()["is_admin"], true);
    EXPECT_EQ(get("/api/mobile/admin/feedback/stats", later.token).status, 200);
}

TEST_F(ProfileTest, AdministrationIsRefusedToWriters) {
    const auto id = std::to_string(new_ticket(writer_));
    for (const auto* who : {&writer_, &other_}) {
        EXPECT_EQ(get("/api/mobile/admin/feedback", who->token).status, 403);
        EXPECT_EQ(get("/api/mobile/admin/feedback/stats", who->token).status, 403);
        // The ticket's author is refused as firmly as a stranger. The status read back below shows
        // that the refused changes did not take effect.
        EXPECT_EQ(send("PATCH", "/api/mobile/admin/feedback/" + id, *who, {{"status", "rejected"}}).status, 403);
    }
    EXPECT_EQ(get("/api/mobile/admin/feedback").status, 401);
    EXPECT_EQ(get("/api/mobile/feedback/" + id, writer_.token).json_body()["data"]["ticket"]["status"], "pending");

    // The administrator's list filters and searches, treating wildcards literally.
    new_ticket(other_, {{"type", "feature"}, {"title", "希望支持 100% 缩放"}});
    auto all = get("/api/mobile/admin/feedback?per_page=50", admin_.token);
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(all.json_body()["data"]["items"].size(), 2u);
    // The newest ticket comes first, and this one was filed last by the second writer.
    EXPECT_EQ(all.json_body()["data"]["items"][0]["user"]["name"], "苏晚");
    EXPECT_EQ(get("/api/mobile/admin/feedback?type=feature", admin_.token).json_body()["data"]["items"].size(), 1u);
    // %25 decodes to a single percent sign. As a LIKE wildcard it would match both tickets; taken
    // literally it matches only the title containing 100%.
    EXPECT_EQ(get("/api/mobile/admin/feedback?q=%25", admin_.token).json_body()["data"]["items"].size(), 1u);
    EXPECT_EQ(get("/api/mobile/admin/feedback?status=bogus", admin_.token).status, 422);
    EXPECT_EQ(get("/api/mobile/admin/feedback?q=" + std::string(101, 'x'), admin_.token).status, 422);
}

TEST_F(ProfileTest, ReviewValidationAndWhatANonAcceptedReviewCarries) {
    const auto id = std::to_string(new_ticket(writer_));
    const auto path = "/api/mobile/admin/feedback/" + id;
    struct Case {
        json body;
        int status;
    };
    // A review cannot set a ticket back to pending. An accepted points reward needs a whole number
    // in range, so 0, the text "50" and 100000 all fail, as do an unknown reward type and a note
    // of 501 characters. All cases use one ticket, which the valid rejection below then decides.
    const std::vector<Case> cases = {
        {{{"status", "pending"}}, 422},
        {{{"status", 3}}, 422},
        {json::object(), 422},
        {{{"status", "accepted"}, {"reward_type", "points"}, {"reward_amount", 0}}, 422},
        {{{"status", "accepted"}, {"reward_type", "points"}, {"reward_amount", "50"}}, 422},
        {{{"status", "accepted"}, {"reward_type", "points"}, {"reward_amount", 100000}}, 422},
        {{{"status", "accepted"}, {"reward_type", "gold"}}, 422},
        {{{"status", "rejected"}, {"reviewer_note", std::string(501, 'x')}}, 422},
    };
    for (const auto& c : cases) EXPECT_EQ(send("PATCH", path, admin_, c.body).status, c.status) << c.body.dump();
    EXPECT_EQ(send("PATCH", "/api/mobile/admin/feedback/999999", admin_, {{"status", "rejected"}}).status, 404);

    // A rejection ignores reward fields and tells the author.
    auto r =
        send("PATCH", path, admin_,
             {{"status", "rejected"}, {"reward_type", "points"}, {"reward_amount", 50}, {"reviewer_note", " 重复了 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto t = r.json_body()["data"]["ticket"];
    EXPECT_EQ(t["status"], "rejected");
    EXPECT_EQ(t["reward_paid"], false);
    // The request asked for 50 points, but the stored type is none, so a rejected ticket never
    // looks as if it carried a reward.
    EXPECT_EQ(t["reward_type"], "none");
    EXPECT_EQ(t["reviewer_note"], "重复了");
    EXPECT_EQ(points::balance(svc(), writer_.id), points::kStartingBalance);
    // Descending ids put the newest notification first, which must be the one this review
    // produced.
    auto notice =
        svc().db.query_one("SELECT type, title FROM notifications WHERE user_id = ? ORDER BY id DESC", {writer_.id});
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)["type"], "system");
    EXPECT_EQ((*notice)["title"], "你的反馈「保存失败」未采纳");
}

TEST_F(ProfileTest, ARewardIsPaidOnceUnderConcurrentReviews) {
    const auto id = new_ticket(writer_);
    const auto path = "/api/mobile/admin/feedback/" + std::to_string(id);
    // Atomic because six threads add to them without a lock. They are read only after every thread
    // has been joined.
    std::atomic<int> ok{0}, paid_seen{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            auto r =
                send("PATCH", path, admin_, {{"status", "accepted"}, {"reward_type", "points"}, {"reward_amount", 50}});
            if (r.status == 200) ++ok;
            if (r.json_body()["data"]["ticket"]["reward_paid"] == true) ++paid_seen;
        });
    for (auto& t : threads) t.join();
    // Losing the race is not an error: every administrator gets a 200 and sees the ticket as paid,
    // though only one of the reviews moved any points.
    EXPECT_EQ(ok.load(), 6);
    EXPECT_EQ(paid_seen.load(), 6);
    // One payment of 50, not 6 * 50 = 300. The ledger count below confirms a single entry, which
    // the balance alone could not show.
    EXPECT_EQ(points::balance(svc(), writer_.id), points::kStartingBalance + 50);
    EXPECT_EQ(svc().db.scalar_int("SELECT COUNT(*) FROM points_ledger WHERE user_id = ? AND reason = 'feedback'",
                                  {writer_.id}),
              1);
    // A later review asking for a different amount changes neither the balance nor what the ticket says was paid.
    auto again =
        send("PATCH", path, admin_, {{"status", "accepted"}, {"reward_type", "points"}, {"reward_amount", 500}});
    EXPECT_EQ(again.json_body()["data"]["ticket"]["reward_amount"], 50);
    EXPECT_EQ(points::balance(svc(), writer_.id), points::kStartingBalance + 50);
    auto stats = get("/api/mobile/admin/feedback/stats", admin_.token).json_body()["data"];
    EXPECT_EQ(stats["reward_total"]["points"], 50);
    EXPECT_EQ(stats["by_status"]["accepted"], 1);
    EXPECT_EQ(stats["pending_count"], 0);
    // Every review told the author.
    EXPECT_EQ(svc().db.scalar_int("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND type = 'system'"
                                  " AND title LIKE '你的反馈%'",
                                  {writer_.id}),
              7);
}

}  // namespace
}  // namespace inkden::testing
