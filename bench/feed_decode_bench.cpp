// Cost of turning one binary feed update into the message the gateway reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "quillbrook_core/platform/fyers/data_socket.hpp"
#include "support/fyers_market.hpp"

using namespace quillbrook_core;
using namespace std::chrono;
using quillbrook_test::FyersMarketService;

namespace {

std::vector<std::int32_t> values(std::int32_t ltp) {
    std::vector<std::int32_t> v(21, 0);
    v[0] = ltp;
    v[1] = 1000;
    v[2] = v[3] = 1700000000;
    v[20] = 80000;
    return v;
}

// One data frame holding one full update whose price alternates, so every decode emits.
void BM_DecodeOneUpdate(benchmark::State& state) {
    fyers::FeedDecoder decoder;
    decoder.watch("sf|nse_cm|3045", "NSE:SBIN-EQ");
    std::vector<Record> messages;
    decoder.decode(FyersMarketService::data_frame(
                       1, {FyersMarketService::snapshot_item(3, "sf|nse_cm|3045", values(81000), 1, 2)}),
                   messages);
    const std::string frames[2] = {
        FyersMarketService::data_frame(2, {FyersMarketService::update_item(3, values(81005))}),
        FyersMarketService::data_frame(3, {FyersMarketService::update_item(3, values(81010))}),
    };
    std::vector<double> ns;
    ns.reserve(1 << 20);
    std::size_t i = 0;
    for (auto _ : state) {
        messages.clear();
        const auto t0 = steady_clock::now();
        decoder.decode(frames[i++ & 1], messages);
        benchmark::DoNotOptimize(messages.data());
        ns.push_back(duration<double, std::nano>(steady_clock::now() - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeOneUpdate);

}  // namespace

BENCHMARK_MAIN();
