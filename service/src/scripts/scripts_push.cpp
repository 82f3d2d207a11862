// Writing a game script's compiled dialogue files straight into a game project on this machine. The folder comes
// from the request, so it is only honoured inside the allowed roots, compared after every symlink is resolved; the
// folders are then made and opened one level at a time from the root without following links, and the files are
// written relative to the opened folder through a temporary file and a rename; the optional commit runs git with an
// argument list.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/fields.hpp"
#include "core/json_parse.hpp"
#include "core/messages.hpp"
#include "scripts/scripts.hpp"
#include "storyboards/media.hpp"

namespace inkden::scripts {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void outside() { throw HttpError(403, kOutsideProjectRoots, {{"code", "outside_roots"}}); }

bool inside(const fs::path& path, const fs::path& root) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// A plain file or folder name: letters, digits, '_', '-', '.', not hidden, not "." or "..".
bool plain_part(const std::string& part) {
    if (part.empty() || part.size() > 120 || part[0] == '.') return false;
    return std::all_of(part.begin(), part.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

[[noreturn]] void write_failed(const std::string& name, int err) {
    if (err == ENOSPC || err == EDQUOT) throw HttpError(507, msg::disk_full, {{"code", "disk_full"}});
    throw HttpError(500, "写入游戏工程失败：" + name, {{"code", "write_failed"}});
}

// The part of `path` below `root`, part by part (`path` is inside `root`).
std::vector<std::string> parts_below(const fs::path& path, const fs::path& root) {
    std::vector<std::string> out;
    for (auto& part : path.lexically_relative(root))
        if (!part.empty() && part != ".") out.push_back(part.string());
    return out;
}

// Opens (creating it when missing) the folder `name` inside the open folder `parent`, never through a symlink.
DirHandle open_subfolder(int parent, const std::string& name, const std::string& shown) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        if (errno == ENOSPC || errno == EDQUOT) throw HttpError(507, msg::disk_full, {{"code", "disk_full"}});
        throw HttpError(422, "无法创建游戏工程目录", {{"code", "bad_dir"}});
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return DirHandle(fd);
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) outside();
    throw HttpError(422, "游戏工程目录里的「" + shown + "」不是文件夹", {{"code", "bad_dir"}});
}

void write_atomically(int folder, const std::string& file_name, const std::string& content) {
    // A temporary name of our own beside the target; O_EXCL | O_NOFOLLOW never opens anything that stands there.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        unsigned char raw[6];
        randombytes_buf(raw, sizeof raw);
        char hex[sizeof raw * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
        tmp = "." + file_name + "." + hex;
        fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) write_failed(file_name, errno);
    int err = 0;
    const auto check = [&err](bool fine) {
        if (!fine && err == 0) err = errno ? errno : EIO;
        return fine;
    };
    bool ok = check(fchmod(fd, 0644) == 0);
    for (std::size_t done = 0; ok && done < content.size();) {
        const auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (!check(n > 0)) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ok = ok && check(fsync(fd) == 0);
    ok = check(::close(fd) == 0) && ok;
    // rename replaces the directory entry itself: a symlink standing at the target name is replaced, not followed.
    if (!ok || !check(::renameat(folder, tmp.c_str(), folder, file_name.c_str()) == 0)) {
        ::unlinkat(folder, tmp.c_str(), 0);
        write_failed(file_name, err);
    }
}

}  // namespace

std::vector<fs::path> project_roots(const Config& config) {
    std::vector<fs::path> roots;
    std::error_code ec;
    const fs::path own = fs::path(config.data_dir) / "projects";
    fs::create_directories(own, ec);
    for (const auto& candidate : [&] {
             std::vector<fs::path> all{own};
             for (auto& r : config.project_roots) all.emplace_back(r);
             return all;
         }()) {
        auto canonical = fs::canonical(candidate, ec);
        if (!ec && fs::is_directory(canonical, ec)) roots.push_back(canonical);
    }
    return roots;
}

fs::path resolve_project_dir(const std::vector<fs::path>& roots, const std::string& dir) {
    if (dir.empty() || dir.find('\0') != std::string::npos) refuse("bad_dir", "请填写游戏工程目录");
    const fs::path requested(dir);
    if (!requested.is_absolute()) refuse("bad_dir", "请填写游戏工程目录的绝对路径");
    // Refused outright rather than resolved: a folder named through ".." is never what a writer means to type.
    for (auto& part : requested)
        if (part == "..") outside();
    std::error_code ec;
    const auto resolved = fs::weakly_canonical(requested, ec);
    if (ec) outside();
    for (auto& root : roots)
        if (inside(resolved, root)) return resolved;
    outside();
}

DirHandle& DirHandle::operator=(DirHandle&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

DirHandle::~DirHandle() {
    if (fd_ >= 0) ::close(fd_);
}

DirHandle open_project_dir(const std::vector<fs::path>& roots, const fs::path& target) {
    for (const auto& root : roots) {
        if (!inside(target, root)) continue;
        // The roots are canonical paths from the service's own settings; below them nothing is trusted.
        DirHandle dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd() < 0) throw HttpError(422, "无法创建游戏工程目录", {{"code", "bad_dir"}});
        for (const auto& part : parts_below(target, root)) {
            if (part == "..") outside();
            dir = open_subfolder(dir.fd(), part, part);
        }
        return dir;
    }
    outside();
}

std::vector<std::string> write_project_files(const DirHandle& dir,
                                             const std::vector<std::pair<std::string, std::string>>& files) {
    const auto split = [](const std::string& name) {
        const auto slash = name.find('/');
        return slash == std::string::npos ? std::pair<std::optional<std::string>, std::string>{std::nullopt, name}
                                          : std::pair{std::optional(name.substr(0, slash)), name.substr(slash + 1)};
    };
    // Every name is checked before the first file is written.
    for (auto& file : files) {
        const auto [folder_name, file_name] = split(file.first);
        if (!plain_part(file_name) || (folder_name && !plain_part(*folder_name)))
            refuse("bad_file_name", "文件名不正确：" + file.first);
    }
    std::vector<std::string> written;
    for (auto& [name, content] : files) {
        const auto [in_folder, file_name] = split(name);
        if (in_folder) {
            const auto folder = open_subfolder(dir.fd(), *in_folder, *in_folder);
            write_atomically(folder.fd(), file_name, content);
        } else {
            write_atomically(dir.fd(), file_name, content);
        }
        written.push_back(name);
    }
    return written;
}

std::vector<std::string> write_project_files(const fs::path& dir,
                                             const std::vector<std::pair<std::string, std::string>>& files) {
    DirHandle handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (handle.fd() < 0) throw HttpError(422, "无法打开游戏工程目录", {{"code", "bad_dir"}});
    return write_project_files(handle, files);
}

// The limits together stay under the minute the interface waits for the push.
bool git_commit_files(const fs::path& dir, const std::vector<std::string>& names, const std::string& message) {
    const auto where = dir.string();
    if (!media::run_program({"git", "-C", where, "rev-parse", "--is-inside-work-tree"}, "", 10000)) return false;
    std::vector<std::string> add{"git", "-C", where, "add", "--"};
    add.insert(add.end(), names.begin(), names.end());
    if (!media::run_program(add, "", 20000)) return false;
    // Only these files are committed, whatever else the writer has staged in their project.
    std::vector<std::string> commit{"git", "-C", where, "commit", "-q", "-m", message, "--"};
    commit.insert(commit.end(), names.begin(), names.end());
    return media::run_program(commit, "", 20000);
}

json push_project(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body) {
    const auto row = require_script(svc, user_id, script_id);
    if (row.value("script_type", "") != "game") refuse("not_game", "只有游戏对话剧本可以写入游戏工程");
    std::string dir;
    try {
        dir = fields::required_text(body, "dir", "请填写游戏工程目录",
                                    {.max_chars = 1024, .too_long = "目录路径太长", .invalid = "目录格式不正确"});
    } catch (HttpError& e) {
        if (e.status == 422 && !e.extra.contains("code")) e.extra["code"] = "bad_dir";
        throw;
    }
    const auto roots = project_roots(svc.config);
    const auto target = resolve_project_dir(roots, dir);
    const auto script = exportable_record(svc, script_id);
    // Made and opened level by level from the root without following links, then checked again by path now that
    // every level exists (git below is given the path).
    const auto folder = open_project_dir(roots, target);
    if (resolve_project_dir(roots, target.string()) != target) outside();
    const auto names = write_project_files(folder, game_files(script));
    const auto title = script.value("title", std::string());
    const bool committed = git_commit_files(target, names, "对话：" + title);

    auto meta = parse_json(row.value("meta", std::string("{}")));
    if (!meta.is_object()) meta = json::object();
    meta["export_dir"] = dir;
    svc.db.update("scripts", {{"meta", meta.dump()}}, "id = ?", {script_id});
    return json{{"written", names.size()}, {"committed", committed}};
}

}  // namespace inkden::scripts
