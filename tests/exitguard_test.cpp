/*
 * Exercises the exit guard, RiskReward, which watches one instrument's last price on behalf of a
 * position and runs an on_exit coroutine when the stop, the target or a trailed stop is crossed.
 * The ExitGuard fixture builds guards directly from a reference price and the sl, tgt and tsl
 * offsets, then sets prices and steps the guard with next(). It checks the derived levels, the
 * direction taken from the position's side and segments, and the errors raised for bad arguments.
 * The StoredGuard fixture goes through Position::get_exitguard instead: the first call stores the
 * reference and the rounded offsets for a position record, and later calls read them back, also
 * after a broker restart. Every coroutine is driven through run.run before the next price is set.
 */
#include "quillbrook_core/exitguard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/dealerhub.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "support/log_capture.hpp"
#include "support/paper_run.hpp"
#include "support/raw_store.hpp"

using namespace quillbrook_core;
using quillbrook_test::LogCapture;
using quillbrook_test::PaperRun;

namespace {

// An open position record of `symbol`, built directly: the guard reads only its side and instrument.
std::shared_ptr<Position> position_on(PaperRun& run, std::shared_ptr<BrokerSymbol> symbol, const std::string& side) {
    // The record id is fixed at 1 and the position id at p-1, with 50 units entered at 100.
    // StoredGuard::stored depends on that id 1 when it reads back what was stored for a position
    // built here.
    const Record record = {{"id", 1},           {"position_id", "p-1"},   {"assetclass", symbol->assetclass},
                           {"tradeside", side},  {"fillstyle", "MARKET_ORDER"}, {"marginplan", "MIS"},
                           {"quantities", 50},   {"enter_price", 100.0},   {"exit_price", nullptr},
                           {"status", "open"},   {"tags", nullptr},        {"created_at", nullptr},
                           {"updated_at", nullptr}};
    return std::make_shared<Position>(record, std::move(symbol), &run.algorithm);
}

// The first tradable record of the store of an underlying's segment (and option type).
std::shared_ptr<BrokerSymbol> instrument(PaperRun& run, const std::string& key, const std::string& segment,
                                         const char* option_type = nullptr) {
    // Walks the run's instrument store in its own order and returns the first match. An option
    // matches only when both its root key and its option type agree.
    for (const Record& record : run.document["instrumarks"]) {
        if (record["rootmark"]["key"] != key || record["instrumentclass"] != segment) continue;
        if (option_type != nullptr && record["option_type"] != option_type) continue;
        // The broker turns the raw store record into the symbol object that positions and guards
        // hold.
        return run.broker().get_symbol(record);
    }
    // Throws instead of returning null, so a store that lacks the segment fails the test at setup
    // rather than later.
    throw std::runtime_error("no " + segment + " of " + key);
}

// Counts calls of the exit callback, so tests can check that a crossing fires exactly once. The
// callback captures this, so a Counter must outlive every guard built from it; the fixture member
// does.
struct Counter {
    int exits = 0;
    ExitCallback callback() {
        // Never suspends, so an exit has already been counted by the time run.run returns from a
        // step.
        return [this]() -> Task<void> {
            ++exits;
            co_return;
        };
    }
};

// The default reference is 100. With sl 10 and tgt 20, a long guard therefore gets stop 90 and
// target 120, and a short guard gets stop 110 and target 80.
RiskReward guard(Position& position, std::shared_ptr<BrokerSymbol> watched, double sl, std::optional<double> tgt,
                 std::optional<double> tsl, Counter& counter, double reference = 100.0) {
    // Copied beforehand because .instrumark is initialized first and moves watched out, so reading
    // watched inside the initializer would find it empty.
    const std::string name = watched->symbol_name;
    return RiskReward({.position = &position,
                       .instrumark = std::move(watched),
                       .symbol_name = name,
                       .symbol_price = reference,
                       .sl = sl,
                       .tgt = tgt,
                       .tsl = tsl,
                       .on_exit = counter.callback()});
}

// Each test gets a fresh paper run with SBIN, one bought and one sold position on it, and one
// shared exit counter. Members are built in declaration order, so run exists before sbin, and sbin
// exists before both positions.
class ExitGuard : public ::testing::Test {
protected:
    PaperRun run;
    std::shared_ptr<BrokerSymbol> sbin = run.equity("SBIN");
    std::shared_ptr<Position> bought = position_on(run, sbin, "BUY");
    std::shared_ptr<Position> sold = position_on(run, sbin, "SELL");
    Counter counter;

    // Every guard on sbin reads this last price, whether at construction or on its next step.
    void price(double ltp) { PaperRun::set_ltp(*sbin, ltp); }
    // One monitoring step run to completion. The tests show it makes one level check and at most
    // one trailing move.
    void step(RiskReward& g) { run.run(g.next()); }
};

// With reference 100, sl 10, tgt 20 and tsl 2, construction appends one caught-up trailed stop
// after the initial one. It moves in steps of 2 while the price is above stop + sl + tsl. At 112 a
// long stop climbs from 90 to 100 and halts there, since 100 + 12 equals 112. At 112.01 it takes
// one more step, to 102. A short at 70 falls from 110 to 82. Without tsl, only the initial stop is
// kept.
TEST_F(ExitGuard, LevelsAndTrailingCatchUpAtConstruction) {
    struct Case {
        const char* side;
        double ltp;
        std::optional<double> tsl;
        double stoploss;
        double target;
        std::vector<double> trailed;
    };
    const std::vector<Case> cases = {
        {"BUY", 100, 2, 90, 120, {90, 90}},      {"BUY", 130, 2, 90, 120, {90, 118}},
        {"BUY", 112, 2, 90, 120, {90, 100}},     {"BUY", 112.01, 2, 90, 120, {90, 102}},
        {"BUY", 130, std::nullopt, 90, 120, {90}}, {"SELL", 100, 2, 110, 80, {110, 110}},
        {"SELL", 70, 2, 110, 80, {110, 82}},     {"SELL", 88, 2, 110, 80, {110, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " at " + std::to_string(c.ltp));
        price(c.ltp);
        // The price is set before building because the catch-up reads the current price at
        // construction.
        RiskReward g = guard(c.side == std::string("BUY") ? *bought : *sold, sbin, 10, 20, c.tsl, counter);
        EXPECT_EQ(g.direction, c.side == std::string("BUY") ? "long" : "short");
        EXPECT_DOUBLE_EQ(g.stoploss, c.stoploss);
        ASSERT_TRUE(g.target.has_value());
        EXPECT_DOUBLE_EQ(*g.target, c.target);
        // Asserting the size first keeps the element loop from reading past the guard's list.
        ASSERT_EQ(g.trailed_stoplosses.size(), c.trailed.size());
        for (std::size_t i = 0; i < c.trailed.size(); ++i) EXPECT_DOUBLE_EQ(g.trailed_stoplosses[i], c.trailed[i]);
    }
}

// Trace: stop 90, and trailed {90, 90} at 100. The exit fires at exactly 90 but not at 90.01. At
// 102 one step appends 92, since reaching 90 + 10 + 2 is enough for a step here, unlike the strict
// catch-up at construction. At 130 two calls add only 94 and 96, one step each. The guard keeps
// running after it fires, and the second crossing, at 96, comes from the trailed stop rather than
// the original 90.
TEST_F(ExitGuard, LongMonitorFiresOnTheCrossingPriceAndTrailsOneStepPerCall) {
    price(100);
    RiskReward g = guard(*bought, sbin, 10, std::nullopt, 2, counter);
    // A tgt of nullopt leaves the target empty, not at some zero level.
    EXPECT_FALSE(g.target.has_value());

    price(90.01);
    step(g);
    EXPECT_EQ(counter.exits, 0);
    price(90);
    step(g);
    EXPECT_EQ(counter.exits, 1);

    price(102);
    step(g);
    EXPECT_EQ(g.trailed_stoplosses, (std::vector<double>{90, 90, 92}));
    price(130);
    step(g);
    step(g);
    EXPECT_EQ(g.trailed_stoplosses, (std::vector<double>{90, 90, 92, 94, 96}));
    EXPECT_EQ(counter.exits, 1);

    price(96);  // the trailed stop is now the active one
    step(g);
    EXPECT_EQ(counter.exits, 2);
}

// Each message would be a crossing if it were read as a price of 0, since the long stop at 90 and
// the short target at 80 both lie above 0. The cases are a missing ltp, an integer 0 and a float
// 0.0, on both sf and if types. None of them may change the tick or fire either guard.
TEST_F(ExitGuard, AFeedMessageWithoutAPriceChangesNoTickAndFiresNoGuard) {
    price(100);
    RiskReward long_guard = guard(*bought, sbin, 10, 20, std::nullopt, counter);  // stop at 90
    RiskReward short_guard = guard(*sold, sbin, 10, 20, std::nullopt, counter);   // target at 80
    // Compared as a pointer, so any replacement tick fails the check, even one carrying an equal
    // price.
    const auto before = sbin->tick();
    DataManager& feed = *run.broker().feedhub;
    // Created before the messages so that their error lines are counted.
    LogCapture log;
    for (const Record& message : {Record{{"type", "sf"}, {"symbol", sbin->data_token}, {"vol_traded_today", 10}},
                                  Record{{"type", "sf"}, {"symbol", sbin->data_token}, {"ltp", 0}},
                                  Record{{"type", "if"}, {"symbol", sbin->data_token}, {"ltp", 0.0}}}) {
        feed.on_message(message);
        EXPECT_EQ(sbin->tick(), before) << message.dump();
        step(long_guard);
        step(short_guard);
    }
    EXPECT_EQ(counter.exits, 0);
    // Logged once for the symbol on this connection, not once per message.
    EXPECT_EQ(log.count("error feed message without a price for " + sbin->data_token + "; its latest tick is kept"), 1);

    // Now a real price of 90 reaches the tick, and the long stop at 90 fires on the next step.
    feed.on_message({{"type", "sf"}, {"symbol", sbin->data_token}, {"ltp", 90.0}});  // a price: the stop fires
    step(long_guard);
    EXPECT_EQ(counter.exits, 1);
}

// Mirror of the long case with stop 110 and target 80. The stop fires at 110 but not at 109.99. At
// 98 one step lowers the trailed stop to 108, since 110 − 10 − 2 = 98. The target then fires at 80
// but not at 80.01, for two exits in all.
TEST_F(ExitGuard, ShortMonitorMirrorsStopTargetAndTrailing) {
    price(100);
    RiskReward g = guard(*sold, sbin, 10, 20, 2, counter);
    price(109.99);
    step(g);
    EXPECT_EQ(counter.exits, 0);
    price(110);
    step(g);
    EXPECT_EQ(counter.exits, 1);
    price(98);
    step(g);
    EXPECT_EQ(g.trailed_stoplosses.back(), 108);
    price(80.01);
    step(g);
    EXPECT_EQ(counter.exits, 1);
    price(80);
    step(g);
    EXPECT_EQ(counter.exits, 2);
}

TEST_F(ExitGuard, ZeroLevelsDisableTheirChecks) {
    // A target of exactly 0: short with reference equal to tgt.
    price(0);
    // Reference 100 minus tgt 100 puts the short target at 0, so a step at a price of 0 would
    // otherwise cross it. The stop at 110 is far away.
    RiskReward zero_target = guard(*sold, sbin, 10, 100, std::nullopt, counter);
    EXPECT_EQ(zero_target.target, 0.0);
    step(zero_target);
    EXPECT_EQ(counter.exits, 0);

    // An active stop of exactly 0 disables the stop and the trailing check.
    price(-5);
    // Reference 100 minus sl 100 makes the long stop 0. A price of −5 lies below it and 500 lies
    // far above it, yet nothing fires and no trailing step is appended, so only the two entries
    // from construction remain.
    RiskReward zero_stop = guard(*bought, sbin, 100, std::nullopt, 2, counter);
    ASSERT_EQ(zero_stop.trailed_stoploss(), 0.0);
    step(zero_stop);
    price(500);
    step(zero_stop);
    EXPECT_EQ(counter.exits, 0);
    EXPECT_EQ(zero_stop.trailed_stoplosses.size(), 2u);

    // sl 0: logged, built, the stop never fires; trailing runs on tsl alone.
    LogCapture log;
    price(100);
    // An sl of 0 is logged but not refused, and the stop equals the reference, 100. The drop to 50
    // fires nothing. At 102 one step of 2 lifts the trailed stop to 102, because sl adds nothing
    // to the distance.
    RiskReward no_stop = guard(*bought, sbin, 0, std::nullopt, 2, counter);
    EXPECT_EQ(log.count("error Stoploss is required"), 1);
    EXPECT_EQ(no_stop.stoploss, 100.0);
    price(50);
    step(no_stop);
    EXPECT_EQ(counter.exits, 0);
    price(102);
    step(no_stop);
    EXPECT_EQ(no_stop.trailed_stoplosses.back(), 102.0);
}

TEST_F(ExitGuard, TrailingStepMustBePositiveAndAnyPositiveStepEndsTheCatchUp) {
    price(130);
    // The message is checked inside the inner catch, and the rethrow lets EXPECT_THROW check the
    // Error type as well.
    EXPECT_THROW(
        {
            try {
                guard(*bought, sbin, 10, std::nullopt, -2, counter);
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Invalid trailing stoploss");
                throw;
            }
        },
        Error);

    // Steps too small to move a level rounded to two decimals still end, in whole steps.
    for (double step_size : {0.004, 0.005, 1e-9}) {
        SCOPED_TRACE(step_size);
        // Covering 90 to about 120 in steps of 1e-9 would take about 3e10 steps. The bounds below
        // check only where the caught-up level lands.
        RiskReward up = guard(*bought, sbin, 10, std::nullopt, step_size, counter);
        // No longer more than sl + tsl behind the price, and within a rounding step of it.
        EXPECT_GE(up.trailed_stoploss() + 10 + step_size, 130.0 - 1e-6);
        // 120.02 allows a level rounded to two decimals to sit one cent above 130 − sl.
        EXPECT_LT(up.trailed_stoploss(), 120.02);
        price(70);
        RiskReward down = guard(*sold, sbin, 10, std::nullopt, step_size, counter);
        EXPECT_LE(down.trailed_stoploss() - 10 - step_size, 70.0 + 1e-6);
        // 79.98 is 70 + sl less one cent, the mirror of the long bound.
        EXPECT_GT(down.trailed_stoploss(), 79.98);
        // Restores 130 for the long guard of the next step size.
        price(130);
    }
}

TEST_F(ExitGuard, OptionDirectionTakesTheWatchedSegment) {
    // Both option kinds of the same root are needed, because the rule differs between a put and a
    // call.
    auto put = instrument(run, "NIFTY", "Option", "PE");
    auto call = instrument(run, "NIFTY", "Option", "CE");
    auto nifty_future = instrument(run, "NIFTY", "Future");
    auto bought_put = position_on(run, put, "BUY");
    auto sold_put = position_on(run, put, "SELL");
    auto bought_call = position_on(run, call, "BUY");
    // Gives the future and the put a price of 100, like SBIN, so that every watched instrument has
    // a price when its guard is built.
    PaperRun::set_ltp(*nifty_future, 100);
    PaperRun::set_ltp(*put, 100);

    struct Case {
        std::shared_ptr<Position> position;
        std::shared_ptr<BrokerSymbol> watched;
        const char* direction;
    };
    // A put watched through SBIN or the future takes the opposite of its side, and a put watched
    // on itself keeps its side. A call watched on the future keeps its side.
    const std::vector<Case> cases = {
        {bought_put, sbin, "short"},        {bought_put, nifty_future, "short"}, {bought_put, put, "long"},
        {sold_put, sbin, "long"},           {sold_put, put, "short"},            {bought_call, nifty_future, "long"},
        {bought, put, "long"},  // an equity position takes the equity rule on any watched instrument
    };
    price(100);
    for (const Case& c : cases) {
        RiskReward g = guard(*c.position, c.watched, 10, 20, std::nullopt, counter);
        EXPECT_EQ(g.direction, c.direction) << c.position->instrumark->symbol_name << " on " << c.watched->symbol_name;
    }
    // A short direction puts the stop above the reference and the target below it: 100 + 10 and
    // 100 − 20.
    RiskReward short_put = guard(*bought_put, sbin, 10, 20, std::nullopt, counter);
    EXPECT_EQ(short_put.stoploss, 110.0);
    EXPECT_EQ(short_put.target, 80.0);
}

TEST_F(ExitGuard, DirectionFailuresNameTheirRule) {
    auto put = instrument(run, "NIFTY", "Option", "PE");
    auto failure = [&](Position& position, std::shared_ptr<BrokerSymbol> watched) -> std::string {
        try {
            guard(position, std::move(watched), 10, 20, std::nullopt, counter);
        } catch (const Error& e) {
            return e.what();
        }
        return "<built>";
    };
    // An equity side outside the accepted ones, such as HOLD, is refused by the equity rule.
    auto odd_side = position_on(run, sbin, "HOLD");
    EXPECT_EQ(failure(*odd_side, sbin), "Invalid equity direction");

    auto future = instrument(run, "NIFTY", "Future");
    // Side matching is case-sensitive, so a lowercase buy is refused for a future.
    auto odd_future = position_on(run, future, "buy");
    EXPECT_EQ(failure(*odd_future, sbin), "Invalid future direction");

    // Option kinds outside the table, and segments outside the three, fail.
    auto bought_put = position_on(run, put, "BUY");
    // The put and SBIN are shared symbol objects, so their fields are changed in place and
    // restored afterwards. Otherwise later lines of this test would see the altered values.
    const Record option_type = put->option_type;
    put->option_type = "XX";
    EXPECT_EQ(failure(*bought_put, sbin), "Invalid option direction");
    put->option_type = nullptr;
    EXPECT_EQ(failure(*bought_put, sbin), "Invalid option direction");
    put->option_type = option_type;
    const std::string segment = sbin->instrumentclass;
    // With SBIN reclassified as Index, the put watched on SBIN falls outside the option rule. The
    // equity position on SBIN itself reaches the generic rule, hence Invalid direction.
    sbin->instrumentclass = "Index";
    EXPECT_EQ(failure(*bought_put, sbin), "Invalid option direction");
    EXPECT_EQ(failure(*bought, put), "Invalid direction");
    sbin->instrumentclass = segment;

    LogCapture log;
    // A null position logs a line and raises Error, unlike a missing instrument or callback, which
    // raise TypeError.
    EXPECT_THROW(RiskReward({.position = nullptr,
                             .instrumark = sbin,
                             .symbol_name = "NSE:SBIN-EQ",
                             .symbol_price = 100.0,
                             .sl = 10.0,
                             .on_exit = counter.callback()}),
                 Error);
    EXPECT_EQ(log.count("error Position is required"), 1);
}


// A guard built directly without its instrument or its callback fails where it is built, before
// any level reads the missing instrument.
TEST_F(ExitGuard, MissingInstrumentOrCallbackFailsAtConstruction) {
    auto bought_call = position_on(run, instrument(run, "NIFTY", "Option", "CE"), "BUY");
    struct Case {
        Position* position;
        bool instrument;
        bool callback;
        const char* message;
    };
    const Case cases[] = {
        {bought.get(), false, true, "RiskReward() missing required argument: 'instrumark'"},  // trailing reads its price
        {bought_call.get(), false, true, "RiskReward() missing required argument: 'instrumark'"},  // direction reads its segment
        {bought.get(), true, false, "RiskReward() missing required argument: 'on_exit'"},
    };
    // A guard that gets built reaches ADD_FAILURE. Any exception other than TypeError escapes the
    // loop and also fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // tsl 2 makes the equity case need a price, and the option position makes direction
            // need a segment, so the argument check must run first.
            RiskReward built({.position = c.position,
                              .instrumark = c.instrument ? sbin : nullptr,
                              .symbol_name = "NSE:SBIN-EQ",
                              .symbol_price = 100.0,
                              .sl = 10.0,
                              .tsl = 2.0,
                              .on_exit = c.callback ? counter.callback() : ExitCallback{}});
            ADD_FAILURE() << "built";
        } catch (const TypeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A live broker's way with ids: every position of an instrument comes under its net position id.
class NetIdBroker : public PaperBroker {
public:
    using PaperBroker::PaperBroker;
    // Lets the paper broker fill the order and build the entry record, then overwrites its
    // position id. Every SBIN entry therefore shares net-SBIN, and positions are told apart only
    // by their record id.
    Task<Record> get_enter_position_info(std::shared_ptr<Order> order, std::shared_ptr<PositionRecord> trade) override {
        Record info = co_await PaperBroker::get_enter_position_info(std::move(order), std::move(trade));
        info["position_id"] = "net-SBIN";
        co_return info;
    }
};

// The exit guard a position's manager asks for: stored once per position, read back after.
class StoredGuard : public ExitGuard {
protected:
    // Runs get_exitguard to completion. Each returned guard counts its exits in the fixture's
    // shared counter.
    std::shared_ptr<RiskReward> ask(Position& position, std::shared_ptr<BrokerSymbol> watched, double sl,
                                    std::optional<double> tgt = std::nullopt, std::optional<double> tsl = std::nullopt) {
        return run.run(position.get_exitguard(
            {.instrumark = std::move(watched), .sl = sl, .tgt = tgt, .tsl = tsl, .on_exit = counter.callback()}));
    }
    // The guard stored for the position record of id 1 (what open_position builds) of a position id.
    Record stored(const char* position_id) { return run.algorithm.api->get_exitguard(position_id, 1); }
    // A bare position with record id 1, never placed through the broker, so stored(position_id)
    // finds exactly what ask stored for it.
    std::shared_ptr<Position> open_position(const char* position_id, const char* side = "BUY") {
        auto position = position_on(run, sbin, side);
        position->position_id = position_id;
        return position;
    }
    // Ten SBIN at market on the given side.
    OrderRequest entry(const char* side = "BUY") const { return quillbrook_test::market_order(sbin, 10, side); }
    // A guard with the levels of its own position, which does not fire at the price it was built at.
    void expect_own_levels(RiskReward& guard, double reference, double stop, double target) {
        EXPECT_EQ(guard.symbol_price, reference);
        EXPECT_EQ(guard.stoploss, stop);
        EXPECT_EQ(guard.target, target);
        // One step at the current price. A guard carrying levels from an earlier position would
        // fire here.
        run.run(guard.next());
        EXPECT_EQ(counter.exits, 0);
    }
    // A broker giving net position ids, made the run's broker.
    std::shared_ptr<NetIdBroker> use_net_ids() {
        // Built on the run's api and strategy run, so it uses the same store as the broker it
        // replaces.
        auto netted = std::make_shared<NetIdBroker>(run.algorithm.api.get(), run.algorithm.strategyrun.get());
        netted->initialize();
        earlier_brokers.push_back(run.algorithm.dealerhub);
        // From here on, place_order and the run's dealerhub use the net-id broker.
        run.algorithm.dealerhub = netted;
        return netted;
    }
    // A broker on the same store and clock, its open positions loaded back, as a restarted run has it.
    std::shared_ptr<BaseBroker> restart(std::shared_ptr<BaseBroker> broker) {
        // The order is initialize, install, then load trades before positions.
        broker->initialize();
        earlier_brokers.push_back(run.algorithm.dealerhub);  // the positions asked before still point into it
        run.algorithm.dealerhub = broker;
        run.run(broker->set_trades());
        run.run(broker->set_positions());
        return broker;
    }
    // Holds every replaced broker for the lifetime of the fixture.
    std::vector<std::shared_ptr<BaseBroker>> earlier_brokers;
};

// The first trade runs from 100.70 to 103.70 and closes. The entry at 100.25 is a new position
// with its own id, its own fill price and its own guard: stop 100.25 − 2 = 98.25, target 104.25.
// After a restart at 107, asking with 9 and 9 returns the stored reference 100.25 and sl 2, not
// the current price or the new offsets.
TEST_F(StoredGuard, APaperEntryAfterAnExitIsAPositionOfItsOwnWithItsOwnLevelsAlsoAfterARestart) {
    PaperBroker& broker = run.broker();
    price(100.70);
    run.run(broker.place_order(entry()));
    const auto first = broker.positions.back();
    ask(*first, sbin, 5, 3);
    price(103.70);
    run.run(first->exit());

    price(100.25);
    run.run(broker.place_order(entry()));
    // After the exit, only the open position remains in the broker's list.
    ASSERT_EQ(broker.positions.size(), 1u);
    const auto second = broker.positions.back();
    EXPECT_EQ(second->enter_price, 100.25) << "the fill price, not an average with the closed trade";
    EXPECT_NE(second->position_id, first->position_id);
    EXPECT_EQ(second->quantities, 10);
    expect_own_levels(*ask(*second, sbin, 2, 4), 100.25, 98.25, 104.25);
    // The realised result is the fills': (103.70 - 100.70) x 10.
    EXPECT_DOUBLE_EQ(run.algorithm.total_pnl()["pnl"].get<double>(), 30.0);

    // Restarted: the open position comes back at its fill price with its own stored levels.
    price(107.0);
    auto restarted = restart(BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get()));
    ASSERT_EQ(restarted->positions.size(), 1u);
    const auto restored = restarted->positions[0];
    EXPECT_EQ(restored->position_id, second->position_id);
    EXPECT_EQ(restored->enter_price, 100.25);
    const auto again = ask(*restored, restored->instrumark, 9, 9);
    EXPECT_EQ(again->symbol_price, 100.25);
    EXPECT_EQ(again->sl, 2.0);
    EXPECT_EQ(again->target, 104.25);
}

// With net ids, both positions share net-SBIN, yet the guard is stored per record. Built at 120
// with sl 2 and tgt 4, the second position gets 118 and 124 instead of the first's 95 and 103.
// After a restart at 121 it reads back reference 120 and offsets 2 and 4.
TEST_F(StoredGuard, ALaterPositionUnderAClosedPositionsIdStartsWithLevelsOfItsOwn) {
    auto netted = use_net_ids();
    price(100);
    run.run(netted->place_order(entry()));
    const auto first = netted->positions.back();
    ask(*first, sbin, 5, 3);  // stop 95, target 103
    price(102);
    run.run(first->exit());

    // At 120 the first position's target (103) lies far behind: its levels would exit at once.
    price(120);
    run.run(netted->place_order(entry()));
    const auto second = netted->positions.back();
    ASSERT_EQ(second->position_id, first->position_id);
    expect_own_levels(*ask(*second, sbin, 2, 4), 120.0, 118.0, 124.0);

    // Restarted, the open one gets its own levels back; the closed one's never apply.
    price(121);
    auto restarted = restart(std::make_shared<NetIdBroker>(run.algorithm.api.get(), run.algorithm.strategyrun.get()));
    ASSERT_EQ(restarted->positions.size(), 1u);
    const auto again = ask(*restarted->positions[0], sbin, 7, 7);
    EXPECT_EQ(again->symbol_price, 120.0);
    EXPECT_EQ(again->sl, 2.0);
    EXPECT_EQ(again->tgt, 4.0);
}

// A store of a version that kept one guard per position id: every record of that id read it.
// Upgraded, the guard stays with the open record it was protecting, not with the closed one
// that came first; a restart gives the open position those levels, not new ones from its price.
TEST_F(StoredGuard, AnOldStoresOpenPositionUnderASharedIdKeepsItsLevelsThroughTheUpgradeAndARestart) {
    // The closed and the open position end up sharing net-SBIN. The store is then given one guard
    // row for that id that has no record owner.
    auto netted = use_net_ids();
    price(100);
    run.run(netted->place_order(entry()));
    const auto closed = netted->positions.back();
    price(102);
    run.run(closed->exit());
    price(120);
    run.run(netted->place_order(entry()));
    const auto open = netted->positions.back();
    ASSERT_EQ(open->position_id, closed->position_id);

    // A reference of 119.5 with sl 2 and tgt 4 places the restored guard at 117.5 and 123.5, so it
    // does not fire at 121.
    const Record levels = {{"symbol_name", "NSE:SBIN-EQ"}, {"symbol_price", 119.5}, {"sl", 2.0},
                           {"tgt", 4.0}, {"tsl", nullptr}};
    quillbrook_test::RawStore(run.database)
        .write_ownerless_guards({{run.document["strategyrun"]["id"].get<std::int64_t>(), "net-SBIN", levels}});

    // Opened, as a restarted run opens it: the store is upgraded.
    Api upgraded(run.database.string(), "demo");
    EXPECT_EQ(upgraded.get_exitguard("net-SBIN", open->id), levels);
    // The closed record, although entered first, gets nothing.
    EXPECT_TRUE(upgraded.get_exitguard("net-SBIN", closed->id).is_null());

    price(121);
    auto restarted = restart(std::make_shared<NetIdBroker>(run.algorithm.api.get(), run.algorithm.strategyrun.get()));
    ASSERT_EQ(restarted->positions.size(), 1u);
    ASSERT_EQ(restarted->positions[0]->id, open->id);
    expect_own_levels(*ask(*restarted->positions[0], sbin, 7, 7), 119.5, 117.5, 123.5);
}

// 101.35 − 1.23 = 100.12 and 101.35 + 2.5 = 103.85. sl is rounded before the levels are derived,
// so 1.234 never reaches them.
TEST_F(StoredGuard, FirstCallStoresTheReferenceAndRoundedLevelsLaterCallsReadThem) {
    auto position = open_position("guard-1");
    price(101.35);
    auto first = ask(*position, sbin, 1.234, 2.5);
    EXPECT_EQ(stored("guard-1").dump(),
              R"({"symbol_name":"NSE:SBIN-EQ","symbol_price":101.35,"sl":1.23,"tgt":2.5,"tsl":null})");
    EXPECT_EQ(first->symbol_price, 101.35);
    EXPECT_EQ(first->sl, 1.23);
    EXPECT_EQ(first->stoploss, 100.12);
    EXPECT_EQ(first->target, 103.85);
    EXPECT_FALSE(first->tsl.has_value());
    EXPECT_EQ(first->position, position.get());

    // Later calls, also from another position object of the same id (a restarted run), ignore
    // their own levels and the price of the moment.
    price(140);
    // A new object with the same position id and record id finds the stored row. Because tsl is
    // stored as null, no trailing happens, and only the stop at 100.12 remains even at a price of
    // 140.
    auto again = open_position("guard-1");
    auto second = ask(*again, sbin, 9, 9, 9);
    EXPECT_EQ(second->symbol_price, 101.35);
    EXPECT_EQ(second->sl, 1.23);
    EXPECT_EQ(second->tgt, 2.5);
    EXPECT_FALSE(second->tsl.has_value());
    EXPECT_EQ(second->trailed_stoplosses, std::vector<double>{100.12});
    // Each call builds a new guard; only the stored row is shared between them.
    EXPECT_NE(second, first);
}

// The expected rows show offsets stored to two decimals: 2.675 as 2.67, 0.005 as 0.01, 0.125 as
// 0.12 and 0.375 as 0.38. A tgt of 0 is stored as null.
TEST_F(StoredGuard, LevelsAreRoundedAndZeroMeansNone) {
    price(100);
    struct Case {
        const char* id;
        double sl;
        std::optional<double> tgt;
        std::optional<double> tsl;
        const char* stored;
    };
    const Case cases[] = {
        {"r-1", 2.675, 0.0, 0.005, R"("sl":2.67,"tgt":null,"tsl":0.01)"},
        {"r-2", 10, 20, 2, R"("sl":10.0,"tgt":20.0,"tsl":2.0)"},
        {"r-3", 0.125, 0.375, std::nullopt, R"("sl":0.12,"tgt":0.38,"tsl":null)"},
    };
    for (const Case& c : cases) {
        auto position = open_position(c.id);
        ask(*position, sbin, c.sl, c.tgt, c.tsl);
        // Matched as a substring, so the symbol name and reference fields around the offsets are
        // not restated.
        EXPECT_NE(stored(c.id).dump().find(c.stored), std::string::npos) << stored(c.id).dump();
    }
}

// The stored SBIN row is reused when TCS is asked for. An error is logged, and the name and
// reference 100 come from the row, while the guard watches TCS and prices it at 3000.
TEST_F(StoredGuard, StoredRecordOfAnotherSymbolIsLoggedAndUsed) {
    auto tcs = run.equity("TCS");
    auto position = open_position("other-1");
    price(100);
    ask(*position, sbin, 10, 20);
    PaperRun::set_ltp(*tcs, 3000);
    LogCapture log;
    auto guard = ask(*position, tcs, 1);
    EXPECT_EQ(log.count("error Invalid Risk reward symbol"), 1);
    EXPECT_EQ(guard->symbol_name, "NSE:SBIN-EQ");
    EXPECT_EQ(guard->symbol_price, 100.0);
    EXPECT_EQ(guard->instrumark, tcs);
    EXPECT_DOUBLE_EQ(guard->ltp(), 3000.0);
}

TEST_F(StoredGuard, RefusedArgumentsStoreNothing) {
    auto fresh = open_position("neg-1");
    EXPECT_THROW(ask(*fresh, sbin, 10, std::nullopt, -1), Error);
    // Checked after the throw, so validation happens before anything is written.
    EXPECT_TRUE(stored("neg-1").is_null()) << "nothing stored for a refused step";
    EXPECT_THROW(ask(*fresh, nullptr, 10), TypeError);
}

// With entry at 100 and sl 5, the long stop is 95 and the short stop 105, with targets at 108 and
// 92. With tsl 2 the long trailed stop moves one step per price: 97, 99, 101. So 101 fires after
// 101.5 did not. The short one goes 103, 101, 99 and fires at 99.
TEST_F(StoredGuard, BuyAndSellPositionsExitOnceOnTheCrossingTick) {
    // A manager that steps its guard; the guard's exit closes the position through the broker.
    struct Case {
        const char* side;
        std::optional<double> tgt;
        std::optional<double> tsl;
        std::vector<double> prices;  // the last one crosses a level
        const char* crossing;
    };
    const std::vector<Case> cases = {
        {"BUY", std::nullopt, std::nullopt, {99, 95.5, 95.01, 95}, "stop"},
        {"SELL", std::nullopt, std::nullopt, {101, 104.99, 105}, "stop"},
        {"BUY", 8, std::nullopt, {104, 107.99, 108}, "target"},
        {"SELL", 8, std::nullopt, {96, 92.01, 92}, "target"},
        {"BUY", std::nullopt, 2, {107, 109, 111, 101.5, 101}, "trailed stop"},
        {"SELL", std::nullopt, 2, {93, 91, 89, 98.5, 99}, "trailed stop"},
    };
    PaperBroker& broker = run.broker();
    // Each case enters SBIN again after the previous case's position closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " " + c.crossing);
        price(100);
        run.run(broker.place_order(entry(c.side)));
        auto position = broker.positions.back();
        Position* raw = position.get();
        int exits = 0;
        // on_exit counts, then closes the position, so the exit happens at the crossing price,
        // which the last expectation checks.
        auto guard = run.run(position->get_exitguard({.instrumark = sbin,
                                                      .sl = 5,
                                                      .tgt = c.tgt,
                                                      .tsl = c.tsl,
                                                      .on_exit = [raw, &exits]() -> Task<void> {
                                                          ++exits;
                                                          co_await raw->exit();
                                                      }}));
        for (std::size_t i = 0; i < c.prices.size(); ++i) {
            price(c.prices[i]);
            // Stepping only while open keeps a closed position's guard from being stepped again.
            if (raw->status == "open") run.run(guard->next());
            // Only the last price is the crossing: the count must be 0 before it and 1 at it.
            EXPECT_EQ(exits, i + 1 == c.prices.size() ? 1 : 0) << "at " << c.prices[i];
        }
        EXPECT_EQ(raw->status, "closed");
        EXPECT_EQ(raw->exit_price, c.prices.back());
    }
}

}  // namespace
