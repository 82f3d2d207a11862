// The packaged configuration and asset table are materialised on a dedicated start-up thread with an
// 8 MiB stack; failing to create that thread, or a failure on it, ends the process with status 101.
#pragma once

#include <cstddef>
#include <functional>

#include "result.hpp"

namespace inkden {

inline constexpr std::size_t kStartupStackBytes = 8u << 20;
inline constexpr int kStartupFailureExit = 101;

// Runs `fn` on a new thread with the given stack size and waits for it.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<Status()>& fn);

}  // namespace inkden
