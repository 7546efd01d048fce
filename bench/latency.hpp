#pragma once
// Times each call and reports the median and 99th percentile (ns) beside the throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <vector>

namespace latency_detail {
template <class F>
void run(F& call) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) call();
    else benchmark::DoNotOptimize(call());
}

inline void report(benchmark::State& state, std::vector<double>& ns, double per) {
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2] / per;
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / per;
}
}  // namespace latency_detail

template <class F>
void measure(benchmark::State& state, F&& call) {
    using namespace std::chrono;
    std::vector<double> ns;
    ns.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = steady_clock::now();
        latency_detail::run(call);
        ns.push_back(duration<double, std::nano>(steady_clock::now() - t0).count());
    }
    latency_detail::report(state, ns, 1.0);
    state.SetItemsProcessed(state.iterations());
}

// For calls shorter than a clock read: times batches of `batch` calls back to back; the median
// and 99th percentile are those of a call's mean time within a batch.
template <class F>
void measure_batched(benchmark::State& state, F&& call, int batch = 64) {
    using namespace std::chrono;
    std::vector<double> ns;
    ns.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = steady_clock::now();
        for (int i = 0; i < batch; ++i) latency_detail::run(call);
        ns.push_back(duration<double, std::nano>(steady_clock::now() - t0).count());
    }
    latency_detail::report(state, ns, batch);
    state.SetItemsProcessed(state.iterations() * batch);
}
