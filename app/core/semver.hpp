// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence: the updater only ever moves forward.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkden {

struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release

    // A leading "v" is accepted; build metadata is ignored for precedence.
    static std::optional<SemVer> parse(std::string_view text);
};

// <0, 0, >0 by semantic-version precedence.
int compare(const SemVer& a, const SemVer& b);

}  // namespace inkden
