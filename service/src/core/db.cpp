/*
 * Runs SQL on one SQLite connection and returns rows as JSON objects. Queries and exec take the
 * mutex, compile and bind through prepare, step the statement, and report failures as DbError or,
 * when the disk is full, as DiskFullError. migrate holds the mutex while it calls methods that
 * lock it again, so the mutex must be recursive. On a database opened read-only, prepare refuses
 * writing statements, except that exec drops them without an error while
 * skip_writes_while_starting names this database.
 */
#include "core/db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include <atomic>

#include "core/db_startup.hpp"
#include "core/json_parse.hpp"

namespace inkden {

// Integers are tested before numbers in general, because is_number is true for them as well and
// they would be stored as doubles. Arrays and objects fall through to the end and are stored as
// their JSON text.
SqlValue SqlValue::from_json(const nlohmann::json& j) {
    if (j.is_null()) return SqlValue(nullptr);
    if (j.is_boolean()) return SqlValue(j.get<bool>());
    if (j.is_number_integer()) return SqlValue(j.get<std::int64_t>());
    if (j.is_number()) return SqlValue(j.get<double>());
    if (j.is_string()) return SqlValue(j.get<std::string>());
    return SqlValue(j.dump());
}

namespace {

// Finalizes the statement on every way out, including exceptions; finalizing null does nothing.
// Callers declare it after the lock guard, so it is finalized while the mutex is still held.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

// A full disk shows as SQLITE_FULL, or as an I/O error whose system error is ENOSPC (growing the shared-memory
// index, for one).
bool disk_full(sqlite3* db, int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778, or 0x30A,
    // and leaves 0x0A, which is SQLITE_IOERR.
    const int primary = code & 0xff;
    if (primary == SQLITE_FULL) return true;
    const int err = sqlite3_system_errno(db);
    return primary == SQLITE_IOERR && (err == ENOSPC || err == EDQUOT);
}

// The read-only database whose start-up writes are being skipped (see db_startup.hpp), or null.
std::atomic<const Database*> g_skipping_writes{nullptr};

constexpr const char* kReadOnlyWrite = "write refused: the database was opened read-only because the disk was full";

// Reads the error kept on the connection, so it has to be called before another SQLite call on
// that connection replaces it.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    const std::string message = std::string(what) + ": " + sqlite3_errmsg(db);
    if (disk_full(db, sqlite3_extended_errcode(db))) throw DiskFullError(message);
    throw DbError(message);
}

void prepare(sqlite3* db, std::string_view sql, const SqlParams& params, Stmt& st, bool read_only) {
    // The length is passed, so the text needs no terminator. Only the first statement is compiled
    // and no tail is reported; several statements belong in exec_script.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK)
        fail(db, "prepare");
    // SQLite reports success with a null statement for text that is blank or only a comment.
    if (!st.s) throw DbError("prepare: empty statement");
    if (read_only && !sqlite3_stmt_readonly(st.s))
        throw DiskFullError(std::string(kReadOnlyWrite) + ": " + std::string(sql.substr(0, 80)));
    const int expected = sqlite3_bind_parameter_count(st.s);
    // SQLite treats unbound parameters as NULL, so without this check a forgotten value would be
    // stored or compared as NULL unnoticed.
    if (expected != static_cast<int>(params.size()))
        throw DbError("statement expects " + std::to_string(expected) + " parameters, got " +
                      std::to_string(params.size()));
    for (int i = 0; i < expected; ++i) {
        const auto& v = params[static_cast<std::size_t>(i)].get();
        int rc = SQLITE_OK;
        // Parameters count from 1 in SQLite, but from 0 in the vector.
        if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(st.s, i + 1);
        else if (auto* n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(st.s, i + 1, *n);
        else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(st.s, i + 1, *d);
        else {
            const auto& s = std::get<std::string>(v);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on
            // how long the caller's string lives.
            rc = sqlite3_bind_text(st.s, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail(db, "bind");
    }
}

nlohmann::json column_value(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
        case SQLITE_FLOAT: return sqlite3_column_double(s, i);
        case SQLITE_NULL: return nullptr;
        default: {
            // The text is fetched before its length, since fetching may convert the value and the
            // byte count must belong to the converted form. Blobs take this path too, and the
            // explicit length keeps embedded zero bytes.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        }
    }
}

}  // namespace

namespace {

// The database holds writers' text and sign-in data: only the service's own user may read it. SQLite gives the
// -wal and -shm files the main file's mode, so creating the main file 0600 covers them; files left by an older
// build with wider modes are narrowed too.
void make_private(const std::string& path) {
    // An in-memory database and a file: URI are not plain paths; opening them here would create a
    // stray file of that name.
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    // Creates the file before SQLite does, so that it starts out private. A failure is not
    // reported here, because opening the database comes next and has its own error.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    // The empty suffix is the main file. Results are ignored, as the side files often do not
    // exist.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::chmod((path + suffix).c_str(), 0600);
}

}  // namespace

Database::Database(const std::string& path, Mode mode) {
    make_private(path);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the message and has to be
        // closed. That is done here because the destructor does not run when a constructor throws.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError("cannot open database " + path + ": " + msg);
    }
    // Waits up to five seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    if (mode == Mode::read_only) {
        // In exclusive locking mode SQLite keeps the write-ahead log's index in its own memory instead of a
        // shared file, so the log is still read. The service is the database's only user anyway.
        // Writes are refused statement by statement (prepare); an empty transaction around reads stays possible.
        exec_script("PRAGMA locking_mode=EXCLUSIVE; PRAGMA foreign_keys=ON;");
        read_only_ = true;
        return;
    }
    exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    exec_script(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " area TEXT NOT NULL, version INTEGER NOT NULL, applied_at INTEGER NOT NULL,"
        " PRIMARY KEY (area, version))");
}

Database::~Database() { sqlite3_close(db_); }

std::vector<nlohmann::json> Database::query(std::string_view sql, const SqlParams& params) {
    std::lock_guard lock(mutex_);
    Stmt st;
    prepare(db_, sql, params, st, read_only_);
    std::vector<nlohmann::json> rows;
    const int cols = sqlite3_column_count(st.s);
    for (;;) {
        const int rc = sqlite3_step(st.s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(db_, "step");
        nlohmann::json row = nlohmann::json::object();
        // Columns are keyed by name, so of two with the same name only the later survives; joins
        // need aliases.
        for (int i = 0; i < cols; ++i) row[sqlite3_column_name(st.s, i)] = column_value(st.s, i);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<nlohmann::json> Database::query_one(std::string_view sql, const SqlParams& params) {
    // Fetches the whole result and keeps its first row, so a query that may match many rows should
    // carry its own LIMIT.
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::int64_t Database::scalar_int(std::string_view sql, const SqlParams& params) {
    std::lock_guard lock(mutex_);
    Stmt st;
    prepare(db_, sql, params, st, read_only_);
    const int rc = sqlite3_step(st.s);
    // A NULL in the first column reads as 0, the same answer as no row at all.
    if (rc == SQLITE_ROW) return sqlite3_column_int64(st.s, 0);
    if (rc != SQLITE_DONE) fail(db_, "step");
    return 0;
}

ExecResult Database::exec(std::string_view sql, const SqlParams& params) {
    std::lock_guard lock(mutex_);
    Stmt st;
    const bool skipping = read_only_ && g_skipping_writes.load() == this;
    // While writes are skipped, prepare still checks the SQL and its parameters but lets a writing
    // statement through, and the next line returns before it is stepped.
    prepare(db_, sql, params, st, read_only_ && !skipping);
    if (skipping && !sqlite3_stmt_readonly(st.s)) return {};
    int rc;
    // Rows, such as those of a RETURNING clause, are stepped over so that the statement runs to
    // its end.
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) fail(db_, "exec");
    // Both values belong to the connection, and the mutex keeps other callers of this object from
    // changing them first. A statement that is no insert, update or delete leaves the numbers of
    // an earlier one.
    return {sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

void Database::exec_script(std::string_view sql) {
    std::lock_guard lock(mutex_);
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string copy(sql);
    char* err = nullptr;
    if (const int rc = sqlite3_exec(db_, copy.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        const int code = sqlite3_extended_errcode(db_);
        if (disk_full(db_, code) || (read_only_ && code == SQLITE_READONLY)) throw DiskFullError("exec: " + msg);
        throw DbError("exec: " + msg);
    }
}

void skip_writes_while_starting(const Database* db) { g_skipping_writes.store(db); }

int Database::schema_version(const std::string& area) {
    // MAX over no rows is NULL, turned into 0 here, so versions have to start at 1 to be applied
    // in a new area.
    return static_cast<int>(
        scalar_int("SELECT COALESCE(MAX(version), 0) FROM schema_migrations WHERE area = ?", {area}));
}

void Database::migrate(const std::string& area, const std::vector<Migration>& steps) {
    std::lock_guard lock(mutex_);
    std::vector<Migration> sorted = steps;
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.version < b.version; });
    const int current = schema_version(area);
    for (const auto& m : sorted) {
        // Compares with the highest version recorded: with 3 stored, steps 1 to 3 are passed over
        // and 4 runs. A step added later under a lower number would never run, so new steps need
        // higher ones.
        if (m.version <= current) continue;
        transaction([&] {
            // The script comes first, so if it throws, the version row is not reached.
            exec_script(m.sql);
            exec("INSERT INTO schema_migrations(area, version, applied_at) VALUES (?, ?, strftime('%s','now'))",
                 {area, m.version});
        });
    }
}

namespace {

// Table and column names cannot be bound as parameters and are joined into the SQL text, so only
// ASCII letters, digits and underscores get through, with no leading digit.
const std::string& checked_identifier(const std::string& name) {
    bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok) throw DbError("not a plain SQL identifier: " + name);
    return name;
}

}  // namespace

std::size_t Database::prune_deep_json(std::string_view table, std::string_view column) {
    if (read_only_) return 0;  // mended at the next start with room on the disk
    const auto t = checked_identifier(std::string(table));
    const auto c = checked_identifier(std::string(column));
    std::size_t mended = 0;
    // Nesting N needs at least 2N brackets, so short texts need no look.
    for (auto& row : query("SELECT rowid AS r, " + c + " AS v FROM " + t + " WHERE length(" + c + ") > ?",
                           {static_cast<std::int64_t>(2 * kMaxJsonNesting)})) {
        // The bracket scan needs text; a column may also hold numbers.
        if (!row["v"].is_string()) continue;
        const auto& text = row["v"].get_ref<const std::string&>();
        if (json_nesting(text) <= kMaxJsonNesting) continue;
        const auto pruned = parse_json_pruned(text);
        if (pruned.is_discarded()) continue;  // not JSON at all: the readers' fallbacks already cover it
        // query has already collected its rows, so no read is still open on the table being
        // changed. The rowid finds the row again, which means the table must have one.
        exec("UPDATE " + t + " SET " + c + " = ? WHERE rowid = ?", {pruned.dump(), row["r"]});
        ++mended;
    }
    return mended;
}

ExecResult Database::insert(std::string_view table, const Columns& columns) {
    std::string names, marks;
    SqlParams params;
    params.reserve(columns.size());
    for (const auto& [name, value] : columns) {
        // An empty list means this is the first column, since checked_identifier refuses empty
        // names. Columns a and b give (a, b) VALUES (?, ?), with params in the same order.
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += checked_identifier(name);
        marks += "?";
        params.push_back(value);
    }
    const std::string t = checked_identifier(std::string(table));
    // SQLite has no form with empty parentheses, so a row made only of defaults needs its own
    // statement.
    if (columns.empty()) return exec("INSERT INTO " + t + " DEFAULT VALUES");
    return exec("INSERT INTO " + t + " (" + names + ") VALUES (" + marks + ")", params);
}

ExecResult Database::update(std::string_view table, const Columns& columns, std::string_view where,
                            const SqlParams& where_params) {
    if (columns.empty()) return {};
    std::string sets;
    SqlParams params;
    params.reserve(columns.size() + where_params.size());
    for (const auto& [name, value] : columns) {
        if (!sets.empty()) sets += ", ";
        sets += checked_identifier(name) + " = ?";
        params.push_back(value);
    }
    // Placeholders are filled from left to right, so the condition's values follow those of SET:
    // for SET a = ?, b = ? WHERE id = ? the order is a, b, id.
    params.insert(params.end(), where_params.begin(), where_params.end());
    // The condition is inserted as it stands, so it should be fixed SQL text with its values in
    // where_params. An empty one is a syntax error rather than an update of the whole table.
    return exec("UPDATE " + checked_identifier(std::string(table)) + " SET " + sets + " WHERE " + std::string(where),
                params);
}

}  // namespace inkden
