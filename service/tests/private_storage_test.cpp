// What the service leaves on disk, in its log and in its response headers: private file modes, no secrets in the
// request log, nosniff on every answer and a content security policy on the interface.
#include "test_support.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/pipeline.hpp"

namespace inkden::testing {
namespace {

namespace fs = std::filesystem;

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a folder compares directly with 0700. A failed stat gives -1, which equals no mode, so
// a missing path fails the comparison.
int mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

class PrivateStorageTest : public ServiceTest {};

TEST_F(PrivateStorageTest, DataFolderDatabaseAndWalAreOwnerOnly) {
    // A write makes sure the write-ahead log and its index exist.
    sign_in_demo();
    const fs::path dir = data_dir_;
    EXPECT_EQ(mode_of(dir), 0700);
    // SQLite's -wal and -shm companions sit beside the database. The log holds page content, so a
    // wider mode there would expose the same data as the database itself.
    for (const char* name : {"inkden-local.sqlite3", "inkden-local.sqlite3-wal", "inkden-local.sqlite3-shm"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir / name));
        EXPECT_EQ(mode_of(dir / name), 0600);
    }
}

TEST_F(PrivateStorageTest, FilesLeftWithWiderModesAreNarrowedOnStart) {
    // mkdtemp replaces the XXXXXX in place, so this must be a writable array and not a pointer to
    // a literal. It creates the folder as 0700, hence the chmod afterwards.
    char tmpl[] = "/tmp/inkden-modes-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0755);
    {
        Config c = svc().config;
        c.data_dir = dir.string();
        // The inner scope ends this first App before the modes are widened, so the second one
        // meets the files as an ordinary restart would.
        App first(c);
    }
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "inkden-local.sqlite3").c_str(), 0644);
    {
        Config c = svc().config;
        c.data_dir = dir.string();
        App again(c);
        EXPECT_EQ(mode_of(dir), 0700);
        EXPECT_EQ(mode_of(dir / "inkden-local.sqlite3"), 0600);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST_F(PrivateStorageTest, RequestLogShowsRoutePatternsNotPathSecrets) {
    Request req;
    req.method = "GET";
    req.path = "/dev/qr/Secret-Ticket-123";
    // Dispatch runs on the same request object before its loggable path is asked for. Its answer
    // is ignored, so the ticket need not exist.
    app_->router().dispatch(req);
    EXPECT_EQ(Pipeline::loggable_path(req), "/dev/qr/{ticket}");
    // Routes without parameters and unrouted paths log as they are.
    Request health;
    health.method = "GET";
    health.path = "/api/health";
    app_->router().dispatch(health);
    EXPECT_EQ(Pipeline::loggable_path(health), "/api/health");
}

TEST_F(PrivateStorageTest, EveryAnswerIsNosniffAndTheInterfaceCarriesItsPolicy) {
    const fs::path site = fs::path(data_dir_) / "site";
    fs::create_directories(site / "assets");
    std::ofstream(site / "index.html") << "<!doctype html><title>t</title>";
    std::ofstream(site / "assets" / "app.js") << "console.log(1)";
    svc().config.frontend_dir = site.string();

    const auto token = sign_in_demo();
    // The list mixes files, an interface path with no file behind it, API answers and a missing
    // image. Status is not checked, because the header is due on errors too.
    for (std::string target : {"/", "/assets/app.js", "/workspace", "/api/health", "/api/v1/user", "/no/such.png"}) {
        SCOPED_TRACE(target);
        auto r = get(target, token);
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    }

    const auto origin = "http://127.0.0.1:" + std::to_string(port());
    for (std::string doc : {"/", "/workspace"}) {
        auto csp = get(doc).headers["content-security-policy"];
        SCOPED_TRACE(csp);
        EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
        // The closing semicolon matters: it proves that 'self' is the only script source, whereas
        // any further source would break the match.
        EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
        EXPECT_NE(csp.find("img-src 'self' data: blob: "), std::string::npos);
        EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos);
        EXPECT_NE(csp.find(" ws://127.0.0.1:" + std::to_string(port())), std::string::npos);
        EXPECT_NE(csp.find(" " + origin), std::string::npos);
        EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
    }
    // Scripts, data and errors need no document policy.
    EXPECT_EQ(get("/assets/app.js").headers.count("content-security-policy"), 0u);
    EXPECT_EQ(get("/api/health").headers.count("content-security-policy"), 0u);
}

}  // namespace
}  // namespace inkden::testing
