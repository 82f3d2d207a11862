/*
 * Decides which files and URLs a caller may reach, and writes files within that limit. Folder
 * patterns become resolved root paths once, when the scope is built; a later path is resolved the
 * same way before it is compared with those roots and then with the individually granted files.
 * Writing starts from the path that the check returns, not from the caller's text. The grants sit
 * behind a mutex in an object shared by copies of a scope. URL matching and the choice of a dialog
 * folder stand apart and use none of this.
 */
#include "scopes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace inkden {

namespace {

// weakly_canonical without exceptions; empty on failure.
fs::path normalise(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    if (ec) return {};
    // weakly_canonical keeps a trailing separator as an empty last element; drop it.
    if (!out.empty() && out.filename().empty()) out = out.parent_path();
    return out;
}

// True when `inner` has every component of `outer` and at least one more.
bool strictly_below(const fs::path& inner, const fs::path& outer) {
    // Comparing whole components rather than characters keeps /a/bc from counting as below /a/b.
    // Equal paths give false, because nothing is left of the inner one.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end();
}

bool is_same_or_ancestor(const fs::path& maybe_ancestor, const fs::path& of) {
    return maybe_ancestor == of || strictly_below(of, maybe_ancestor);
}

}  // namespace

FsScope FsScope::from_patterns(const std::vector<std::string>& patterns, const UserDirs& dirs) {
    FsScope scope;
    const fs::path home = dirs.home.empty() ? fs::path() : normalise(dirs.home);
    for (const std::string& pattern : patterns) {
        std::string_view p = pattern;
        if (!p.ends_with("/**")) continue;
        p.remove_suffix(3);
        const auto slash = p.find('/');
        const std::string_view var = p.substr(0, slash);
        const std::string_view rest = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
        fs::path base;
        if (var == "$HOME") base = dirs.home;
        else if (var == "$DOWNLOAD") base = dirs.download;
        else if (var == "$DOCUMENT") base = dirs.document;
        else if (var == "$DESKTOP") base = dirs.desktop;
        else continue;
        if (base.empty() || !base.is_absolute()) continue;
        fs::path root = normalise(rest.empty() ? base : base / fs::path(rest));
        if (root.empty() || root == root.root_path()) continue;
        if (!home.empty() && is_same_or_ancestor(root, home)) continue;
        if (std::find(scope.roots_.begin(), scope.roots_.end(), root) == scope.roots_.end())
            scope.roots_.push_back(std::move(root));
    }
    return scope;
}

Result<fs::path> FsScope::check(std::string_view path) const {
    const std::string shown(path);
    // A NUL byte would end the path early in the system calls, so the path tested and the path
    // opened could differ.
    if (path.empty() || path.find('\0') != std::string_view::npos || path.front() != '/')
        return make_error("path not allowed (not an absolute path): " + shown);
    const fs::path p = normalise(fs::path(shown));
    if (p.empty()) return make_error("path not allowed (cannot be resolved): " + shown);
    std::error_code ec;
    // A link whose target does not exist stays unresolved in p. Its own location could lie within
    // a root while its destination lies elsewhere, so it is refused before the roots are
    // consulted.
    if (fs::is_symlink(fs::symlink_status(p, ec))) return make_error("path not allowed (dangling symlink): " + shown);
    for (const fs::path& root : roots_)
        if (strictly_below(p, root)) return p;
    {
        // The lock is needed because grant may insert from another thread. A grant matches one
        // exact path, so it opens neither its siblings nor anything below it.
        std::lock_guard lock(grants_->mutex);
        if (grants_->files.contains(p)) return p;
    }
    return make_error("path not allowed (outside the file-system scope): " + shown);
}

void FsScope::grant(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return;
    // Stored in the same resolved form that check looks up; otherwise a path picked through a
    // symlink would not be found. Granting the same file twice changes nothing.
    fs::path p = normalise(fs::path(std::string(path)));
    if (p.empty()) return;
    std::lock_guard lock(grants_->mutex);
    grants_->files.insert(std::move(p));
}

Status write_file_in_scope(const FsScope& scope, std::string_view path, std::string_view bytes) {
    auto checked = scope.check(path);
    if (!checked) return std::move(checked).take_error();
    const fs::path target = *checked;
    const fs::path folder = target.parent_path();
    const auto fail = [&](const std::string& why) {
        return make_error("cannot write " + target.string() + ": " + why);
    };

    // The writer chose to overwrite this file: the old text stays whole until the new one is on disk, so the bytes go
    // to a temporary file beside it (same file system), are synced, and replace the target with one rename.
    std::error_code ec;
    const fs::file_status old_status = fs::status(target, ec);
    if (fs::exists(old_status) && !fs::is_regular_file(old_status)) return fail("not a regular file");

    std::random_device random;
    fs::path temp;
    int fd = -1;
    // O_EXCL makes open fail rather than reuse an existing file, so a name collision draws another
    // random suffix, up to 16 times. Another error ends the loop at once, with errno still intact
    // for the message.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        temp = folder / ("." + target.filename().string() + "." + suffix + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(std::strerror(errno));
    // The error number comes in as an argument because close and unlink may overwrite errno. A
    // negative fd means the file is already closed and only needs removing.
    const auto abandon = [&](int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::strerror(error));
    };

    // An overwritten file keeps its permission bits.
    if (fs::exists(old_status) && ::fchmod(fd, static_cast<mode_t>(old_status.permissions()) & 07777) != 0)
        return abandon(errno);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    // One write may take fewer bytes than offered: if 6 of 10 are accepted, data moves on by 6 and
    // left becomes 4. Empty input skips the loop and produces an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // target's name on incomplete data.
    if (::fsync(fd) != 0) return abandon(errno);
    const int closed = ::close(fd);
    // Cleared even when close failed, so that abandon does not close the number again after
    // another thread may have received it.
    fd = -1;
    if (closed != 0) return abandon(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);

    // The rename itself is durable once the folder is synced; a folder that cannot be synced (some file systems) does
    // not undo a write that has already happened.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: enough for "*" as the only wildcard.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    // On a mismatch the last star swallows one more character and matching resumes after it. With
    // "a*c" and "abcbc", the star first takes "b" and "c" matches, but text remains; it then grows
    // to "bcb" and the final "c" completes the match. An earlier star need not be revisited, since
    // a later one can absorb whatever follows.
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool UrlScope::allows(std::string_view url) const {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string normalised(url);
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(normalised[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
        normalised[i] = static_cast<char>(std::tolower(c));
    }
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, normalised); });
}

std::filesystem::path save_dialog_folder(const std::filesystem::path& suggested, const std::filesystem::path& home,
                                         const std::filesystem::path& xdg_download,
                                         const std::filesystem::path& xdg_pictures) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    // Candidates are added in order of preference, and the first usable one wins. A relative
    // suggestion adds nothing, as its folder would depend on the working folder.
    if (suggested.is_absolute()) candidates.push_back(suggested.parent_path());
    // An XDG folder that names the home folder marks the folder as disabled: fall to the conventional name then.
    const auto user_folder = [&](const fs::path& xdg, const char* name) {
        if (!xdg.empty() && xdg != home) candidates.push_back(xdg);
        if (!home.empty()) candidates.push_back(home / name);
    };
    user_folder(xdg_download, "Downloads");
    user_folder(xdg_pictures, "Pictures");
    if (!home.empty()) candidates.push_back(home);
    for (const fs::path& folder : candidates) {
        std::error_code ec;
        // The error-code overload turns an unreadable or missing folder into a plain false, so the
        // search moves on instead of throwing.
        if (!folder.empty() && folder.is_absolute() && fs::is_directory(folder, ec)) return folder;
    }
    return {};
}

}  // namespace inkden
