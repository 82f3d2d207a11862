/*
 * Builds the application and tray menus as plain values, without calling a toolkit. Custom items
 * carry a string id that Host::on_menu or Host::on_tray_menu compares, and standard items carry an
 * action for Host::on_standard_action. An id changed here must therefore change in the host too,
 * or the item silently does nothing.
 */
#include "menu.hpp"

namespace inkden {

namespace {

MenuItem custom(std::string id, std::string label, Accelerator accel = {}) {
    return MenuItem{MenuItem::Kind::Custom, std::move(id), StandardAction::NoAction, std::move(label),
                    std::move(accel)};
}

MenuItem standard(StandardAction action, std::string label, Accelerator accel = {}) {
    return MenuItem{MenuItem::Kind::Standard, {}, action, std::move(label), std::move(accel)};
}

// Relies on Separator being the default kind of MenuItem.
MenuItem separator() { return MenuItem{}; }

// The fields are key, primary, shift, bound: ctrl("r") gives {"r", true, false, true}, a Ctrl+R
// that the host handles itself.
Accelerator ctrl(std::string key) { return Accelerator{std::move(key), true, false, true}; }
// With `bound` false, shown_only("z", true) merely displays Ctrl+Shift+Z.
Accelerator shown_only(std::string key, bool shift = false) { return Accelerator{std::move(key), true, shift, false}; }

}  // namespace

// The product name titles the first submenu and completes its About, Hide and Quit labels. F11 is
// spelled out because ctrl() would add the Ctrl key.
std::vector<Submenu> application_menu(const std::string& product_name) {
    // Linux has no Services menu and no "Hide Others"; those two macOS items are left out (app/README.md).
    return {
        {product_name,
         {standard(StandardAction::About, "关于" + product_name), separator(),
          standard(StandardAction::Hide, "隐藏" + product_name, ctrl("h")),
          standard(StandardAction::ShowAll, "全部显示"), separator(),
          standard(StandardAction::Quit, "退出" + product_name, ctrl("q"))}},
        {"编辑",
         {standard(StandardAction::Undo, "撤销", shown_only("z")),
          standard(StandardAction::Redo, "重做", shown_only("z", true)), separator(),
          standard(StandardAction::Cut, "剪切", shown_only("x")),
          standard(StandardAction::Copy, "复制", shown_only("c")),
          standard(StandardAction::Paste, "粘贴", shown_only("v")),
          standard(StandardAction::SelectAll, "全选", shown_only("a"))}},
        {"视图",
         {custom("reload", "刷新", ctrl("r")), separator(), custom("zoom_in", "放大", ctrl("equal")),
          custom("zoom_out", "缩小", ctrl("minus")), custom("zoom_reset", "实际大小", ctrl("0")), separator(),
          custom("go_back", "后退", ctrl("bracketleft")), custom("go_forward", "前进", ctrl("bracketright")),
          separator(), standard(StandardAction::FullScreen, "全屏", Accelerator{"F11", false, false, true})}},
        {"窗口",
         {standard(StandardAction::Minimize, "最小化", ctrl("m")), standard(StandardAction::Maximize, "最大化"),
          separator(), standard(StandardAction::CloseWindow, "关闭窗口", ctrl("w"))}},
    };
}

std::vector<MenuItem> tray_menu() { return {custom("tray_show_main", "显示主窗口"), custom("tray_quit", "退出")}; }

}  // namespace inkden
