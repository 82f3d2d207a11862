// One trash for everything a writer deletes: books, chapters, world-building settings, custom notebooks and their
// notes. Deleting marks a row (`deleted_at`); the trash lists, restores and purges through a fixed table of kinds,
// so a client's kind never reaches the SQL. A writer reaches only their own items; the children of a trashed parent
// (chapters and settings of a trashed book, notes of a trashed notebook) are hidden with it and go with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/services.hpp"

namespace inkden::trash {

// How long an item stays in the trash before it is purged for good.
constexpr std::int64_t kRetentionMs = 30LL * 24 * 3600 * 1000;

// True for "book", "chapter", "setting", "notebook", "note".
bool known_kind(const std::string& kind);

// `{books, chapters, notes, notebooks, settings}`: each a list of `{id, name, meta, deleted_at}`, latest first.
json list(Services& svc, std::int64_t user_id);
// Only the notebook kinds, as the notebooks page reads them: `{notebooks, notes}` with their full records.
json list_notebook_trash(Services& svc, std::int64_t user_id);

// 404 when the writer has no such item in the trash; 422 for an unknown kind.
void restore(Services& svc, std::int64_t user_id, const std::string& kind, std::int64_t id);
// Deletes the item and everything under it in one transaction. Quick notes tied to a purged book stay (untied).
void purge(Services& svc, std::int64_t user_id, const std::string& kind, std::int64_t id);

// Purges every item of every writer deleted at least `retention_ms` before the clock's now; answers how many.
int sweep(Services& svc, std::int64_t retention_ms = kRetentionMs);

// Sweeps once at construction and then every `period` on its own thread until destroyed.
class Sweeper {
public:
    Sweeper(Services& svc, std::chrono::milliseconds period);
    ~Sweeper();
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

private:
    void run_once();
    Services& svc_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace inkden::trash
