// Published releases: the manifest offers the highest newer signed package, packages stay inside the releases
// folder, release notes per operating system; the routes answer bad queries with 422 and never a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "releases/releases.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace inkden;
using namespace inkden::testing;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the service reads it.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void publish(const fs::path& root, const std::string& version, const std::string& platform, bool sign = true,
             const std::string& notes = "") {
    write(root / version / platform, "package " + version);
    if (sign) write(root / version / (platform + ".minisig"), "sig " + version);
    if (!notes.empty()) write(root / version / "notes.txt", notes);
}

class ReleasesTest : public ServiceTest {
protected:
    fs::path root() const { return fs::path(data_dir_) / "releases"; }
};

}  // namespace

// Numbers compare as numbers, so 10 is above 9 and beta.11 above beta.2. A pre-release ranks below
// its release, and build metadata after the plus is ignored. Text that is not a full three-part
// version gives a false result instead of an order.
TEST(ReleaseVersions, Precedence) {
    EXPECT_EQ(releases::compare_versions("0.51.0", "0.50.1"), 1);
    EXPECT_EQ(releases::compare_versions("0.10.0", "0.9.0"), 1);
    EXPECT_EQ(releases::compare_versions("1.0.0-rc.1", "1.0.0"), -1);
    EXPECT_EQ(releases::compare_versions("1.0.0-beta.2", "1.0.0-beta.11"), -1);
    EXPECT_EQ(releases::compare_versions("1.0.0", "1.0.0+b"), 0);
    EXPECT_FALSE(releases::compare_versions("1.0", "1.0.0"));
    EXPECT_FALSE(releases::compare_versions("../1.0.0", "1.0.0"));
}

TEST_F(ReleasesTest, ManifestOffersTheHighestNewerSignedPackage) {
    publish(root(), "0.50.1", "linux-x86_64");
    publish(root(), "0.51.0", "linux-x86_64", true, "修复：保存");
    publish(root(), "0.52.0", "linux-x86_64", /*sign=*/false);  // unsigned: never offered
    publish(root(), "0.53.0", "darwin-aarch64");                // another platform
    // A folder whose name is no version must be passed over without spoiling the listing.
    write(root() / "not-a-version" / "linux-x86_64", "x");

    auto r = get("/api/mobile/desktop/update-manifest?platform=linux&arch=x86_64&version=0.50.1");
    ASSERT_EQ(r.status, 200) << r.body;
    auto m = r.json_body();
    // 0.52.0 and 0.53.0 are higher, but the first lacks a signature and the second is for another
    // platform, which leaves 0.51.0.
    EXPECT_EQ(m["version"], "0.51.0");
    EXPECT_EQ(m["notes"], "修复：保存");
    const auto& p = m["platforms"]["linux-x86_64"];
    EXPECT_EQ(p["signature"], "c2lnIDAuNTEuMA==");  // Base64 of "sig 0.51.0"
    const std::string url = p["url"];
    // The manifest gives a full address; only the path is kept, because get() already targets the
    // running service.
    const std::string path = url.substr(url.find("/api/"));
    auto pkg = get(path);
    EXPECT_EQ(pkg.status, 200);
    EXPECT_EQ(pkg.body, "package 0.51.0");
    EXPECT_EQ(pkg.headers["content-length"], "14");

    // Nothing to offer is 204 and not an error: the client is current, is ahead of every release,
    // or has a platform without packages.
    EXPECT_EQ(get("/api/mobile/desktop/update-manifest?platform=linux&arch=x86_64&version=0.51.0").status, 204);
    EXPECT_EQ(get("/api/mobile/desktop/update-manifest?platform=linux&arch=x86_64&version=9.0.0").status, 204);
    EXPECT_EQ(get("/api/mobile/desktop/update-manifest?platform=linux&arch=aarch64&version=0.1.0").status, 204);
    // The unsigned package is not downloadable either.
    EXPECT_EQ(get("/api/mobile/desktop/packages/0.52.0/linux-x86_64").status, 404);
}

TEST_F(ReleasesTest, BadQueriesAre422) {
    // Covers missing parameters, values that are no version, and platform or arch text with
    // characters outside the allowed set. Even a fourth version number is refused and not cut off.
    for (const char* q : {"", "?platform=linux&arch=x86_64", "?platform=linux&arch=x86_64&version=abc",
                          "?platform=../etc&arch=x86_64&version=0.1.0", "?platform=linux&arch=x-y&version=0.1.0",
                          "?platform=linux&arch=x86_64&version=0.1.0.0"}) {
        auto r = get(std::string("/api/mobile/desktop/update-manifest") + q);
        EXPECT_EQ(r.status, 422) << q;
        EXPECT_FALSE(r.message().empty()) << q;
    }
    // 5000 digits overflow any integer type, so the number must be refused without an exception
    // escaping.
    auto huge = get("/api/mobile/desktop/update-manifest?platform=linux&arch=x86_64&version=" + std::string(5000, '1') +
                    ".0.0");
    EXPECT_EQ(huge.status, 422);
}

TEST_F(ReleasesTest, PackagesStayInsideTheReleasesFolder) {
    publish(root(), "0.51.0", "linux-x86_64");
    write(fs::path(data_dir_) / "secret" / "linux-x86_64", "outside");
    // The outside file gets a signature too, so a missing signature cannot be the reason for the
    // 404s below.
    write(fs::path(data_dir_) / "secret" / "linux-x86_64.minisig", "outside");
    fs::create_directories(root() / "0.60.0");
    // The link's own name lies inside the releases folder and only its target lies outside. A
    // check on the path text alone would let it through.
    fs::create_symlink(fs::path(data_dir_) / "secret" / "linux-x86_64", root() / "0.60.0" / "linux-x86_64");
    write(root() / "0.60.0" / "linux-x86_64.minisig", "sig");

    EXPECT_EQ(get("/api/mobile/desktop/packages/0.60.0/linux-x86_64").status, 404);
    EXPECT_EQ(get("/api/mobile/desktop/packages/..%2Fsecret/linux-x86_64").status, 404);
    EXPECT_EQ(get("/api/mobile/desktop/packages/0.51.0/..%2F..%2Fsecret%2Flinux-x86_64").status, 404);
    EXPECT_EQ(get("/api/mobile/desktop/packages/0.51.0/linux-x86_64.minisig").status, 404);
    EXPECT_FALSE(releases::package_file(root(), "0.60.0", "linux-x86_64"));
    // The counterpart to the refusals: an ordinary signed package is still found.
    EXPECT_TRUE(releases::package_file(root(), "0.51.0", "linux-x86_64"));
}

TEST_F(ReleasesTest, ReleaseNotesPerOperatingSystem) {
    EXPECT_EQ(get("/api/desktop/release-notes").json_body()["data"], nlohmann::json::object());
    publish(root(), "0.51.0", "linux-x86_64", true, "新增：A");
    publish(root(), "0.52.0", "linux-x86_64", false, "新增：unsigned");
    publish(root(), "0.53.0", "darwin-aarch64", true, "修复：B");
    auto r = get("/api/desktop/release-notes");
    ASSERT_EQ(r.status, 200);
    auto data = r.json_body()["data"];
    // 0.52.0 is newer but unsigned, so its notes stay out just as its package does.
    EXPECT_EQ(data["linux"], (nlohmann::json{{"version", "0.51.0"}, {"changelog", "新增：A"}}));
    // Packages named darwin are listed under macos.
    EXPECT_EQ(data["macos"], (nlohmann::json{{"version", "0.53.0"}, {"changelog", "修复：B"}}));
    EXPECT_FALSE(data.contains("windows"));
}
