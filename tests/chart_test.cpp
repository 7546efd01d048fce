/*
 * Tests candle building at two levels. The Passes helper calls candles::count_new_candle and
 * candles::write_running_candle directly with a clock the test sets. Its tests check how the
 * running row's open, high, low, close and volumes change, when a pass counts as new, and how
 * next_candle_datetime advances. The ChartRun fixture starts a simulated market run, builds a
 * broker and a ChartManager, and checks that registering a chart fetches history over the
 * strategy's fetch range, warms up rows from scripted ticks, and follows live ticks on each next()
 * pass. Later tests cover registry keys, failed builds and the order in which the run steps its
 * charts.
 */
#include "quillbrook_core/chart.hpp"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/candlebook.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/market_run.hpp"

using namespace quillbrook_core;
using namespace std::chrono;
using namespace std::chrono_literals;
using quillbrook_test::equity_record;

namespace {

// Used as the symbol of every row and tick in the Passes tests, and as the scripted future in the
// run tests.
constexpr const char* kToken = "NSE:SBIN26MARFUT";

// Local time on the test day; day defaults to 4, so bars of earlier sessions pass day 2 or 3.
LocalSeconds at(int hh, int mm, int ss = 0, int day = 4) {
    return local_days{year{2026} / March / day} + hours{hh} + minutes{mm} + seconds{ss};
}

// Renders NaN, the frame's empty cell, as "-" so an unset open or volume shows in the row strings;
// other values use default stream formatting, so 102.5 prints as "102.5" and 1600 prints without
// decimals.
std::string cell(double v) {
    if (std::isnan(v)) return "-";
    std::ostringstream out;
    out << v;
    return out.str();
}

// "HH:MM o h l c volume total_volume", "-" for an empty cell.
std::vector<std::string> rows_of(const frame::CandleFrame& df) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < df.size(); ++i) {
        // The day of month leads each row so bars of earlier sessions can be told apart from
        // today's.
        std::string text = format_local(df.index(i), "%d %H:%M");
        for (double v : {df.open(i), df.high(i), df.low(i), df.close(i), df.volume(i), df.total_volume(i)})
            text += " " + cell(v);
        out.push_back(text);
    }
    return out;
}

// One warm-up bar: current_candle, datetime and the epoch timestamp all name the bar's start;
// total_volume is not set here and is filled by the Passes constructor.
frame::CandleRow history_bar(LocalSeconds start, double o, double h, double l, double c, double v) {
    return {.current_candle = start, .timestamp = host_epoch_from_local(start), .datetime = start,
            .symbol = kToken, .open = o, .high = h, .low = l, .close = c, .volume = v};
}

// A chart's passes with the clock read by the test: each pass counts a new candle against
// `now` and writes the running candle (the clock's candle start at `now`) from one tick.
struct Passes {
    Passes(Timeframe tf, LocalSeconds built_at, std::vector<frame::CandleRow> history = {}, bool equity = false)
        : timeframe(tf), df(history), equity(equity) {
        // Fills total_volume as each day's running sum of bar volumes, restarting on a new day:
        // 300, 200 and 100 today give 600 on the third bar, whatever the previous session held.
        df.set_day_running_volume();
        // Built at 09:32:10 with 5 minutes, the candle is 09:30, so the next start is 09:35.
        next_candle_datetime = candle_at(built_at) + timeframe;
    }

    // Daily candles start at 05:30 of their day; other timeframes count whole steps from
    // market_start, so 14:07:30 with one hour is 4h52m30s, truncated to 4 steps, which gives
    // 13:15.
    LocalSeconds candle_at(LocalSeconds now) const {
        if (timeframe == days{1}) return floor<days>(now) + hours{5} + minutes{30};
        return market_start + (now - market_start) / timeframe * timeframe;
    }

    // The tests below show that a pass is new only once now is strictly past next_candle_datetime,
    // and that each new pass moves next_candle_datetime on by one timeframe, so a long pause
    // yields one flagged pass per missed start.
    bool pass(LocalSeconds now, double ltp, std::int64_t total_volume) {
        const bool is_new = candles::count_new_candle(now, next_candle_datetime, timeframe);
        const Tick tick({.timestamp = host_epoch_from_local(now), .ltp = ltp, .total_volume = total_volume,
                         .symbol = kToken});
        // The row written is the clock's candle, not the one next_candle_datetime points to, so a
        // pass at 09:35:00 already writes the 09:35 row while the pass is not yet new.
        candles::write_running_candle(df, tick, {candle_at(now), is_new, kToken, equity, market_start});
        return is_new;
    }

    Timeframe timeframe;
    frame::CandleFrame df;
    bool equity;
    // Intraday candle boundaries are aligned to this open.
    LocalSeconds market_start = at(9, 15);
    // count_new_candle updates this in place; the tests read it back to check the boundary.
    LocalSeconds next_candle_datetime;
};

}  // namespace

// Built mid-candle with no history, the 09:30 row never gets an open because no pass is flagged
// new for it; its volume is the whole day volume because no earlier row exists.
TEST(ChartPass, CandleMissingFromHistoryThenTheNextCandleStartsAtItsSecondSecond) {
    Passes p(minutes{5}, at(9, 32, 10));
    EXPECT_FALSE(p.pass(at(9, 32, 10), 100, 1000));
    EXPECT_FALSE(p.pass(at(9, 33), 102, 1500));
    EXPECT_FALSE(p.pass(at(9, 34), 99, 1600));
    EXPECT_EQ(rows_of(p.df), (std::vector<std::string>{"04 09:30 - 102 99 99 1600 1600"}));

    // 09:35:00 is the new candle's first second: the row appears, but the pass is not new.
    EXPECT_FALSE(p.pass(at(9, 35), 101, 1700));
    // Volume 100 is 1700 less the 09:30 row's running total of 1600; the open stays empty until a
    // pass is flagged new.
    EXPECT_EQ(rows_of(p.df).back(), "04 09:35 - 101 101 101 100 1700");
    EXPECT_EQ(p.next_candle_datetime, at(9, 35));

    // The first pass past 09:35 is new and restarts the row from this tick, dropping the 101 high
    // and low of the 09:35:00 pass, so the row opens at 103 and its volume ends at 1810 - 1600 =
    // 210.
    EXPECT_TRUE(p.pass(at(9, 35, 1), 103, 1750));
    EXPECT_FALSE(p.pass(at(9, 36), 104, 1800));
    EXPECT_FALSE(p.pass(at(9, 37), 102.5, 1810));
    EXPECT_EQ(p.next_candle_datetime, at(9, 40));
    EXPECT_EQ(rows_of(p.df), (std::vector<std::string>{"04 09:30 - 102 99 99 1600 1600",
                                                        "04 09:35 103 104 102.5 102.5 210 1810"}));

    // Each row's cells come from the tick of its last pass.
    EXPECT_EQ(p.df.timestamp(1), host_epoch_from_local(at(9, 37)));
    EXPECT_EQ(p.df.datetime(1), at(9, 37));
    EXPECT_EQ(p.df.symbol(1), kToken);
}

TEST(ChartPass, APauseAcrossSeveralCandleStartsFlagsOnePassPerMissedStart) {
    Passes p(minutes{5}, at(9, 31));
    p.pass(at(9, 31), 100, 10);
    // 09:35, 09:40 and 09:45 have started by 09:47:30.
    const std::vector<std::pair<double, bool>> steps = {{105, true}, {104, true}, {106, true}, {107, false}};
    // Consecutive seconds keep every pass inside the 09:45 candle while the flags catch up one
    // start at a time; each flagged pass restarts the row, so opens 105 and 104 are overwritten
    // and the row opens at 106.
    int second = 30;
    for (auto [ltp, flagged] : steps) EXPECT_EQ(p.pass(at(9, 47, second++), ltp, 20), flagged) << ltp;
    EXPECT_EQ(p.next_candle_datetime, at(9, 50));
    EXPECT_EQ(rows_of(p.df), (std::vector<std::string>{"04 09:30 - 100 100 100 10 10",
                                                        "04 09:45 106 107 106 107 10 20"}));
}

TEST(ChartPass, RunningCandleFromHistoryKeepsItsOpenAndWidens) {
    // The previous session's last bar is included so the test can show that today's running total
    // starts afresh at 300 instead of adding its 400.
    Passes p(minutes{5}, at(9, 32), {history_bar(at(15, 25, 0, 3), 90, 91, 89, 90, 400),
                                    history_bar(at(9, 15), 95, 98, 94, 97, 300),
                                    history_bar(at(9, 20), 97, 99, 96, 98, 200),
                                    history_bar(at(9, 25), 98, 100, 97, 99, 100),
                                    history_bar(at(9, 30), 99, 101, 98, 100, 50)});
    EXPECT_FALSE(p.pass(at(9, 32), 102, 700));
    EXPECT_FALSE(p.pass(at(9, 33), 97.5, 720));
    const auto rows = rows_of(p.df);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "03 15:25 90 91 89 90 400 400");
    // Warm-up running sum of today before the running candle: 300 + 200 + 100.
    EXPECT_EQ(rows[3], "04 09:25 98 100 97 99 100 600");
    // The history's 09:30 bar is the running candle: open 99 is kept, the high widens from 101 to
    // 102, the low from 98 to 97.5, and the volume becomes 720 - 600 = 120 in place of the
    // history's 50.
    EXPECT_EQ(rows[4], "04 09:30 99 102 97.5 97.5 120 720");
    EXPECT_EQ(p.df.timestamp(4), host_epoch_from_local(at(9, 33)));
}

TEST(ChartPass, BarVolumeByInstrumentKindAndRowsOfToday) {
    const std::vector<frame::CandleRow> history = {history_bar(at(9, 15), 1, 1, 1, 1, 300),
                                                   history_bar(at(9, 20), 1, 1, 1, 1, 200)};
    // Equity: always 0, also over the history's volume of the running candle.
    Passes equity(minutes{5}, at(9, 22), history, /*equity=*/true);
    equity.pass(at(9, 22), 1, 900);
    EXPECT_EQ(equity.df.volume(1), 0);
    EXPECT_EQ(equity.df.total_volume(1), 900);

    // Future, running candle the first row of today: the tick's day volume.
    Passes first(minutes{5}, at(9, 16), {history_bar(at(15, 25, 0, 3), 1, 1, 1, 1, 5000)});
    first.pass(at(9, 16), 1, 800);
    EXPECT_EQ(first.df.volume(1), 800);

    // Future, later candle: day volume less the previous row's running day volume.
    Passes later(minutes{5}, at(9, 26), history);
    later.pass(at(9, 26), 1, 900);
    // 900 less the 09:20 row's running total of 300 + 200.
    EXPECT_EQ(later.df.volume(2), 400);

    // A previous row whose total_volume is empty makes the volume empty.
    Passes hole(minutes{5}, at(9, 26), history);
    hole.df.set_total_volume(1, frame::kEmpty);
    hole.pass(at(9, 26), 1, 900);
    EXPECT_TRUE(std::isnan(hole.df.volume(2)));
    // total_volume still comes from the tick even when the bar volume cannot be derived.
    EXPECT_EQ(hole.df.total_volume(2), 900);
}

TEST(ChartPass, OneDayCandleStartsBeforeTheOpenSoItsVolumeIsTheDayVolume) {
    Passes p(days{1}, at(11, 0), {history_bar(at(5, 30, 0, 2), 10, 12, 9, 11, 1000),
                                  history_bar(at(5, 30, 0, 3), 11, 13, 10, 12, 2000)});
    // The candle starts at 05:30, before the 09:15 open, so no pass on day 4 is flagged new and
    // the row keeps an empty open; the previous row is on day 3, so the volume is the tick's 3500.
    p.pass(at(11, 0), 12.5, 3000);
    p.pass(at(11, 1), 13.5, 3500);
    EXPECT_EQ(rows_of(p.df), (std::vector<std::string>{"02 05:30 10 12 9 11 1000 1000", "03 05:30 11 13 10 12 2000 2000",
                                                        "04 05:30 - 13.5 12.5 13.5 3500 3500"}));
    EXPECT_EQ(p.next_candle_datetime, at(5, 30, 0, 5));
}

// Charts and the registry on a run: the market-data account signed in at the simulated Fyers
// service, whose history answers are made from the same tick script its feed plays.

namespace {

constexpr const char* kEquity = "NSE:SBIN-EQ";

LocalSeconds on(int day, seconds time_of_day) {
    return local_days{year{2026} / March / day} + time_of_day;
}

// Epoch seconds, the form in which the scripted ticks carry their times.
std::int64_t epoch(int day, seconds time_of_day) {
    return host_epoch_from_local(on(day, time_of_day));
}

// Polls done every 10 ms while yielding to the loop, so the feed can deliver in between, and
// returns false after about 5 seconds instead of hanging the test.
Task<bool> eventually(std::function<bool()> done) {
    const auto deadline = steady_clock::now() + 5s;
    while (!done()) {
        if (steady_clock::now() > deadline) co_return false;
        co_await sleep_for(10ms);
    }
    co_return true;
}

// The service knows kToken with last price 711 and day volume 3600; those values appear as the
// close of passes that see no newer tick.
class ChartRun : public quillbrook_test::MarketRun {
protected:
    ChartRun() {
        market.add_instrument({.symbol = kToken, .fytoken = "101126033012345", .ltp = 711, .volume = 3600});
    }

    // The clock at `start`, the broker with its gateway (the feed connects while the market is
    // open) and the registry.
    void open_at(LocalSeconds start) {
        start_run(start);
        broker = std::make_unique<BaseBroker>(nullptr, algorithm.strategyrun.get());
        broker->feedhub->initialize();
        // ChartManager throws on a null broker (see the failure test), so the broker must be built
        // first.
        candlebook = std::make_unique<ChartManager>(broker.get());
    }

    std::shared_ptr<BrokerSymbol> instrument(const char* data_token, const char* segment) {
        // Only the token and segment vary between instruments; the registry test shows that an
        // equity and a future built this way map to one underlying.
        return BrokerSymbol::create(equity_record(data_token, 3045, "Stock", segment), algorithm, *broker->feedhub);
    }

    std::shared_ptr<Chart> chart(const std::shared_ptr<BrokerSymbol>& instrumark, Timeframe timeframe) {
        // Runs the asynchronous registration to completion on the test's io, so a failed history
        // fetch surfaces here as an exception.
        return run_until_complete(io, candlebook->register_chart(instrumark, timeframe));
    }

    std::vector<nlohmann::json> history_requests() const {
        std::vector<nlohmann::json> out;
        // Only history calls are kept, as their params, so checks can count the charts built.
        for (auto& request : market.data_requests())
            if (request["path"] == "/data/history") out.push_back(request["params"]);
        return out;
    }

    void check_candle_starts(seconds now, const std::vector<std::pair<Timeframe, seconds>>& starts);

    std::unique_ptr<BaseBroker> broker;
    std::unique_ptr<ChartManager> candlebook;
};

}  // namespace

TEST_F(ChartRun, WarmsUpFromTheHistoryOfItsWindowThenFollowsTheFeed) {
    // One script: the close of an earlier session and this morning, then a live tick.
    market.add_past_ticks({{kToken, 700, 5000, epoch(2, 15h + 21min)},
                           {kToken, 702, 5600, epoch(2, 15h + 23min + 10s)},
                           {kToken, 701, 6000, epoch(2, 15h + 26min)},
                           {kToken, 699, 6500, epoch(2, 15h + 29min + 30s)},
                           {kToken, 705, 100, epoch(4, 9h + 15min + 5s)},
                           {kToken, 707, 400, epoch(4, 9h + 17min)},
                           {kToken, 704, 900, epoch(4, 9h + 21min)},
                           {kToken, 710, 3000, epoch(4, 10h + 5min)},
                           {kToken, 712, 3500, epoch(4, 10h + 11min)},
                           {kToken, 711, 3600, epoch(4, 10h + 12min)}});
    open_at(on(4, 10h + 12min + 30s));
    auto future = instrument(kToken, "Future");
    auto five = chart(future, 5min);

    // The chart's window is the strategy run's fetch range for its timeframe, sent in one history
    // call as strings, with the resolution in minutes.
    const auto [from, to] = algorithm.strategyrun->fetch_ranges(5min);
    EXPECT_EQ(five->fetch_from, from);
    EXPECT_EQ(five->fetch_to, to);
    const auto requests = history_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["symbol"], kToken);
    EXPECT_EQ(requests[0]["resolution"], "5");
    EXPECT_EQ(requests[0]["range_from"], std::to_string(from));
    EXPECT_EQ(requests[0]["range_to"], std::to_string(to));

    // At 10:12:30 the running candle is 10:10 and the next boundary is 10:15.
    EXPECT_EQ(five->current_candle(), on(4, 10h + 10min));
    EXPECT_EQ(five->next_candle_datetime, on(4, 10h + 15min));
    // Candles with no scripted ticks, 09:25 to 10:00, produce no rows. Each day's first row takes
    // the whole day volume (5600, 400) and later rows the difference of running totals, such as
    // 2100 = 3000 - 900.
    const std::vector<std::string> warm = {"02 15:20 700 702 700 702 5600 5600", "02 15:25 701 701 699 699 900 6500",
                                           "04 09:15 705 707 705 707 400 400",   "04 09:20 704 704 704 704 500 900",
                                           "04 10:05 710 710 710 710 2100 3000", "04 10:10 712 712 711 711 600 3600"};
    EXPECT_EQ(rows_of(five->data()), warm);

    run_until_complete(io, [&]() -> Task<void> {
        market.play({{kToken, 713.5, 3900, epoch(4, 10h + 12min + 31s)}});
        // Waiting for the instrument's tick before next() keeps the pass from reading the older
        // 711 price.
        EXPECT_TRUE(co_await eventually([&] { return future->tick()->ltp == 713.5; }));
        co_await five->next();
    }());
    auto rows = rows_of(five->data());
    ASSERT_EQ(rows.size(), warm.size());
    // The live tick updates the 10:10 row in place: high and close become 713.5, and the volume is
    // 3900 - 3000 = 900.
    EXPECT_EQ(rows.back(), "04 10:10 712 713.5 711 713.5 900 3900");
    const auto data = five->data();
    EXPECT_EQ(data.timestamp(5), epoch(4, 10h + 12min + 31s));
    EXPECT_EQ(data.datetime(5), on(4, 10h + 12min + 31s));
    EXPECT_EQ(data.symbol(5), kToken);
    EXPECT_EQ(five->ltp(), 713.5);
}

// Every timeframe of the warm-up table at one moment: the running candle starts where the
// clock says, the history made from the ticks ends with that candle, and a pass writes it.
void ChartRun::check_candle_starts(seconds now, const std::vector<std::pair<Timeframe, seconds>>& starts) {
    // The 09:15:10 tick gives history a row at the open, and the tick five seconds before now puts
    // a row in the running candle of every listed timeframe, so the last history row is that
    // candle.
    market.add_past_ticks({{kToken, 700, 100, epoch(4, 9h + 15min + 10s)}, {kToken, 701, 150, epoch(4, now - 5s)}});
    open_at(on(4, now));
    auto future = instrument(kToken, "Future");
    for (const auto& [timeframe, start] : starts) {
        SCOPED_TRACE(std::to_string(timeframe.count()) + " s");
        auto chart_of = chart(future, timeframe);
        EXPECT_EQ(chart_of->current_candle(), on(4, start));
        const auto before = chart_of->data();
        ASSERT_FALSE(before.empty());
        const std::size_t last = before.size() - 1;
        EXPECT_EQ(before.index(last), on(4, start));
        run_until_complete(io, chart_of->next());
        const auto after = chart_of->data();
        ASSERT_EQ(after.size(), before.size()) << "the pass wrote the history's running candle";
        EXPECT_EQ(after.open(last), before.open(last));
        // The open from history stays, while the close follows the chart's ltp.
        EXPECT_EQ(after.close(last), chart_of->ltp());
    }
    // Each timeframe is a separate registry key, so there is one chart per listed timeframe.
    EXPECT_EQ(candlebook->charts().size(), starts.size());
}

TEST_F(ChartRun, CandleStartsOfEveryTimeframeInTheAfternoon) {
    // Intraday starts count whole steps from 09:15: 4h52m30s holds one 3h step, giving 12:15,
    // while 2h and 4h both land on 13:15; the daily candle starts at 05:30.
    check_candle_starts(14h + 7min + 30s, {{1min, 14h + 7min}, {3min, 14h + 6min}, {5min, 14h + 5min},
                                           {15min, 14h}, {30min, 13h + 45min}, {1h, 13h + 15min},
                                           {2h, 13h + 15min}, {3h, 12h + 15min}, {4h, 13h + 15min},
                                           {24h, 5h + 30min}});
}

// Twenty seconds after the open every intraday timeframe is still in its first step, so all of
// them start at 09:15.
TEST_F(ChartRun, CandleStartsOfEveryTimeframeInTheFirstCandleOfTheDay) {
    check_candle_starts(9h + 15min + 20s, {{1min, 9h + 15min}, {3min, 9h + 15min}, {5min, 9h + 15min},
                                           {15min, 9h + 15min}, {30min, 9h + 15min}, {1h, 9h + 15min},
                                           {2h, 9h + 15min}, {3h, 9h + 15min}, {4h, 9h + 15min},
                                           {24h, 5h + 30min}});
}

TEST_F(ChartRun, RegistryKeepsOneChartPerUnderlyingAndTimeframe) {
    market.add_instrument({.symbol = "NSE:INFY-EQ", .fytoken = "10100000001594", .ltp = 1500});
    open_at(on(4, 11h));
    auto equity = instrument(kEquity, "Equity");
    auto future = instrument(kToken, "Future");
    auto infy = BrokerSymbol::create(
        [] {
            auto record = equity_record("NSE:INFY-EQ", 1594);
            // INFY gets its own rootmark key, so its chart is kept apart from SBIN's.
            record["rootmark"]["key"] = "INFY";
            return record;
        }(),
        algorithm, *broker->feedhub);

    EXPECT_TRUE(candlebook->charts().empty());
    // get_chart only looks up and never builds: an unregistered key gives nullptr, and the request
    // count below stays at three.
    EXPECT_EQ(run_until_complete(io, candlebook->get_chart(equity, 5min)), nullptr);

    auto first = chart(equity, 5min);
    EXPECT_EQ(chart(equity, 5min), first);
    EXPECT_EQ(chart(future, 5min), first) << "one chart per underlying";
    EXPECT_EQ(first->instrumark, equity) << "built for the instrument that registered first";
    auto hourly = chart(future, 60min);
    EXPECT_EQ(chart(equity, 1h), hourly) << "60 minutes and 1 hour are one timeframe";
    EXPECT_NE(hourly, first);
    EXPECT_EQ(hourly->instrumark, future);
    auto other = chart(infy, 5min);
    EXPECT_NE(other, first);

    EXPECT_EQ(run_until_complete(io, candlebook->get_chart(future, 5min)), first);
    EXPECT_EQ(run_until_complete(io, candlebook->get_chart(equity, 15min)), nullptr);
    // charts() lists charts in registration order.
    EXPECT_EQ(candlebook->charts(), (std::vector<std::shared_ptr<Chart>>{first, hourly, other}));

    // One history request per chart built, none for a chart found.
    const auto requests = history_requests();
    ASSERT_EQ(requests.size(), 3u);
    // Each request carries the symbol of the instrument that built the chart.
    EXPECT_EQ(requests[0]["symbol"], kEquity);
    EXPECT_EQ(requests[1]["symbol"], kToken);
    EXPECT_EQ(requests[1]["resolution"], "60");
    EXPECT_EQ(requests[2]["symbol"], "NSE:INFY-EQ");

    // A list handed out is a snapshot.
    auto listed = candlebook->charts();
    chart(equity, 15min);
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(candlebook->charts().size(), 4u);
}

TEST_F(ChartRun, AChartThatFailsToBuildIsNotRegisteredAndCarriesTheMessage) {
    open_at(on(4, 11h));
    auto future = instrument(kToken, "Future");

    // Every history call now answers with an error payload.
    market.set_history_reply(nlohmann::json{{"s", "error"}, {"code", -300}, {"message", "no data"}});
    const auto failure = [&](Timeframe timeframe) -> std::string {
        try {
            chart(future, timeframe);
        } catch (const Error& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_THROW(ChartManager(nullptr), Error);
    // The service's error comes out of register_chart as an Error with this message, and nothing
    // is registered.
    EXPECT_EQ(failure(5min), "Error fetching candles");
    EXPECT_TRUE(candlebook->charts().empty());
    EXPECT_EQ(run_until_complete(io, candlebook->get_chart(future, 5min)), nullptr);

    // A timeframe outside the warm-up table fails before any request.
    const auto requests = history_requests().size();
    // 7 minutes is not in the warm-up table, so registration fails before any history call.
    EXPECT_EQ(failure(7min), "Invalid timeframe");
    EXPECT_EQ(history_requests().size(), requests);

    // The next registration of the key builds again.
    market.set_history_reply(nullptr);
    auto built = chart(future, 5min);
    EXPECT_EQ(candlebook->charts(), std::vector<std::shared_ptr<Chart>>{built});
    EXPECT_EQ(history_requests().size(), requests + 1);
}

// The run's chart step yields to the loop once, where gathered tasks would start, then steps
// every chart listed when it began: one registered meanwhile waits for the next pass.
TEST_F(ChartRun, TheRunsChartStepYieldsOnceThenStepsTheChartsListedWhenItBegan) {
    market.add_past_ticks({{kToken, 700, 100, epoch(4, 9h + 15min + 10s)}});
    open_at(on(4, 11h));
    auto future = instrument(kToken, "Future");
    // The algorithm gets its own registry so that add_chart and chart_next work on the broker
    // built above.
    algorithm.candlebook = std::make_shared<ChartManager>(broker.get());
    auto minute = run_until_complete(io, algorithm.add_chart(future, 1min));
    auto five = run_until_complete(io, algorithm.add_chart(future, 5min));
    const std::vector<std::size_t> before = {minute->data().size(), five->data().size()};

    std::vector<std::size_t> seen_meanwhile;
    std::shared_ptr<Chart> late;
    std::size_t late_rows = 0;
    run_until_complete(io, [&]() -> Task<void> {
        // Ready on the loop before the step begins.
        auto meanwhile = [&]() -> Task<void> {
            const milliseconds no_pause{0};
            // The zero sleep places the size reads behind the step's own yield, so they see the
            // charts after chart_next began but before it stepped any chart.
            co_await sleep_for(no_pause);
            seen_meanwhile = {minute->data().size(), five->data().size()};
            late = co_await algorithm.add_chart(future, 15min);
            late_rows = late->data().size();
        };
        // Spawned, not awaited, so it runs only when the step yields to the loop.
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor, meanwhile(), boost::asio::detached);
        co_await algorithm.chart_next();
    }());

    EXPECT_EQ(seen_meanwhile, before) << "the loop ran before any chart was stepped";
    // History up to 09:15 only: each pass appends the running candle's row.
    EXPECT_EQ(minute->data().size(), before[0] + 1);
    EXPECT_EQ(five->data().size(), before[1] + 1);
    // The new row's close is the instrument's scripted price of 711.
    EXPECT_EQ(minute->data().close(before[0]), 711);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->data().size(), late_rows) << "registered during the step: not stepped in it";
    run_until_complete(io, algorithm.chart_next());
    EXPECT_EQ(late->data().size(), late_rows + 1);
}
