/*
 * Exercises BaseBroker through a paper run. The tests cover how the broker copies its trading
 * account and instrument catalogue, how the base class's broker operations fail, how instruments
 * are resolved and cached, the exact-match filters over trades and positions, each pass that steps
 * open positions through their managers, and the square-off after the market closes. Most tests
 * build a PaperRun, take its PaperBroker, place market orders and then inspect the broker's
 * orders, trades and positions lists. Managers come from a ManagerScript whose on_next coroutine
 * can close or open positions mid-pass. The after-close tests also drive the market feed and a
 * notification relay to check that both are shut down.
 */
#include "quillbrook_core/brokers/deskcore.hpp"

#include <gtest/gtest.h>

#include <set>

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/trade.hpp"
#include "support/notification_sink.hpp"
#include "support/paper_run.hpp"
#include "support/scripted_manager.hpp"

using namespace quillbrook_core;
using quillbrook_test::ManagerScript;
using quillbrook_test::PaperRun;

namespace {

// Builds a one-unit Cash market BUY with no position_id, so each order opens a new position. The
// margin plan defaults to MIS.
OrderRequest buy(std::shared_ptr<BrokerSymbol> symbol, const char* marginplan = "MIS") {
    return OrderRequest{.instrumark = std::move(symbol), .quantities = 1, .assetclass = "Cash",
                        .marginplan = marginplan, .fillstyle = "MARKET_ORDER", .tradeside = "BUY",
                        .position_id = std::nullopt};
}

// Returns the message of any std::exception thrown by f, or "<no failure>" when f returns, so
// tests can compare failures as text. Throws of other types pass through.
template <class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(BaseBroker, CopiesTheTradingAccountAndLoadsTheCatalogue) {
    PaperRun run;
    const BaseBroker& broker = run.broker();
    const Record& account = run.document["strategyrun"]["project"]["broker"];
    EXPECT_EQ(broker.id, account["id"]);
    EXPECT_EQ(broker.broker_uid, account["broker_uid"]);
    EXPECT_EQ(broker.broker_title, account["broker_title"]);
    EXPECT_EQ(broker.broker_name, account["broker_name"]);
    EXPECT_EQ(broker.broker_config, account["broker_config"]);
    EXPECT_EQ(broker.algorithm, &run.algorithm);
    EXPECT_TRUE(broker.instrumarks.empty());
    EXPECT_EQ(broker.initial_capital, 0.0);
    EXPECT_EQ(broker.current_capital, 0.0);
    EXPECT_TRUE(broker.orders.empty() && broker.trades.empty() && broker.positions.empty());

    // Collects the keys in a set, so the comparison does not depend on the map's iteration order.
    std::set<std::string> keys;
    for (const auto& [key, rootmark] : broker.rootmarks) {
        EXPECT_EQ(key, rootmark.key);
        keys.insert(key);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"NIFTY", "BANKNIFTY", "RELIANCE", "HDFCBANK", "INFY", "TCS", "SBIN"}));
    EXPECT_EQ(broker.rootmarks.at("NIFTY").lot_size, 75);
}

// The account's values are copied as given; only the instrument lookup needs a text title.
TEST(BaseBroker, AccountValuesThatAreNoTextFailOnlyWhereTheyAreUsed) {
    // Edits the account before the broker is built: broker_name becomes null and broker_title
    // becomes a number.
    PaperRun run({.edit_document = [](Record& document) {
        document["strategyrun"]["project"]["broker"]["broker_name"] = nullptr;  // never read in paper mode
        document["strategyrun"]["project"]["broker"]["broker_title"] = 7;
    }});
    BaseBroker& broker = run.broker();
    EXPECT_EQ(broker.broker_name, nullptr);
    EXPECT_EQ(broker.broker_title, 7);
    // add_equity reads broker_title and fails on its type. Because it fails before building, no
    // instrument is cached.
    EXPECT_EQ(failure_of([&] { broker.add_equity(broker.rootmarks.at("NIFTY"), "Cash", "Equity"); }),
              "'broker_title' has the wrong type: number");
    EXPECT_TRUE(broker.instrumarks.empty());
    // A stored record that carries "id" needs no lookup.
    EXPECT_EQ(broker.get_symbol(run.tradable("NIFTY", "Equity"))->id, run.tradable("NIFTY", "Equity")["id"]);
}

TEST(BaseBroker, ALaterCatalogueRecordOfAKeyReplacesTheEarlierOne) {
    PaperRun run({.edit_document = [](Record& document) {
        // Copies the first catalogue record under a new id and lot size and appends it. The later
        // record replaces the earlier one, so the count stays at seven.
        Record twin = document["rootmarks"][0];  // NIFTY
        twin["id"] = 99;
        twin["lot_size"] = 25;
        document["rootmarks"].push_back(twin);
    }});
    EXPECT_EQ(run.broker().rootmarks.size(), 7u);
    EXPECT_EQ(run.broker().rootmarks.at("NIFTY").id, 99);
    EXPECT_EQ(run.broker().rootmarks.at("NIFTY").lot_size, 25);
}

TEST(BaseBroker, BrokerClassOperationsFailOnlyWhenAwaited) {
    PaperRun run;
    // Builds the base class directly rather than the paper subclass, so each broker operation
    // throws NotImplementedError with an empty message.
    BaseBroker base(run.algorithm.api.get(), run.algorithm.strategyrun.get());
    auto sbin = run.equity("SBIN");
    const auto order = std::make_shared<Order>(
        Record{{"position_id", nullptr}, {"assetclass", "Cash"}, {"fillstyle", "MARKET_ORDER"},
               {"marginplan", "MIS"}, {"tradeside", "BUY"}, {"quantities", 1}, {"price", 1.0}},
        sbin, &run.algorithm);

    std::vector<std::function<void()>> awaits = {
        [&] { run.run(base.get_marginplans()); },
        [&] { run.run(base.get_fillstyles()); },
        [&] { run.run(base.get_tradesides()); },
        [&] { run.run(base.set_token_manager()); },
        [&] { run.run(base.set_capital()); },
        [&] { run.run(base.get_enter_position_info(order, nullptr)); },
        [&] { run.run(base.get_exit_position_info(order)); },
        [&] { run.run(base.place_order(buy(sbin))); },
    };
    // Only calling the operation returns a pending task. The failure appears when the task is run,
    // not before.
    auto pending = base.set_token_manager();  // creating the operation does not fail
    for (const auto& await : awaits) {
        try {
            await();
            ADD_FAILURE() << "a base form succeeded";
        } catch (const NotImplementedError& e) {
            EXPECT_STREQ(e.what(), "");
        }
    }
    // The failed operations recorded nothing, either in the broker's lists or in the store.
    EXPECT_TRUE(base.orders.empty() && base.positions.empty() && base.trades.empty());
    EXPECT_TRUE(run.algorithm.api->get_orders().empty());
    // The paper broker's own set_token_manager also ends in an exception with an empty message.
    EXPECT_EQ(failure_of([&] { run.run(run.broker().set_token_manager()); }), "");
}

TEST(BaseBroker, ResolutionBuildsEachLookupOnceAndCachesOnlyBuiltInstruments) {
    PaperRun run;
    BaseBroker& broker = run.broker();
    const BaseSymbol& nifty = broker.rootmarks.at("NIFTY");

    // A second request for the same equity returns the same pointer and leaves one cached
    // instrument.
    const auto first = broker.add_equity(nifty, "Cash", "Equity");
    EXPECT_EQ(broker.add_equity(nifty, "Cash", "Equity"), first);
    EXPECT_EQ(first->id, run.tradable("NIFTY", "Equity")["id"]);
    EXPECT_EQ(broker.instrumarks.size(), 1u);

    // A stored record that carries "id" is built as it is, without asking the store: these
    // lookup values are listed nowhere.
    Record stored = run.tradable("NIFTY", "Option");
    Record unlisted = stored;
    unlisted["expiry_period"] = "fortnightly";
    // A record carrying the "id" entry skips the store lookup. Without it, the "fortnightly"
    // expiry period would have to be resolved.
    unlisted["id"] = nullptr;  // present, even as null, counts
    EXPECT_EQ(broker.get_symbol(unlisted)->symbol_name, stored["symbol_name"]);

    const auto option = broker.get_symbol(stored);
    const OptionLookup lookup{.rootmark = nifty,
                              .assetclass = "Derivative",
                              .instrumentclass = "Option",
                              .expiry_period = stored["expiry_period"].get<std::string>(),
                              .expiry_date = stored["expiry_date"].get<std::string>(),
                              .strike_price = stored["strike_price"].get<std::int64_t>(),
                              .option_type = stored["option_type"].get<std::string>()};
    // An OptionLookup with the stored record's fields reaches the instrument already cached by
    // get_symbol.
    EXPECT_EQ(broker.add_option(lookup), option);

    // 22000 and 22000.0 are one key; the strike as text is another; other entries don't count.
    Record fractional = stored;
    // The strike as a double, such as 22000.0, matches the integer key 22000. A changed
    // symbol_name plays no part in the key.
    fractional["strike_price"] = stored["strike_price"].get<double>();
    fractional["symbol_name"] = "ignored";
    EXPECT_EQ(broker.get_symbol(fractional), option);
    Record text_strike = stored;
    text_strike["strike_price"] = std::to_string(stored["strike_price"].get<std::int64_t>());
    const std::size_t cached = broker.instrumarks.size();
    // A text strike is a different key, so a new instrument is built and the cache grows by one.
    EXPECT_NE(broker.get_symbol(text_strike), option);
    EXPECT_EQ(broker.instrumarks.size(), cached + 1);

    // A lookup the store cannot answer: a generic error with the store's message, nothing cached,
    // and the next request asks again.
    OptionLookup unknown = lookup;
    unknown.strike_price = 1;
    // Runs twice to show that a failed lookup caches nothing and that the store is asked again
    // each time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            broker.add_option(unknown);
            ADD_FAILURE() << "resolved an unlisted strike";
        } catch (const Error& e) {
            // The exact type is checked, so a subclass of Error would fail here.
            EXPECT_EQ(typeid(e), typeid(Error));
            EXPECT_NE(std::string(e.what()).find("no tradable instrument"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(broker.instrumarks.size(), cached + 1);

    Record incomplete = stored;
    incomplete.erase("option_type");
    EXPECT_EQ(failure_of([&] { broker.get_symbol(incomplete); }), "'option_type'");
    // A record that is a JSON array rather than an object fails with TypeError.
    EXPECT_THROW(broker.get_symbol(Record::array()), TypeError);
}

TEST(BaseBroker, FiltersMatchSymbolAndKindsExactlyInListOrder) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    auto infy = run.equity("INFY");
    const Record loaded{{"id", 1}, {"position_id", "t-1"}, {"assetclass", "Cash"}, {"tradeside", "BUY"},
                        {"fillstyle", "MARKET_ORDER"}, {"marginplan", "MIS"}, {"quantities", 1},
                        {"enter_price", 1.0}, {"exit_price", 2.0}, {"status", "closed"},
                        {"tags", nullptr}, {"created_at", nullptr}, {"updated_at", nullptr}};
    // Inserts a closed Trade directly into the list, as loading from the store would, ahead of any
    // trade closed in the run.
    broker.trades.push_back(std::make_shared<Trade>(loaded, sbin, &run.algorithm));
    run.run(broker.place_order(buy(sbin)));
    // Closing the first SBIN position moves it into trades after the loaded Trade. The second SBIN
    // buy stays open as positions[0].
    run.run(broker.positions[0]->exit());
    run.run(broker.place_order(buy(sbin)));
    run.run(broker.place_order(buy(infy)));

    const std::string name = sbin->symbol_name;
    const auto trades = broker.get_trades(name, "Cash", "MARKET_ORDER", "MIS", "BUY");
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0], broker.trades[0]);  // the loaded Trade
    EXPECT_EQ(trades[1], broker.trades[1]);  // the Position closed during the run
    // The filters compare text exactly, so "buy" in lower case and the CNC plan find nothing.
    EXPECT_TRUE(broker.get_trades(name, "Cash", "MARKET_ORDER", "MIS", "buy").empty());
    EXPECT_TRUE(broker.get_trades(name, "Cash", "MARKET_ORDER", "CNC", "BUY").empty());
    EXPECT_EQ(broker.get_positions(name, "Cash", "MARKET_ORDER", "MIS", "BUY"),
              (std::vector<std::shared_ptr<Position>>{broker.positions[0]}));
    EXPECT_TRUE(broker.get_positions("NSE:NOPE-EQ", "Cash", "MARKET_ORDER", "MIS", "BUY").empty());
}

TEST(BaseBroker, APassStepsEveryOpenPositionOnceWhileTheListChanges) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    ManagerScript script;
    run.algorithm.set_holdingsteward(script.factory());
    auto sbin = run.equity("SBIN");
    auto infy = run.equity("INFY");
    auto tcs = run.equity("TCS");
    auto reliance = run.equity("RELIANCE");
    // Opens SBIN, INFY and TCS positions. The script's factory gives each one a manager that
    // records every step by symbol name.
    for (const auto& symbol : {sbin, infy, tcs}) run.run(broker.place_order(buy(symbol)));
    const auto first = broker.positions[0];

    // The first position's manager closes it mid-step; the second opens a new position.
    bool opened = false;
    // Closes the first position during its own step. On the first INFY step it also opens a
    // RELIANCE position inside the same pass.
    script.on_next = [&](Position& position) -> Task<void> {
        if (&position == first.get()) {
            co_await position.exit();
        } else if (position.instrumark == infy && !opened) {
            opened = true;
            const OrderRequest request = buy(reliance);
            co_await broker.place_order(request);
        }
    };
    run.run(broker.next());
    // The new RELIANCE position is stepped in the pass that opened it, after the three positions
    // that were already open.
    EXPECT_EQ(script.steps, (std::vector<std::string>{sbin->symbol_name, infy->symbol_name, tcs->symbol_name,
                                                      reliance->symbol_name}));
    ASSERT_EQ(broker.positions.size(), 3u);
    // Only the position that was closed has moved to trades.
    EXPECT_EQ(broker.trades, (std::vector<std::shared_ptr<PositionRecord>>{first}));

    script.steps.clear();
    run.run(broker.next());  // the closed position is never stepped again
    EXPECT_EQ(script.steps, (std::vector<std::string>{infy->symbol_name, tcs->symbol_name, reliance->symbol_name}));
}

TEST(BaseBroker, AStepClosingPositionsBeforeAndAfterItSkipsNoOther) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    ManagerScript script;
    run.algorithm.set_holdingsteward(script.factory());
    std::vector<std::shared_ptr<BrokerSymbol>> symbols;
    for (const char* key : {"SBIN", "INFY", "TCS", "RELIANCE", "HDFCBANK"}) symbols.push_back(run.equity(key));
    for (const auto& symbol : symbols) run.run(broker.place_order(buy(symbol)));
    const auto open = broker.positions;

    // The third step closes the first position (stepped) and the fourth (not yet stepped).
    script.on_next = [&](Position& position) -> Task<void> {
        // The status check limits the closes to the first pass, because open[0] is no longer
        // "open" afterwards.
        if (&position == open[2].get() && open[0]->status == "open") {
            co_await open[0]->exit();
            co_await open[3]->exit();
        }
    };
    run.run(broker.next());
    const auto names = [&](std::initializer_list<int> indexes) {
        std::vector<std::string> list;
        for (int i : indexes) list.push_back(symbols[i]->symbol_name);
        return list;
    };
    // Position 3 is skipped because it closed before its turn. Position 4 is still stepped even
    // though removing entries shifted it in the list.
    EXPECT_EQ(script.steps, names({0, 1, 2, 4}));
    EXPECT_EQ(broker.positions, (std::vector<std::shared_ptr<Position>>{open[1], open[2], open[4]}));

    script.steps.clear();
    run.run(broker.next());
    EXPECT_EQ(script.steps, names({1, 2, 4}));
}

TEST(BaseBroker, AfterTheCloseEveryPositionDueIsSquaredOffEvenWhenOneFails) {
    using namespace std::chrono_literals;
    // At ten o'clock the market counts as open, so the feed connects. The next line waits up to
    // five seconds for one authentication.
    PaperRun run({.time_of_day = 10h});  // the market is open: the feed connects
    PaperBroker& broker = run.broker();
    ASSERT_TRUE(run.market.wait_for_authentications(1, 5s));
    quillbrook_test::NotificationSink sink;
    run.algorithm.alertrelay = std::make_shared<NotificationManager>(sink.url(), "demo");
    run.run(run.algorithm.alertrelay->connect());
    run.algorithm.alertrelay->send_message("before", Record{{"n", 1}});
    // Polls up to 100 times at 50 ms intervals for the first frame, proving the relay delivers
    // messages before the close.
    for (int turn = 0; turn < 100 && sink.frames().empty(); ++turn) run.run(sleep_for(50ms));
    ASSERT_EQ(sink.frames().size(), 1u);
    auto sbin = run.equity("SBIN");
    auto infy = run.equity("INFY");
    // Builds two futures from one catalogue record that differ only in expiry date: an earlier one
    // and a later one.
    Record future = run.tradable("NIFTY", "Future");
    future["expiry_date"] = "2026-12-15";
    auto expiring = broker.get_symbol(future);
    future["expiry_date"] = "2026-12-29";
    auto later = broker.get_symbol(future);

    // First in the list, a position the store does not hold: its square-off fails.
    const Record memory_only{{"id", 99}, {"position_id", "memory-only"}, {"assetclass", "Cash"},
                             {"tradeside", "BUY"}, {"fillstyle", "MARKET_ORDER"}, {"marginplan", "MIS"},
                             {"quantities", 1}, {"enter_price", 1.0}, {"exit_price", nullptr}, {"status", "open"},
                             {"tags", nullptr}, {"created_at", nullptr}, {"updated_at", nullptr}};
    // A position known only in memory, placed first in the list, so its square-off is the first
    // one tried.
    broker.positions.push_back(std::make_shared<Position>(memory_only, sbin, &run.algorithm));
    run.run(broker.place_order(buy(sbin, "MIS")));
    run.run(broker.place_order(buy(infy, "CNC")));
    OrderRequest nrml = buy(expiring, "NRML");
    nrml.assetclass = "Derivative";
    run.run(broker.place_order(nrml));
    nrml.instrumark = later;
    run.run(broker.place_order(nrml));
    run.run(broker.place_order(buy(infy, "MIS")));
    // The list now holds, in order: memory-only, SBIN MIS, INFY CNC, the earlier NRML future, the
    // later NRML future and INFY MIS.
    const auto open = broker.positions;

    // The memory-only failure surfaces only after the other due positions have been squared off.
    EXPECT_NE(failure_of([&] { run.run(broker.on_after_market_closed()); }).find("no open position"),
              std::string::npos);
    // Kept open are the failed memory-only position, the CNC delivery and the later-expiry future.
    // Moved to trades are both MIS positions and the earlier future.
    EXPECT_EQ(broker.positions, (std::vector<std::shared_ptr<Position>>{open[0], open[2], open[4]}));
    EXPECT_EQ(broker.trades, (std::vector<std::shared_ptr<PositionRecord>>{open[1], open[3], open[5]}));
    // A fresh Api on the same database file sees the three closed trades stored.
    EXPECT_EQ(Api(run.database.string(), "demo").get_trades().size(), 3u);
    // Then, despite the failure, the feed is closed and the relay's sender stopped.
    EXPECT_TRUE(run.market.wait_for_closed_sessions(1, 5s));
    // After the relay's sender stops, the "after" message produces no new frame within 400 ms.
    const std::size_t frames = sink.frames().size();
    run.algorithm.alertrelay->send_message("after", Record{{"n", 2}});
    run.run(sleep_for(400ms));
    EXPECT_EQ(sink.frames().size(), frames);
}

TEST(BaseBroker, AfterTheCloseWithNoOpenPositionStillClosesTheFeed) {
    using namespace std::chrono_literals;
    PaperRun run({.time_of_day = 10h});
    ASSERT_TRUE(run.market.wait_for_authentications(1, 5s));
    // No position is open, yet the call still closes the feed's session.
    run.run(run.broker().on_after_market_closed());  // the relay was never connected: nothing to stop
    EXPECT_TRUE(run.market.wait_for_closed_sessions(1, 5s));
}

}  // namespace
