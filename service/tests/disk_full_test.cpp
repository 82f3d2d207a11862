// A full disk: writes are answered 507 with a Chinese message and nothing already saved is touched; a start on a
// full disk opens the database read-only so the writer can still read their work.
#include "test_support.hpp"

#include <sodium.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/log.hpp"

namespace inkden::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiskFull = "磁盘空间不足，已保存的内容不受影响，请清理磁盘后重试";

class DiskFullTest : public ServiceTest {
protected:
    HttpResult send(const std::string& method, const std::string& target, const json& body, const std::string& token) {
        return http_request(port(), method, target, body.is_null() ? std::string() : body.dump(),
                            {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    }
};

// SQLite's page limit stands in for the disk here: a write that needs one more page fails as on a full disk.
TEST_F(DiskFullTest, WritesAnswer507WhileReadsAndSavedWorkStayAsTheyWere) {
    svc().config.write_limit = 0;  // the room is filled with quick notes
    const auto token = sign_in_demo();
    const auto book = send("POST", "/api/mobile/notebook/books", {{"name", "满盘之前"}}, token);
    ASSERT_EQ(book.status, 200) << book.body;
    const auto id = std::to_string(book.json_body()["data"]["id"].get<std::int64_t>());
    const auto chapter = send("POST", "/api/mobile/notebook/books/" + id + "/chapters", {{"name", "第一章"}}, token);
    ASSERT_EQ(chapter.status, 200) << chapter.body;
    const auto chapter_path =
        "/api/mobile/notebook/chapters/" + std::to_string(chapter.json_body()["data"]["id"].get<std::int64_t>());
    ASSERT_EQ(send("PATCH", chapter_path, {{"content", "存好的第一段。"}, {"force", true}}, token).status, 200);

    const auto notebook = send("POST", "/api/mobile/custom-notebooks", {{"name", "素材"}}, token);
    ASSERT_EQ(notebook.status, 200) << notebook.body;
    const auto notebook_notes =
        "/api/mobile/custom-notebooks/" + notebook.json_body()["data"]["notebook"]["id"].dump() + "/notes";

    const auto pages = svc().db.scalar_int("PRAGMA page_count");
    svc().db.exec_script("PRAGMA max_page_count = " + std::to_string(pages));
    const std::string big(600 * 1024, 'x');  // needs new pages whatever the free list holds
    const struct {
        const char* what;
        const char* method;
        std::string target;
        json body;
    } writes[] = {
        {"a chapter save", "PATCH", chapter_path, {{"content", big}, {"force", true}}},
        {"a notebook note", "POST", notebook_notes, {{"title", "满盘之后"}, {"content_html", std::string(90000, 'y')}}},
        {"a quick note", "POST", "/api/mobile/notes", {{"content", std::string(1900, 'z')}}},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        // Fill what room is left, down to small gaps, so even a small write needs a page more.
        for (const std::size_t size : {1900, 400, 60, 1})
            for (int i = 0; i < 400; ++i)
                if (send("POST", "/api/mobile/notes", {{"content", std::string(size, 'f')}}, token).status == 507)
                    break;
        const auto r = send(w.method, w.target, w.body, token);
        EXPECT_EQ(r.status, 507) << r.body.substr(0, 200);
        EXPECT_EQ(r.message(), kDiskFull);
    }
    // Reads work, and what was saved before is intact.
    const auto saved = send("GET", chapter_path, nullptr, token);
    ASSERT_EQ(saved.status, 200);
    EXPECT_EQ(saved.json_body()["data"]["content"], "存好的第一段。");
    EXPECT_EQ(get("/api/health").status, 200);

    // Room again: writes work again.
    svc().db.exec_script("PRAGMA max_page_count = 1073741823");
    EXPECT_EQ(send("PATCH", chapter_path, {{"content", "第二段。"}, {"force", true}}, token).status, 200);
}

// A real full filesystem: a small tmpfs, which needs root to mount.
TEST(DiskFullStart, ARestartOnAFullDiskServesReadsAndRefusesWrites) {
    char tmpl[] = "/tmp/inkden-full-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    if (::geteuid() != 0 || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=24m") != 0) {
        fs::remove(dir);
        GTEST_SKIP() << "mounting a small filesystem needs root";
    }
    struct Unmount {
        fs::path dir;
        ~Unmount() {
            ::umount2(dir.c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } unmount{dir};
    ASSERT_GE(sodium_init(), 0);
    set_logging(false);
    Config c;
    c.port = 0;
    c.data_dir = (dir / "data").string();
    c.config_file = default_config_file();
    c.seed_file = default_seed_file();
    c.threads = 2;
    c.quiet = true;
    load_settings(c);

    std::string token;
    std::string book_id;
    {
        App app(c);
        const auto port = app.start();
        const auto d = demo_account();
        token = http_request(port, "POST", "/api/v1/authorizations",
                             json{{"username", d.name}, {"password", d.password}}.dump(),
                             {{"Content-Type", "application/json"}})
                    .json_body()["access_token"];
        const auto book = http_request(port, "POST", "/api/mobile/notebook/books", json{{"name", "满盘之前"}}.dump(),
                                       {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
        ASSERT_EQ(book.status, 200) << book.body;
        book_id = std::to_string(book.json_body()["data"]["id"].get<std::int64_t>());
        // The disk fills while the service runs.
        {
            std::ofstream filler(dir / "filler", std::ios::binary);
            const std::string block(64 * 1024, '\0');
            while (filler.write(block.data(), block.size())) {}
        }
        const auto refused = http_request(port, "POST", "/api/mobile/notebook/books",
                                          json{{"name", "满盘之后"}, {"intro", std::string(400, 'x')}}.dump(),
                                          {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
        EXPECT_EQ(refused.status, 507) << refused.body;
        EXPECT_EQ(refused.message(), kDiskFull);
    }
    // Start again on the full disk.
    std::unique_ptr<App> again;
    ASSERT_NO_THROW(again = std::make_unique<App>(c));
    EXPECT_TRUE(again->read_only());
    const auto port = again->start();
    const auto auth =
        std::map<std::string, std::string>{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    const auto books = http_request(port, "GET", "/api/mobile/notebook/my/books", {}, auth);
    ASSERT_EQ(books.status, 200) << books.body;
    EXPECT_NE(books.body.find("满盘之前"), std::string::npos);
    EXPECT_EQ(http_request(port, "GET", "/api/mobile/notebook/books/" + book_id + "/structure", {}, auth).status, 200);
    const auto write = http_request(port, "POST", "/api/mobile/notes", json{{"content", "灵感"}}.dump(), auth);
    EXPECT_EQ(write.status, 507) << write.body;
    EXPECT_EQ(write.message(), kDiskFull);
    EXPECT_EQ(http_request(port, "GET", "/api/health").status, 200);
    again.reset();

    // With room again, the next start is an ordinary one and writes work.
    fs::remove(dir / "filler");
    App roomy(c);
    EXPECT_FALSE(roomy.read_only());
    const auto p = roomy.start();
    EXPECT_EQ(http_request(p, "POST", "/api/mobile/notes", json{{"content", "灵感"}}.dump(), auth).status, 200);
}

}  // namespace
}  // namespace inkden::testing
