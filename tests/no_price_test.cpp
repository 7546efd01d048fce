// An instrument whose quote has no price (a contract that has not traded yet), on the road a run
// takes: the quote through the market-data gateway, feed frames through the feed client's
// decoder. Until a priced tick arrives it shows no price, a paper order on it fills nothing and
// its exit guard fires nothing; afterwards it trades as usual. The same after a restart with an
// open position whose guard levels are stored.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/dealerhub.hpp"
#include "quillbrook_core/exitguard.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/tick.hpp"
#include "quillbrook_core/trade.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;
using quillbrook_test::error_of;
using quillbrook_test::FyersMarketService;
using quillbrook_test::LogCapture;
using quillbrook_test::market_order;
using quillbrook_test::PaperRun;
using quillbrook_test::PaperRunOptions;

namespace {

constexpr const char* kSbin = "NSE:SBIN-EQ";
constexpr const char* kTcs = "NSE:TCS-EQ";

// Guards its position 5 points below and 3 above the stored reference price; an exit counts.
struct GuardScript {
    int exits = 0;
    bool guard = true;  // positions entered meanwhile get a guard
};

class GuardedPosition : public PositionManagerProtocol {
public:
    GuardedPosition(Position& position, GuardScript& script) : position_(position), script_(script) {}
    Task<void> initialize() override {
        if (!script_.guard) co_return;
        ExitGuardRequest request{.instrumark = position_.instrumark,
                                 .sl = 5.0,
                                 .tgt = 3.0,
                                 .on_exit = [this]() -> Task<void> {
                                     ++script_.exits;
                                     co_await position_.exit();
                                 }};
        guard_ = co_await position_.get_exitguard(std::move(request));
    }
    Task<void> next() override {
        if (guard_) co_await guard_->next();
    }

private:
    Position& position_;
    GuardScript& script_;
    std::shared_ptr<RiskReward> guard_;
};

class NoPrice : public ::testing::Test {
protected:
    NoPrice() {
        run.algorithm.set_holdingsteward([this](Algorithm&, Position& position) -> std::unique_ptr<PositionManagerProtocol> {
            return std::make_unique<GuardedPosition>(position, script);
        });
    }

    static PaperRunOptions open_market() {
        PaperRunOptions options;
        options.time_of_day = 10h;  // the feed connects when the broker starts
        return options;
    }

    // The stand-in quotes an underlying's cash instrument at `price`: 0 is one that has not traded.
    void quote(const std::string& key, double price) {
        const Record record = run.tradable(key, "Equity");
        run.market.add_instrument({.symbol = record["data_token"].get<std::string>(),
                                   .fytoken = record["symbol_token"].get<std::string>(),
                                   .ltp = price});
    }
    void quote_sbin(double price) { quote("SBIN", price); }

    // Frames without a price for SBIN on the feed: an update at 0 and a snapshot without one. A
    // priced TCS tick after them comes back once the feed thread has handled them all.
    void send_priceless(const std::shared_ptr<BrokerSymbol>& tcs, double tcs_price) {
        run.market.play({{kSbin, 0.0, 1200, 1765772000}});
        std::vector<std::int32_t> none(21, INT32_MIN);
        none[1] = 1300;
        const std::string topic = "sf|nse_cm|" + run.tradable("SBIN", "Equity")["symbol_token"].get<std::string>().substr(10);
        run.market.send_raw(FyersMarketService::data_frame(900, {FyersMarketService::snapshot_item(90, topic, none, 1, 2)}));
        run.market.play({{kTcs, tcs_price, 10, 1765772001}});
        ASSERT_TRUE(arrives(*tcs, tcs_price));
    }

    void play_sbin(const std::shared_ptr<BrokerSymbol>& sbin, double price) {
        run.market.play({{kSbin, price, 1500, 1765772002}});
        ASSERT_TRUE(arrives(*sbin, price));
    }

    static bool arrives(const BrokerSymbol& symbol, double price) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto tick = symbol.tick(); tick && tick->ltp == price) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool subscribed(const std::string& key) {
        const std::string token = run.tradable(key, "Equity")["symbol_token"].get<std::string>();
        return run.market.wait_for_subscription("sf|nse_cm|" + token.substr(10), 10s);
    }

    LogCapture log;
    PaperRun run{open_market()};
    GuardScript script;
};

TEST_F(NoPrice, NothingFillsOrFiresBeforeTheFirstPricedTickAndTradingIsNormalAfterIt) {
    quote_sbin(0);
    auto sbin = run.equity("SBIN");
    auto tcs = run.equity("TCS");
    ASSERT_TRUE(subscribed("SBIN"));
    ASSERT_TRUE(subscribed("TCS"));
    send_priceless(tcs, 3501);
    EXPECT_EQ(sbin->tick(), nullptr) << "a quote or frame without a price gave a price";
    EXPECT_EQ(log.count(std::string("error quote without a price for ") + kSbin +
                        "; it has no price until a tick brings one"),
              1);

    // An order fills nothing and books nothing.
    PaperBroker& broker = run.broker();
    auto buy = market_order(sbin, 10, "BUY");
    EXPECT_EQ(error_of([&] { run.run(broker.place_order(buy)); }),
              std::string("Cannot fill a paper order on ") + kSbin + ": it has no price yet");
    EXPECT_TRUE(broker.orders.empty());
    EXPECT_TRUE(broker.positions.empty());
    EXPECT_TRUE(run.algorithm.api->get_orders().empty());
    EXPECT_TRUE(run.algorithm.api->get_positions().empty());

    // A guard watching it from another position takes no step: at a price of 0 its stop at 95
    // would fire.
    script.guard = false;
    run.run(broker.place_order(market_order(tcs, 1, "BUY")));
    script.guard = true;
    ASSERT_EQ(broker.positions.size(), 1u);
    int fired = 0;
    RiskReward watcher(RiskRewardArgs{.position = broker.positions[0].get(),
                                      .instrumark = sbin,
                                      .symbol_name = kSbin,
                                      .symbol_price = 100.0,
                                      .sl = 5.0,
                                      .tsl = 1.0,
                                      .on_exit = [&]() -> Task<void> {
                                          ++fired;
                                          co_return;
                                      }});
    run.run(watcher.next());
    EXPECT_EQ(fired, 0);
    // Its exit levels cannot be measured from a missing price either.
    EXPECT_EQ(error_of([&] {
                  ExitGuardRequest request{.instrumark = sbin, .sl = 5.0, .on_exit = []() -> Task<void> { co_return; }};
                  run.run(broker.positions[0]->get_exitguard(std::move(request)));
              }),
              std::string("Cannot set exit levels on ") + kSbin + ": it has no price yet");

    // The first priced tick: the trailed stop catches up with it, then everything works as usual.
    play_sbin(sbin, 103.5);
    run.run(watcher.next());
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(watcher.trailed_stoploss(), 98.0);  // caught up from 95 in whole steps of 1
    run.run(broker.place_order(market_order(sbin, 10, "BUY")));
    ASSERT_EQ(broker.positions.size(), 2u);
    const auto& position = broker.positions[1];
    EXPECT_EQ(position->enter_price, 103.5);
    EXPECT_EQ(position->pnl(), 0.0);
    run.run(broker.next());
    EXPECT_EQ(script.exits, 0);
    play_sbin(sbin, 107.5);  // past the target, 3 above 103.50
    run.run(broker.next());
    EXPECT_EQ(script.exits, 1);
    ASSERT_EQ(broker.trades.size(), 1u);
    EXPECT_EQ(broker.trades[0]->exit_price, 107.5);
    run.run(watcher.next());
    EXPECT_EQ(fired, 0);  // 107.5 is above every level
}

TEST_F(NoPrice, AfterARestartTheStoredGuardWaitsForAPrice) {
    quote_sbin(108.20);
    auto sbin = run.equity("SBIN");
    run.run(run.broker().place_order(market_order(sbin, 75, "BUY")));
    ASSERT_EQ(run.broker().positions.size(), 1u);
    const Record stored_guard = run.algorithm.api->get_exitguard(*run.broker().positions[0]->position_id,
                                                                 run.broker().positions[0]->id);
    ASSERT_EQ(stored_guard["symbol_price"], 108.2);

    // The restart finds SBIN quoted without a price. (The first run's feed goes first, so every
    // subscription seen from here on is the restarted run's.)
    run.broker().feedhub->close_connection();
    ASSERT_TRUE(run.market.wait_for_closed_sessions(1, 10s));
    quote_sbin(0);
    const std::shared_ptr<BaseBroker> first = run.algorithm.dealerhub;  // kept, as a run's memory would be
    std::shared_ptr<BaseBroker> broker = BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get());
    run.algorithm.dealerhub = broker;
    broker->initialize();
    run.run(broker->set_orders());
    run.run(broker->set_trades());
    run.run(broker->set_positions());
    ASSERT_EQ(broker->positions.size(), 1u);
    const std::shared_ptr<Position> position = broker->positions[0];
    auto restored = position->instrumark;
    EXPECT_EQ(restored->tick(), nullptr);
    auto tcs = broker->add_equity(broker->rootmarks.at("TCS"), "Cash", "Equity");
    ASSERT_TRUE(subscribed("SBIN"));
    ASSERT_TRUE(subscribed("TCS"));

    for (double tcs_price : {3501.0, 3502.0}) {
        send_priceless(tcs, tcs_price);
        run.run(broker->next());
    }
    EXPECT_EQ(restored->tick(), nullptr);
    EXPECT_EQ(script.exits, 0) << "the stop at 103.20 fired without a price";
    EXPECT_EQ(position->status, "open");
    EXPECT_EQ(error_of([&] { position->pnl(); }), std::string("No price for ") + kSbin + " yet");
    // The after-close square-off cannot fill it either: the position stays open and stored so.
    EXPECT_EQ(error_of([&] { run.run(position->exit()); }),
              std::string("Cannot fill a paper order on ") + kSbin + ": it has no price yet");
    EXPECT_EQ(broker->positions.size(), 1u);
    EXPECT_EQ(run.algorithm.api->get_orders().size(), 1u);

    // Priced ticks: inside the stored levels nothing happens; below the stored stop it exits there.
    play_sbin(restored, 106.0);
    run.run(broker->next());
    EXPECT_EQ(script.exits, 0);
    EXPECT_EQ(position->pnl(), -165.0);  // (106 - 108.20) * 75
    play_sbin(restored, 103.0);
    run.run(broker->next());
    EXPECT_EQ(script.exits, 1);
    ASSERT_EQ(broker->trades.size(), 1u);
    EXPECT_EQ(broker->trades[0]->exit_price, 103.0);
    EXPECT_TRUE(broker->positions.empty());
    EXPECT_EQ(run.algorithm.api->get_orders().size(), 2u);
}

// An option's strike is chosen from its underlying's price: none is no strike, not the lowest one.
TEST_F(NoPrice, NoStrikeIsChosenWithoutTheUnderlyingsPrice) {
    quote("NIFTY", 0);
    EXPECT_EQ(error_of([&] { run.algorithm.add_option("NIFTY", {"weekly", 0}, 0, "CE"); }),
              "No price for NIFTY to choose a strike from");
}

}  // namespace
