// The menus as data: the backend draws them, the host's handlers (host.hpp) give them meaning.
#pragma once

#include <string>
#include <vector>

namespace inkden {

enum class StandardAction {
    NoAction,
    About,
    Hide,
    ShowAll,
    Quit,  // application submenu
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,   // 编辑
    FullScreen,  // 视图
    Minimize,
    Maximize,
    CloseWindow,  // 窗口
};

struct Accelerator {
    std::string key;      // key name as X11/GDK spells it: "r", "equal", "minus", "0", "bracketleft", "F11"
    bool primary = true;  // CmdOrCtrl (Ctrl on Linux)
    bool shift = false;
    // false: the accelerator is only shown; the key goes to the page, which handles it natively (editing keys must
    // reach the page first so that an editor's own undo history sees Ctrl+Z).
    bool bound = true;
    bool empty() const { return key.empty(); }
};

struct MenuItem {
    enum class Kind { Custom, Standard, Separator } kind = Kind::Separator;
    std::string id;  // Custom: the id sent to the menu handler
    StandardAction action = StandardAction::NoAction;
    std::string label;
    Accelerator accel;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

// The four submenus: "墨巢" (application), "编辑", "视图", "窗口".
std::vector<Submenu> application_menu(const std::string& product_name);
// The tray menu: tray_show_main, tray_quit.
std::vector<MenuItem> tray_menu();

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTrayTooltip = "墨巢 · F9 隐藏/显示";

}  // namespace inkden
