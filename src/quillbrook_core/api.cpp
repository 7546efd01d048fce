/*
 * Keeps a run's records in one SQLite file: the run, root instruments, tradable instruments,
 * orders, positions and exit guards, each stored whole as JSON text in a `record` column, beside
 * copies of the fields that queries filter or join on. Api::Store owns the connection: it switches
 * to WAL with full sync, creates the schema and adds any columns a store lacks. Its Statement
 * keeps each prepared SQL text for reuse, and its Transaction wraps BEGIN IMMEDIATE. Api reads the
 * run by its key and caches the run id, and every order and position write goes through
 * `committed`, so paired writes such as book_entry are stored together or not at all.
 * load_document checks a JSON document, then upserts the run and the catalogue in one transaction.
 */
#include "quillbrook_core/api.hpp"

#include <date/date.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/outside_json.hpp"

namespace quillbrook_core {

namespace {

// The eight values that name a tradable instrument, in lookup order.
const char* const kLookupKeys[] = {"rootmark_id",   "exchange",    "assetclass",   "instrumentclass",
                                   "expiry_period", "expiry_date", "strike_price", "option_type"};
// Keys an order payload must carry; insert_order copies exactly these into the stored record,
// after the id and before the timestamps, and drops any other payload keys.
const char* const kOrderKeys[] = {"order_id",  "strategyrun_id", "instrumark_id", "assetclass",
                                  "marginplan", "fillstyle",     "tradeside",     "position_id",
                                  "quantities", "price",         "status"};
// Keys a position payload must carry, checked by insert_position and close_position;
// close_position picks its row with only a few of them.
const char* const kPositionPayloadKeys[] = {"position_id", "strategyrun_id", "instrumark_id", "assetclass",
                                            "marginplan",  "fillstyle",      "tradeside",     "quantities",
                                            "enter_price", "exit_price",     "status"};
// The stored position record; "id", "tags", "created_at" and "updated_at" are the store's.
const char* const kPositionRecordKeys[] = {"id",          "position_id", "assetclass", "tradeside", "fillstyle",
                                           "marginplan",  "quantities",  "enter_price", "exit_price", "status",
                                           "tags",        "created_at",  "updated_at"};
// Keys an exit-guard payload must carry; create_exitguard stores only these five.
const char* const kExitguardKeys[] = {"symbol_name", "symbol_price", "sl", "tgt", "tsl"};
// Keys load_document requires on the document's "strategyrun" object.
const char* const kRunKeys[] = {"id", "key", "secret", "mode", "tz", "project"};
// Keys required on each "rootmarks" entry and on the "rootmark" nested in each tradable
// instrument.
const char* const kRootmarkKeys[] = {"id",       "exchange",    "key",           "type",
                                     "lot_size", "strike_size", "weekly_expiry_day", "monthly_expiry_day"};
// Keys a tradable instrument must carry in addition to the lookup keys.
const char* const kTradableKeys[] = {"symbol_name", "symbol_token", "exchange_token", "data_token", "rootmark"};

// Every statement is IF NOT EXISTS, so each open runs it safely. The id-like columns have no
// declared type, so values keep the type they were bound with, and under IS the number 7 does not
// match the text "7". AUTOINCREMENT on orders and positions keeps their ids from being reused
// after a delete.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS strategyruns (
    seq INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, id, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS rootmarks (
    seq INTEGER PRIMARY KEY, id NOT NULL UNIQUE, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS instrumarks (
    seq INTEGER PRIMARY KEY, id NOT NULL UNIQUE, broker_title TEXT NOT NULL,
    rootmark_id, exchange, assetclass, instrumentclass, expiry_period, expiry_date, strike_price, option_type,
    record TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS instrumarks_lookup
    ON instrumarks (broker_title, rootmark_id, instrumentclass, expiry_date);
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT, strategyrun_id, instrumark_id, record TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS orders_run ON orders (strategyrun_id);
CREATE TABLE IF NOT EXISTS positions (
    id INTEGER PRIMARY KEY AUTOINCREMENT, strategyrun_id, instrumark_id, position_id, status TEXT NOT NULL,
    record TEXT NOT NULL, closed_seq INTEGER);
CREATE INDEX IF NOT EXISTS positions_run ON positions (strategyrun_id, status, position_id);
CREATE TABLE IF NOT EXISTS exitguards (
    seq INTEGER PRIMARY KEY, strategyrun_id, position_id, record TEXT NOT NULL, position_record);
CREATE INDEX IF NOT EXISTS exitguards_position ON exitguards (strategyrun_id, position_id);
)sql";

// An exit guard belongs to one position record (`position_record`, the positions row id): a
// later position under the same position id gets levels of its own. A store written before the
// column existed kept one guard per position id, read by every record of that id; it gets the
// column here. Each earlier guard goes to the open record of its id, the position it was
// protecting (the first open one, when several are), else to the first record of its id.
const char* const kExitguardOwner = R"sql(
ALTER TABLE exitguards ADD COLUMN position_record;
UPDATE exitguards SET position_record = (
    SELECT p.id FROM positions p
    WHERE p.strategyrun_id IS exitguards.strategyrun_id AND p.position_id IS exitguards.position_id
    ORDER BY p.status = 'open' DESC, p.id LIMIT 1);
)sql";

// UTC now, floored to microseconds, so %T prints seconds with six fractional digits and the texts
// share one width and sort in time order.
std::string now_text() {
    auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    return date::format("%FT%TZ", now);
}

// Passes each key to require in array order, so the first key it rejects is the one reported.
template <std::size_t N>
void require_keys(const Record& record, const char* const (&keys)[N]) {
    for (const char* key : keys) require(record, key);
}

}  // namespace

// ---- SQLite handle, statements and transactions ------------------------------------------

class Api::Store {
public:
    // Opening runs in a fixed order: create the file, open it with a full-mutex connection, set a
    // busy timeout, switch to WAL, create the schema, then add the columns a store may lack. A
    // constructor that throws runs no destructor, which is why the catch below closes the
    // connection itself.
    explicit Store(std::string path) : path_(std::move(path)) {
        // Create the file owner-only before SQLite opens it; the -wal and -shm files take its mode.
        // Only a new file is opened here: closing a descriptor of a database that a connection of
        // this process has open would drop that connection's POSIX locks, and another process
        // could then reset the WAL under it.
        int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A descriptor here means the file was just created. EEXIST, the usual case, means it was
        // already there; only other errno values are fatal.
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EEXIST) {
            throw Error("cannot open database " + path_ + ": " + std::strerror(errno));
        }
        // SQLite may hand back a connection even when opening fails, and that connection must
        // still be closed. A null db_ means it could not allocate one.
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw Error("cannot open database " + path_ + ": " + message);
        }
        // A lock held by another connection is retried for up to 5000 ms before a statement fails
        // with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
        try {
            {
                Statement mode(*this, "PRAGMA journal_mode=WAL");
                if (!mode.step() || mode.text(0) != "wal") throw Error("WAL mode is not available");
            }  // finished before any transaction: a pending statement would keep it from committing
            // In WAL mode, FULL syncs the log at every commit, so a committed write survives a
            // power loss.
            exec("PRAGMA synchronous=FULL");
            exec(kSchema);
            // Both column additions need the tables kSchema creates, so they run after it.
            give_exitguards_owners();
            keep_closing_order();
        } catch (const Error& e) {
            // Finalizes every cached statement and closes the connection before rethrowing with
            // the path in front of the message.
            close();
            db_ = nullptr;
            throw Error("cannot open database " + path_ + ": " + e.what());
        }
    }
    ~Store() { close(); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // SQLite's message for the last failure. A write that found the disk full often reads
    // "disk I/O error" (and SQLite does not always keep the errno), so that case says so.
    std::string error_text(const char* message) const {
        // The low byte of an extended code is its primary code, so SQLITE_IOERR_WRITE and the
        // other I/O variants all reduce to SQLITE_IOERR.
        const int code = sqlite3_extended_errcode(db_) & 0xff;
        // The free-space check runs only for I/O errors, and only when the errno did not already
        // say ENOSPC.
        const bool full = code == SQLITE_FULL ||
                          (code == SQLITE_IOERR && (sqlite3_system_errno(db_) == ENOSPC || no_room_left()));
        return full ? std::string("the disk is full (") + message + ")" : std::string(message);
    }
    // Less than a megabyte left to this process on the database's file system.
    bool no_room_left() const {
        // Blocks available to unprivileged processes times the fragment size. For example, 200
        // blocks of 4096 bytes is 819200 bytes, below 1048576, so that counts as full. A failing
        // statvfs counts as not full.
        struct statvfs disk {};
        return ::statvfs(path_.c_str(), &disk) == 0 &&
               static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < (1ull << 20);
    }

    // Being [[noreturn]] lets step() end on this call without a return value.
    [[noreturn]] void fail() const { throw Error("database " + path_ + ": " + error_text(sqlite3_errmsg(db_))); }

    // May run several statements in one text, as kSchema has. The message SQLite allocates is
    // copied before sqlite3_free releases it.
    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = error_text(message ? message : sqlite3_errmsg(db_));
            sqlite3_free(message);
            throw Error(text);
        }
    }

    void give_exitguards_owners();

    // One cache slot per SQL text; busy stops a nested Statement from sharing the handle that is
    // already stepping.
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;  // a live Statement uses it
    };

    // A statement of the connection: each SQL text is prepared once and kept; a use finds it
    // reset with no bindings. A second use of the same text while one is live gets a statement
    // of its own.
    class Statement {
    public:
        // An idle cached slot is reused and marked busy. A busy slot leaves cached_ null, so this
        // use prepares its own handle and finalizes it at the end. A new slot is filled only after
        // a successful prepare; on failure the empty slot is erased so a later use tries again.
        // cached_ points into an unordered_map, whose elements keep their addresses when later
        // inserts rehash it.
        Statement(Store& store, const char* sql) : store_(store) {
            auto [slot, fresh] = store.statements_.try_emplace(sql);
            if (!fresh && !slot->second.busy) {
                cached_ = &slot->second;
                stmt_ = cached_->stmt;
                cached_->busy = true;
                return;
            }
            if (sqlite3_prepare_v2(store.db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
                if (fresh) store.statements_.erase(slot);
                store.fail();
            }
            if (fresh) {
                cached_ = &slot->second;
                *cached_ = {stmt_, true};
            }
        }
        // A cached handle goes back reset and unbound, as the next use expects; an uncached one is
        // finalized.
        ~Statement() {
            if (!cached_) {
                sqlite3_finalize(stmt_);
                return;
            }
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            cached_->busy = false;
        }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        // Binds a record value; only texts, numbers and null are values a column can match.
        Statement& bind(int index, const Record& value, std::string_view name) {
            // SQLITE_TRANSIENT makes SQLite copy the text, so the Record may change or go away
            // before step. Anything outside the listed kinds (objects, arrays, booleans) throws
            // TypeError with the field's name, which load_document turns into a message about the
            // document.
            int rc = SQLITE_OK;
            switch (value.type()) {
                case Record::value_t::null: rc = sqlite3_bind_null(stmt_, index); break;
                case Record::value_t::number_integer:
                    rc = sqlite3_bind_int64(stmt_, index, value.get<std::int64_t>());
                    break;
                // SQLite integers are signed 64-bit, so a larger unsigned value binds as an
                // approximate double: 2^63 binds as 9.223372036854775808e18.
                case Record::value_t::number_unsigned: {
                    auto v = value.get<std::uint64_t>();
                    rc = v <= static_cast<std::uint64_t>(INT64_MAX)
                             ? sqlite3_bind_int64(stmt_, index, static_cast<std::int64_t>(v))
                             : sqlite3_bind_double(stmt_, index, static_cast<double>(v));
                    break;
                }
                case Record::value_t::number_float: rc = sqlite3_bind_double(stmt_, index, value.get<double>()); break;
                case Record::value_t::string: {
                    const auto& text = value.get_ref<const std::string&>();
                    rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                    break;
                }
                default:
                    throw TypeError("'" + std::string(name) + "' must be a text, a number or null, not " +
                                    value.type_name());
            }
            if (rc != SQLITE_OK) store_.fail();
            return *this;
        }
        Statement& bind_text(int index, const std::string& text) {
            if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
                SQLITE_OK)
                store_.fail();
            return *this;
        }
        Statement& bind_int(int index, std::int64_t value) {
            if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) store_.fail();
            return *this;
        }

        // True while a row is available.
        bool step() {
            // SQLITE_BUSY after the timeout, and any other error, throws through fail().
            int rc = sqlite3_step(stmt_);
            if (rc == SQLITE_ROW) return true;
            if (rc == SQLITE_DONE) return false;
            store_.fail();
        }
        // Steps to the end and discards any rows; used for writes.
        void run() {
            while (step()) {
            }
        }
        bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
        // A NULL column reads as 0; is_null tells the two apart.
        std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
        std::string text(int column) const {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
            // A NULL column reads as an empty string. The bytes are copied, so the result outlives
            // the next step.
            return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : "";
        }
        // The column's bytes, valid until the next step or reset.
        std::string_view view(int column) const {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
            return data ? std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                        : std::string_view();
        }
        Record record(int column) const {
            // Parses straight from SQLite's bytes with no intermediate string.
            const std::string_view bytes = view(column);
            return Record::parse(bytes.begin(), bytes.end());
        }
        void reset() {
            // Lets one Statement run again with new bindings, as load_document's upsert loops and
            // close_position do.
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }

    private:
        Store& store_;
        sqlite3_stmt* stmt_ = nullptr;
        Prepared* cached_ = nullptr;
    };

    // BEGIN IMMEDIATE ... COMMIT; rolled back unless committed.
    class Transaction {
    public:
        // IMMEDIATE takes the write lock at once, so what is read inside the transaction (next_id,
        // the column checks) cannot be changed by another connection before the commit. If another
        // connection holds the lock, this waits up to the busy timeout.
        explicit Transaction(Store& store) : store_(store) { store_.exec("BEGIN IMMEDIATE"); }
        ~Transaction() {
            // The result is ignored because the destructor may run while an exception unwinds and
            // must not throw.
            if (!done_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        void commit() {
            // done_ is set only after COMMIT succeeds; a failed COMMIT leaves it false, so the
            // destructor rolls back.
            store_.exec("COMMIT");
            done_ = true;
        }

    private:
        Store& store_;
        bool done_ = false;
    };

    const std::string& path() const { return path_; }

private:
    // Closed positions carry the order they were closed in; a store written before that was kept
    // gets the column here (its closed rows have none and come first).
    void keep_closing_order() {
        // The first check runs without a transaction, so the usual case never takes the write
        // lock. The second runs inside it, because another process may add the column between the
        // two, and ALTER TABLE fails on a column that already exists.
        const char* has_column = "SELECT 1 FROM pragma_table_info('positions') WHERE name = 'closed_seq'";
        if (!Statement(*this, has_column).step()) {
            Transaction transaction(*this);
            if (!Statement(*this, has_column).step()) exec("ALTER TABLE positions ADD COLUMN closed_seq INTEGER");
            transaction.commit();
        }
        // Created only after the column is sure to exist.
        exec("CREATE INDEX IF NOT EXISTS positions_closed ON positions (closed_seq)");
    }

    void close() {
        // sqlite3_close refuses to close while statements are unfinalized, so every cached handle
        // is finalized first. Closing a null db_ does nothing.
        for (auto& [sql, prepared] : statements_) sqlite3_finalize(prepared.stmt);
        statements_.clear();
        sqlite3_close(db_);
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    // Keyed by the exact text: two spellings of the same query get separate handles.
    std::unordered_map<std::string, Prepared> statements_;  // by SQL text
};

using Statement = Api::Store::Statement;
using Transaction = Api::Store::Transaction;

void Api::Store::give_exitguards_owners() {
    // Uses the same check, lock, check-again order as keep_closing_order, and adds the index only
    // once the column exists.
    auto has_owners = [this] {
        Statement column(*this, "SELECT 1 FROM pragma_table_info('exitguards') WHERE name = 'position_record'");
        return column.step();
    };
    if (!has_owners()) {
        Transaction transaction(*this);
        if (!has_owners()) exec(kExitguardOwner);  // another process may have done it meanwhile
        transaction.commit();
    }
    exec("CREATE INDEX IF NOT EXISTS exitguards_owner ON exitguards (strategyrun_id, position_record)");
}

// ---- the client ----------------------------------------------------------------------------

Api::Api(const ArgsManager& args_manager) : Api(args_manager.database, args_manager.run) {}

// The store opens at once, but the run record is not read until run_id() first needs it.
Api::Api(const std::string& database_path, std::string run_key)
    : store_(std::make_unique<Store>(database_path)), run_key_(std::move(run_key)) {}

Api::~Api() = default;

Record Api::get_strategyrun_info() {
    // Wraps the stored run record as {"strategyrun": record}. An unknown key throws with the key
    // and the database path.
    Statement select(*store_, "SELECT record FROM strategyruns WHERE key = ?1");
    select.bind_text(1, run_key_);
    if (!select.step()) throw Error("no run '" + run_key_ + "' in database " + store_->path());
    Record info = Record::object();
    info["strategyrun"] = select.record(0);
    return info;
}

const Record& Api::run_id() {
    // Cached after the first successful read; a later load_document that changes the run's id is
    // not seen by this Api. The returned reference stays valid for the Api's life.
    if (!run_id_) run_id_ = require(require(get_strategyrun_info(), "strategyrun"), "id");
    return *run_id_;
}

Record Api::get_rootmarks() {
    // seq keeps insertion order, and an upsert of an existing id keeps its row and so its place.
    Statement select(*store_, "SELECT record FROM rootmarks ORDER BY seq");
    Record list = Record::array();
    while (select.step()) list.push_back(select.record(0));
    return list;
}

Record Api::get_instrumarks(const std::string& broker_title, const Record& payload) {
    // IS makes a null lookup value match a stored null, e.g. an equity with no expiry or strike.
    // load_document rejects duplicate lookups, so LIMIT 1 never has to choose.
    Statement select(*store_,
                     "SELECT record FROM instrumarks WHERE broker_title = ?1 AND rootmark_id IS ?2 AND exchange IS ?3"
                     " AND assetclass IS ?4 AND instrumentclass IS ?5 AND expiry_period IS ?6 AND expiry_date IS ?7"
                     " AND strike_price IS ?8 AND option_type IS ?9 ORDER BY seq LIMIT 1");
    select.bind_text(1, broker_title);
    int index = 2;
    // The values are also gathered into `lookup` so a failed search can print exactly what it
    // looked for.
    Record lookup = Record::object();
    for (const char* key : kLookupKeys) {
        lookup[key] = require(payload, key);
        select.bind(index++, lookup[key], key);
    }
    if (!select.step()) {
        throw Error("no tradable instrument of " + broker_title + " matches " + lookup.dump());
    }
    return select.record(0);
}

namespace {

// Rows of (record, tradable record) as loaded records with "instrumark". Many rows share a few
// instruments: each distinct tradable record is parsed once and copied from there.
Record loaded_records(Statement& select, const char* kind) {
    // Column 2 is the row id, used only to name the row whose instrument is missing. The cache is
    // keyed by the instrument record's raw text, so byte-identical texts share one parse. The view
    // must be read before the next step, which this loop does.
    Record list = Record::array();
    std::unordered_map<std::string, Record> tradables;
    while (select.step()) {
        Record record = select.record(0);
        if (select.is_null(1)) {
            throw Error("stored " + std::string(kind) + " " + std::to_string(select.integer(2)) +
                        " refers to an instrument the store does not list");
        }
        const std::string_view text = select.view(1);
        auto tradable = tradables.find(std::string(text));
        if (tradable == tradables.end()) tradable = tradables.emplace(text, select.record(1)).first;
        record["instrumark"] = tradable->second;
        list.push_back(std::move(record));
    }
    return list;
}

}  // namespace

Record Api::get_orders() {
    // Ascending id is creation order.
    Statement select(*store_,
                     "SELECT o.record, i.record, o.id FROM orders o LEFT JOIN instrumarks i ON i.id = o.instrumark_id"
                     " WHERE o.strategyrun_id IS ?1 ORDER BY o.id");
    select.bind(1, run_id(), "strategyrun_id");
    return loaded_records(select, "order");
}

namespace {
// `select_sql` reads rows (position record, tradable record, row id) of run ?1.
Record loaded_positions(Api::Store& store, const Record& run_id, const char* select_sql) {
    Statement select(store, select_sql);
    select.bind(1, run_id, "strategyrun_id");
    return loaded_records(select, "position");
}

// `listed`: an instrument id this transaction already found listed (instruments are never removed).
void check_payload(Api::Store& store, const Record& payload, const Record& run_id, const Record* listed) {
    // Compared as Records, so a run id stored as a number does not equal the same digits given as
    // text. `listed` spares book_entry a second lookup when the position names the instrument its
    // order just checked.
    if (require(payload, "strategyrun_id") != run_id) {
        throw Error("strategyrun_id " + to_text(payload["strategyrun_id"]) + " is not the id of this run");
    }
    if (listed && require(payload, "instrumark_id") == *listed) return;
    Statement known(store, "SELECT 1 FROM instrumarks WHERE id = ?1");
    known.bind(1, require(payload, "instrumark_id"), "instrumark_id");
    if (!known.step()) {
        throw Error("instrumark_id " + to_text(payload["instrumark_id"]) + " is not listed in the store");
    }
}

// The id the next row of a table gets: past every id it ever gave (its AUTOINCREMENT counter)
// and every id it holds. Read inside the write transaction, so no other connection takes it
// meanwhile; the row is then inserted once, its record already carrying the id.
std::int64_t next_id(Api::Store& store, const char* select_sql) {
    // The larger of the table's AUTOINCREMENT counter and its highest id, plus one. For example, a
    // counter of 12 (row 12 later deleted) and max(id) 10 give 13; an empty table with no counter
    // gives 1. Inserting that id explicitly moves the counter up too.
    Statement select(store, select_sql);
    if (!select.step()) throw Error("database " + store.path() + ": no next id");
    return select.integer(0);
}

// The three writes below run inside the caller's transaction.

Record insert_order(Api::Store& store, const Record& run_id, const Record& payload) {
    require_keys(payload, kOrderKeys);
    check_payload(store, payload, run_id, nullptr);
    Record record = Record::object();
    // The id is fixed before the insert so that the stored JSON carries it as well.
    record["id"] = next_id(store,
                           "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'orders'), 0),"
                           " coalesce((SELECT max(id) FROM orders), 0)) + 1");
    for (const char* key : kOrderKeys) record[key] = payload[key];
    record["created_at"] = record["updated_at"] = now_text();

    Statement insert(store, "INSERT INTO orders (id, strategyrun_id, instrumark_id, record) VALUES (?1, ?2, ?3, ?4)");
    insert.bind_int(1, record["id"].get<std::int64_t>())
        .bind(2, payload["strategyrun_id"], "strategyrun_id")
        .bind(3, payload["instrumark_id"], "instrumark_id")
        .bind_text(4, record.dump());
    insert.run();
    return record;
}

// `listed`: as for check_payload.
Record insert_position(Api::Store& store, const Record& run_id, const Record& payload, const Record* listed) {
    require_keys(payload, kPositionPayloadKeys);
    check_payload(store, payload, run_id, listed);
    Record record = Record::object();
    // Keys the payload lacks are stored as null. strategyrun_id and instrumark_id are not in the
    // record; they live only in columns, and loading attaches the whole instrument as
    // "instrumark".
    for (const char* key : kPositionRecordKeys) record[key] = value_or_null(payload, key);
    record["id"] = next_id(store,
                           "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'positions'), 0),"
                           " coalesce((SELECT max(id) FROM positions), 0)) + 1");
    // id, tags and timestamps are the store's; any payload values for them are overwritten here.
    record["tags"] = Record::array();
    record["created_at"] = record["updated_at"] = now_text();

    Statement insert(store,
                     "INSERT INTO positions (id, strategyrun_id, instrumark_id, position_id, status, record)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.bind_int(1, record["id"].get<std::int64_t>())
        .bind(2, payload["strategyrun_id"], "strategyrun_id")
        .bind(3, payload["instrumark_id"], "instrumark_id")
        .bind(4, payload["position_id"], "position_id")
        .bind_text(5, to_text(payload["status"]))
        .bind_text(6, record.dump());
    insert.run();
    return record;
}

Record close_position(Api::Store& store, const Record& run_id, const Record& payload) {
    require_keys(payload, kPositionPayloadKeys);
    // Several open records may carry one position id: the oldest whose fields match the
    // payload closes, else the oldest with that id.
    Statement select(store,
                     "SELECT id, record FROM positions WHERE strategyrun_id IS ?1 AND status = 'open'"
                     " AND position_id IS ?2"
                     " ORDER BY (instrumark_id IS ?3"
                     "   AND json_extract(record, '$.assetclass') IS ?4 AND json_extract(record, '$.marginplan') IS ?5"
                     "   AND json_extract(record, '$.fillstyle') IS ?6 AND json_extract(record, '$.tradeside') IS ?7"
                     "   AND json_extract(record, '$.quantities') IS ?8 AND json_extract(record, '$.enter_price') IS ?9)"
                     " DESC, id LIMIT 1");
    select.bind(1, run_id, "strategyrun_id");
    select.bind(2, payload["position_id"], "position_id");
    select.bind(3, payload["instrumark_id"], "instrumark_id");
    int index = 4;
    for (const char* key : {"assetclass", "marginplan", "fillstyle", "tradeside", "quantities", "enter_price"}) {
        select.bind(index++, payload[key], key);
    }
    if (!select.step()) {
        throw Error("no open position " + to_text(payload["position_id"]) + " in the store");
    }
    const std::int64_t row = select.integer(0);
    Record record = select.record(1);
    // Finishes the read before the update on the same table; the row's record has already been
    // copied out.
    select.reset();
    // Fields present in the payload replace the stored ones; absent fields keep their stored
    // values. The status column takes the payload's status as text.
    for (const char* key : kPositionRecordKeys) {
        if (payload.contains(key)) record[key] = payload[key];
    }
    record["updated_at"] = now_text();

    // closed_seq numbers the closes: trades come back in the order they were closed.
    Statement update(store,
                     "UPDATE positions SET status = ?1, record = ?2,"
                     " closed_seq = (SELECT coalesce(max(closed_seq), 0) + 1 FROM positions) WHERE id = ?3");
    update.bind_text(1, to_text(payload["status"])).bind_text(2, record.dump()).bind_int(3, row);
    update.run();
    return record;
}
}  // namespace

Record Api::get_trades() {
    // In closing order; rows closed before the store kept it come first, by their last update.
    return loaded_positions(*store_, run_id(),
                            "SELECT p.record, i.record, p.id FROM positions p"
                            " LEFT JOIN instrumarks i ON i.id = p.instrumark_id"
                            " WHERE p.strategyrun_id IS ?1 AND p.status = 'closed'"
                            " ORDER BY p.closed_seq, json_extract(p.record, '$.updated_at'), p.id");
}

Record Api::get_positions() {
    // Open positions in creation order.
    return loaded_positions(*store_, run_id(),
                            "SELECT p.record, i.record, p.id FROM positions p"
                            " LEFT JOIN instrumarks i ON i.id = p.instrumark_id"
                            " WHERE p.strategyrun_id IS ?1 AND p.status = 'open' ORDER BY p.id");
}

namespace {
// Runs `write` in one transaction and commits it: all of it is stored or, on any error, nothing.
template <class Write>
auto committed(Api::Store& store, Write write) {
    // If COMMIT throws, the Transaction's destructor rolls back and the result is discarded.
    Transaction transaction(store);
    auto result = write();
    transaction.commit();
    return result;
}
}  // namespace

Record Api::create_order(const Record& payload) {
    // The run id is read, and cached on first use, before the transaction opens.
    const Record& id = run_id();
    return committed(*store_, [&] { return insert_order(*store_, id, payload); });
}

Record Api::enter_position(const Record& payload) {
    const Record& id = run_id();
    return committed(*store_, [&] { return insert_position(*store_, id, payload, nullptr); });
}

Record Api::exit_position(const Record& payload) {
    const Record& id = run_id();
    return committed(*store_, [&] { return close_position(*store_, id, payload); });
}

Api::BookedOrder Api::book_entry(const Record& order_payload, const Record& position_payload) {
    const Record& id = run_id();
    // The order is inserted first; a failure on the position discards the order with it.
    return committed(*store_, [&] {
        Record order = insert_order(*store_, id, order_payload);
        // The order's instrument was just found listed in this transaction.
        Record position = insert_position(*store_, id, position_payload, &order_payload["instrumark_id"]);
        return BookedOrder{.order = std::move(order), .position = std::move(position)};
    });
}

Api::BookedOrder Api::book_exit(const Record& order_payload, const Record& position_payload) {
    const Record& id = run_id();
    return committed(*store_, [&] {
        // Designated initializers are evaluated in order, so the order is inserted before the
        // position closes, and both are rolled back together on any error.
        return BookedOrder{.order = insert_order(*store_, id, order_payload),
                           .position = close_position(*store_, id, position_payload)};
    });
}

Record Api::get_exitguard(const Record& position_id, const Record& position_record) {
    Statement select(*store_,
                     "SELECT record FROM exitguards WHERE strategyrun_id IS ?1 AND position_id IS ?2"
                     " AND position_record IS ?3 ORDER BY seq LIMIT 1");
    // Returns a null Record when there is no guard. position_record is bound under the name 'id',
    // so a type error names 'id'.
    select.bind(1, run_id(), "strategyrun_id").bind(2, position_id, "position_id").bind(3, position_record, "id");
    if (!select.step()) return nullptr;
    return select.record(0);
}

Record Api::create_exitguard(const Record& position_id, const Record& position_record, const Record& payload) {
    // The first write wins. If a guard already exists, it is returned unchanged and the
    // transaction rolls back having written nothing. Otherwise only the five guard keys are
    // stored, and the stored record is returned.
    require_keys(payload, kExitguardKeys);
    const Record& id = run_id();
    Record record = Record::object();
    for (const char* key : kExitguardKeys) record[key] = payload[key];

    Transaction transaction(*store_);
    Statement select(*store_,
                     "SELECT record FROM exitguards WHERE strategyrun_id IS ?1 AND position_id IS ?2"
                     " AND position_record IS ?3 ORDER BY seq LIMIT 1");
    select.bind(1, id, "strategyrun_id").bind(2, position_id, "position_id").bind(3, position_record, "id");
    if (select.step()) return select.record(0);  // one record per position; it never changes
    Statement insert(*store_,
                     "INSERT INTO exitguards (strategyrun_id, position_id, position_record, record)"
                     " VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, id, "strategyrun_id").bind(2, position_id, "position_id").bind(3, position_record, "id");
    insert.bind_text(4, record.dump());
    insert.run();
    transaction.commit();
    return record;
}

// ---- loading a document ----------------------------------------------------------------------

namespace {

std::string where(const char* section, std::size_t index) {
    // Names an entry for error messages, e.g. "instrumarks[3]".
    return std::string(section) + "[" + std::to_string(index) + "]";
}

void require_in(const Record& record, const std::string& place, const char* key) {
    // A value that is not an object counts as lacking the key.
    if (!record.is_object() || !record.contains(key)) {
        throw Error("document: " + place + " lacks '" + key + "'");
    }
}
template <std::size_t N>
void require_all_in(const Record& record, const std::string& place, const char* const (&keys)[N]) {
    if (!record.is_object()) throw Error("document: " + place + " is not an object");
    for (const char* key : keys) require_in(record, place, key);
}
void require_id(const Record& record, const std::string& place) {
    // Callers check that "id" is present first, so only its type is examined here: text or number.
    if (record["id"].is_null() || record["id"].is_object() || record["id"].is_array() || record["id"].is_boolean()) {
        throw Error("document: " + place + " has an 'id' that is not a text or a number");
    }
}

const Record& section(const Record& document, const char* key, bool array) {
    // `array` selects the expected kind: a list when true, an object when false.
    if (!document.contains(key)) throw Error(std::string("document: missing '") + key + "'");
    const Record& value = document[key];
    if (array ? !value.is_array() : !value.is_object()) {
        throw Error(std::string("document: '") + key + "' is not " + (array ? "a list" : "an object"));
    }
    return value;
}

}  // namespace

StoreLoad Api::load_document(const std::string& database_path, const std::string& document_text) {
    // All checks run before the store is opened, so a malformed document leaves the database
    // untouched. This Store is local and separate from any Api's connection.
    const Record document = parse_outside_json(document_text, "document");
    if (!document.is_object()) throw Error("document is not a JSON object");
    const Record& run = section(document, "strategyrun", false);
    const Record& rootmarks = section(document, "rootmarks", true);
    const Record& instrumarks = section(document, "instrumarks", true);

    require_all_in(run, "strategyrun", kRunKeys);
    require_id(run, "strategyrun");
    // The key is what Api later uses to find the run, so it must be a non-empty text.
    if (!run["key"].is_string() || run["key"].get_ref<const std::string&>().empty()) {
        throw Error("document: strategyrun has a 'key' that is not a non-empty text");
    }
    for (std::size_t i = 0; i < rootmarks.size(); ++i) {
        require_all_in(rootmarks[i], where("rootmarks", i), kRootmarkKeys);
        require_id(rootmarks[i], where("rootmarks", i));
    }
    for (std::size_t i = 0; i < instrumarks.size(); ++i) {
        const Record& tradable = instrumarks[i];
        const std::string place = where("instrumarks", i);
        if (!tradable.is_object()) throw Error("document: " + place + " is not an object");
        require_in(tradable, place, "id");
        require_id(tradable, place);
        require_in(tradable, place, "broker_title");
        if (!tradable["broker_title"].is_string()) throw Error("document: " + place + " has a 'broker_title' that is not a text");
        require_all_in(tradable, place, kLookupKeys);
        require_all_in(tradable, place, kTradableKeys);
        // The nested rootmark is checked for its keys only; it is stored as part of the
        // instrument's record, not as a row of rootmarks.
        require_all_in(tradable["rootmark"], place + ".rootmark", kRootmarkKeys);
    }

    Store store(database_path);
    Transaction transaction(store);
    Statement put_run(store,
                      "INSERT INTO strategyruns (key, id, record) VALUES (?1, ?2, ?3)"
                      " ON CONFLICT (key) DO UPDATE SET id = excluded.id, record = excluded.record");
    put_run.bind(1, run["key"], "key").bind(2, run["id"], "id").bind_text(3, run.dump());
    put_run.run();

    Statement put_rootmark(store,
                           "INSERT INTO rootmarks (id, record) VALUES (?1, ?2)"
                           " ON CONFLICT (id) DO UPDATE SET record = excluded.record");
    // Rows not in the document stay in the store; entries already present are updated in place.
    for (const Record& rootmark : rootmarks) {
        put_rootmark.bind(1, rootmark["id"], "id").bind_text(2, rootmark.dump());
        put_rootmark.run();
        put_rootmark.reset();
    }

    Statement put_tradable(store,
                           "INSERT INTO instrumarks (id, broker_title, rootmark_id, exchange, assetclass, instrumentclass,"
                           " expiry_period, expiry_date, strike_price, option_type, record)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
                           " ON CONFLICT (id) DO UPDATE SET broker_title = excluded.broker_title,"
                           " rootmark_id = excluded.rootmark_id, exchange = excluded.exchange,"
                           " assetclass = excluded.assetclass, instrumentclass = excluded.instrumentclass,"
                           " expiry_period = excluded.expiry_period, expiry_date = excluded.expiry_date,"
                           " strike_price = excluded.strike_price, option_type = excluded.option_type,"
                           " record = excluded.record");
    // The lookup columns are refreshed along with the record, so get_instrumarks searches by the
    // new values.
    for (std::size_t i = 0; i < instrumarks.size(); ++i) {
        const Record& tradable = instrumarks[i];
        put_tradable.bind(1, tradable["id"], "id").bind(2, tradable["broker_title"], "broker_title");
        int index = 3;
        for (const char* key : kLookupKeys) {
            // id and broker_title have already been checked for type, so only lookup values can
            // fail to bind here, and their TypeError is rephrased to name the document entry.
            try {
                put_tradable.bind(index++, tradable[key], key);
            } catch (const TypeError&) {
                throw Error("document: " + where("instrumarks", i) + " has a '" + key +
                            "' that is not a text, a number or null");
            }
        }
        put_tradable.bind_text(11, tradable.dump());
        put_tradable.run();
        put_tradable.reset();
    }

    // A lookup must name one instrument.
    Statement clash(store,
                    "SELECT group_concat(id, ', ') FROM instrumarks GROUP BY broker_title, rootmark_id, exchange,"
                    " assetclass, instrumentclass, expiry_period, expiry_date, strike_price, option_type"
                    " HAVING count(*) > 1 LIMIT 1");
    if (clash.step()) {
        throw Error("document: the tradable instruments " + clash.text(0) + " have the same lookup values");
    }
    transaction.commit();
    // The counts are the document's entries, not the table's rows.
    return {run["key"].get<std::string>(), rootmarks.size(), instrumarks.size()};
}

}  // namespace quillbrook_core
