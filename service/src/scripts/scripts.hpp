// Script workshop: scripts of acts, scenes and beats, owned by a writer and optionally attached to one of their
// books, with a clue ledger, registered variables and version snapshots. Every id a request names is resolved
// through the script's owner, so another writer's act, scene, beat, clue or snapshot reads as absent (404). Bad
// input answers 422 with a Chinese message and a stable `code`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/services.hpp"

namespace inkden::scripts {

inline constexpr const char* kScriptNotFound = "剧本不存在";
inline constexpr const char* kActNotFound = "幕不存在";
inline constexpr const char* kSceneNotFound = "场不存在";
inline constexpr const char* kClueNotFound = "线索不存在";
inline constexpr const char* kSnapshotNotFound = "快照不存在";

// The service snapshots a script on its own when its newest snapshot is older than this while beats are saved.
inline constexpr std::int64_t kAutoSnapshotAgeMs = 30LL * 60 * 1000;
inline constexpr std::size_t kMaxBeatsPerScene = 500;

void migrate(Services& svc);

// --- Scripts ----------------------------------------------------------------------------------------------------
// `{items}`: list rows (id, title, script_type, book_id, book_name, acts_count, updated_at), newest change first.
json list_book_scripts(Services& svc, std::int64_t user_id, std::int64_t book_id);
json list_standalone_scripts(Services& svc, std::int64_t user_id);
// A new script with one act and one empty scene; `book_id` nothing for a standalone script. The full record.
json create_script(Services& svc, std::int64_t user_id, std::optional<std::int64_t> book_id, const json& body);
// The full `Script` record (acts → scenes → beats, clues with their derived status, variables).
json script_record(Services& svc, std::int64_t script_id);
json get_script(Services& svc, std::int64_t user_id, std::int64_t script_id);
void update_script(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body);

// --- Structure --------------------------------------------------------------------------------------------------
json add_act(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body);
void rename_act(Services& svc, std::int64_t user_id, std::int64_t act_id, const json& body);
json add_scene(Services& svc, std::int64_t user_id, std::int64_t act_id, const json& body);
void update_scene(Services& svc, std::int64_t user_id, std::int64_t scene_id, const json& body);
// Replaces the scene's beats with the list as sent, in one transaction: beats with an id are updated (the id must
// be a beat of this scene), beats without are inserted, stored beats missing from the list are deleted.
// `{beats}` in the same order, with ids.
json save_beats(Services& svc, std::int64_t user_id, std::int64_t scene_id, const json& body);

// --- Ledgers ----------------------------------------------------------------------------------------------------
json add_clue(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body);
void delete_clue(Services& svc, std::int64_t user_id, std::int64_t clue_id);
// Registers a variable; registering a known key again only updates its kind.
json register_var(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body);
// The variable kind a key's namespace implies (`affection.`, `stat.`, `item.`, `unlock.`, else `flag`).
std::string var_kind_of(const std::string& key);

// --- Checks (scripts_rules.cpp) ---------------------------------------------------------------------------------
// `ValidationReport` of a full script record.
json validate_record(const json& script);
json validate(Services& svc, std::int64_t user_id, std::int64_t script_id);
// Clue status from the beats: `paid_off` when the clue's name comes up again in a later beat that is neither a
// note nor a 伏笔 marker, else `open`.
std::string clue_status(const json& acts, const std::string& name);
json ai_consistency(Services& svc, std::int64_t user_id, std::int64_t script_id);
json ai_foreshadow(Services& svc, std::int64_t user_id, std::int64_t script_id);

// --- Snapshots --------------------------------------------------------------------------------------------------
json list_snapshots(Services& svc, std::int64_t user_id, std::int64_t script_id);
json create_snapshot(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body);
// Backs the current state up first, then puts the acts, scenes and beats of the snapshot back (with their ids,
// so jumps between beats still hold).
void restore_snapshot(Services& svc, std::int64_t user_id, std::int64_t script_id, std::int64_t snapshot_id);

// --- Content (scripts_content.cpp) ------------------------------------------------------------------------------
// The sample script "雨夜便利店" (a book's or standalone); the full record.
json create_sample(Services& svc, std::int64_t user_id, std::optional<std::int64_t> book_id);
// A short-drama script with one scene per chapter of the span starting at `chapter_id`; `{id, scenes}`.
json adapt_chapters(Services& svc, std::int64_t user_id, std::int64_t book_id, const json& body);
// Draft beats for a scene (returned, not stored): `{beats}`.
json ai_draft(Services& svc, std::int64_t user_id, std::int64_t scene_id, const json& body);
// `{text}`: the text rewritten after the instruction.
json ai_polish(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body);

// --- Export (scripts_export.cpp) -------------------------------------------------------------------------------
struct ExportFile {
    std::string name;
    std::string content_type;
    std::string data;
};
// `format` `game_json` (zip), `docx` or `markdown`; 422 with `issues` while the script has validation errors.
ExportFile export_script(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body);
// The engine files of a script as (relative name, content): `scenes/scene_{id}.json` per scene and `manifest.json`
// naming them. The zip export and the push write the same files.
std::vector<std::pair<std::string, std::string>> game_files(const json& script);
// The full record of a script that may be exported; 422 `invalid_script` with the `issues` while errors remain.
json exportable_record(Services& svc, std::int64_t script_id);

// --- Push into a game project (scripts_push.cpp) ---------------------------------------------------------------
inline constexpr const char* kOutsideProjectRoots = "该目录不在服务端白名单内，不能写入";
// The folders a push may write into, canonical: `{data dir}/projects` (created on first use) and every
// --project-root that exists.
std::vector<std::filesystem::path> project_roots(const Config& config);
// The canonical folder `dir` names when it lies inside one of `roots` (canonical paths). A folder that does not
// exist yet is allowed when its nearest existing parent is inside. 422 `bad_dir` for an empty or relative path,
// 403 for a `..` part or a path that leads (through symlinks too) outside every root.
std::filesystem::path resolve_project_dir(const std::vector<std::filesystem::path>& roots, const std::string& dir);
// An open folder, closed when the owner goes.
class DirHandle {
public:
    explicit DirHandle(int fd = -1) : fd_(fd) {}
    DirHandle(DirHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    DirHandle& operator=(DirHandle&& o) noexcept;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle();
    int fd() const { return fd_; }

private:
    int fd_;
};
// Opens `target` (a path resolve_project_dir returned) one level at a time from an opened descriptor of the root
// that holds it, creating the missing folders on the way. No level may be a symlink: a folder swapped for a link
// after the path was checked is refused (403) and nothing is created where it leads. 422 `bad_dir` when a level
// is a file or cannot be made.
DirHandle open_project_dir(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& target);
// Writes `files` (relative names of plain parts, at most one folder deep) into the opened folder `dir`, each
// through a temporary file beside it and a rename, so the game never reads a half-written file. Subfolders are
// created; one that is a symlink is refused (403). Returns the names written.
std::vector<std::string> write_project_files(const DirHandle& dir,
                                             const std::vector<std::pair<std::string, std::string>>& files);
// The same into the folder at `dir`, which must not itself be a symlink.
std::vector<std::string> write_project_files(const std::filesystem::path& dir,
                                             const std::vector<std::pair<std::string, std::string>>& files);
// When `dir` is inside a git work tree, commits exactly `names` there (git run with an argument list, never a
// shell). False when there is no repository, nothing changed or git fails.
bool git_commit_files(const std::filesystem::path& dir, const std::vector<std::string>& names,
                      const std::string& message);
// `{written, committed}`; `dir` is remembered as the script's `meta.export_dir`. Only `game` scripts.
json push_project(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body);

// --- Shared inside the area -------------------------------------------------------------------------------------
// The script row when the writer owns it; 404 otherwise.
json require_script(Services& svc, std::int64_t user_id, std::int64_t script_id);
// The scene row (with `script_id`) when the writer owns its script; 404 otherwise.
json require_scene(Services& svc, std::int64_t user_id, std::int64_t scene_id);
// Inserts a script with the given acts; each act `{title, scenes: [{code, title, interior, location, time_slot,
// mood, cast, beats}]}`. A beat's payload may name a beat of its scene as `"@k"` (0-based position) in `next` and
// in its options' `next`; these become the stored ids. Returns the script id.
std::int64_t insert_script(Services& svc, std::int64_t user_id, std::optional<std::int64_t> book_id,
                           const std::string& title, const std::string& script_type, const json& acts);
// `{code}`-coded 422.
[[noreturn]] void refuse(const char* code, const std::string& message);
// The scene's label in reports: "S0 场标题", or whichever of the two is set.
std::string scene_label(const json& scene);

}  // namespace inkden::scripts
