// One pass of the run's cycle (charts, signal managers, strategy, broker) for an empty strategy
// with 100 one-minute charts over 100 subscribed instruments, while the simulated feed sends
// 10,000 ticks a second; and how late the relay's sender runs behind its 0.1 s pace while
// passes follow each other back to back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "latency.hpp"
#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/candlebook.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/protocols/strategy.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/fyers_market.hpp"
#include "support/notification_sink.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;
using namespace std::chrono;

namespace {

// add_stocks pads the document's underlyings up to this count, so the run ends up with this many
// equities and charts.
constexpr int kInstruments = 100;

struct EmptyStrategy : StrategyProtocol {
    Task<void> initialize() override { co_return; }
    Task<void> next() override { co_return; }
};

// 93 more stocks beside the demo's 7 underlyings, each with its cash instrument.
void add_stocks(Record& document) {
    // The template is the SBIN equity record; if several records match, the last one found is
    // kept.
    Record stock;
    for (const Record& record : document["instrumarks"]) {
        if (record["rootmark"]["key"] == "SBIN" && record["instrumentclass"] == "Equity") stock = record;
    }
    // With the demo's 7 underlyings this is 93; with 100 or more, the loop adds nothing.
    const int extra = kInstruments - static_cast<int>(document["rootmarks"].size());
    for (int i = 0; i < extra; ++i) {
        const std::string key = "STOCK" + std::to_string(i);
        Record rootmark = stock["rootmark"];
        // Ids start at 1000, and the cash record's rootmark_id repeats the same value, which keeps
        // each stock tied to its own underlying.
        rootmark["id"] = 1000 + i;
        rootmark["key"] = key;
        document["rootmarks"].push_back(rootmark);
        Record cash = stock;
        cash["id"] = "NSE:" + key + "-EQ";
        cash["rootmark_id"] = 1000 + i;
        cash["rootmark"] = rootmark;
        cash["symbol_name"] = cash["data_token"] = "NSE:" + key + "-EQ";
        // Both tokens derive from 50000 + i, so each added instrument's tokens are distinct; for
        // example, i = 3 gives exchange token 50003.
        cash["exchange_token"] = std::to_string(50000 + i);
        cash["symbol_token"] = "1010000000" + std::to_string(50000 + i);
        document["instrumarks"].push_back(cash);
    }
}

struct CycleRun {
    // The run's document passes through add_stocks, and the run's clock stands at 11:00.
    CycleRun() : run({.time_of_day = hours{11}, .edit_document = add_stocks}) {
        logger().set_level(spdlog::level::err);
        Algorithm& algorithm = run.algorithm;
        algorithm.alertrelay = std::make_shared<NotificationManager>(sink.url(), algorithm.strategyrun->key);
        algorithm.candlebook = std::make_shared<ChartManager>(algorithm.dealerhub.get());
        algorithm.strategy = std::make_shared<EmptyStrategy>();
        // One equity and one one-minute chart per underlying in the broker's table, which makes
        // 100 charts once the document is padded.
        for (const auto& [key, rootmark] : run.broker().rootmarks) {
            auto instrument = algorithm.add_equity(key);
            instruments.push_back(instrument);
            run.run(algorithm.add_chart(instrument, minutes{1}));
        }
        run.run(algorithm.alertrelay->connect());
        // symbols is filled before the feeder thread starts and is never changed afterwards, so
        // the thread reads it without a lock.
        for (const auto& instrument : instruments) symbols.push_back(instrument->data_token);
        feeder = std::thread([this] {
            // 100 ticks every 10 ms: 10,000 a second.
            double step = 0;
            while (!stop) {
                std::vector<quillbrook_test::ScriptedTick> ticks;
                step += 1;
                // fmod cycles the price through 100 to 149, so consecutive rounds always carry a
                // different price.
                for (const auto& symbol : symbols) ticks.push_back({symbol, 100 + std::fmod(step, 50.0), 1000, 0});
                run.market.play(ticks);
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    // stop is set and the feeder is joined before any member it uses (run, symbols) is destroyed,
    // because the destructor body runs ahead of member destruction.
    ~CycleRun() {
        stop = true;
        feeder.join();
    }

    // The four steps run in the cycle's order, and each one is awaited before the next starts.
    Task<void> pass() {
        Algorithm& algorithm = run.algorithm;
        co_await algorithm.chart_next();
        co_await algorithm.next_signals();
        co_await algorithm.strategy->next();
        co_await algorithm.dealerhub->next();
        co_await sleep_for(milliseconds{0});  // a pause under a second still yields once
    }

    quillbrook_test::PaperRun run;
    quillbrook_test::NotificationSink sink;
    std::vector<std::shared_ptr<BrokerSymbol>> instruments;
    std::vector<std::string> symbols;
    std::atomic<bool> stop{false};
    std::thread feeder;
};

void BM_CyclePass(benchmark::State& state) {
    CycleRun cycle;
    // Frames already received while the run was being built are left out of the lateness figures.
    const std::size_t frames_before = cycle.sink.frames().size();
    measure(state, [&] {
        cycle.run.run(cycle.pass());
        return 0;
    });
    state.counters["charts"] = static_cast<double>(cycle.run.algorithm.candlebook->charts().size());
    // The sender's extra delay beyond its 0.1 s pace while the passes ran.
    const auto frames = cycle.sink.frames();
    std::vector<double> late_ms;
    // Each gap between consecutive frames, less the 100 ms pace; for example, frames at 0, 103 and
    // 205 ms give 3 and 2.
    for (std::size_t i = frames_before + 1; i < frames.size(); ++i) {
        late_ms.push_back(duration<double, std::milli>(frames[i].at - frames[i - 1].at).count() - 100.0);
    }
    std::sort(late_ms.begin(), late_ms.end());
    if (!late_ms.empty()) {
        state.counters["relay_late_median_ms"] = late_ms[late_ms.size() / 2];
        // The index is clamped to the last gap: with 50 gaps, 50 * 99 / 100 = 49 is the last one;
        // with 200 gaps it is 198.
        state.counters["relay_late_p99_ms"] = late_ms[std::min(late_ms.size() - 1, late_ms.size() * 99 / 100)];
        // n gaps come from n + 1 frames.
        state.counters["relay_frames"] = static_cast<double>(late_ms.size() + 1);
    }
}
BENCHMARK(BM_CyclePass)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
