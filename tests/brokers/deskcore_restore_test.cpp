// Restoring a run's stored orders, trades and open positions into a broker built on the same store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/dealerhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/trade.hpp"
#include "support/paper_run.hpp"
#include "support/raw_store.hpp"

using namespace quillbrook_core;
using quillbrook_test::PaperRun;

namespace {

OrderRequest market(std::shared_ptr<BrokerSymbol> symbol, std::int64_t quantities, const char* side,
                    std::optional<std::string> position_id = std::nullopt) {
    return OrderRequest{.instrumark = std::move(symbol),
                        .quantities = quantities,
                        .assetclass = "Cash",
                        .marginplan = "CNC",
                        .fillstyle = "MARKET_ORDER",
                        .tradeside = side,
                        .position_id = std::move(position_id)};
}

// Records what a manager saw when its initialize ran, and fails on request.
struct Watch {
    int built = 0;
    std::vector<std::size_t> open_seen{};
    int fail_at = -1;  // the initialize (0-based) that fails
};

class WatchingManager : public PositionManagerProtocol {
public:
    WatchingManager(Algorithm& algorithm, Watch& watch) : algorithm_(algorithm), watch_(watch) { ++watch_.built; }
    Task<void> initialize() override {
        watch_.open_seen.push_back(algorithm_.dealerhub->positions.size());
        if (static_cast<int>(watch_.open_seen.size()) - 1 == watch_.fail_at) throw Error("manager refused");
        co_return;
    }
    Task<void> next() override { co_return; }

private:
    Algorithm& algorithm_;
    Watch& watch_;
};

// A paper run with two trades and three open positions stored: SBIN closed twice, RELIANCE,
// SBIN and TCS open.
class Restore : public ::testing::Test {
protected:
    Restore() {
        PaperBroker& broker = run.broker();
        auto sbin = run.equity("SBIN");
        auto reliance = run.equity("RELIANCE");
        auto tcs = run.equity("TCS");
        PaperRun::set_ltp(*sbin, 801.5);
        run.run(broker.place_order(market(sbin, 10, "BUY")));
        const std::string first = *broker.positions.back()->position_id;
        run.run(broker.place_order(market(sbin, 10, "SELL", first)));
        run.run(broker.place_order(market(sbin, 30, "BUY")));
        const std::string second = *broker.positions.back()->position_id;
        run.run(broker.place_order(market(sbin, 30, "SELL", second)));
        PaperRun::set_ltp(*reliance, 1301.25);
        run.run(broker.place_order(market(reliance, 5, "SELL")));
        run.run(broker.place_order(market(sbin, 7, "BUY")));
        run.run(broker.place_order(market(tcs, 3, "BUY")));
    }

    // A second broker on the same store and session, as a restarted run builds it.
    std::shared_ptr<BaseBroker> restarted() {
        return BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get());
    }

    PaperRun run;
};

TEST_F(Restore, EachListComesBackInStoreOrderWithSharedInstruments) {
    const auto first_broker = run.algorithm.dealerhub;
    const BaseBroker& before = *first_broker;
    auto broker = restarted();
    run.algorithm.dealerhub = broker;  // the instruments reach the run's broker through the hub
    run.run(broker->set_orders());
    run.run(broker->set_trades());
    run.run(broker->set_positions());

    ASSERT_EQ(broker->orders.size(), 7u);
    for (std::size_t i = 0; i < before.orders.size(); ++i) {
        EXPECT_EQ(broker->orders[i]->order_info["order_id"], before.orders[i]->order_info["order_id"]);
        EXPECT_EQ(broker->orders[i]->price, before.orders[i]->price);
        EXPECT_EQ(broker->orders[i]->position_id, before.orders[i]->position_id);
    }
    ASSERT_EQ(broker->trades.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(dynamic_cast<Trade*>(broker->trades[i].get()), nullptr);
        EXPECT_EQ(broker->trades[i]->id, before.trades[i]->id);
        EXPECT_EQ(broker->trades[i]->enter_price, before.trades[i]->enter_price);
        EXPECT_EQ(broker->trades[i]->exit_price, before.trades[i]->exit_price);
    }
    ASSERT_EQ(broker->positions.size(), 3u);
    std::vector<std::string> symbols;
    for (const auto& p : broker->positions) symbols.push_back(p->instrumark->symbol_name);
    EXPECT_EQ(symbols, (std::vector<std::string>{"NSE:RELIANCE-EQ", "NSE:SBIN-EQ", "NSE:TCS-EQ"}));
    EXPECT_EQ(broker->positions[0]->enter_price, 1301.25);
    EXPECT_EQ(broker->positions[0]->status, "open");

    // Records of one instrument hold one BrokerSymbol; it is the restarted broker's, not the first's.
    EXPECT_EQ(broker->orders[0]->instrumark, broker->trades[0]->instrumark);
    EXPECT_EQ(broker->orders[0]->instrumark, broker->positions[1]->instrumark);
    EXPECT_NE(broker->orders[0]->instrumark, before.orders[0]->instrumark);

    // Loading again rebuilds each list; nothing is doubled.
    const auto first_order = broker->orders[0];
    run.run(broker->set_orders());
    run.run(broker->set_positions());
    EXPECT_EQ(broker->orders.size(), 7u);
    EXPECT_NE(broker->orders[0], first_order);
    EXPECT_EQ(broker->orders[0]->instrumark, first_order->instrumark);
    EXPECT_EQ(broker->positions.size(), 3u);
}

TEST_F(Restore, ManagersComeFromTheClassRegisteredWhenPositionsLoad) {
    auto broker = restarted();
    run.algorithm.dealerhub = broker;
    Watch watch;
    run.algorithm.set_holdingsteward(
        [&watch](Algorithm& algorithm, Position&) -> std::unique_ptr<PositionManagerProtocol> {
            return std::make_unique<WatchingManager>(algorithm, watch);
        });
    run.run(broker->set_positions());
    EXPECT_EQ(watch.built, 3);
    // During the load the broker still lists its previous (empty) open positions.
    EXPECT_EQ(watch.open_seen, (std::vector<std::size_t>{0, 0, 0}));
    for (const auto& p : broker->positions) EXPECT_NE(p->holdingsteward, nullptr);

    // A failing manager ends the load; the list keeps what it had.
    const auto previous = broker->positions;
    watch = Watch{.fail_at = 1};
    EXPECT_THROW(run.run(broker->set_positions()), Error);
    EXPECT_EQ(broker->positions, previous);
    EXPECT_EQ(watch.built, 2);
}

TEST_F(Restore, NoManagerWithoutAClassAtLoadTime) {
    auto broker = restarted();
    run.algorithm.dealerhub = broker;
    run.algorithm.holdingsteward = nullptr;
    run.run(broker->set_positions());
    Watch watch;
    run.algorithm.set_holdingsteward(
        [&watch](Algorithm& algorithm, Position&) -> std::unique_ptr<PositionManagerProtocol> {
            return std::make_unique<WatchingManager>(algorithm, watch);
        });
    for (const auto& p : broker->positions) EXPECT_EQ(p->holdingsteward, nullptr);
    run.run(broker->next());
    EXPECT_EQ(watch.built, 0);
}

TEST_F(Restore, RecordWithoutItsInstrumentFails) {
    auto broker = restarted();
    run.algorithm.dealerhub = broker;
    Record record = run.algorithm.api->get_orders()[0];
    record.erase("instrumark");
    try {
        run.run(broker->get_order_info(record));
        FAIL() << "built";
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "'instrumark'");
    }
}

// Three matching trades closed in another order than they were opened, the wall clock stepping
// back after the first close, so their times give yet another order. The restarted broker lists
// them as the run did, so "the last matching trade" is the same one.
TEST(RestoreClosingOrder, TradesComeBackInTheOrderTheyWereClosed) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    for (double price : {801.0, 802.0, 803.0}) {
        PaperRun::set_ltp(*sbin, price);
        run.run(broker.place_order(market(sbin, 10, "BUY")));
    }
    const std::vector<std::shared_ptr<Position>> opened = broker.positions;
    const char* const dated[] = {"2026-12-15T10:00:02.000000Z", "2026-12-15T10:00:00.000000Z",
                                 "2026-12-15T10:00:01.000000Z"};
    std::size_t closes = 0;
    for (std::size_t i : {1u, 2u, 0u}) {
        run.run(opened[i]->exit());
        quillbrook_test::RawStore(run.database).set_updated_at(opened[i]->id.get<std::int64_t>(), dated[closes++]);
    }

    auto matching_ids = [&](const BaseBroker& b) {
        std::vector<Record> ids;
        for (const auto& trade : b.get_trades(sbin->symbol_name, "Cash", "MARKET_ORDER", "CNC", "BUY")) {
            ids.push_back(trade->id);
        }
        return ids;
    };
    const std::vector<Record> during_run = matching_ids(broker);
    ASSERT_EQ(during_run, (std::vector<Record>{opened[1]->id, opened[2]->id, opened[0]->id}));

    auto restarted = BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get());
    run.algorithm.dealerhub = restarted;
    run.run(restarted->set_trades());
    EXPECT_EQ(matching_ids(*restarted), during_run);
}

TEST(RestoreEmpty, AnEmptyStoreLeavesEveryListEmpty) {
    PaperRun run;
    BaseBroker& broker = run.broker();
    run.run(broker.set_orders());
    run.run(broker.set_trades());
    run.run(broker.set_positions());
    EXPECT_TRUE(broker.orders.empty());
    EXPECT_TRUE(broker.trades.empty());
    EXPECT_TRUE(broker.positions.empty());
}

}  // namespace
