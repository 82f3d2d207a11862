// The bridge: permission check per window label and origin, argument checks, and the commands reached through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/bridge.hpp"
#include "core/embedded.hpp"
#include "fake_platform.hpp"

namespace fs = std::filesystem;
using namespace inkden;
using inkden::fake::FakeShell;

namespace {

// Fixture that puts a real Bridge and Host on top of one FakeShell. Since that shell runs posted
// and submitted work inline, a test can call a command and read the reply on the next line.
// Members are destroyed in reverse order of declaration, so the bridge goes before the host and
// shell it was built with.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = parse_packaged_config(embedded::text(embedded::app_config_json, embedded::app_config_json_size),
                                       embedded::text(embedded::settings_json, embedded::settings_json_size));
        // A fatal failure here makes gtest skip the test body, so no test reaches a null bridge.
        ASSERT_TRUE(c.ok()) << c.error();
        config = std::move(c).value();
        // The process id keeps test processes running at the same time out of each other's folder,
        // and the removal below clears what an earlier run with the same id may have left.
        home = fs::temp_directory_path() / ("inkden-bridge-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home / "Downloads");
        // The shell owns its windows through unique_ptr, so these pointers stay valid while other
        // windows are added, but one dangles once its window is erased from the map.
        main = &shell.add("main", true);
        overlay = &shell.add("overlay", false);
        // The same FakeShell fills three roles: shell, event loop and executor. Just the home
        // folder is given a path, so the scope patterns resolve against the temporary home and not
        // the real one.
        bridge = std::make_unique<Bridge>(config, host, shell, shell, shell,
                                          FsScope::from_patterns(config.fs_scope, UserDirs{home, {}, {}, {}}));
    }
    void TearDown() override { fs::remove_all(home); }

    // Sends one command and returns its reply. The defaults stand for the main window on the
    // packaged origin, so a test spells out label or origin when the caller itself matters.
    Result<Json> call(const std::string& command, Json args = Json::object(), std::string label = "main",
                      std::string origin = "inkden://localhost") {
        // The callback writes to this local by reference, which works because the reply arrives
        // before invoke returns. A reply after that would write to a dead variable.
        std::optional<Result<Json>> out;
        bridge->invoke(Caller{std::move(label), std::move(origin)}, command, std::move(args),
                       [&](Result<Json> r) { out.emplace(std::move(r)); });
        // EXPECT is used because ASSERT needs a function returning void. The fallback error below
        // lets the test go on to report its own failure.
        EXPECT_TRUE(out.has_value()) << command << " did not reply";
        return out ? std::move(*out) : Result<Json>(make_error("no reply"));
    }

    PackagedConfig config;
    FakeShell shell;
    Host host{shell};
    fake::FakeWindow* main = nullptr;
    fake::FakeWindow* overlay = nullptr;
    std::unique_ptr<Bridge> bridge;
    fs::path home;
};

}  // namespace

TEST_F(BridgeTest, RefusedCallsSayNotAllowed) {
    // Each row fails for its own reason: a command outside the set for main, another for overlay,
    // an unknown window label, a foreign origin and an empty origin.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"fs.read_text_file", "main", "inkden://localhost"},
        {"window.set_title", "overlay", "inkden://localhost"},
        {"app.version", "devtools", "inkden://localhost"},
        {"app.version", "main", "https://evil.example"},
        {"spawn_overlay", "main", ""},
    };
    for (const auto& [command, label, origin] : cases) {
        // The arguments are empty throughout, so the spawn_overlay row also fixes the order of
        // checks: with a permitted caller the same call complains about roomId, while here the
        // refusal has to come first.
        auto r = call(command, Json::object(), label, origin);
        ASSERT_FALSE(r.ok()) << command;
        EXPECT_NE(r.error().find("not allowed"), std::string::npos) << r.error();
    }
    EXPECT_TRUE(main->ops.empty());
}

TEST_F(BridgeTest, AppIdentity) {
    EXPECT_EQ(*call("app.version"), "0.50.1");
    EXPECT_EQ(*call("app.name", Json::object(), "overlay"), "墨巢");
    EXPECT_EQ(*call("app.identifier"), "com.larkpress.inkden");
}

TEST_F(BridgeTest, SpawnOverlayThroughTheBridge) {
    // Room 12 ends up in the hash route '#/overlay/12', and the command's success value is JSON
    // null.
    auto r = call("spawn_overlay", Json{{"roomId", 12}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(overlay->visible);
    EXPECT_EQ(overlay->scripts.back(), "window.location.hash = '#/overlay/12';");

    // Covers a missing key, a number sent as a string, a fraction and arguments that are not an
    // object. The error must name roomId in all four.
    for (Json bad : {Json::object(), Json{{"roomId", "12"}}, Json{{"roomId", 1.5}}, Json(nullptr)}) {
        auto e = call("spawn_overlay", bad);
        ASSERT_FALSE(e.ok());
        EXPECT_NE(e.error().find("roomId"), std::string::npos);
    }
    // Erasing the entry destroys the window, so the overlay pointer must not be used after this.
    // The reply is then the host's own error text, passed on unchanged.
    shell.windows.erase("overlay");
    EXPECT_EQ(call("spawn_overlay", Json{{"roomId", 3}}).error(), "overlay window missing");
}

TEST_F(BridgeTest, WindowOperationsActOnTheCallingWindow) {
    // The caller's label picks the window: hiding from overlay leaves main without a single
    // recorded operation.
    ASSERT_TRUE(call("window.hide", Json::object(), "overlay").ok());
    EXPECT_EQ(overlay->ops, (std::vector<std::string>{"hide"}));
    EXPECT_TRUE(main->ops.empty());
    EXPECT_EQ(*call("window.is_visible"), true);
    // These are the fake window's starting dimensions, which shows the reply comes from the window
    // and not from the request.
    EXPECT_EQ(*call("window.outer_size"), (Json{{"width", 1280}, {"height", 800}}));
    ASSERT_TRUE(call("window.set_size", Json{{"width", 420}, {"height", 640}}).ok());
    EXPECT_EQ(main->size, (Size{420, 640}));
    // A width of 0 is refused even though the height is valid.
    EXPECT_FALSE(call("window.set_size", Json{{"width", 0}, {"height", 640}}).ok());
    EXPECT_FALSE(call("window.set_always_on_top", Json{{"value", "yes"}}).ok());
}

TEST_F(BridgeTest, FileWritesFollowTheScope) {
    const fs::path inside = home / "Downloads" / "导出.txt";
    ASSERT_TRUE(call("fs.write_text_file", Json{{"path", inside.string()}, {"contents", "墨"}}).ok());
    // The one character written takes three bytes in UTF-8, so the size shows that the text was
    // stored without conversion.
    EXPECT_EQ(fs::file_size(inside), 3u);
    ASSERT_TRUE(
        call("fs.write_file", Json{{"path", (home / "Downloads" / "b.bin").string()}, {"data", "AAEC/w=="}}).ok());
    // The eight base64 characters carry two of padding and decode to the four bytes 00 01 02 ff. A
    // size of 8 would mean the text was written undecoded.
    EXPECT_EQ(fs::file_size(home / "Downloads" / "b.bin"), 4u);

    // The home folder is the parent of an allowed folder but is not itself in scope. The later
    // existence check makes sure that the refusal came before the file was created.
    auto refused = call("fs.write_text_file", Json{{"path", (home / "x.txt").string()}, {"contents", "x"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("not allowed"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / "x.txt"));
}

TEST_F(BridgeTest, OpenUrlFollowsTheUrlScope) {
    EXPECT_TRUE(call("opener.open_url", Json{{"url", "https://www.inkden.cn/"}}).ok());
    EXPECT_TRUE(call("opener.open_url", Json{{"url", "tel:10086"}}).ok());
    // Neither file: nor javascript: matches the mailto, tel, http and https patterns of the
    // packaged scope.
    EXPECT_FALSE(call("opener.open_url", Json{{"url", "file:///etc/passwd"}}).ok());
    EXPECT_FALSE(call("opener.open_url", Json{{"url", "javascript:alert(1)"}}).ok());
    // The exact list shows that both refused addresses stopped in the bridge and did not reach the
    // shell.
    EXPECT_EQ(shell.opened, (std::vector<std::string>{"https://www.inkden.cn/", "tel:10086"}));
}

TEST_F(BridgeTest, SaveDialogCancelGivesNull) {
    auto cancelled = call(
        "dialog.save",
        Json{{"defaultPath", "结果.png"}, {"filters", Json::array({Json{{"name", "PNG"}, {"extensions", {"png"}}}})}});
    // The fake's default answer is a success holding an empty optional, meaning the writer
    // cancelled. That must come back as null and not as an error.
    ASSERT_TRUE(cancelled.ok());
    EXPECT_TRUE(cancelled->is_null());
    ASSERT_TRUE(shell.last_dialog);
    EXPECT_EQ(shell.last_dialog->default_path, "结果.png");
    EXPECT_EQ(shell.last_dialog->filters.at(0).extensions, (std::vector<std::string>{"png"}));

    // With a path as the answer, the reply is that path as a JSON string. The empty argument
    // object shows that the title and filters are optional.
    shell.dialog_answer = std::optional<std::string>("/home/w/Downloads/结果.png");
    EXPECT_EQ(*call("dialog.save", Json::object()), "/home/w/Downloads/结果.png");
}

TEST_F(BridgeTest, AFilePickedInTheSaveDialogMayBeWrittenOutsideTheFolders) {
    // The dialog may open in Pictures or the home folder; what the writer picks there is theirs to write.
    fs::create_directories(home / "Pictures");
    const fs::path picked = home / "Pictures" / "长图.png";
    // The same write is tried before the dialog, so its later success can be put down to the pick
    // and not to the folder scope.
    EXPECT_FALSE(call("fs.write_file", Json{{"path", picked.string()}, {"data", "AAEC"}}).ok());
    shell.dialog_answer = std::optional<std::string>(picked.string());
    ASSERT_EQ(*call("dialog.save", Json{{"defaultPath", "长图.png"}}), picked.string());
    ASSERT_TRUE(call("fs.write_file", Json{{"path", picked.string()}, {"data", "AAEC"}}).ok());
    // "AAEC" has no padding, so four characters give three bytes.
    EXPECT_EQ(fs::file_size(picked), 3u);
    // Only that file: its neighbours and other folders stay closed.
    EXPECT_FALSE(
        call("fs.write_file", Json{{"path", (home / "Pictures" / "别的.png").string()}, {"data", "AA=="}}).ok());
    EXPECT_FALSE(call("fs.write_text_file", Json{{"path", (home / "x.txt").string()}, {"contents", "x"}}).ok());
    // A cancelled dialog grants nothing.
    shell.dialog_answer = std::optional<std::string>();
    EXPECT_TRUE(call("dialog.save", Json::object())->is_null());
    EXPECT_FALSE(call("fs.write_text_file", Json{{"path", (home / "y.txt").string()}, {"contents", "y"}}).ok());
}

TEST_F(BridgeTest, UpdaterCommandsNeedAnUpdaterAndTheirArguments) {
    // The fixture installs no updater, so the command passes the permission check and then reports
    // the missing configuration.
    auto unconfigured = call("updater.check");
    ASSERT_FALSE(unconfigured.ok());
    EXPECT_NE(unconfigured.error().find("not configured"), std::string::npos);

    bridge->set_updater(std::make_shared<Updater>(UpdaterSettings{"http://127.0.0.1:1/m", "", "0.50.1", home / "x"}));
    // The rows lack both arguments, give rid as a string, and leave out channel. Each is answered
    // as invalid arguments.
    for (const Json& bad : {Json::object(), Json{{"rid", "1"}, {"channel", 1}}, Json{{"rid", 1}}})
        EXPECT_NE(call("updater.download_and_install", bad).error().find("invalid args"), std::string::npos) << bad;
    EXPECT_FALSE(call("updater.download").ok());
}

TEST(ChannelEvents, ScriptCarriesTheMessageAsAsciiJson) {
    EXPECT_EQ(channel_event_script(7, Json{{"event", "Finished"}, {"note", "墨\u2028"}}),
              "window.dispatchEvent(new CustomEvent('inkden-channel', {detail: {id: 7, message: "
              "{\"event\":\"Finished\",\"note\":\"\\u58a8\\u2028\"}}}));");
}

TEST_F(BridgeTest, RepliesTravelThroughTheLoop) {
    // Comparing with an earlier count avoids tying the test to an exact number of posts. The fake
    // says it is not on the loop thread, so the reply has to be posted.
    const int before = shell.posted;
    ASSERT_TRUE(call("app.version").ok());
    EXPECT_GT(shell.posted, before);
}

TEST(Origin, SchemeAndAuthority) {
    // The origin is scheme plus authority, so path, query and fragment are dropped and a port is
    // kept. Letters are lowered, which lets a plain string comparison match.
    EXPECT_EQ(origin_of("inkden://localhost/index.html#/overlay/0"), "inkden://localhost");
    EXPECT_EQ(origin_of("INKDEN://LocalHost"), "inkden://localhost");
    EXPECT_EQ(origin_of("http://127.0.0.1:8003/api?x"), "http://127.0.0.1:8003");
    // The part before the @ is user information; the host is what follows it.
    EXPECT_EQ(origin_of("https://user@evil.example/x"), "https://evil.example");
    // Without an authority the result is empty, and the bridge refuses an empty origin as the
    // first test shows.
    EXPECT_EQ(origin_of("about:blank"), "");
    EXPECT_EQ(origin_of(""), "");
}

TEST(BridgeScript, CarriesHandlerAndToken) {
    // Both values are filled into a template. The last check makes sure that no token placeholder
    // is left behind in the script.
    const std::string s = bridge_script("inkden", "t0k3n");
    EXPECT_NE(s.find("handlers['inkden']"), std::string::npos);
    EXPECT_NE(s.find("var token = 't0k3n';"), std::string::npos);
    EXPECT_EQ(s.find("@TOKEN@"), std::string::npos);
}
