// The four-character idioms (成语) that rooms take as their codes.
#pragma once

#include <string_view>
#include <vector>

namespace inkden::rooms {

const std::vector<std::string_view>& idioms();

}  // namespace inkden::rooms
