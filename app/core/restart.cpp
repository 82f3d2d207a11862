/*
 * Replaces the running program with a new one by execv, which keeps the process id and does not
 * return when it succeeds. Descriptors are only flagged beforehand, not closed, so they survive a
 * failed exec and the caller can carry on with them.
 */
#include "restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace inkden {

namespace {

void close_on_exec_above_stderr() {
    // /proc/self/fd lists exactly what is open; the directory's own descriptor is skipped.
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (*end != '\0' || end == entry->d_name || fd <= 2 || fd == own) continue;
            const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0) (void)::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
        ::closedir(dir);
        return;
    }
    // Without /proc, every possible number is probed; fcntl fails on unopened ones, which are
    // skipped. An indeterminate limit falls back to 1024.
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) (void)::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

Status exec_fresh(const std::string& path, const std::vector<std::string>& argv) {
    std::vector<std::string> copy = argv;
    if (copy.empty()) copy.push_back(path);
    std::vector<char*> args;
    // The pointers lead into the strings of copy, which must stay unchanged until execv.
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    close_on_exec_above_stderr();
    ::execv(path.c_str(), args.data());
    return make_error(std::string("restart failed: ") + std::strerror(errno));
}

}  // namespace inkden
