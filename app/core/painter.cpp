/*
 * Looks for a rendering device and requests CPU painting only when none is found.
 */
#include "painter.hpp"

#include <system_error>

namespace fs = std::filesystem;

namespace inkden {

bool has_render_device(const fs::path& dev_root) {
    std::error_code ec;
    if (fs::exists(dev_root / "nvidiactl", ec)) return true;
    // A missing or unreadable dri folder sets `ec` instead of throwing, and counts as no device.
    for (fs::directory_iterator it(dev_root / "dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
}

std::optional<std::string> cpu_painting_setting(const char* current_value, const fs::path& dev_root) {
    // Even an empty value counts as set.
    if (current_value) return std::nullopt;
    if (has_render_device(dev_root)) return std::nullopt;
    return std::string("1");
}

}  // namespace inkden
