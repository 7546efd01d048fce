#pragma once
// Times each call and reports the median and 99th percentile (ns) beside the throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

template <class F>
void measure(benchmark::State& state, F&& call) {
    using namespace std::chrono;
    std::vector<double> ns;
    ns.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = steady_clock::now();
        benchmark::DoNotOptimize(call());
        ns.push_back(duration<double, std::nano>(steady_clock::now() - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    state.SetItemsProcessed(state.iterations());
}
