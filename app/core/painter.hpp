// Which painter the web engine uses. Without a GPU, OpenGL is Mesa's software rasteriser (llvmpipe), and the
// engine's GPU painter then compiles each new shader with LLVM on the first frame that needs it: the sign-in page's
// first frame (text in two typefaces, an image, rounded corners and a shadow) took up to 200 ms longer than a bare
// page's. The engine's CPU painter draws the same frame directly, so on such a machine the host asks for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace inkden {

inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when `dev_root` (normally /dev) shows a device that renders: a DRM render node (dri/renderD*) or the
// NVIDIA driver's control device.
bool has_render_device(const std::filesystem::path& dev_root);

// The value to give kCpuPaintingVariable, or nothing to leave the environment as it is: "1" when no render device
// is present and the variable is not already set (a value set by the writer or their system stands).
std::optional<std::string> cpu_painting_setting(const char* current_value, const std::filesystem::path& dev_root);

}  // namespace inkden
