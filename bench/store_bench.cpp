// Durable writes through the backend store: each create_order / enter_position / book_entry call
// commits (WAL, synchronous=FULL) before it returns; book_entry stores an order and its position
// record in one commit. The database lives under TMPDIR (default /tmp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "quillbrook_core/api.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;

namespace {

// Seeds strategyrun 1 and the instrument "NSE:SBIN-EQ" that both payloads refer to through
// strategyrun_id and instrumark_id.
const char* const kDocument = R"({"strategyrun": {"id": 1, "key": "bench", "secret": "s", "mode": "Paper",
    "tz": "Asia/Kolkata", "project": {}}, "rootmarks": [], "instrumarks": [{"id": "NSE:SBIN-EQ",
    "broker_title": "Fyers", "rootmark_id": 1, "exchange": "NSE", "assetclass": "Cash", "instrumentclass": "Equity",
    "expiry_period": null, "expiry_date": null, "strike_price": null, "option_type": null,
    "symbol_name": "NSE:SBIN-EQ", "symbol_token": "10100000003045", "exchange_token": "3045",
    "data_token": "NSE:SBIN-EQ", "rootmark": {"id": 1, "exchange": "NSE", "key": "SBIN", "type": "Stock",
    "lot_size": 750, "strike_size": 5, "weekly_expiry_day": null, "monthly_expiry_day": "Tuesday"}}]})";

// The same record, with the same order_id, is written on every iteration.
Record order_payload() {
    return Record::parse(R"({"order_id": "7c1d0a7e-3b9f-4d8a-9e51-0f2c6b4a8d13", "strategyrun_id": 1,
        "instrumark_id": "NSE:SBIN-EQ", "assetclass": "Cash", "marginplan": "MIS", "fillstyle": "MARKET_ORDER",
        "tradeside": "BUY", "position_id": null, "quantities": 750, "price": 812.35, "status": "completed"})");
}

Record position_payload() {
    return Record::parse(R"({"position_id": "5e0b7d2c-8a41-4f6e-b3d9-1c7a2e9f4b60", "strategyrun_id": 1,
        "instrumark_id": "NSE:SBIN-EQ", "assetclass": "Cash", "marginplan": "MIS", "fillstyle": "MARKET_ORDER",
        "tradeside": "BUY", "quantities": 750, "enter_price": 812.35, "exit_price": null, "status": "open"})");
}

// Runs `write` once per iteration; reports writes per second and the median and p99 latency.
template <class Write>
void measure(benchmark::State& state, Write write) {
    // Each benchmark gets its own scratch directory and a new file, so one benchmark's rows never
    // grow another's database.
    quillbrook_test::ScratchDir dir;
    const std::string path = (dir / "bench.sqlite3").string();
    // The document is loaded into the file before the Api opens it.
    Api::load_document(path, kDocument);
    Api api(path, "bench");
    std::vector<double> micros;
    for (auto _ : state) {
        // Only the write call falls inside the timed span.
        auto start = std::chrono::steady_clock::now();
        write(api);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // kIsRate divides the iteration count by elapsed time, which is wall-clock time here because
    // every benchmark uses UseRealTime.
    state.counters["writes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (!micros.empty()) {
        // Uses the same index rule as a median and p99 over sorted samples. For example, 1000
        // samples give index 500 and index 990, both in microseconds.
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

void BM_CreateOrder(benchmark::State& state) {
    const Record payload = order_payload();
    measure(state, [&](Api& api) { benchmark::DoNotOptimize(api.create_order(payload)); });
}
BENCHMARK(BM_CreateOrder)->UseRealTime();

void BM_EnterPosition(benchmark::State& state) {
    const Record payload = position_payload();
    measure(state, [&](Api& api) { benchmark::DoNotOptimize(api.enter_position(payload)); });
}
BENCHMARK(BM_EnterPosition)->UseRealTime();

// Stores both records in one commit, so its latency can be set against the sum of BM_CreateOrder
// and BM_EnterPosition.
void BM_BookEntry(benchmark::State& state) {
    const Record order = order_payload();
    const Record position = position_payload();
    measure(state, [&](Api& api) { benchmark::DoNotOptimize(api.book_entry(order, position)); });
}
BENCHMARK(BM_BookEntry)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
