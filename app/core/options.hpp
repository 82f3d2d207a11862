// Command line. The writer's executable (inkden) accepts nothing (deployment settings are built in); the test
// executable (inkden-test) accepts --automation, --data-dir DIR and --report-first-paint (benchmarks),
// and, with --automation, --update-endpoint URL and --update-pubkey BASE64.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace inkden {

struct Options {
    bool test_hooks = false;          // the test executable: developer extras on, the options below accepted
    bool automation = false;          // WebDriver may attach
    std::string data_dir;             // private web-data directory; empty: the user's default
    bool report_first_paint = false;  // print "first-paint <ms>" once the entry page has painted
    // Update endpoint and public key for the update round-trip tests; only together with --automation.
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_pubkey;
};

Result<Options> parse_options(const std::vector<std::string>& args, bool test_hooks);

}  // namespace inkden
