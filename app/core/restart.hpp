// Restarting the host in place: the same process id runs `path` with `argv` from scratch.
#pragma once

#include <string>
#include <vector>

#include "result.hpp"

namespace inkden {

// Marks every descriptor above stderr close-on-exec, then execv(path, argv). Returns only on failure.
Status exec_fresh(const std::string& path, const std::vector<std::string>& argv);

}  // namespace inkden
