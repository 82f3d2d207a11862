// Application updates: ask the update endpoint for a manifest, and download, verify and install the package it
// offers for this target and architecture. Nothing is installed unless its minisign signature verifies with the
// configured public key; a missing or unusable key refuses every install. No step ever moves to an older version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace inkden {

struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::string date;
    std::string body;
    std::string url;        // the package for this target and architecture
    std::string signature;  // the contents of its `.minisig` file
    nlohmann::json raw;     // the manifest as received
};

// "linux" and "x86_64"/"aarch64" on this build.
std::string_view update_target();
std::string_view update_arch();

// Replaces {{target}}, {{arch}} and {{current_version}} in the endpoint template.
std::string expand_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                   std::string_view current_version);

// Only http and https are fetched, and plain http only from the loopback interface.
Status check_update_url(std::string_view url);

// The answer of the update endpoint: 204 is "no update"; 200 carries the manifest. An offer that is not newer than
// `current_version` is no update either. A manifest without an entry for `platform_key` ("linux-x86_64") is an error.
Result<std::optional<UpdateOffer>> parse_update_manifest(long status, std::string_view body,
                                                         std::string_view current_version,
                                                         std::string_view platform_key);

// Download progress as the page sees it: Started (content length when known), Progress (bytes since the last
// event), Finished (the package verified and is installed).
struct UpdateEvent {
    enum class Kind { Started, Progress, Finished } kind;
    std::optional<std::uint64_t> content_length;
    std::uint64_t chunk_length = 0;
    nlohmann::json to_json() const;
};

// Writes a package over `target`: the bytes go to a temporary file beside it, `verify` checks that file, then it
// gets the target's permission bits, is synced and renamed over the target. Any failure removes the temporary file
// and leaves the target untouched. `fill` writes the package into the open descriptor.
Status install_package(const std::filesystem::path& target, const std::function<Status(int fd)>& fill,
                       const std::function<Status(const std::filesystem::path& downloaded)>& verify);

// HTTP through libcurl, within check_update_url's rules (redirects only to https).
struct HttpText {
    long status = 0;
    std::string body;
};
Result<HttpText> http_get_text(const std::string& url, std::size_t max_bytes, long timeout_seconds);
Status http_download(const std::string& url, std::uint64_t max_bytes,
                     const std::function<void(std::optional<std::uint64_t>)>& on_started,
                     const std::function<Status(const char*, std::size_t)>& on_data);

struct UpdaterSettings {
    std::string endpoint;  // template with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;    // Base64 of the minisign `.pub` file
    std::string current_version;
    std::filesystem::path executable;  // what an install replaces
};

class Updater {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

    // null when there is no update; otherwise {rid, version, currentVersion, date, body, rawJson}. Without a usable
    // public key no package could be installed, so nothing is fetched and the answer is {"disabled": reason} with
    // reason "no_public_key" (none configured) or "bad_public_key" (one that does not parse).
    Result<nlohmann::json> check();
    // Downloads, verifies and installs the offer `rid` returned by check(); `on_event` runs on the calling thread.
    Status download_and_install(std::int64_t rid, const std::function<void(const UpdateEvent&)>& on_event);

private:
    UpdaterSettings settings_;
    std::mutex mutex_;
    std::int64_t next_rid_ = 1;
    std::map<std::int64_t, UpdateOffer> offers_;
};

}  // namespace inkden
