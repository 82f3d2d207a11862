// Published application releases, read from a folder that is rescanned on every request, so dropping a signed
// build in place publishes it:
//
//   <root>/<version>/<target>-<arch>           the package (e.g. 0.51.0/linux-x86_64)
//   <root>/<version>/<target>-<arch>.minisig   its minisign signature; a package without one is never offered
//   <root>/<version>/notes.txt                 release notes, one item per line
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace inkden::releases {

// Semantic-version precedence (<0, 0, >0); nullopt when either side is not a semantic version.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// The update manifest for a caller on `target`-`arch` running `current`: nullopt when nothing newer is published
// (the route answers 204). Offers the highest newer version with a signed package for that platform; `base_url` is
// this service's origin, used for the package addresses.
std::optional<nlohmann::json> manifest(const std::filesystem::path& root, const std::string& target,
                                       const std::string& arch, const std::string& current,
                                       const std::string& base_url);

// The file of a published package, confined to `root` (after resolving links); nullopt when there is none.
std::optional<std::filesystem::path> package_file(const std::filesystem::path& root, const std::string& version,
                                                  const std::string& platform);

// Release notes per operating system ("macos", "linux", "windows"): the notes of the highest version that has a
// signed package for that system.
nlohmann::json release_notes(const std::filesystem::path& root);

// Names the routes accept: a target or architecture ("linux", "x86_64") and a "<target>-<arch>" platform.
bool valid_name(const std::string& s);

}  // namespace inkden::releases
