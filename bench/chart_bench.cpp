// The chart work of a run, each beside its floor from the same run:
// - the run's chart step (Algorithm::chart_next: every registered chart's update in one pass)
//   over 10, 100 and 1,000 charts, each chart on an instrument of its own and holding a warm
//   frame of the longest warm-up (the 375 one-minute candles of a session, or the 200 day
//   candles); the charts are those of futures, so each works out its candle volume from the
//   rows of the day. Floor: the same update in a plain loop over plain structs.
// - for reference, the same charts' next() as one gathered task per chart.
// - the heap a chart holds per candle row after its first pass, and the most its frame holds
//   per row while the pass writes of a whole session add a row per candle. Floor: the rows in
//   a plain vector of exactly their size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/candlebook.hpp"
#include "quillbrook_core/chart.hpp"
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "latency.hpp"
#include "support/fyers_market.hpp"
#include "support/market_run.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

// Heap bytes held through this thread's allocations; the stand-in's server threads are left out.
namespace {
thread_local std::int64_t live_bytes = 0;
}

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

using namespace quillbrook_core;
using namespace std::chrono;
using quillbrook_test::FyersMarketService;

namespace {

constexpr const char* kFuture = "NSE:SBIN26MARFUT";
constexpr int kMostCharts = 1000;

// History rows of `count` candles of `step` seconds ending before `end`.
nlohmann::json candles(std::int64_t end, std::int64_t step, int count) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = count; i > 0; --i) {
        const double price = 700 + (i % 17);
        rows.push_back({end - i * step, price, price + 2, price - 2, price + 1, 1000 + i});
    }
    return rows;
}

// A run at 2026-03-04 11:00 with the market-data gateway signed in at the stand-in and 1,000
// futures, each of an underlying of its own (so each gets a chart of its own); the feed is not
// connected, so an instrument's tick is its quote snapshot.
struct Run {
    Run() {
        market.add_instrument({.symbol = kFuture, .fytoken = "101126033012345", .ltp = 711, .volume = 3600});
        quillbrook_test::write_market_token(market, home);
        algorithm.args_manager = quillbrook_test::market_settings(market, "ws://127.0.0.1:1");
        const LocalSeconds start = local_days{frame::parse_date("2026-03-04").time_since_epoch()} + hours{11};
        std::cout.setstate(std::ios::failbit);  // the trading-day loader's line
        algorithm.strategyrun = std::make_shared<AlgoSession>(
            quillbrook_test::market_run_record(), &algorithm, AlgoSessionOptions{.clock_start = start, .data_dir = data.path()});
        std::cout.clear();
        broker = std::make_unique<BaseBroker>(nullptr, algorithm.strategyrun.get());
        for (int i = 0; i < kMostCharts; ++i) {
            auto record = quillbrook_test::equity_record(kFuture, 12345, "Stock", "Future");
            record["rootmark"]["key"] = "U" + std::to_string(i);
            futures.push_back(BrokerSymbol::create(record, algorithm, *broker->feedhub));
        }
    }

    // The start of the running candle in epoch seconds: the day candles' 05:30, else the minute.
    std::int64_t history_end(Timeframe timeframe) const {
        return host_epoch_from_local(algorithm.strategyrun->get_current_candle(timeframe));
    }

    // A registry of `count` charts of one timeframe, each with its own warm frame of `rows`
    // candles that end before the running one; it becomes the run's registry. Built once.
    std::shared_ptr<ChartManager> registry(Timeframe timeframe, int count, int rows) {
        auto& candlebook = registries[{timeframe, count}];
        if (!candlebook) {
            market.set_candles(kFuture, candles(history_end(timeframe), timeframe.count(), rows));
            candlebook = std::make_shared<ChartManager>(broker.get());
            for (int i = 0; i < count; ++i) {
                run_until_complete(io, candlebook->register_chart(futures[static_cast<std::size_t>(i)], timeframe));
            }
        }
        algorithm.candlebook = candlebook;
        return candlebook;
    }

    quillbrook_test::TempHome home;
    quillbrook_test::ScratchDir data;
    FyersMarketService market;
    Algorithm algorithm{Algorithm::Bare{}};
    std::unique_ptr<BaseBroker> broker;
    std::vector<std::shared_ptr<BrokerSymbol>> futures;
    std::map<std::pair<Timeframe, int>, std::shared_ptr<ChartManager>> registries;
    boost::asio::io_context io;
};

Run& run() {
    static Run r;
    return r;
}

// The run's chart step, as the cycle awaits it once per pass.
void chart_step(benchmark::State& state, Timeframe timeframe, int rows) {
    auto& r = run();
    const auto candlebook = r.registry(timeframe, static_cast<int>(state.range(0)), rows);
    run_until_complete(r.io, r.algorithm.chart_next());  // the first pass adds the running candle's rows
    measure(state, [&] {
        run_until_complete(r.io, r.algorithm.chart_next());
        return state.range(0);
    });
    state.counters["frame_rows"] = static_cast<double>(candlebook->charts().front()->data().size());
    state.counters["ns_per_chart"] = state.counters["median_ns"] / static_cast<double>(state.range(0));
}

void BM_ChartStepMinuteFrames(benchmark::State& state) {
    chart_step(state, minutes{1}, 375);
}

void BM_ChartStepDayFrames(benchmark::State& state) {
    chart_step(state, days{1}, 200);
}

// The charts' next() as one task per chart, awaited together: the step's former shape.
void BM_ChartNextAsGatheredTasksMinuteFrames(benchmark::State& state) {
    auto& r = run();
    const auto charts = r.registry(minutes{1}, static_cast<int>(state.range(0)), 375)->charts();
    measure(state, [&] {
        run_until_complete(r.io, [&]() -> Task<void> {
            std::vector<Task<void>> steps;
            steps.reserve(charts.size());
            for (const auto& chart : charts) steps.push_back(chart->next());
            co_await gather(std::move(steps));
        }());
        return charts.size();
    });
    state.counters["ns_per_chart"] = state.counters["median_ns"] / static_cast<double>(state.range(0));
}

// The floor of a pass: plain charts of plain 80-byte rows, one plain tick each, the clock read
// once per pass; each chart counts its new candle, appends the running candle's row when
// missing and writes its nine cells, the volume from the row before it when that row is of today.
struct PlainTick {
    std::int64_t timestamp;
    std::int64_t datetime;
    double ltp;
    std::int64_t total_volume;
};

struct PlainRow {
    std::int64_t index = 0, timestamp = 0, datetime = 0;
    double open = 0, high = 0, low = 0, close = 0, volume = 0, total_volume = 0;
    std::uint32_t symbol = 0;
};
static_assert(sizeof(PlainRow) == 80);

struct PlainChart {
    std::vector<PlainRow> rows;
    std::int64_t next_candle;
    std::int64_t timeframe;
    const PlainTick* tick;
};

[[gnu::noinline]] void plain_pass(std::vector<PlainChart>& charts, std::int64_t now, std::int64_t market_start) {
    for (PlainChart& c : charts) {
        const bool is_new = now > c.next_candle;
        if (is_new) c.next_candle += c.timeframe;
        const std::int64_t candle = market_start + (now - market_start) / c.timeframe * c.timeframe;
        if (c.rows.empty() || c.rows.back().index != candle) c.rows.push_back({.index = candle});
        PlainRow& row = c.rows.back();
        const PlainTick& t = *c.tick;
        row.timestamp = t.timestamp;
        row.datetime = t.datetime;
        row.symbol = 1;
        row.open = is_new ? t.ltp : row.open;
        row.high = is_new ? t.ltp : std::max(row.high, t.ltp);
        row.low = is_new ? t.ltp : std::min(row.low, t.ltp);
        row.close = t.ltp;
        const std::size_t n = c.rows.size();
        const bool previous_today = n >= 2 && c.rows[n - 2].index >= market_start;
        row.volume = static_cast<double>(t.total_volume) - (previous_today ? c.rows[n - 2].total_volume : 0.0);
        row.total_volume = static_cast<double>(t.total_volume);
    }
}

void BM_FloorChartPass(benchmark::State& state) {
    auto& r = run();
    const AlgoSession& clock = *r.algorithm.strategyrun;
    const std::int64_t market_start = clock.market_start_datetime.time_since_epoch().count();
    const std::int64_t candle = clock.get_current_candle(minutes{1}).time_since_epoch().count();
    std::vector<PlainTick> ticks(static_cast<std::size_t>(state.range(0)), PlainTick{1, 1, 711, 3600});
    std::vector<PlainChart> charts;
    for (auto& tick : ticks) {
        std::vector<PlainRow> rows(375);
        for (int i = 0; i < 375; ++i) rows[static_cast<std::size_t>(i)] = {.index = candle - (375 - i) * 60, .volume = 1000};
        charts.push_back({std::move(rows), candle + 60, 60, &tick});
    }
    measure(state, [&] {
        plain_pass(charts, clock.current_datetime().time_since_epoch().count(), market_start);
        return charts.size();
    });
    state.counters["ns_per_chart"] = state.counters["median_ns"] / static_cast<double>(state.range(0));
}

// Heap held by one chart (frame, symbol, the chart itself) per candle row after its first pass,
// which adds the running candle's row to a warm frame that ends before it.
void BM_ChartBytesPerRowAfterFirstPass(benchmark::State& state) {
    auto& r = run();
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        r.market.set_candles(kFuture, candles(r.history_end(minutes{1}), 60, rows));
        ChartManager candlebook(r.broker.get());
        state.ResumeTiming();
        const std::int64_t before = live_bytes;
        auto chart = std::make_unique<Chart>(r.futures.front(), minutes{1}, candlebook);
        chart->step(r.algorithm.strategyrun->current_datetime());
        const std::int64_t held = live_bytes - before;
        const auto frame_rows = static_cast<double>(chart->data().size());
        state.counters["frame_rows"] = frame_rows;
        state.counters["bytes_per_row"] = static_cast<double>(held) / frame_rows;
    }
}

// A chart's frame through a session: a warm frame of yesterday's `range(0)` minute candles,
// then the chart's pass writes (new-candle count and the nine cell writes) every 15 s from
// 09:15 to 15:30, a row per candle. Reports the most heap the frame held per row after any pass.
void BM_ChartFrameBytesPerRowOverSession(benchmark::State& state) {
    const int warm_rows = static_cast<int>(state.range(0));
    const LocalSeconds open = local_days{frame::parse_date("2026-03-04").time_since_epoch()} + hours{9} + minutes{15};
    const LocalSeconds close = open + hours{6} + minutes{15};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<frame::CandleRow> rows;
        for (int i = 0; i < warm_rows; ++i) {
            const LocalSeconds start = open - days{1} + minutes{i};
            rows.push_back({.current_candle = start, .timestamp = host_epoch_from_local(start), .datetime = start,
                            .symbol = kFuture, .open = 700, .high = 702, .low = 698, .close = 701, .volume = 1000});
        }
        state.ResumeTiming();
        const std::int64_t before = live_bytes;
        frame::CandleFrame df(rows);
        df.set_day_running_volume();
        LocalSeconds next_candle = open + minutes{1};
        double most = 0;
        std::int64_t day_volume = 0;
        for (LocalSeconds now = open; now < close; now += seconds{15}) {
            day_volume += 10;
            {
                const Tick tick({.timestamp = host_epoch_from_local(now), .ltp = 701, .total_volume = day_volume,
                                 .symbol = kFuture});
                const bool is_new = candles::count_new_candle(now, next_candle, minutes{1});
                const LocalSeconds candle = open + floor<minutes>(now - open);
                candles::write_running_candle(df, tick, {candle, is_new, kFuture, false, open});
            }
            most = std::max(most, static_cast<double>(live_bytes - before) / static_cast<double>(df.size()));
        }
        state.counters["bytes_per_row_most"] = most;
        state.counters["bytes_per_row_at_close"] = static_cast<double>(live_bytes - before) / static_cast<double>(df.size());
        state.counters["frame_rows_at_close"] = static_cast<double>(df.size());
    }
}

// Floor: the same rows in a plain vector of exactly their size.
void BM_FloorBytesPerRow(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const std::int64_t before = live_bytes;
        std::vector<PlainRow> plain(rows);
        benchmark::DoNotOptimize(plain.data());
        state.counters["bytes_per_row"] = static_cast<double>(live_bytes - before) / static_cast<double>(rows);
    }
}

}  // namespace

BENCHMARK(BM_ChartStepMinuteFrames)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartStepDayFrames)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorChartPass)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartNextAsGatheredTasksMinuteFrames)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartBytesPerRowAfterFirstPass)->Arg(375)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartFrameBytesPerRowOverSession)->Arg(375)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorBytesPerRow)->Arg(750)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
