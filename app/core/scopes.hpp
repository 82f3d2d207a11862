// The file-system scope and the URL scope of the permission set. Paths are normalised (symlinks
// resolved, ".." folded) before they are matched, so neither can escape an allowed folder.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace inkden {

// The folders the scope variables stand for. An empty path means the folder is unknown on this machine; patterns
// naming it then match nothing.
struct UserDirs {
    std::filesystem::path home;
    std::filesystem::path download;  // $DOWNLOAD (XDG_DOWNLOAD_DIR)
    std::filesystem::path document;  // $DOCUMENT (XDG_DOCUMENTS_DIR)
    std::filesystem::path desktop;   // $DESKTOP (XDG_DESKTOP_DIR)
};

class FsScope {
public:
    FsScope() = default;
    // Patterns have the form "$VAR/**" or "$VAR/sub/dir/**" ("**": any depth below). A pattern whose folder is the
    // home folder itself or one of its ancestors is dropped: XDG marks a disabled user folder by pointing it at
    // $HOME, and that must not open the whole home folder.
    static FsScope from_patterns(const std::vector<std::string>& patterns, const UserDirs& dirs);

    // The normalised path when it lies strictly below one of the allowed folders, otherwise an error that says
    // "not allowed".
    // Also allowed: a file granted below.
    Result<std::filesystem::path> check(std::string_view path) const;

    // Allows writing one file outside the folders: the one the writer picked in the host's own save dialog (a choice
    // the page cannot make for them). Copies of a scope share their grants; callable from any thread.
    void grant(std::string_view path);

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

private:
    struct Grants {
        std::mutex mutex;
        std::set<std::filesystem::path> files;
    };
    std::vector<std::filesystem::path> roots_;
    std::shared_ptr<Grants> grants_ = std::make_shared<Grants>();
};

// Writes bytes to a path within the scope, never creating folders: the bytes go to a temporary file in the same
// folder, which is synced and renamed over the target (the folder is synced too). A failure leaves an existing
// file as it was and removes the temporary file. An overwritten file keeps its permission bits.
Status write_file_in_scope(const FsScope& scope, std::string_view path, std::string_view bytes);

class UrlScope {
public:
    explicit UrlScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
    // Glob match ("*" = any run of characters); the URL's scheme is compared without regard to case.
    bool allows(std::string_view url) const;

private:
    std::vector<std::string> patterns_;
};

bool glob_match(std::string_view pattern, std::string_view text);

// The folder the save dialog opens in: the folder of an absolute suggested path when it exists; otherwise the
// Downloads folder (XDG's, else $HOME/Downloads), then the Pictures folder (likewise), then the home folder — the
// first that exists. Empty when none does (no home). Never the process's working folder.
std::filesystem::path save_dialog_folder(const std::filesystem::path& suggested, const std::filesystem::path& home,
                                         const std::filesystem::path& xdg_download,
                                         const std::filesystem::path& xdg_pictures);

}  // namespace inkden
