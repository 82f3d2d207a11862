/*
 * Updates the program in place, from manifest to renamed executable. check() fills in the endpoint
 * template, fetches the manifest and files a newer offer under a numeric id;
 * download_and_install() takes that id, streams the package into a temporary file beside the
 * executable, verifies it there and then renames it over. Both fetches go through perform() and
 * on_write(), which share a Transfer record with the limit, the callbacks and the error text. A
 * mutex guards the offer map and the id counter, and is not held during network or disk work.
 */
#include "updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "base64.hpp"
#include "minisign.hpp"
#include "semver.hpp"

namespace inkden {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string_view update_target() { return "linux"; }

std::string_view update_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

std::string expand_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                   std::string_view current_version) {
    std::string out(endpoint);
    // The search resumes behind the inserted text, so a value that contains its own placeholder
    // cannot loop. With linux and x86_64, {{target}}-{{arch}} becomes linux-x86_64.
    const auto replace = [&](std::string_view key, std::string_view value) {
        for (auto pos = out.find(key); pos != std::string::npos; pos = out.find(key, pos + value.size()))
            out.replace(pos, key.size(), value);
    };
    replace("{{target}}", target);
    replace("{{arch}}", arch);
    replace("{{current_version}}", current_version);
    return out;
}

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

bool is_loopback_host(std::string host) {
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

void ensure_curl() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
}

}  // namespace

Status check_update_url(std::string_view url) {
    ensure_curl();
    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    // A string_view need not end in a null byte, so libcurl gets a std::string copy. Flags of 0
    // make an address without a scheme an error instead of a guess.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return make_error("invalid update address: " + std::string(url));
    char* scheme_raw = nullptr;
    char* host_raw = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK)
        return make_error("invalid update address: " + std::string(url));
    // Owned at once, so the string is freed even if the host lookup below returns early.
    std::unique_ptr<char, CurlFree> scheme(scheme_raw);
    if (curl_url_get(u.get(), CURLUPART_HOST, &host_raw, 0) != CURLUE_OK)
        return make_error("invalid update address: " + std::string(url));
    std::unique_ptr<char, CurlFree> host(host_raw);
    const std::string s = scheme.get();
    if (s == "https") return {};
    if (s == "http") {
        if (is_loopback_host(host.get())) return {};
        return make_error("plain http is only allowed to this machine; use https: " + std::string(url));
    }
    return make_error("only http and https addresses are allowed for updates: " + std::string(url));
}

// Judges the status first, then the version, then the package entry. Because of that order, a
// manifest that offers nothing newer is "no update" even when it has no entry for this platform.
Result<std::optional<UpdateOffer>> parse_update_manifest(long status, std::string_view body,
                                                         std::string_view current_version,
                                                         std::string_view platform_key) {
    if (status == 204) return std::optional<UpdateOffer>();
    if (status != 200) return make_error("the update server answered HTTP " + std::to_string(status));
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return make_error("the update manifest is not a JSON object");
    if (!j.contains("version") || !j["version"].is_string()) return make_error("the update manifest has no version");
    const std::string version = j["version"].get<std::string>();
    const auto offered = SemVer::parse(version);
    if (!offered) return make_error("the update manifest's version is not a semantic version: " + version);
    const auto current = SemVer::parse(current_version);
    if (!current) return make_error("the running version is not a semantic version: " + std::string(current_version));
    // With 1.4.0 running, an offered 1.4.0 or 1.3.9 ends here with an empty optional, and 1.5.0
    // goes on.
    if (compare(*offered, *current) <= 0) return std::optional<UpdateOffer>();

    UpdateOffer offer;
    offer.version = version;
    offer.current_version = std::string(current_version);
    if (j.contains("notes") && j["notes"].is_string()) offer.body = j["notes"].get<std::string>();
    if (j.contains("pub_date") && j["pub_date"].is_string()) offer.date = j["pub_date"].get<std::string>();
    if (!j.contains("platforms") || !j["platforms"].is_object())
        return make_error("the update manifest has no platforms");
    const auto it = j["platforms"].find(std::string(platform_key));
    if (it == j["platforms"].end() || !it->is_object())
        return make_error("the update manifest has no package for " + std::string(platform_key));
    if (!it->contains("url") || !(*it)["url"].is_string() || !it->contains("signature") ||
        !(*it)["signature"].is_string())
        return make_error("the package entry for " + std::string(platform_key) + " needs a url and a signature");
    offer.url = (*it)["url"].get<std::string>();
    if (auto allowed = check_update_url(offer.url); !allowed) return std::move(allowed).take_error();
    // The manifest carries the `.minisig` file as Base64.
    auto sig = base64_decode((*it)["signature"].get<std::string>());
    if (!sig) return make_error("the package signature is not valid Base64");
    offer.signature = std::move(*sig);
    // Moved last, because the iterator points into j until the signature has been read.
    offer.raw = std::move(j);
    return std::optional<UpdateOffer>(std::move(offer));
}

Json UpdateEvent::to_json() const {
    switch (kind) {
        case Kind::Started: {
            Json data = Json::object();
            if (content_length) data["contentLength"] = *content_length;
            return Json{{"event", "Started"}, {"data", data}};
        }
        case Kind::Progress: return Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
        case Kind::Finished: break;
    }
    return Json{{"event", "Finished"}};
}

Status install_package(const fs::path& target, const std::function<Status(int fd)>& fill,
                       const std::function<Status(const fs::path& downloaded)>& verify) {
    // A bare file name has no parent, so the current directory stands in. The temporary file
    // shares the target's directory because rename() cannot cross file systems.
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // mkostemp overwrites the six X characters in this buffer, so the path is built from it
    // afterwards. For /opt/inkden the pattern is /opt/.inkden.update-XXXXXX.
    std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return make_error("cannot create a file beside " + target.string() + ": " + std::strerror(errno));
    const fs::path temp(pattern);
    bool done = false;
    // Whatever fails below, the temporary file goes and the target stays as it was.
    struct Cleanup {
        int fd;
        const fs::path& temp;
        bool& done;
        ~Cleanup() {
            // Runs on success too. The write descriptor is closed before the caller hears of
            // success, since Linux refuses to execute a file that is open for writing.
            if (fd >= 0) ::close(fd);
            if (!done) ::unlink(temp.c_str());
        }
    } cleanup{fd, temp, done};

    if (auto filled = fill(fd); !filled) return filled;
    if (auto verified = verify(temp); !verified) return verified;
    struct stat st {};
    // mkostemp creates the file for its owner alone, so the mode has to be set. An existing target
    // passes on its bits, set-user-ID and sticky included; a missing one gives 0755.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    if (::fchmod(fd, mode) != 0)
        return make_error(std::string("cannot set the package's mode: ") + std::strerror(errno));
    // Syncing before the rename matters: in the other order a crash could leave the target's name
    // on a file whose data never reached the disk.
    if (::fsync(fd) != 0) return make_error(std::string("cannot write the package to disk: ") + std::strerror(errno));
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return make_error("cannot replace " + target.string() + ": " + std::strerror(errno));
    // The temporary name no longer exists, so cleanup must not unlink it. A failed directory sync
    // below does not turn the install into an error.
    done = true;
    // Make the rename itself durable.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

namespace {

// State that perform() and on_write() share for one request. The caller sets the limit and the
// callbacks, which it owns and must keep alive until perform() returns; on_started may be null,
// on_data may not.
struct Transfer {
    std::size_t max_bytes = 0;
    std::uint64_t received = 0;
    const std::function<void(std::optional<std::uint64_t>)>* on_started = nullptr;
    const std::function<Status(const char*, std::size_t)>* on_data = nullptr;
    bool started = false;
    // Set by perform() and valid only while it runs, since the handle is destroyed on return.
    CURL* curl = nullptr;
    // libcurl reports a refused write only in general terms, so on_write() keeps the real reason
    // here.
    std::string error;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->started) {
        t->started = true;
        curl_off_t length = -1;
        std::optional<std::uint64_t> total;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            total = static_cast<std::uint64_t>(length);
        if (total && *total > t->max_bytes) {
            t->error = "the package is too large";
            return CURL_WRITEFUNC_ERROR;
        }
        if (t->on_started) (*t->on_started)(total);
    }
    // The running count also covers bodies with no declared length. With a limit of 1048576,
    // exactly that many bytes pass, and a chunk that goes beyond aborts before it reaches on_data.
    t->received += n;
    if (t->received > t->max_bytes) {
        t->error = "the answer is too large";
        return CURL_WRITEFUNC_ERROR;
    }
    if (auto ok = (*t->on_data)(data, n); !ok) {
        t->error = ok.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Runs one blocking request. Success means only that the transfer completed: an HTTP error status
// is not a failure here but is written to *status for the caller to judge. On failure *status is
// left alone.
Status perform(const std::string& url, Transfer& t, long timeout_seconds, long* status) {
    if (auto allowed = check_update_url(url); !allowed) return allowed;
    ensure_curl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return make_error("cannot start a download");
    t.curl = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect could leave the loopback interface, so only https is followed.
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // Zero leaves the total time unlimited, as http_download() asks; the stall limit below still
    // applies.
    if (timeout_seconds > 0) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_seconds);
    // A stalled download fails instead of hanging for ever.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "inkden-updater");
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
        if (!t.error.empty()) return make_error(t.error);
        return make_error(std::string("download failed: ") + (error_buffer[0] ? error_buffer : curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, status);
    return {};
}

}  // namespace

Result<HttpText> http_get_text(const std::string& url, std::size_t max_bytes, long timeout_seconds) {
    HttpText out;
    const std::function<Status(const char*, std::size_t)> collect = [&](const char* d, std::size_t n) -> Status {
        out.body.append(d, n);
        return {};
    };
    Transfer t;
    t.max_bytes = max_bytes;
    t.on_data = &collect;
    if (auto done = perform(url, t, timeout_seconds, &out.status); !done) return std::move(done).take_error();
    return out;
}

Status http_download(const std::string& url, std::uint64_t max_bytes,
                     const std::function<void(std::optional<std::uint64_t>)>& on_started,
                     const std::function<Status(const char*, std::size_t)>& on_data) {
    // The body is only passed on for a successful answer: an error page must not become a "package".
    long status = 0;
    bool failed_status = false;
    std::function<Status(const char*, std::size_t)> guarded;
    Transfer t;
    t.max_bytes = max_bytes;
    t.on_started = &on_started;
    Transfer* tp = &t;
    // The handle does not exist until perform() creates it, so the lambda reads it through the
    // Transfer at call time. A 404 with a page stops at its first chunk; a 404 with an empty body
    // is caught after perform().
    guarded = [&, tp](const char* d, std::size_t n) -> Status {
        long code = 0;
        curl_easy_getinfo(tp->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200 || code >= 300) {
            failed_status = true;
            status = code;
            return make_error("the package download answered HTTP " + std::to_string(code));
        }
        return on_data(d, n);
    };
    t.on_data = &guarded;
    if (auto done = perform(url, t, 0, &status); !done) return done;
    if (failed_status || status < 200 || status >= 300)
        return make_error("the package download answered HTTP " + std::to_string(status));
    // An empty successful body may never reach on_write(), so the start is announced here with
    // length 0.
    if (!t.started) on_started(0);
    return {};
}

Result<Json> Updater::check() {
    // Offering an update that can only fail its signature check would be worse than offering none.
    if (settings_.pubkey.find_first_not_of(" \t\r\n") == std::string::npos) return Json{{"disabled", "no_public_key"}};
    if (!minisign::parse_public_key_setting(settings_.pubkey)) return Json{{"disabled", "bad_public_key"}};
    const std::string url =
        expand_update_endpoint(settings_.endpoint, update_target(), update_arch(), settings_.current_version);
    if (settings_.endpoint.empty()) return make_error("no update endpoint is configured");
    auto answer = http_get_text(url, 1 << 20, 30);
    if (!answer) return std::move(answer).take_error();
    const std::string key = std::string(update_target()) + "-" + std::string(update_arch());
    auto offer = parse_update_manifest(answer->status, answer->body, settings_.current_version, key);
    if (!offer) return std::move(offer).take_error();
    if (!*offer) return Json(nullptr);
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are not reused; an earlier offer stays installable after a later check.
    const std::int64_t rid = next_rid_++;
    Json out{{"rid", rid},
             {"version", (*offer)->version},
             {"currentVersion", (*offer)->current_version},
             {"date", (*offer)->date},
             {"body", (*offer)->body},
             {"rawJson", (*offer)->raw}};
    // The JSON answer already holds its copies, so the offer can now be moved into the map.
    offers_.emplace(rid, std::move(**offer));
    return out;
}

// Fails early in a fixed order: key, offer id, signature format, executable path. Nothing is
// downloaded until all four hold; install_package() then calls the two lambdas, download first and
// verification second.
Status Updater::download_and_install(std::int64_t rid, const std::function<void(const UpdateEvent&)>& on_event) {
    // Without a usable key nothing can be trusted, so nothing is even downloaded.
    auto key = minisign::parse_public_key_setting(settings_.pubkey);
    if (!key) return make_error("updates are disabled: " + key.error());
    UpdateOffer offer;
    {
        std::lock_guard lock(mutex_);
        auto it = offers_.find(rid);
        if (it == offers_.end()) return make_error("unknown update; check for updates again");
        // Copied so that the download runs without the lock. The entry stays in the map, so a
        // failed install can be tried again with the same id.
        offer = it->second;
    }
    auto sig = minisign::parse_signature_file(offer.signature);
    if (!sig) return std::move(sig).take_error();
    if (settings_.executable.empty()) return make_error("the running executable is unknown");

    using Clock = std::chrono::steady_clock;
    std::uint64_t pending = 0;
    auto last = Clock::now();
    // Progress is coalesced to a few events a second: every event is a script run in the page.
    const auto flush = [&] {
        if (pending == 0) return;
        UpdateEvent e{UpdateEvent::Kind::Progress, std::nullopt, pending};
        pending = 0;
        last = Clock::now();
        on_event(e);
    };
    auto installed = install_package(
        settings_.executable,
        [&](int fd) -> Status {
            return http_download(
                offer.url, std::uint64_t(1) << 30,
                [&](std::optional<std::uint64_t> length) {
                    on_event(UpdateEvent{UpdateEvent::Kind::Started, length, 0});
                },
                [&](const char* data, std::size_t n) -> Status {
                    // write() may take fewer bytes than asked: of 16384 it may take 10000, and the
                    // next round writes the remaining 6384. An interrupted call is repeated from
                    // the same offset.
                    for (std::size_t off = 0; off < n;) {
                        const ssize_t w = ::write(fd, data + off, n - off);
                        if (w < 0) {
                            if (errno == EINTR) continue;
                            return make_error(std::string("cannot write the package: ") + std::strerror(errno));
                        }
                        off += static_cast<std::size_t>(w);
                    }
                    pending += n;
                    // With 16000-byte pieces at 40, 80 and 120 ms, the third one sends a single
                    // event for 48000 bytes and restarts the interval.
                    if (Clock::now() - last >= std::chrono::milliseconds(100)) flush();
                    return {};
                });
        },
        [&](const fs::path& downloaded) -> Status {
            // Sends what the 100 ms rule held back, so the chunk lengths add up to the bytes
            // received.
            flush();
            return minisign::verify_file(*key, *sig, downloaded);
        });
    if (!installed) return installed;
    {
        std::lock_guard lock(mutex_);
        offers_.erase(rid);
    }
    // Sent after the rename and outside the lock, so the handler may call check() without a
    // deadlock.
    on_event(UpdateEvent{UpdateEvent::Kind::Finished, std::nullopt, 0});
    return {};
}

}  // namespace inkden
