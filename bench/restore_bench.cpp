// Restart of a paper run: a fresh broker loads 10,000 stored orders and 1,000 open positions (on
// five instruments) from the SQLite store, each instrument quoted once from the local stand-in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/common/uuid.hpp"
#include "quillbrook_core/dealerhub.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;

namespace {

constexpr int kOrders = 10000;
constexpr int kPositions = 1000;

void fill_store(quillbrook_test::PaperRun& run) {
    std::vector<Record> instruments;
    for (const char* key : {"SBIN", "TCS", "INFY", "RELIANCE", "HDFCBANK"}) {
        instruments.push_back(run.tradable(key, "Equity")["id"]);
    }
    Api& api = *run.algorithm.api;
    const Record run_id = run.algorithm.strategyrun->id;
    for (int i = 0; i < kOrders; ++i) {
        api.create_order({{"order_id", uuid4_text()},
                          {"strategyrun_id", run_id},
                          {"instrumark_id", instruments[i % instruments.size()]},
                          {"assetclass", "Cash"},
                          {"marginplan", "MIS"},
                          {"fillstyle", "MARKET_ORDER"},
                          {"tradeside", "BUY"},
                          {"position_id", nullptr},
                          {"quantities", 10},
                          {"price", 800.05 + i % 100},
                          {"status", "completed"}});
    }
    for (int i = 0; i < kPositions; ++i) {
        api.enter_position({{"position_id", uuid4_text()},
                            {"strategyrun_id", run_id},
                            {"instrumark_id", instruments[i % instruments.size()]},
                            {"assetclass", "Cash"},
                            {"marginplan", "MIS"},
                            {"fillstyle", "MARKET_ORDER"},
                            {"tradeside", "BUY"},
                            {"quantities", 10},
                            {"enter_price", 800.05 + i % 100},
                            {"exit_price", nullptr},
                            {"status", "open"}});
    }
}

void BM_RestoreOrdersAndPositions(benchmark::State& state) {
    quillbrook_test::PaperRun run;
    fill_store(run);
    std::vector<double> millis;
    for (auto _ : state) {
        state.PauseTiming();
        auto broker = BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get());
        run.algorithm.dealerhub = broker;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        run.run(broker->set_orders());
        run.run(broker->set_trades());
        run.run(broker->set_positions());
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (broker->orders.size() != kOrders || broker->positions.size() != kPositions) {
            state.SkipWithError("restored lists have the wrong size");
            break;
        }
    }
    std::sort(millis.begin(), millis.end());
    if (!millis.empty()) {
        state.counters["p50_ms"] = millis[millis.size() / 2];
        state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    }
}
BENCHMARK(BM_RestoreOrdersAndPositions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
