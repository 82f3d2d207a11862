#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace inkden {

// Standard base64 (RFC 4648 §4) with optional padding; whitespace is skipped.
Result<std::string> base64_decode(std::string_view text);

}  // namespace inkden
