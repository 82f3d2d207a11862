// SQLite storage shared by all areas: one connection guarded by a mutex, parameterised statements only, rows as
// JSON objects, and versioned migrations per area.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace inkden {

// A bound statement parameter.
class SqlValue {
public:
    using Variant = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
    SqlValue(std::nullptr_t = nullptr) : v_(nullptr) {}
    SqlValue(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
    SqlValue(int i) : v_(std::int64_t{i}) {}
    SqlValue(long i) : v_(std::int64_t{i}) {}
    SqlValue(long long i) : v_(std::int64_t{i}) {}
    SqlValue(unsigned i) : v_(std::int64_t{i}) {}
    SqlValue(double d) : v_(d) {}
    SqlValue(const char* s) : v_(std::string(s)) {}
    SqlValue(std::string s) : v_(std::move(s)) {}
    SqlValue(std::string_view s) : v_(std::string(s)) {}
    template <class T>
    SqlValue(const std::optional<T>& o) : v_(nullptr) {
        if (o) v_ = SqlValue(*o).v_;
    }
    // JSON scalars (null, bool, numbers, strings); arrays and objects are stored as their JSON text.
    static SqlValue from_json(const nlohmann::json& j);
    // The same, implicitly, so a value read from a row can be bound again as it is.
    SqlValue(const nlohmann::json& j) : SqlValue(from_json(j)) {}
    const Variant& get() const { return v_; }

private:
    Variant v_;
};

using SqlParams = std::vector<SqlValue>;

struct ExecResult {
    std::int64_t changes = 0;
    std::int64_t last_insert_id = 0;
};

struct Migration {
    int version;
    std::string sql;  // may hold several statements
};

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write refused because the disk is full (or, in read-only mode, because it was full at start): nothing of it
// was stored, and what was stored before is untouched. Answered 507.
class DiskFullError : public DbError {
public:
    using DbError::DbError;
};

class Database {
public:
    enum class Mode {
        read_write,
        // For a start on a full disk: the database is opened without the shared-memory index (which cannot grow
        // when the disk is full, and without which not even a read works) and every write throws DiskFullError.
        read_only,
    };
    // `path` is a file name or ":memory:".
    explicit Database(const std::string& path, Mode mode = Mode::read_write);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Rows as JSON objects keyed by column name (INTEGER → integer, REAL → number, TEXT/BLOB → string, NULL → null).
    std::vector<nlohmann::json> query(std::string_view sql, const SqlParams& params = {});
    std::optional<nlohmann::json> query_one(std::string_view sql, const SqlParams& params = {});
    // First column of the first row as an integer (0 when there is no row or it is NULL).
    std::int64_t scalar_int(std::string_view sql, const SqlParams& params = {});
    ExecResult exec(std::string_view sql, const SqlParams& params = {});
    // Column-by-column statements. Table and column names come from the code, never from a client; a name that is
    // not a plain identifier throws DbError. `update` with no columns changes nothing and reports 0 changes.
    using Columns = std::vector<std::pair<std::string, SqlValue>>;
    ExecResult insert(std::string_view table, const Columns& columns);
    ExecResult update(std::string_view table, const Columns& columns, std::string_view where,
                      const SqlParams& where_params = {});
    // Runs a script of several statements without parameters (migrations, pragmas).
    void exec_script(std::string_view sql);

    bool read_only() const { return read_only_; }

    // Runs `fn` inside BEGIN IMMEDIATE … COMMIT; any exception rolls back and propagates. Nested calls join the
    // outer transaction. Other threads wait for the whole transaction.
    template <class Fn>
    auto transaction(Fn&& fn) -> decltype(fn()) {
        std::lock_guard lock(mutex_);
        const bool outer = depth_ == 0;
        if (outer) exec_script("BEGIN IMMEDIATE");
        ++depth_;
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                --depth_;
                if (outer) exec_script("COMMIT");
            } else {
                auto result = fn();
                --depth_;
                if (outer) exec_script("COMMIT");
                return result;
            }
        } catch (...) {
            --depth_;
            if (outer) {
                try {
                    exec_script("ROLLBACK");
                } catch (...) {}
            }
            throw;
        }
    }

    // Rewrites the JSON texts in `column` of `table` that nest deeper than kMaxJsonNesting (core/json_parse.hpp)
    // with the deeper parts dropped: such rows were stored before bodies were bounded, and every later read or
    // SQLite JSON function on them fails. Returns how many rows were mended.
    std::size_t prune_deep_json(std::string_view table, std::string_view column);

    // Applies the migrations of `area` whose version is above the recorded one, each in its own transaction, in
    // version order. Versions are per area, start at 1 and never change once released.
    void migrate(const std::string& area, const std::vector<Migration>& steps);
    int schema_version(const std::string& area);

private:
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
    int depth_ = 0;
    bool read_only_ = false;
};

}  // namespace inkden
