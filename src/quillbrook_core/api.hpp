#pragma once
// The backend client: the run's records in one SQLite database file (mode 0600, WAL).
// Every write is committed before the call returns; every statement is parameterised.
#include <memory>
#include <optional>
#include <string>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class ArgsManager;

// What one load of a document put into the store.
struct StoreLoad {
    std::string run_key;
    std::size_t rootmarks = 0;
    std::size_t instrumarks = 0;
};

class Api {
public:
    // Opens (creating when missing) the database named by the settings, for the run they name.
    explicit Api(const ArgsManager& args_manager);
    Api(const std::string& database_path, std::string run_key);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // {"strategyrun": the run's record}.
    Record get_strategyrun_info();
    // The catalogue of underlyings, in load order.
    Record get_rootmarks();
    // The tradable record listed for the broker account under the eight lookup values.
    Record get_instrumarks(const std::string& broker_title, const Record& payload);

    // The run's stored orders (oldest first), closed positions (in the order they were closed)
    // and open positions (oldest first); each record carries its tradable record under "instrumark".
    Record get_orders();
    Record get_trades();
    Record get_positions();

    Record create_order(const Record& payload);
    Record enter_position(const Record& payload);
    // Closes the first open record of the payload's position id (the one whose other fields
    // match the payload, when there is one) and returns it.
    Record exit_position(const Record& payload);

    // An order and the position record it opens (book_entry) or closes (book_exit), stored in
    // one transaction: both are stored or, on any error, neither.
    struct BookedOrder {
        Record order;
        Record position;
    };
    BookedOrder book_entry(const Record& order_payload, const Record& position_payload);
    BookedOrder book_exit(const Record& order_payload, const Record& position_payload);

    // The stored exit-guard record of one position: its position id and the "id" of its
    // position record (a later position under the same position id has a record of its own).
    // Null when none is stored.
    Record get_exitguard(const Record& position_id, const Record& position_record);
    // Stores the record for that position unless one is stored already; returns the stored record.
    Record create_exitguard(const Record& position_id, const Record& position_record, const Record& payload);

    // Loads a JSON document {"strategyrun", "rootmarks", "instrumarks"} in one transaction:
    // all of it or, on any error, nothing.
    static StoreLoad load_document(const std::string& database_path, const std::string& document_text);

    class Store;

private:
    const Record& run_id();

    std::unique_ptr<Store> store_;
    std::string run_key_;
    std::optional<Record> run_id_;
};

}  // namespace quillbrook_core
