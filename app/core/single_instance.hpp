// Single instance (the Linux counterpart of the macOS Dock re-open): the first process for a data
// directory holds a lock and listens on a unix socket in the runtime directory; a second launch for the same data
// directory sends "show" there and exits. Keying on the data directory lets a test instance (--data-dir) run beside
// a writer's own instance.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "result.hpp"

namespace inkden {

class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Primary: the lock is held and listen_fd() accepts requests. Secondary: "show" has been delivered to the
    // running instance (this process should exit).
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& runtime_dir,
                                                           const std::filesystem::path& data_dir);

    Role role() const { return role_; }
    int listen_fd() const { return listen_fd_; }
    const std::filesystem::path& socket_path() const { return socket_path_; }

    // Accepts one pending connection and returns its request line ("show"); empty when nothing was read.
    std::string accept_request() const;

    // "inkden-<16 hex digits>": a short name derived from the normalised data directory.
    static std::string key_for(const std::filesystem::path& data_dir);

private:
    SingleInstance() = default;
    Role role_ = Role::Secondary;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::filesystem::path socket_path_;
};

}  // namespace inkden
