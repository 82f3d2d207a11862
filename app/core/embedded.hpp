// Data compiled into the executable by inkden-pack (app/CMakeLists.txt): the asset table of the interface build,
// the packaged configuration, the deployment settings of the build profile and the application icon.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "assets.hpp"

namespace inkden::generated {
extern const AssetRecord kAssetRecords[];
extern const std::size_t kAssetRecordCount;
extern const std::size_t kAssetOriginalBytes;
extern const std::size_t kAssetCompressedBytes;
inline std::span<const AssetRecord> asset_records() { return {kAssetRecords, kAssetRecordCount}; }
}  // namespace inkden::generated

namespace inkden::embedded {
extern const unsigned char app_config_json[];
extern const std::size_t app_config_json_size;
extern const unsigned char settings_json[];
extern const std::size_t settings_json_size;
extern const unsigned char app_icon_png[];
extern const std::size_t app_icon_png_size;

inline std::string_view text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
}  // namespace inkden::embedded
