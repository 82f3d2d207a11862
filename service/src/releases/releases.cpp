/*
 * Finds desktop packages in a folder with one subfolder per version and describes them for
 * updating, downloading and release notes. versions_descending lists the subfolders whose names
 * parse as versions, and manifest and release_notes walk that list from the top until a version
 * has a package. A package counts only when its ".minisig" file lies beside it. Nothing is cached,
 * so a folder added while the service runs is found on the next call.
 */
#include "releases/releases.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace inkden::releases {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A version split for comparing. An empty `pre` means a full release; build metadata after "+" is
// accepted by the pattern but not kept, so it never affects the order.
struct Parsed {
    unsigned long long core[3];
    std::vector<std::string> pre;
};

bool numeric(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Accepts an optional leading "v". Each core number has at most 18 digits, so stoull cannot
// overflow, and the length limit is tested before the regex runs to bound its work.
std::optional<Parsed> parse(const std::string& v) {
    static const std::regex re(
        R"(^v?(0|[1-9]\d{0,17})\.(0|[1-9]\d{0,17})\.(0|[1-9]\d{0,17})(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?$)");
    std::smatch m;
    if (v.size() > 128 || !std::regex_match(v, m, re)) return std::nullopt;
    Parsed p{{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])}, {}};
    if (m[4].matched) {
        std::stringstream ss(m[4].str());
        std::string id;
        while (std::getline(ss, id, '.')) {
            // Refuses leading zeros in numeric parts: "1.0.0-01" is no version, "1.0.0-0" is.
            // compare_versions relies on this when it compares numbers by their length.
            if (numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            p.pre.push_back(id);
        }
    }
    return p;
}

// Read as binary, so signatures keep their exact bytes. A file that cannot be opened gives an
// empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
    // The length from libsodium includes the closing NUL: one byte needs 5, of which 4 remain
    // after the resize.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Gives UTC in whole seconds; the final Z in the format is true only because gmtime_r is used.
std::string iso_time(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    const std::time_t tt = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Version folders, highest first, that parse as semantic versions.
std::vector<std::string> versions_descending(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // Uses the error_code forms so that a missing or unreadable folder ends the loop and gives an
    // empty list instead of an exception.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        const std::string name = it->path().filename().string();
        if (parse(name)) out.push_back(name);
    }
    // Dereferencing the result is valid because only names that parse were collected.
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return *compare_versions(a, b) > 0; });
    return out;
}

// The platform is the package's file name, such as "linux-x86_64". Only the presence of both files
// is tested here.
bool signed_package(const fs::path& dir, const std::string& platform) {
    std::error_code ec;
    return fs::is_regular_file(dir / platform, ec) && fs::is_regular_file(dir / (platform + ".minisig"), ec);
}

std::string notes_of(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "notes.txt", ec) ? read_file(dir / "notes.txt") : std::string();
}

}  // namespace

// Returns -1, 0 or 1, or nothing when either text is not a version; callers must rule that out
// before dereferencing.
std::optional<int> compare_versions(const std::string& a, const std::string& b) {
    auto x = parse(a), y = parse(b);
    if (!x || !y) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
    // With equal core numbers a full release stands above its pre-releases: 1.0.0 is higher than
    // 1.0.0-beta.
    if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : (x->pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
        const auto &p = x->pre[i], &q = y->pre[i];
        if (p == q) continue;
        const bool pn = numeric(p), qn = numeric(q);
        // Compares digits by length and then as text, which needs no conversion and so has no size
        // limit. For beta.2 and beta.11, "2" is shorter than "11", so beta.2 is lower.
        if (pn && qn) return p.size() != q.size() ? (p.size() < q.size() ? -1 : 1) : (p < q ? -1 : 1);
        // A numeric part ranks below a textual one, so 1.0.0-1 is lower than 1.0.0-alpha.
        if (pn != qn) return pn ? -1 : 1;
        return p < q ? -1 : 1;
    }
    // All shared parts are equal, so the one with more parts is higher: alpha is below alpha.1.
    if (x->pre.size() == y->pre.size()) return 0;
    return x->pre.size() < y->pre.size() ? -1 : 1;
}

// Allows at most one hyphen and no dots or slashes, so a matching name is always a single plain
// file name.
bool valid_name(const std::string& s) {
    static const std::regex re(R"(^[a-z0-9_]{1,32}(-[a-z0-9_]{1,32})?$)");
    return std::regex_match(s, re);
}

// Offers the highest version above `current` that has a package for this platform. `current` must
// be a valid version, since the comparison is dereferenced.
std::optional<json> manifest(const fs::path& root, const std::string& target, const std::string& arch,
                             const std::string& current, const std::string& base_url) {
    const std::string platform = target + "-" + arch;
    for (const std::string& version : versions_descending(root)) {
        // The list is sorted, so everything after this is no newer either. With 1.2.0 installed, a
        // 1.4.0 folder without this package is passed over and 1.3.0 is offered.
        if (*compare_versions(version, current) <= 0) break;
        const fs::path dir = root / version;
        if (!signed_package(dir, platform)) continue;
        std::error_code ec;
        // If the time cannot be read, the offer is still made with an empty pub_date.
        const auto written = fs::last_write_time(dir / platform, ec);
        return json{
            {"version", version},
            {"notes", notes_of(dir)},
            {"pub_date", ec ? std::string() : iso_time(written)},
            {"platforms",
             {{platform,
               {{"url", base_url + "/api/mobile/desktop/packages/" + version + "/" + platform},
                {"signature", base64(read_file(dir / (platform + ".minisig")))}}}}},
        };
    }
    return std::nullopt;
}

std::optional<fs::path> package_file(const fs::path& root, const std::string& version, const std::string& platform) {
    // valid_name also accepts a name without a hyphen, so the "target-arch" form is required
    // separately. Together the checks leave no slash in either path part.
    if (!parse(version) || !valid_name(platform) || platform.find('-') == std::string::npos) return std::nullopt;
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path dir = root / version;
    if (!signed_package(dir, platform)) return std::nullopt;
    // A link inside the releases folder must not reach outside it.
    const fs::path real = fs::canonical(dir / platform, ec);
    if (ec) return std::nullopt;
    // The closing slash matters: without it, a sibling such as "releases-old" would pass as being
    // inside "releases".
    const std::string prefix = real_root.string() + "/";
    if (real.string().rfind(prefix, 0) != 0 || !fs::is_regular_file(real, ec)) return std::nullopt;
    // Returns the resolved path, so the caller opens the very file that was checked.
    return real;
}

json release_notes(const fs::path& root) {
    // Pairs the name used in the answer with the prefix used in package names; they differ only
    // for macOS.
    static const std::pair<const char*, const char*> systems[] = {
        {"macos", "darwin"}, {"linux", "linux"}, {"windows", "windows"}};
    json out = json::object();
    const auto versions = versions_descending(root);
    for (const auto& [name, target] : systems) {
        // Each system is searched on its own, so they can show different versions. A system
        // without any package is absent from the answer.
        for (const std::string& version : versions) {
            const fs::path dir = root / version;
            bool has_package = false;
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string file = it->path().filename().string();
                // The architecture does not matter here: one package for any of them is enough.
                // Names with a dot are skipped, which leaves out the ".minisig" files themselves.
                if (file.rfind(std::string(target) + "-", 0) == 0 && file.find('.') == std::string::npos &&
                    signed_package(dir, file)) {
                    has_package = true;
                    break;
                }
            }
            if (!has_package) continue;
            out[name] = json{{"version", version}, {"changelog", notes_of(dir)}};
            break;
        }
    }
    return out;
}

}  // namespace inkden::releases
