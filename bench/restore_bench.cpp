// Restart of a paper run: a fresh broker loads 10,000 stored orders and 1,000 open positions (on
// five instruments) from the SQLite store, each instrument quoted once from the local stand-in.
// The floor: bare SQLite (same file, same pragmas) reading the same rows with the same queries.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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

// After a restore the broker must list exactly kOrders orders and kPositions positions, and the
// bare read must return kOrders + kPositions rows, or the benchmark stops with an error.
constexpr int kOrders = 10000;
constexpr int kPositions = 1000;

// Rows are spread round robin over the five instruments. For example, order 7 goes to
// instruments[7 % 5], which is INFY, at price 800.05 + 7 % 100 = 807.05. Every position is stored
// as open with a null exit_price.
void fill_store(quillbrook_test::PaperRun& run) {
    std::vector<Record> instruments;
    for (const char* key : {"SBIN", "TCS", "INFY", "RELIANCE", "HDFCBANK"}) {
        instruments.push_back(run.tradable(key, "Equity")["id"]);
    }
    Api& api = *run.algorithm.api;
    // Every row carries this run's id, so the restore and the bare queries, both filtered on
    // strategyrun_id, find all of them.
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

// One store filled once for every benchmark of the program.
quillbrook_test::PaperRun& filled_run() {
    // The static initializer runs once, on the first call from whichever benchmark comes first.
    // Its fill is outside any timing loop, and the run lives until the program exits, so both
    // benchmarks read the same file.
    static auto run = [] {
        auto made = std::make_unique<quillbrook_test::PaperRun>();
        fill_store(*made);
        return made;
    }();
    return *run;
}

// Sorts the samples, then takes index size / 2 for p50 and min(size - 1, size * 99 / 100) for p99.
// For example, 200 samples give p50 at index 100 and p99 at index 198. With no samples, the
// counters are left unset.
void report(benchmark::State& state, std::vector<double>& millis) {
    std::sort(millis.begin(), millis.end());
    if (!millis.empty()) {
        state.counters["p50_ms"] = millis[millis.size() / 2];
        state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    }
}

void BM_RestoreOrdersAndPositions(benchmark::State& state) {
    quillbrook_test::PaperRun& run = filled_run();
    std::vector<double> millis;
    for (auto _ : state) {
        // Getting the broker and installing it as the run's dealerhub happen with timing paused.
        // The timed span runs from start to the push below and covers only the three loads.
        state.PauseTiming();
        auto broker = BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get());
        run.algorithm.dealerhub = broker;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        run.run(broker->set_orders());
        run.run(broker->set_trades());
        run.run(broker->set_positions());
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The sample is pushed before this check, so report still runs with it after the break.
        if (broker->orders.size() != kOrders || broker->positions.size() != kPositions) {
            state.SkipWithError("restored lists have the wrong size");
            break;
        }
    }
    report(state, millis);
}
// MinTime(2.0) keeps restoring for at least two seconds, which gathers enough samples for a p99.
BENCHMARK(BM_RestoreOrdersAndPositions)->MinTime(2.0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: a connection of its own reads the same rows (record and tradable record texts).
void BM_BareSqliteReadsTheSameRows(benchmark::State& state) {
    quillbrook_test::PaperRun& run = filled_run();
    const std::int64_t run_id = run.algorithm.strategyrun->id.get<std::int64_t>();
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a missing store file fails the open, and the benchmark is
    // skipped instead of reading an empty new database.
    if (sqlite3_open_v2(run.database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store");
        return;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    // The three statements read orders, closed positions and open positions, each left-joined to
    // its instrument's record. Because fill_store stores only open positions, the closed query
    // returns no rows.
    const char* const queries[] = {
        "SELECT o.record, i.record, o.id FROM orders o LEFT JOIN instrumarks i ON i.id = o.instrumark_id"
        " WHERE o.strategyrun_id IS ?1 ORDER BY o.id",
        "SELECT p.record, i.record, p.id FROM positions p LEFT JOIN instrumarks i ON i.id = p.instrumark_id"
        " WHERE p.strategyrun_id IS ?1 AND p.status = 'closed'"
        " ORDER BY p.closed_seq, json_extract(p.record, '$.updated_at'), p.id",
        "SELECT p.record, i.record, p.id FROM positions p LEFT JOIN instrumarks i ON i.id = p.instrumark_id"
        " WHERE p.strategyrun_id IS ?1 AND p.status = 'open' ORDER BY p.id"};
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t rows = 0;
        std::size_t bytes = 0;
        // Each statement is prepared, stepped and finalized inside the timed span, so preparation
        // cost is counted on every iteration.
        for (const char* sql : queries) {
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
            sqlite3_bind_int64(select, 1, run_id);
            while (sqlite3_step(select) == SQLITE_ROW) {
                ++rows;
                // Only the two record texts are read, not the id. The text is fetched before its
                // byte count, which is the order SQLite needs for the length to match the returned
                // text.
                for (int column = 0; column < 2; ++column) {
                    benchmark::DoNotOptimize(sqlite3_column_text(select, column));
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, column));
                }
            }
            sqlite3_finalize(select);
        }
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(bytes);
        // The expected count is 10000 orders + 0 closed + 1000 open = 11000 rows.
        if (rows != kOrders + kPositions) {
            state.SkipWithError("read the wrong number of rows");
            break;
        }
    }
    // Reached after a normal finish and after the error break alike.
    sqlite3_close(db);
    report(state, millis);
}
BENCHMARK(BM_BareSqliteReadsTheSameRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
