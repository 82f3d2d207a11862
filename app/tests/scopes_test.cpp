/*
 * Exercises the rules that keep file access, links and page navigation inside fixed limits. The
 * file tests share a fixture that builds a real folder tree, turns the patterns into a scope
 * against it, and then either asks the scope about a path or writes through it and looks at the
 * disk afterwards. GoogleTest makes a fresh fixture for each of these tests, so one may delete
 * folders without disturbing the next. The link tests need no disk: they feed tables of addresses
 * to the URL scope, and the navigation test hands that same kind of scope to the decision
 * function.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/scopes.hpp"

namespace fs = std::filesystem;
using namespace inkden;

namespace {

const std::vector<std::string> kPatterns = {"$DOWNLOAD/**",       "$DOCUMENT/**",       "$DESKTOP/**",
                                            "$HOME/Documents/**", "$HOME/Downloads/**", "$HOME/Desktop/**"};

// A throw-away home folder with Downloads, Desktop, an XDG documents folder named in Chinese, a folder outside the
// home, and symlinks that point out of the scope.
class FsScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test processes running side by side out
        // of each other's tree.
        root = fs::temp_directory_path() / ("inkden-scope-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run may have left a tree under the same name, and creating the symlinks again
        // would then throw.
        fs::remove_all(root);
        home = root / "home";
        // Documents is left out on purpose, so a path below it has neither a file nor a parent
        // folder yet.
        for (const char* d : {"Downloads", "Desktop", "文档", "Downloads/nested"}) fs::create_directories(home / d);
        fs::create_directories(root / "outside");
        fs::create_directory_symlink(root / "outside", home / "Downloads" / "escape");
        // The link's target is not created, so if outside/target.txt ever appears, a write has
        // followed the link.
        fs::create_symlink(root / "outside" / "target.txt", home / "Downloads" / "dangling.txt");
        // The order is home, downloads, documents, desktop. The values are positional, so swapping
        // two would still compile and quietly change what the variables mean.
        dirs = UserDirs{home, home / "Downloads", home / "文档", home / "Desktop"};
        scope = FsScope::from_patterns(kPatterns, dirs);
    }
    // remove_all deletes symlinks themselves and does not follow them, so the link to the outside
    // folder does no harm here.
    void TearDown() override { fs::remove_all(root); }

    fs::path root, home;
    UserDirs dirs;
    FsScope scope;
};

// A file that cannot be opened reads as an empty string, so an expected empty result would not
// prove that the file exists.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Names in a folder, to see that no temporary file is left behind.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes the result comparable with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(FsScopeTest, AllowsPathsBelowTheUserFolders) {
    // The last path shows that a check must not depend on the file, or even its folder, existing
    // already.
    for (const fs::path& p :
         {home / "Downloads" / "a.txt", home / "Downloads" / "nested" / "b.png", home / "Desktop" / "c.txt",
          home / "文档" / "章节.md", home / "Documents" / "not-yet-created.txt"}) {
        auto checked = scope.check(p.string());
        EXPECT_TRUE(checked.ok()) << p << ": " << checked.error();
    }
}

TEST_F(FsScopeTest, RefusesEscapesAndTheHomeFolderItself) {
    // The ".." cases begin with an allowed folder as text, so comparing prefixes is not enough:
    // Downloads/nested/../../x ends up as home/x. The escape cases look right even after that and
    // are caught only by following the links on disk.
    const std::string cases[] = {
        (home / "note.txt").string(),                                  // the home folder itself
        home.string(),                                                 //
        (home / "Downloads").string(),                                 // the allowed folder itself, not below it
        (home / "Downloads" / ".." / "note.txt").string(),             // ".." escape
        (home / "Downloads" / "nested" / ".." / ".." / "x").string(),  //
        (home / "Downloads" / "escape" / "loot.txt").string(),         // symlinked folder pointing outside
        (home / "Downloads" / "dangling.txt").string(),                // symlink at the last component
        (root / "outside" / "x.txt").string(),                         //
        "/etc/passwd",                                                 //
        "Downloads/relative.txt",                                      // not absolute
        "",                                                            //
    };
    for (const auto& p : cases) {
        auto checked = scope.check(p);
        EXPECT_FALSE(checked.ok()) << "allowed: " << p;
        // EXPECT_FALSE does not stop the test, so error() is read only when there is an error to
        // read.
        if (!checked.ok()) {
            EXPECT_NE(checked.error().find("not allowed"), std::string::npos);
        }
    }
}

TEST_F(FsScopeTest, AUserFolderThatIsTheHomeFolderOpensNothing) {
    // XDG disables a user folder by pointing it at $HOME.
    UserDirs disabled{home, home, home, home};
    auto s = FsScope::from_patterns({"$DOWNLOAD/**", "$DESKTOP/**"}, disabled);
    EXPECT_TRUE(s.roots().empty());
    EXPECT_FALSE(s.check((home / "a.txt").string()).ok());
}

TEST_F(FsScopeTest, WritesInsideAndRefusesOutside) {
    const fs::path inside = home / "Downloads" / "写作.txt";
    ASSERT_TRUE(write_file_in_scope(scope, inside.string(), "第一章").ok());
    std::ifstream in(inside);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "第一章");

    EXPECT_FALSE(write_file_in_scope(scope, (home / "note.txt").string(), "x").ok());
    // A refusal must come before anything is opened, so the test also looks for a file created as
    // a side effect.
    EXPECT_FALSE(fs::exists(home / "note.txt"));
    EXPECT_FALSE(write_file_in_scope(scope, (home / "Downloads" / "dangling.txt").string(), "x").ok());
    // Checks the link's target rather than the link, since opening the link for writing would
    // create the file there.
    EXPECT_FALSE(fs::exists(root / "outside" / "target.txt"));
    // No folders are created on the way.
    EXPECT_FALSE(write_file_in_scope(scope, (home / "Downloads" / "new" / "x.txt").string(), "x").ok());
}

TEST_F(FsScopeTest, OverwriteReplacesTheFileWholeAndKeepsItsPermissions) {
    const fs::path folder = home / "Desktop";
    const fs::path target = folder / "第二章.txt";
    // 5000 bytes are followed by one character of 3 bytes in UTF-8. Overwriting in place without
    // truncating would leave 4997 old bytes behind the new text.
    ASSERT_TRUE(write_file_in_scope(scope, target.string(), std::string(5000, 'a')).ok());
    // This is mode 0640, which differs from the 0644 a new file gets under the common umask and
    // from the 0600 typical of temporary files, so a lost mode shows up.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(write_file_in_scope(scope, target.string(), "短").ok());
    EXPECT_EQ(read_text(target), "短");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"第二章.txt"});
    // Empty contents make an empty file.
    ASSERT_TRUE(write_file_in_scope(scope, target.string(), "").ok());
    // Empty contents are a real write and must not be skipped as nothing to do.
    EXPECT_EQ(fs::file_size(target), 0u);
}

// A write that fails halfway (the disk fills up; here a file-size limit) leaves the old file as it was and no
// temporary file behind.
TEST_F(FsScopeTest, AFailedWriteKeepsTheOldFile) {
    const fs::path folder = home / "Desktop";
    const fs::path target = folder / "全文.txt";
    // At 27 bytes in UTF-8 this is far below the limit set later, so only the second write can run
    // into it.
    const std::string old_text = "旧的全文，不能丢。";
    ASSERT_TRUE(write_file_in_scope(scope, target.string(), old_text).ok());

    rlimit saved{};
    // The limit applies to the whole process, so the old value is kept to be put back before
    // anything else writes a file.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead
    // Copying the saved value keeps the hard limit as it was; lowering that too would stop an
    // unprivileged process from raising the soft limit again.
    rlimit small = saved;
    // With room for 4096 of the 65536 bytes, the write begins normally and fails partway, which is
    // the case of a full disk.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here and judged after the limit and the signal handler are
    // restored, because a failing ASSERT leaves the test at once.
    const Status written = write_file_in_scope(scope, target.string(), std::string(64 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(written.ok());
    // The message must name the file the user asked for, not a temporary one.
    EXPECT_NE(written.error().find("cannot write " + target.string()), std::string::npos) << written.error();
    EXPECT_EQ(read_text(target), old_text);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"全文.txt"});
}

TEST_F(FsScopeTest, AFolderIsNotOverwritten) {
    const fs::path folder = home / "Downloads";
    fs::create_directory(folder / "书稿");
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // write is tried.
    std::ofstream(folder / "书稿" / "keep.txt") << "keep";
    const Status written = write_file_in_scope(scope, (folder / "书稿").string(), "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(read_text(folder / "书稿" / "keep.txt"), "keep");
    // Downloads also holds the fixture's own entries, so this looks for the temporary suffix
    // instead of comparing the whole list.
    for (const std::string& name : names_in(folder)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(FsScopeTest, SaveDialogStartsInDownloadsThenPicturesThenHome) {
    // An empty path stands for a folder that is not known.
    const fs::path none;
    // The suggested path's own folder when it exists; a bare name or a missing folder falls through.
    EXPECT_EQ(save_dialog_folder(home / "Desktop" / "a.png", home, none, none), home / "Desktop");
    EXPECT_EQ(save_dialog_folder(root / "gone" / "a.png", home, none, none), home / "Downloads");
    EXPECT_EQ(save_dialog_folder("战绩.png", home, none, none), home / "Downloads");
    // XDG's Downloads when it exists; one pointing at the home folder means "disabled".
    EXPECT_EQ(save_dialog_folder("a.png", home, home / "Desktop", none), home / "Desktop");
    EXPECT_EQ(save_dialog_folder("a.png", home, home, none), home / "Downloads");
    fs::remove_all(home / "Downloads");
    // With Downloads deleted, both the given folder and the default one are missing, and home is
    // what remains. Creating Pictures afterwards moves the answer there, which shows that it ranks
    // before home.
    EXPECT_EQ(save_dialog_folder("a.png", home, home / "Downloads", none), home);
    fs::create_directories(home / "Pictures");
    EXPECT_EQ(save_dialog_folder("a.png", home, none, none), home / "Pictures");
    // Without a home there is nothing to build on, and the answer is an empty path rather than a
    // guess.
    EXPECT_EQ(save_dialog_folder("a.png", none, none, none), fs::path());
}

TEST(UrlScope, MailTelHttpAndHttpsOnly) {
    UrlScope scope({"mailto:*", "tel:*", "http://*", "https://*"});
    const std::pair<const char*, bool> cases[] = {
        {"https://www.inkden.cn/notice/1", true},
        {"http://127.0.0.1:8003/", true},
        {"HTTPS://Example.com/", true},
        {"tel:+86-10-1234", true},
        {"mailto:support@inkden.cn", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"inkden://localhost/index.html", false},
        {"https:relative", false},
        {"ftp://x", false},
        {"", false},
        {"no-scheme", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(scope.allows(url), allowed) << url;
}

TEST(Glob, StarMatchesAnyRun) {
    EXPECT_TRUE(glob_match("a*c", "abbbc"));
    // A star may match nothing at all.
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
    // The pattern must cover the whole text: `a*c` matches the start of "abcd", but the d is left
    // over.
    EXPECT_FALSE(glob_match("a*c", "abcd"));
    EXPECT_FALSE(glob_match("abc", "ab"));
}

#include "core/navigation.hpp"

TEST(Navigation, NeverLeavesTheAppScheme) {
    UrlScope scope({"mailto:*", "tel:*", "http://*", "https://*"});
    using D = NavigationDecision;
    // The same https address appears with different flags: a gesture or a new window sends it to
    // the outside program, neither one blocks it. The flags cannot rescue an address that the
    // scope refuses, such as file: or javascript:.
    struct Case {
        const char* url;
        bool new_window, gesture;
        D expected;
    } cases[] = {
        {"inkden://localhost/index.html#/books", false, false, D::Allow},
        {"blob:inkden://localhost/1234", false, true, D::Allow},
        {"about:blank", false, false, D::Allow},
        {"https://www.inkden.cn/", false, true, D::OpenExternally},
        {"https://www.inkden.cn/", false, false, D::Block},  // a script redirect is not the writer's choice
        {"https://www.inkden.cn/", true, false, D::OpenExternally},
        {"mailto:support@inkden.cn", false, true, D::OpenExternally},
        {"file:///etc/passwd", false, true, D::Block},
        {"javascript:alert(1)", true, true, D::Block},
        {"inkden://localhost/index.html", true, true, D::Block},  // no second window of the app
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_navigation("inkden", scope, c.url, c.new_window, c.gesture), c.expected) << c.url;
}
