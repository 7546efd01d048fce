/*
 * Opens the store file directly with SQLite, through a small RAII Statement wrapper. Every SQLite
 * failure becomes a std::runtime_error carrying SQLite's message. exec runs parameterless SQL,
 * integer reads one value, and the two writers use bound parameters. The exit-guard writer
 * replaces its table inside a single immediate transaction and rolls back if anything fails.
 */
#include "support/raw_store.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace quillbrook_test {

namespace {

// One statement, finalized at scope exit.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        // A length of -1 makes SQLite read the SQL up to its terminating NUL.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value) {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
        return *this;
    }
    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string such as a dump()
        // result may die before step().
        if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail();
        return *this;
    }
    // True while a row is available.
    bool step() {
        // Any result other than a row or completion, such as SQLITE_BUSY after the timeout or a
        // constraint error, throws.
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
        return rc == SQLITE_ROW;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    [[noreturn]] void fail() const { throw std::runtime_error(sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

RawStore::RawStore(const std::filesystem::path& database) {
    // Opened read-write without SQLITE_OPEN_CREATE, so a missing file fails instead of producing
    // an empty store.
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        // SQLite can hand back a handle even when opening fails, so it is closed before throwing.
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + database.string() + ": " + message);
    }
    // Waits up to 5 seconds for locks held by another connection, such as the product's own
    // client, instead of failing with SQLITE_BUSY at once.
    sqlite3_busy_timeout(db_, 5000);
}

RawStore::~RawStore() { sqlite3_close(db_); }

void RawStore::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message, which must be released with sqlite3_free; when no message
        // is given, the connection's last error is used.
        const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

std::int64_t RawStore::integer(const std::string& sql) {
    Statement select(db_, sql);
    // An empty result throws; an aggregate such as "SELECT count(*) ..." always yields one row.
    if (!select.step()) throw std::runtime_error("no row: " + sql);
    return select.integer(0);
}

void RawStore::write_ownerless_guards(const std::vector<OwnerlessGuard>& guards) {
    // BEGIN IMMEDIATE takes the write lock before anything changes, and because DROP and CREATE
    // run inside the transaction, a rollback restores the old table. The table has no owner
    // column, and seq keeps the insertion order.
    exec("BEGIN IMMEDIATE; DROP TABLE IF EXISTS exitguards;"
         " CREATE TABLE exitguards (seq INTEGER PRIMARY KEY, strategyrun_id, position_id, record TEXT NOT NULL);"
         " CREATE INDEX exitguards_position ON exitguards (strategyrun_id, position_id);");
    try {
        for (const OwnerlessGuard& guard : guards) {
            Statement insert(db_, "INSERT INTO exitguards (strategyrun_id, position_id, record) VALUES (?1, ?2, ?3)");
            insert.bind(1, guard.strategyrun_id).bind(2, guard.position_id).bind(3, guard.levels.dump()).step();
        }
        exec("COMMIT");
    } catch (...) {
        // The rollback's own result is ignored so that the original error is the one rethrown.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void RawStore::set_updated_at(std::int64_t position_record, const std::string& at) {
    Statement update(db_, "UPDATE positions SET record = json_set(record, '$.updated_at', ?1) WHERE id = ?2");
    update.bind(1, at).bind(2, position_record).step();
    // sqlite3_changes counts the rows changed by the last statement, so 0 means no such id;
    // set_updated_at(3, ...) then throws "no position record 3".
    if (sqlite3_changes(db_) != 1) throw std::runtime_error("no position record " + std::to_string(position_record));
}

}  // namespace quillbrook_test
