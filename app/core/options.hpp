// Command line. A release build accepts nothing (deployment settings are built in); the test build (INKDEN_TEST_HOOKS)
// accepts --automation, --data-dir DIR and --report-first-paint (benchmarks).
#pragma once

#include <string>
#include <vector>

#include "result.hpp"

namespace inkden {

struct Options {
  bool automation = false;          // WebDriver may attach
  std::string data_dir;             // private web-data directory; empty: the user's default
  bool report_first_paint = false;  // print "first-paint <ms>" once the entry page has painted
};

Result<Options> parse_options(const std::vector<std::string>& args, bool test_hooks);

}  // namespace inkden
