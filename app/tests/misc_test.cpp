/*
 * Tests the small pieces of the core that need no window: script texts, menus, base64,
 * command-line options, restart, the start-up thread, the single-instance lock and the choice of
 * painter. Each test stands alone and goes straight to the function it checks. Some of them work
 * on the real system: they fork a child, start a thread or create files. Those files go in
 * temporary folders named after the process id and are removed at the end, so test processes can
 * run side by side.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/menu.hpp"
#include "core/options.hpp"
#include "core/painter.hpp"
#include "core/restart.hpp"
#include "core/scripts.hpp"
#include "core/single_instance.hpp"
#include "core/startup.hpp"

namespace fs = std::filesystem;
using namespace inkden;

// The texts are compared in full because the page runs them as they are. The factor lives in the
// page, starting from 1 when unset, so a zoom of 1.95 raised by 0.1 gives 2.05 and is cut to 2.0.
TEST(ZoomScripts, ExactScriptTextClampedToHalfAndDouble) {
    EXPECT_EQ(bump_zoom_script(0.1),
              "(function(){ window.__inkden_zoom = (window.__inkden_zoom || 1) + 0.1; if (window.__inkden_zoom < 0.5) "
              "window.__inkden_zoom = 0.5; if (window.__inkden_zoom > 2.0) window.__inkden_zoom = 2.0; var "
              "el=document.querySelector('.content')||document.body; el.style.zoom = window.__inkden_zoom; })();");
    // A negative step is pasted after the plus sign, and "+ -0.1" is valid JavaScript.
    EXPECT_EQ(bump_zoom_script(-0.1),
              "(function(){ window.__inkden_zoom = (window.__inkden_zoom || 1) + -0.1; if (window.__inkden_zoom < 0.5) "
              "window.__inkden_zoom = 0.5; if (window.__inkden_zoom > 2.0) window.__inkden_zoom = 2.0; var "
              "el=document.querySelector('.content')||document.body; el.style.zoom = window.__inkden_zoom; })();");
    EXPECT_EQ(zoom_reset_script(),
              "(function(){window.__inkden_zoom=1;var el=document.querySelector('.content')||document.body;"
              "el.style.zoom='1';})();");
}

// The shortest text that reads back as the same double. Whole numbers get no decimal point.
TEST(ZoomScripts, ShortestDecimal) {
    EXPECT_EQ(shortest_decimal(0.1), "0.1");
    EXPECT_EQ(shortest_decimal(-0.1), "-0.1");
    EXPECT_EQ(shortest_decimal(0.25), "0.25");
    EXPECT_EQ(shortest_decimal(1), "1");
    // This sum is not the double nearest to 0.3, so it needs all 17 digits to be told apart.
    EXPECT_EQ(shortest_decimal(0.1 + 0.2), "0.30000000000000004");
}

TEST(Menus, FourSubmenusWithViewIdsLabelsAndAccelerators) {
    const auto menus = application_menu("墨巢");
    ASSERT_EQ(menus.size(), 4u);
    EXPECT_EQ(menus[0].title, "墨巢");
    EXPECT_EQ(menus[1].title, "编辑");
    EXPECT_EQ(menus[2].title, "视图");
    EXPECT_EQ(menus[3].title, "窗口");
    std::vector<std::tuple<std::string, std::string, std::string>> view;
    // Items of other kinds are passed over, leaving the ones that send an id to the menu handler.
    for (const auto& item : menus[2].items)
        if (item.kind == MenuItem::Kind::Custom) view.emplace_back(item.id, item.label, item.accel.key);
    EXPECT_EQ(view,
              (std::vector<std::tuple<std::string, std::string, std::string>>{{"reload", "刷新", "r"},
                                                                              {"zoom_in", "放大", "equal"},
                                                                              {"zoom_out", "缩小", "minus"},
                                                                              {"zoom_reset", "实际大小", "0"},
                                                                              {"go_back", "后退", "bracketleft"},
                                                                              {"go_forward", "前进", "bracketright"}}));
    // Editing keys reach the page first (shown, not bound).
    for (const auto& item : menus[1].items) {
        if (item.kind == MenuItem::Kind::Standard) {
            EXPECT_FALSE(item.accel.bound) << item.label;
        }
    }

    // These two ids are the ones the host's tray handler acts on, so renaming one here alone would
    // leave a dead menu entry.
    const auto tray = tray_menu();
    ASSERT_EQ(tray.size(), 2u);
    EXPECT_EQ(tray[0].id, "tray_show_main");
    EXPECT_EQ(tray[0].label, "显示主窗口");
    EXPECT_EQ(tray[1].id, "tray_quit");
    EXPECT_EQ(tray[1].label, "退出");
}

TEST(Base64, DecodesWithAndWithoutPadding) {
    // The length is given because the first byte is zero; without it the expected string would be
    // empty.
    EXPECT_EQ(*base64_decode("AAEC/w=="), std::string("\x00\x01\x02\xff", 4));
    // Eight characters without padding make six bytes, which are two characters of three bytes
    // each.
    EXPECT_EQ(*base64_decode("5aKo5bei"), "墨巢");
    EXPECT_EQ(*base64_decode(""), "");
    // A character outside the alphabet is an error, and so is data that goes on after the padding
    // in the next line.
    EXPECT_FALSE(base64_decode("a$==").ok());
    EXPECT_FALSE(base64_decode("QQ==QQ").ok());
}

// The second argument says whether this is a test build. Without it even a known test option is
// refused, while an empty command line is accepted in both.
TEST(Options, TestHooksOnlyInTheTestBuild) {
    auto o = parse_options({"--automation", "--data-dir", "/tmp/x"}, true);
    ASSERT_TRUE(o.ok());
    EXPECT_TRUE(o->automation);
    EXPECT_EQ(o->data_dir, "/tmp/x");
    // A value may follow as the next argument or after an equals sign. An option that ends the
    // line without its value is an error.
    EXPECT_EQ(parse_options({"--data-dir=/d"}, true)->data_dir, "/d");
    EXPECT_FALSE(parse_options({"--data-dir"}, true).ok());
    EXPECT_FALSE(parse_options({"--bogus"}, true).ok());
    EXPECT_FALSE(parse_options({"--automation"}, false).ok());
    EXPECT_TRUE(parse_options({}, false).ok());
    // The updater's settings only with --automation.
    auto updating =
        parse_options({"--automation", "--update-endpoint", "http://127.0.0.1:9/m", "--update-pubkey", "K"}, true);
    ASSERT_TRUE(updating.ok()) << updating.error();
    EXPECT_EQ(*updating->update_endpoint, "http://127.0.0.1:9/m");
    EXPECT_EQ(*updating->update_pubkey, "K");
    // Refused although the build allows test options, because --automation is absent.
    EXPECT_FALSE(parse_options({"--update-endpoint", "http://127.0.0.1:9/m"}, true).ok());
    EXPECT_FALSE(parse_options({"--automation", "--update-pubkey"}, true).ok());
}

TEST(Restart, ExecsTheSavedPathWithTheSavedArgumentsAndNoInheritedDescriptors) {
    const fs::path dir = fs::temp_directory_path() / ("inkden-restart-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "record.sh";
    const fs::path out = dir / "out.txt";
    // The script writes its own path and arguments on one line, each followed by a bar, and then
    // lists its open descriptors. The temporary stream closes at the end of the statement, so the
    // file is complete, and no longer open for writing, before it is run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"" << out.string() << "\"\necho >> \""
                          << out.string() << "\"\nls -l /proc/$$/fd/ >> \"" << out.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // A successful exec replaces the whole process, so it has to happen in a child. The marker
    // file is opened there without the close-on-exec flag, which means it would be passed on if
    // nothing closed it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An inherited descriptor (as the host's lock file would be) must not survive the exec.
        (void)::open((dir / "inherited-marker").c_str(), O_RDWR | O_CREAT, 0600);
        (void)exec_fresh(script.string(), {script.string(), "--automation", "两 words"});
        ::_exit(99);
    }
    int status = 0;
    // Waiting first makes sure that the script has finished writing. A status of 99 would mean
    // that the exec returned and the child fell through to its _exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    std::string args;
    // The first line holds the arguments and the rest is the descriptor listing.
    std::getline(in, args);
    const std::string fds((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The space in the last argument must survive, which shows that the arguments are not joined
    // and split again by a shell.
    EXPECT_EQ(args, script.string() + "|--automation|两 words|");
    EXPECT_NE(fds.find("out.txt"), std::string::npos) << fds;  // the listing itself works
    EXPECT_EQ(fds.find("inherited-marker"), std::string::npos) << fds;
    fs::remove_all(dir);
}

TEST(StartupThread, HasAnEightMebibyteStack) {
    std::size_t stack = 0;
    // The size is read from inside the new thread, as it describes the calling thread. Writing to
    // the local by reference relies on the helper waiting for the thread, which it must do to
    // return its status.
    auto status = run_on_thread_with_stack(kStartupStackBytes, [&]() -> Status {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return {};
    });
    ASSERT_TRUE(status.ok());
    // At least 8 MiB, or 8388608 bytes; the system may round a stack size up.
    EXPECT_GE(stack, 8u << 20);
    // An error made on the thread comes back to the caller as the result.
    auto failed = run_on_thread_with_stack(kStartupStackBytes, []() -> Status { return make_error("boom"); });
    EXPECT_EQ(failed.error(), "boom");
}

TEST(SingleInstance, SecondLaunchForTheSameDataDirReachesTheFirst) {
    const fs::path runtime = fs::temp_directory_path() / ("inkden-si-" + std::to_string(::getpid()));
    fs::create_directories(runtime);
    auto first = SingleInstance::acquire(runtime, "/data/a");
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ((*first)->role(), SingleInstance::Role::Primary);

    auto other = SingleInstance::acquire(runtime, "/data/b");  // another data dir: its own primary
    ASSERT_TRUE(other.ok());
    EXPECT_EQ((*other)->role(), SingleInstance::Role::Primary);

    // The trailing slash must not matter: both spellings name one data folder, so this launch
    // finds the lock taken and becomes secondary.
    auto second = SingleInstance::acquire(runtime, "/data/a/");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ((*second)->role(), SingleInstance::Role::Secondary);
    // The second launch has left its request by now, and the first one reads it as "show".
    EXPECT_EQ((*first)->accept_request(), "show");
    // Releases both primaries before their folder is deleted.
    first->reset();
    other->reset();
    fs::remove_all(runtime);
}

// The function returns the value to set, or nothing when the environment should stay as it is.
TEST(Painter, CpuPaintingOnlyWithoutARenderDeviceAndWhenNotAlreadyChosen) {
    struct Case {
        const char* name;
        std::vector<std::string> devices;  // files created under the fake /dev
        // Null means the variable is not set, which differs from "0": a value that is already
        // there is respected, whatever it says.
        const char* current;               // the variable's value before start-up, or null
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"no devices at all", {}, nullptr, "1"},
        {"a display-only card, no render node", {"dri/card0"}, nullptr, "1"},
        {"a render node", {"dri/card0", "dri/renderD128"}, nullptr, std::nullopt},
        {"the NVIDIA driver", {"nvidiactl"}, nullptr, std::nullopt},
        {"set to 0 by the writer", {}, "0", std::nullopt},
        {"already set to 1", {}, "1", std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path dev = fs::temp_directory_path() / ("inkden-painter-" + std::to_string(::getpid()));
        fs::remove_all(dev);
        fs::create_directories(dev);
        // A name such as "dri/renderD128" needs its subfolder made first. The entries are ordinary
        // files, so the check goes by what exists and not by device type.
        for (const std::string& d : c.devices) {
            fs::create_directories((dev / d).parent_path());
            std::ofstream(dev / d).put('\n');
        }
        // A card without a render node still gets "1", while either a render node or the driver's
        // control file leaves the setting alone.
        EXPECT_EQ(cpu_painting_setting(c.current, dev), c.expected) << c.name;
        fs::remove_all(dev);
    }
}
