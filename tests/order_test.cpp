/*
 * Checks that an Order built from a stored order record copies its fields, and that it refuses
 * records with missing or mistyped keys. The helper stored_order loads a one-instrument document
 * into a scratch SQLite store, creates an order through Api and reads it back with get_orders.
 * Each test therefore sees the record in the shape a reload returns, including the nested
 * instrumark data.
 */
#include "quillbrook_core/order.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;

namespace {

// Takes position_id as a Record so a caller can store either a string or null. Each call builds
// its own store, so get_orders()[0] is always the order just created.
Record stored_order(Record position_id) {
    quillbrook_test::ScratchDir dir;
    const std::string path = (dir / "store.sqlite3").string();
    Api::load_document(path, R"({"strategyrun": {"id": 1, "key": "r", "secret": "s", "mode": "Paper",
        "tz": "Asia/Kolkata", "project": {}}, "rootmarks": [], "instrumarks": [{"id": 5, "broker_title": "Fyers",
        "rootmark_id": 1, "exchange": "NSE", "assetclass": "Cash", "instrumentclass": "Equity",
        "expiry_period": null, "expiry_date": null, "strike_price": null, "option_type": null,
        "symbol_name": "NSE:SBIN-EQ", "symbol_token": "3045", "exchange_token": 3045, "data_token": "NSE:SBIN-EQ",
        "rootmark": {"id": 1, "exchange": "NSE", "key": "SBIN", "type": "Stock", "lot_size": 750,
        "strike_size": 5, "weekly_expiry_day": null, "monthly_expiry_day": "Tuesday"}}]})");
    Api api(path, "r");
    Record payload = Record::parse(R"({"order_id": "1f0c4b6e-2f7a-4c1e-8d3b-5a6e7f809a1b", "strategyrun_id": 1,
        "instrumark_id": 5, "assetclass": "Cash", "marginplan": "CNC", "fillstyle": "LIMIT_ORDER",
        "tradeside": "SELL", "position_id": null, "quantities": 750, "price": 812, "status": "completed"})");
    // Overwrites the null from the template, so the parsed JSON never has to vary per caller.
    payload["position_id"] = std::move(position_id);
    api.create_order(payload);
    return api.get_orders()[0];  // as a restart loads it
}

}  // namespace

TEST(Order, EchoesTheStoredRecord) {
    Record record = stored_order("pos-9");
    // The two other constructor arguments are null pointers; these tests only read fields and run
    // initialize.
    Order order(record, nullptr, nullptr);
    EXPECT_EQ(order.position_id, "pos-9");
    EXPECT_EQ(order.assetclass, "Cash");
    EXPECT_EQ(order.fillstyle, "LIMIT_ORDER");
    EXPECT_EQ(order.marginplan, "CNC");
    EXPECT_EQ(order.tradeside, "SELL");
    EXPECT_EQ(order.quantities, 750);
    EXPECT_DOUBLE_EQ(order.price, 812.0);
    EXPECT_EQ(order.order_info["instrumark"]["symbol_name"], "NSE:SBIN-EQ");
    boost::asio::io_context io;
    // run_until_complete drives the returned operation to its end on a local io_context, so any
    // error it raises would surface here.
    EXPECT_NO_THROW(run_until_complete(io, order.initialize()));

    // A stored null position_id becomes an empty optional rather than an error or an empty string.
    EXPECT_FALSE(Order(stored_order(nullptr), nullptr, nullptr).position_id.has_value());
}

TEST(Order, RefusesAnIncompleteOrMistypedRecord) {
    const Record complete = stored_order(nullptr);
    // When erase is true the key is removed, otherwise value replaces it; message is the text the
    // error must start with.
    struct Case { const char* key; Record value; bool erase; std::string message; };
    const Case cases[] = {
        {"position_id", nullptr, true, "'position_id'"},
        {"quantities", nullptr, true, "'quantities'"},
        {"price", nullptr, true, "'price'"},
        {"quantities", 7.5, false, "'quantities' has the wrong type"},
        {"price", "812", false, "'price' has the wrong type"},
        {"tradeside", nullptr, false, "'tradeside' has the wrong type"},
        {"position_id", 42, false, "'position_id' has the wrong type"},
    };
    for (const auto& c : cases) {
        Record record = complete;
        if (c.erase) record.erase(c.key);
        else record[c.key] = c.value;
        try {
            Order order(record, nullptr, nullptr);
            ADD_FAILURE() << c.key << " accepted";
        } catch (const Error& e) {
            // rfind with position 0 matches only at the start, so this checks a prefix: a missing
            // key yields just the quoted key, while a wrong type adds "has the wrong type" after
            // it.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // With several keys missing the first in member order is named.
    Record record = complete;
    record.erase("price");
    record.erase("assetclass");
    EXPECT_THROW(
        {
            try {
                Order order(record, nullptr, nullptr);
            } catch (const KeyError& e) {
                EXPECT_STREQ(e.what(), "'assetclass'");
                // Rethrows so that EXPECT_THROW also confirms the type is KeyError, not just the
                // message.
                throw;
            }
        },
        KeyError);
}
