/*
 * Writes each line and its newline under one mutex and flushes at once, so lines from concurrent
 * callers do not interleave on standard output.
 */
#include "core/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace inkden {

namespace {
std::mutex g_mutex;
std::atomic<bool> g_enabled{true};
}  // namespace

void log_line(std::string_view line) {
    if (!g_enabled.load()) return;
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void set_logging(bool enabled) { g_enabled = enabled; }

}  // namespace inkden
