/*
 * Parses version text into numbers and pre-release identifiers, and orders two such versions.
 * Parsing peels the text from the outside in: prefix letter, build metadata, pre-release, then the
 * three numbers, and any malformed piece rejects the whole text. Comparison relies on what parsing
 * guarantees, above all that numeric identifiers carry no leading zeros.
 */
#include "semver.hpp"

#include <charconv>

namespace inkden {

namespace {

bool numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<unsigned long long> number(std::string_view s) {
    // "0" passes but "01" does not. A value too large for the type makes from_chars report an
    // error, so it is rejected rather than wrapped.
    if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // Build metadata goes first because it may contain hyphens: in "1.2.3+a-b" the hyphen must not
    // start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        text = text.substr(0, plus);
        for (std::size_t start = 0;;) {
            auto dot = build.find('.', start);
            // For the last identifier dot is npos, so the count is huge and substr clamps it to
            // the end. An empty identifier, as in "1.0.0+" or "+a..b", is refused.
            if (!identifier_chars(build.substr(start, dot - start))) return std::nullopt;
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
    }
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        // Without this, "1.0.0-" would pass as a release.
        if (pre.empty()) return std::nullopt;
    }
    SemVer v;
    unsigned long long* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto n = number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    if (!pre.empty()) {
        for (std::size_t start = 0;;) {
            auto dot = pre.find('.', start);
            std::string_view id = pre.substr(start, dot - start);
            if (!identifier_chars(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
    }
    return v;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release outranks any of its pre-releases.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        const bool xn = numeric(x), yn = numeric(y);
        if (xn && yn) {
            // With no leading zeros the longer number is the larger, so "9" ranks below "10"
            // without a conversion that could overflow.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // When the shared identifiers are equal the longer list ranks higher: alpha comes before
    // alpha.1.
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

}  // namespace inkden
