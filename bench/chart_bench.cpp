// One pass of chart work: the next() of every chart of a run, each chart holding a warm frame
// of the longest warm-up (the 375 one-minute candles of a session, or the 200 day candles),
// over 1 and 1,000 charts; and the heap a chart holds per candle row. The charts are those of
// a future, so each pass works out its candle volume from the rows of the day.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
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

// History rows of `count` candles of `step` seconds ending before `end`.
nlohmann::json candles(std::int64_t end, std::int64_t step, int count) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = count; i > 0; --i) {
        const double price = 700 + (i % 17);
        rows.push_back({end - i * step, price, price + 2, price - 2, price + 1, 1000 + i});
    }
    return rows;
}

// A run at 2026-03-04 11:00 with the future's gateway signed in at the stand-in; the feed is not
// connected, so the instrument's tick is its quote snapshot.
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
        candlebook = std::make_unique<ChartManager>(broker.get());
        future = BrokerSymbol::create(quillbrook_test::equity_record(kFuture, 12345, "Stock", "Future"), algorithm,
                                      *broker->feedhub);
    }

    // The start of the running candle in epoch seconds: the day candles' 05:30, else the minute.
    std::int64_t history_end(Timeframe timeframe) const {
        return host_epoch_from_local(algorithm.strategyrun->get_current_candle(timeframe));
    }

    // `count` charts of one timeframe, each with its own warm frame of `rows` candles.
    std::vector<std::unique_ptr<Chart>> charts(Timeframe timeframe, int count, int rows) {
        market.set_candles(kFuture, candles(history_end(timeframe), timeframe.count(), rows));
        std::vector<std::unique_ptr<Chart>> out;
        for (int i = 0; i < count; ++i) out.push_back(std::make_unique<Chart>(future, timeframe, *candlebook));
        return out;
    }

    quillbrook_test::TempHome home;
    quillbrook_test::ScratchDir data;
    FyersMarketService market;
    Algorithm algorithm{Algorithm::Bare{}};
    std::unique_ptr<BaseBroker> broker;
    std::unique_ptr<ChartManager> candlebook;
    std::shared_ptr<BrokerSymbol> future;
    boost::asio::io_context io;
};

Run& run() {
    static Run r;
    return r;
}

// Every chart's next(): gathered, one task per chart, as the run's chart step does; or awaited
// one after the other, which leaves out the cost of starting the tasks.
void chart_pass(benchmark::State& state, Timeframe timeframe, int rows, bool gathered) {
    auto& r = run();
    auto charts = r.charts(timeframe, static_cast<int>(state.range(0)), rows);
    measure(state, [&] {
        run_until_complete(r.io, [&]() -> Task<void> {
            if (!gathered) {
                for (auto& chart : charts) co_await chart->next();
                co_return;
            }
            std::vector<Task<void>> steps;
            steps.reserve(charts.size());
            for (auto& chart : charts) steps.push_back(chart->next());
            co_await gather(std::move(steps));
        }());
        return charts.size();
    });
    state.counters["frame_rows"] = static_cast<double>(charts.front()->data().size());
}

void BM_ChartPassMinuteFrames(benchmark::State& state) {
    chart_pass(state, minutes{1}, 375, true);
}

void BM_ChartPassDayFrames(benchmark::State& state) {
    chart_pass(state, days{1}, 200, true);
}

void BM_ChartNextInSequenceMinuteFrames(benchmark::State& state) {
    chart_pass(state, minutes{1}, 375, false);
}

// Heap held by one chart (frame, symbol, the chart itself) over its candle rows.
void BM_ChartBytesPerRow(benchmark::State& state) {
    auto& r = run();
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        r.market.set_candles(kFuture, candles(r.history_end(minutes{1}), 60, rows));
        state.ResumeTiming();
        const std::int64_t before = live_bytes;
        auto chart = std::make_unique<Chart>(r.future, minutes{1}, *r.candlebook);
        const std::int64_t held = live_bytes - before;
        state.counters["bytes_per_row"] = static_cast<double>(held) / rows;
    }
}

}  // namespace

BENCHMARK(BM_ChartPassMinuteFrames)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartPassDayFrames)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartNextInSequenceMinuteFrames)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartBytesPerRow)->Arg(375)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
