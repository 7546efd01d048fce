// Cost of queuing one job on the notification relay from a producer thread: price jobs of
// 1, 100 or 1000 topics (each topic keeps one pending job) and plain message jobs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "quillbrook_core/alertrelay.hpp"

using namespace quillbrook_core;
using namespace std::chrono;

namespace {

template <class F>
void measure(benchmark::State& state, F&& call) {
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = steady_clock::now();
        call();
        ns.push_back(duration<double, std::nano>(steady_clock::now() - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    state.SetItemsProcessed(state.iterations());
}

void BM_QueuePriceJob(benchmark::State& state) {
    NotificationManager relay("ws://127.0.0.1:1", "run");
    std::vector<std::string> topics;
    for (int i = 0; i < state.range(0); ++i) topics.push_back("topic_run_ltp_" + std::to_string(1000 + i));
    std::size_t i = 0;
    double ltp = 100.0;
    measure(state, [&] {
        relay.send_message(topics[i++ % topics.size()], Record{{"ltp", ltp += 0.05}, {"symbol", "NSE:SBIN-EQ"}});
    });
}
BENCHMARK(BM_QueuePriceJob)->Arg(1)->Arg(100)->Arg(1000);

void BM_QueueMessageJob(benchmark::State& state) {
    auto relay = std::make_unique<NotificationManager>("ws://127.0.0.1:1", "run");
    std::size_t queued = 0;
    measure(state, [&] {
        relay->send_message("alerts", Record{{"text", "entry filled"}});
        if (++queued == 1'000'000) {  // jobs are never dropped: start a fresh queue now and then
            relay = std::make_unique<NotificationManager>("ws://127.0.0.1:1", "run");
            queued = 0;
        }
    });
}
BENCHMARK(BM_QueueMessageJob);

}  // namespace

BENCHMARK_MAIN();
