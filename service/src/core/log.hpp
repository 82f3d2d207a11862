// One-line, thread-safe logging to standard output.
#pragma once

#include <string_view>

namespace inkden {

void log_line(std::string_view line);
// Test hook: when set to false, log_line writes nothing.
void set_logging(bool enabled);

}  // namespace inkden
