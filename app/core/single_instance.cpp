/*
 * Lets one process per data directory act as the primary and has later launches signal it. An
 * exclusive file lock decides the role; the socket only carries the request. The primary takes the
 * lock first and then replaces the socket, so no other holder of the lock can be using that path.
 * A secondary connects, sends its line and keeps no listening socket. The primary's event loop is
 * expected to watch the listening descriptor and collect one request per call.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace inkden {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool fill_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    // The path must leave room for its terminating NUL, which the copy below includes.
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// Sends "show" to the primary; it may still be starting, so a refused connection is retried for a while.
Status notify_primary(const fs::path& socket_path) {
    sockaddr_un addr;
    if (!fill_address(socket_path, addr)) return make_error("socket path too long: " + socket_path.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return make_error(errno_text("socket"));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const char msg[] = "show\n";
            // The array's terminating NUL is not sent, so exactly 5 bytes must go out.
            const bool sent = ::write(fd, msg, sizeof msg - 1) == static_cast<ssize_t>(sizeof msg - 1);
            ::close(fd);
            if (sent) return {};
            return make_error(errno_text("cannot reach the running instance"));
        }
        const int err = errno;
        ::close(fd);
        // The primary holds the lock before its socket exists, so a missing path or a refused
        // connection can simply mean it is still starting. Those two errors are retried every 50
        // ms for about 10 seconds; others fail at once.
        if ((err != ECONNREFUSED && err != ENOENT) || std::chrono::steady_clock::now() > deadline) {
            // The close above may have changed errno, which errno_text reads.
            errno = err;
            return make_error(errno_text("cannot reach the running instance"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

SingleInstance::~SingleInstance() {
    // The socket goes before the lock is released; in the other order a new primary could bind its
    // own socket and have it unlinked here. A secondary has no listening descriptor, so it leaves
    // the primary's socket alone.
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string SingleInstance::key_for(const fs::path& data_dir) {
    std::error_code ec;
    fs::path normalised = fs::weakly_canonical(data_dir, ec);
    if (ec) normalised = data_dir.lexically_normal();
    // A trailing slash is dropped so that "/d/x/" and "/d/x" give the same key and therefore the
    // same lock.
    if (!normalised.empty() && normalised.filename().empty()) normalised = normalised.parent_path();
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a 64
    for (unsigned char c : normalised.string()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "inkden-%016llx", static_cast<unsigned long long>(h));
    return buf;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& runtime_dir, const fs::path& data_dir) {
    // Owned from the start, so each early error return below runs the destructor and releases
    // whatever was opened so far.
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    const std::string key = key_for(data_dir);
    self->socket_path_ = runtime_dir / (key + ".sock");
    const fs::path lock_path = runtime_dir / (key + ".lock");

    self->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (self->lock_fd_ < 0) return make_error(errno_text(("cannot open " + lock_path.string()).c_str()));
    // The kernel drops this lock when its holder ends, even by a crash, so a leftover lock file
    // does not block the next launch. LOCK_NB makes a held lock show up as EWOULDBLOCK instead of
    // waiting.
    if (::flock(self->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return make_error(errno_text("cannot lock the instance file"));
        self->role_ = Role::Secondary;
        if (auto sent = notify_primary(self->socket_path_); !sent) return std::move(sent).take_error();
        return self;
    }

    self->role_ = Role::Primary;
    sockaddr_un addr;
    if (!fill_address(self->socket_path_, addr))
        return make_error("socket path too long: " + self->socket_path_.string());
    ::unlink(self->socket_path_.c_str());  // left behind by a previous instance that did not end cleanly
    self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (self->listen_fd_ < 0) return make_error(errno_text("socket"));
    if (::bind(self->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(self->listen_fd_, 4) != 0) {
        return make_error(errno_text(("cannot listen on " + self->socket_path_.string()).c_str()));
    }
    ::chmod(self->socket_path_.c_str(), 0600);
    return self;
}

std::string SingleInstance::accept_request() const {
    // The listening socket is non-blocking, so with no connection pending this fails at once and
    // the result is empty.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return {};
    std::string line;
    char buf[64];
    // The peer writes one short line and closes; wait briefly for it, never long enough to stall the event loop.
    pollfd p{fd, POLLIN, 0};
    // The 200 ms limit applies to each wait, not to the whole exchange. The size test bounds the
    // total: at most 63 bytes plus one read of 64.
    while (line.size() < 64 && ::poll(&p, 1, 200) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
        if (line.find('\n') != std::string::npos) break;
    }
    ::close(fd);
    // Anything after the first newline is discarded; a line cut off before its newline is returned
    // as it stands.
    if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    return line;
}

}  // namespace inkden
