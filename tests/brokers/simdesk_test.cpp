/*
 * Exercises PaperBroker through PaperRun. Orders fill at once at the last price set with set_ltp,
 * and orders, positions and trades are stored in a database that tests read back through a new
 * Api. An entry opens a Position with a new 36-character id. An exit, whether position->exit() or
 * an order carrying a position_id, closes the first open position with that id and moves the same
 * object from positions to trades. Each entry or exit is one commit, and a refused or failed step
 * leaves both memory and the store as they were.
 */
#include "quillbrook_core/brokers/simdesk.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/trade.hpp"
#include "support/commit_counter.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;
using quillbrook_test::market_order;
using quillbrook_test::PaperRun;

namespace {

// Keys are collected in the record's iteration order, so comparing these lists checks the key
// order too.
std::vector<std::string> keys_of(const Record& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    return keys;
}

// Takes the record by value, so the caller's record is never changed.
Record without(Record record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) record.erase(key);
    return record;
}

// Returns the message of any std::exception, or "<no failure>", so a call that unexpectedly
// succeeds shows up in the comparison.
template <class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(PaperBroker, BuyFillsAtTheLastPriceAndItsExitClosesTheSameObjectDurably) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    PaperRun::set_ltp(*sbin, 801.35);
    run.run(broker.place_order(market_order(sbin, 750, "BUY")));

    ASSERT_EQ(broker.orders.size(), 1u);
    const Record& entry_order = broker.orders[0]->order_info;
    // id and the two timestamps are left out because they vary from run to run.
    EXPECT_EQ(keys_of(without(entry_order, {"id", "created_at", "updated_at"})),
              (std::vector<std::string>{"order_id", "strategyrun_id", "instrumark_id", "assetclass", "marginplan",
                                        "fillstyle", "tradeside", "position_id", "quantities", "price", "status"}));
    EXPECT_EQ(entry_order["price"], 801.35);  // the tick's price, not rounded
    EXPECT_TRUE(entry_order["position_id"].is_null());
    EXPECT_EQ(entry_order["status"], "completed");
    EXPECT_EQ(entry_order["instrumark_id"], sbin->id);

    ASSERT_EQ(broker.positions.size(), 1u);
    const std::shared_ptr<Position> position = broker.positions[0];
    EXPECT_EQ(position->enter_price, 801.35);
    EXPECT_EQ(position->status, "open");
    EXPECT_FALSE(position->exit_price.has_value());
    ASSERT_TRUE(position->position_id.has_value());
    // A 36-character id, different from the order's own id, so the position does not reuse
    // order_id.
    EXPECT_EQ(position->position_id->size(), 36u);
    EXPECT_NE(Record(*position->position_id), entry_order["order_id"]);
    EXPECT_EQ(position->instrumark, sbin);

    PaperRun::set_ltp(*sbin, 805.0);
    // Open pnl follows the last price: (805.0 - 801.35) x 750 = 3.65 x 750 = 2737.5.
    EXPECT_DOUBLE_EQ(position->pnl(), 2737.5);
    run.run(position->exit());

    EXPECT_TRUE(broker.positions.empty());
    ASSERT_EQ(broker.trades.size(), 1u);
    EXPECT_EQ(broker.trades.back(), position);  // the very object, now closed
    EXPECT_EQ(position->status, "closed");
    EXPECT_EQ(position->exit_price, 805.0);
    EXPECT_EQ(position->enter_price, 801.35);
    ASSERT_EQ(broker.orders.size(), 2u);
    EXPECT_EQ(broker.orders[1]->tradeside, "SELL");
    EXPECT_EQ(broker.orders[1]->quantities, 750);
    EXPECT_EQ(broker.orders[1]->position_id, position->position_id);
    PaperRun::set_ltp(*sbin, 900.0);
    EXPECT_DOUBLE_EQ(position->pnl(), 2737.5);  // fixed at the exit price

    // A second exit places nothing.
    EXPECT_EQ(failure_of([&] { run.run(position->exit()); }), "Position is already closed");
    EXPECT_EQ(broker.orders.size(), 2u);

    // What was stored reads back unchanged after the store is opened again.
    Api reopened(run.database.string(), "demo");
    const Record orders = reopened.get_orders();
    ASSERT_EQ(orders.size(), 2u);
    // Stored orders carry an extra instrumark field; without it, each equals the order_info kept
    // in memory.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(without(orders[i], {"instrumark"}), broker.orders[i]->order_info);
    const Record trades = reopened.get_trades();
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0]["position_id"], *position->position_id);
    EXPECT_EQ(trades[0]["enter_price"], 801.35);
    EXPECT_EQ(trades[0]["exit_price"], 805.0);
    EXPECT_EQ(trades[0]["status"], "closed");
    EXPECT_EQ(trades[0]["id"], position->id);
    EXPECT_TRUE(reopened.get_positions().empty());
}

TEST(PaperBroker, EachOrderIsOneDurableCommit) {
    // The static initializer installs the counter only once, even if the test is repeated. It must
    // run before PaperRun opens the store.
    static const bool counting = (quillbrook_test::install_commit_counter(), true);  // before the store opens
    ASSERT_TRUE(counting);
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    std::uint64_t before = quillbrook_test::commits();
    run.run(broker.place_order(market_order(sbin, 750, "BUY")));
    // Storing the entry order and its open position record costs a single commit.
    EXPECT_EQ(quillbrook_test::commits() - before, 1u) << "entry: the order and the open record";
    before = quillbrook_test::commits();
    run.run(broker.positions[0]->exit());
    EXPECT_EQ(quillbrook_test::commits() - before, 1u) << "exit: the order and the closed record";
}

TEST(PaperBroker, AnEntryMatchingAClosedTradeIsAPositionOfItsOwnAtItsFillPrice) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto infy = run.equity("INFY");
    PaperRun::set_ltp(*infy, 100.0);
    run.run(broker.place_order(market_order(infy, 25, "BUY")));
    const std::string first_id = *broker.positions[0]->position_id;
    PaperRun::set_ltp(*infy, 102.0);
    run.run(broker.positions[0]->exit());

    PaperRun::set_ltp(*infy, 101.0);
    run.run(broker.place_order(market_order(infy, 50, "BUY")));  // same instrument and kinds as the trade
    ASSERT_EQ(broker.positions.size(), 1u);
    const auto second = broker.positions[0];
    // The new entry gets a fresh id instead of reviving the closed trade's id.
    EXPECT_NE(second->position_id, first_id);
    EXPECT_EQ(second->enter_price, 101.0);
    EXPECT_EQ(second->quantities, 50);
    EXPECT_EQ(broker.trades[0]->position_id, first_id);  // the closed trade keeps its id
    EXPECT_EQ(broker.trades[0]->enter_price, 100.0);

    const Record open = Api(run.database.string(), "demo").get_positions();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["position_id"], *second->position_id);
    EXPECT_EQ(open[0]["enter_price"], 101.0);

    // The realised result is the fills': one trade (102 - 100) x 25, then (103.5 - 101) x 50.
    PaperRun::set_ltp(*infy, 103.5);
    run.run(second->exit());
    const Record trades = Api(run.database.string(), "demo").get_trades();
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[1]["enter_price"], 101.0);
    EXPECT_EQ(trades[1]["exit_price"], 103.5);
    // total_pnl adds the two realised trades: (102 - 100) x 25 = 50 and (103.5 - 101) x 50 = 125.
    EXPECT_DOUBLE_EQ(run.algorithm.total_pnl()["pnl"].get<double>(), 50.0 + 125.0);
}

TEST(PaperBroker, AnExitClosesTheFirstOpenPositionOfItsIdOnly) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto tcs = run.equity("TCS");
    PaperRun::set_ltp(*tcs, 3200.0);
    // Two open positions under one id, as a live broker's net position id gives them.
    const std::string id = "net-TCS";
    for (int quantities : {5, 7}) {
        // Both positions are stored through enter_position, so the store holds two open records
        // under the same id.
        const Record payload = {{"position_id", id},          {"strategyrun_id", run.algorithm.strategyrun->id},
                                {"instrumark_id", tcs->id},   {"assetclass", "Cash"},
                                {"marginplan", "MIS"},        {"fillstyle", "MARKET_ORDER"},
                                {"tradeside", "BUY"},         {"quantities", quantities},
                                {"enter_price", 3200.0},      {"exit_price", nullptr},
                                {"status", "open"}};
        broker.positions.push_back(
            std::make_shared<Position>(run.algorithm.api->enter_position(payload), tcs, &run.algorithm));
    }
    const auto first = broker.positions[0];
    const auto second = broker.positions[1];

    PaperRun::set_ltp(*tcs, 3210.0);
    run.run(broker.place_order(market_order(tcs, 1, "SELL", id)));  // quantity and side are not compared
    // The first of the two in list order is closed, and the 7-lot position stays open.
    EXPECT_EQ(broker.positions, (std::vector<std::shared_ptr<Position>>{second}));
    EXPECT_EQ(broker.trades.back(), first);
    EXPECT_EQ(first->quantities, 5);
    run.run(broker.place_order(market_order(tcs, 1, "SELL", id)));
    EXPECT_TRUE(broker.positions.empty());
    EXPECT_EQ(broker.trades.back(), second);

    const Record trades = Api(run.database.string(), "demo").get_trades();
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0]["quantities"], 5);  // the position's own quantity, not the order's
    EXPECT_EQ(trades[1]["quantities"], 7);
}

TEST(PaperBroker, RefusedAndFailedOrdersLeaveTheBookAsItWas) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    run.run(broker.place_order(market_order(sbin, 10, "BUY")));
    const auto open = broker.positions;

    // A negative quantity is refused before anything is stored.
    EXPECT_EQ(failure_of([&] { run.run(broker.place_order(market_order(sbin, -10, "BUY"))); }), "Invalid quantities");
    EXPECT_EQ(broker.orders.size(), 1u);
    EXPECT_EQ(Api(run.database.string(), "demo").get_orders().size(), 1u);

    // An exit for an id no open position carries: the simulated fill is neither stored nor
    // listed (its order and position records go together), and the failure comes back as a
    // generic error with its message.
    try {
        // The internal KeyError is turned into a plain Error carrying the message, so callers see
        // no lookup failure.
        run.run(broker.place_order(market_order(sbin, 10, "SELL", "no-such-id")));
        ADD_FAILURE() << "exit of an unknown id succeeded";
    } catch (const KeyError&) {
        ADD_FAILURE() << "the failure kind leaked through";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "No open position with position_id no-such-id");
    }
    EXPECT_EQ(broker.orders.size(), 1u);
    EXPECT_EQ(Api(run.database.string(), "demo").get_orders().size(), 1u);
    // Compared pointer by pointer, so the open positions are the same objects as before the
    // failures.
    EXPECT_EQ(broker.positions, open);
    EXPECT_TRUE(broker.trades.empty());
}

TEST(PaperBroker, AFailedStoreOfTheClosedRecordLeavesThePositionOpen) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    // Open in memory only: the store holds no open record for it, so storing its close fails.
    const Record record{{"id", 99}, {"position_id", "memory-only"}, {"assetclass", "Cash"}, {"tradeside", "BUY"},
                        {"fillstyle", "MARKET_ORDER"}, {"marginplan", "MIS"}, {"quantities", 10},
                        {"enter_price", 800.0}, {"exit_price", nullptr}, {"status", "open"},
                        {"tags", Record::array()}, {"created_at", nullptr}, {"updated_at", nullptr}};
    auto position = std::make_shared<Position>(record, sbin, &run.algorithm);
    broker.positions.push_back(position);

    // Storing the close fails, so the exit order is dropped with it and the position stays open in
    // memory.
    EXPECT_NE(failure_of([&] { run.run(position->exit()); }).find("no open position"), std::string::npos);
    EXPECT_TRUE(broker.orders.empty());
    EXPECT_TRUE(Api(run.database.string(), "demo").get_orders().empty()) << "the order went with its record";
    EXPECT_EQ(broker.positions, (std::vector<std::shared_ptr<Position>>{position}));
    EXPECT_TRUE(broker.trades.empty());
    EXPECT_EQ(position->status, "open");
    EXPECT_FALSE(position->exit_price.has_value());
}

TEST(PaperBroker, EntryAndExitInformation) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    // Builds an Order at the given price and quantity with order id "o-1". A null position_id
    // makes it an entry.
    auto order = [&](double price, int quantities, Record position_id) {
        const Record record{{"position_id", std::move(position_id)}, {"assetclass", "Cash"},
                            {"fillstyle", "LIMIT_ORDER"}, {"marginplan", "MIS"}, {"tradeside", "BUY"},
                            {"quantities", quantities}, {"price", price}, {"order_id", "o-1"}};
        return std::make_shared<Order>(record, sbin, &run.algorithm);
    };
    // Builds a closed Trade under id "t-1" whose enter and exit prices are equal.
    auto trade = [&](double enter, int quantities) {
        const Record record{{"id", 1}, {"position_id", "t-1"}, {"assetclass", "Cash"}, {"tradeside", "BUY"},
                            {"fillstyle", "LIMIT_ORDER"}, {"marginplan", "MIS"}, {"quantities", quantities},
                            {"enter_price", enter}, {"exit_price", enter}, {"status", "closed"},
                            {"tags", nullptr}, {"created_at", nullptr}, {"updated_at", nullptr}};
        return std::make_shared<Trade>(record, sbin, &run.algorithm);
    };

    // A fresh entry takes the order's price unchanged and a new 36-character id, not the order id.
    const Record fresh = run.run(broker.get_enter_position_info(order(99.987, 10, nullptr), nullptr));
    EXPECT_EQ(keys_of(fresh), (std::vector<std::string>{"average_price", "position_id"}));
    EXPECT_EQ(fresh["average_price"], 99.987);
    EXPECT_EQ(fresh["position_id"].get<std::string>().size(), 36u);
    EXPECT_NE(fresh["position_id"], "o-1");

    // A matching closed trade changes nothing: its quantity is closed already.
    const Record after_trade = run.run(broker.get_enter_position_info(order(101.0, 50, nullptr), trade(100.0, 25)));
    EXPECT_EQ(after_trade["average_price"], 101.0);
    EXPECT_NE(after_trade["position_id"], "t-1");
    EXPECT_NE(after_trade["position_id"], fresh["position_id"]);
    // Even a trade with a negative quantity leaves the average at the order's price.
    EXPECT_EQ(run.run(broker.get_enter_position_info(order(100.0, 5, nullptr), trade(100.0, -5)))["average_price"],
              100.0);

    const Record exit = run.run(broker.get_exit_position_info(order(101.35, 10, "p-9")));
    // Exit info echoes the order's price and its position_id.
    EXPECT_EQ(exit, (Record{{"average_price", 101.35}, {"position_id", "p-9"}}));
}

TEST(PaperBroker, CapitalIsSetOnceFromTheStartingCapital) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    run.run(broker.set_capital());
    // set_capital puts the starting capital, 1000000, into both fields.
    EXPECT_EQ(broker.initial_capital, 1000000.0);
    EXPECT_EQ(broker.current_capital, 1000000.0);

    auto infy = run.equity("INFY");
    PaperRun::set_ltp(*infy, 100.0);
    run.run(broker.place_order(market_order(infy, 50, "BUY")));
    PaperRun::set_ltp(*infy, 105.01);
    // Realised (105.01 - 100) x 50 = 250.5.
    run.run(broker.positions[0]->exit());  // realised 250.5
    PaperRun::set_ltp(*infy, 100.0);
    run.run(broker.place_order(market_order(infy, 50, "BUY", std::nullopt, "CNC")));  // open: 100.0 x 50

    // current_capital stays at its set value. get_current_capital computes 1000000 + 250.5
    // realised - 5000 held in the open CNC position.
    EXPECT_EQ(broker.current_capital, 1000000.0);
    EXPECT_DOUBLE_EQ(run.run(broker.get_current_capital()), 1000000.0 + 250.5 - 5000.0);
}

TEST(PaperBroker, TablesAndEveryOrderKindFillAtOnce) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    EXPECT_EQ(run.run(broker.get_fillstyles()), fillstyle_codes());
    EXPECT_EQ(run.run(broker.get_tradesides()), tradeside_codes());
    EXPECT_EQ(run.run(broker.get_marginplans()), marginplan_codes());

    auto sbin = run.equity("SBIN");
    // A last price of 0 still fills, and a limit order fills at once at that price.
    PaperRun::set_ltp(*sbin, 0.0);
    OrderRequest limit = market_order(sbin, 5, "BUY");
    limit.fillstyle = "LIMIT_ORDER";
    run.run(broker.place_order(limit));
    ASSERT_EQ(broker.positions.size(), 1u);
    EXPECT_EQ(broker.positions[0]->fillstyle, "LIMIT_ORDER");
    EXPECT_EQ(broker.positions[0]->enter_price, 0.0);  // a price of 0 fills at 0
}

}  // namespace
