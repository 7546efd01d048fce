// The paper order path: place_order to an open Position (or back to closed), the store
// included, on a database file (WAL, synchronous=FULL: every commit reaches the disk before the
// call returns). The database lives under TMPDIR (default /tmp). "commits/order" counts the
// durable commits the orders made.
#include <benchmark/benchmark.h>

#include "latency.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/position.hpp"
#include "support/commit_counter.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;

namespace {

OrderRequest entry(std::shared_ptr<BrokerSymbol> symbol) {
    return OrderRequest{.instrumark = std::move(symbol), .quantities = 750, .assetclass = "Cash",
                        .marginplan = "MIS", .fillstyle = "MARKET_ORDER", .tradeside = "BUY",
                        .position_id = std::nullopt};
}

void count_commits(benchmark::State& state, std::uint64_t before, int orders_per_iteration) {
    const double orders = static_cast<double>(state.iterations()) * orders_per_iteration;
    state.counters["commits/order"] = static_cast<double>(quillbrook_test::commits() - before) / orders;
}

// One entry order per iteration: order and position stored together, Position built and listed.
void BM_PaperEntry(benchmark::State& state) {
    quillbrook_test::PaperRun run;
    PaperBroker& broker = run.broker();
    const auto sbin = run.equity("SBIN");
    const std::uint64_t before = quillbrook_test::commits();
    measure(state, [&] {
        run.run(broker.place_order(entry(sbin)));
        return broker.positions.size();
    });
    count_commits(state, before, 1);
}
BENCHMARK(BM_PaperEntry)->UseRealTime();

// An entry and its exit per iteration: two orders and a position opened then closed.
void BM_PaperRoundTrip(benchmark::State& state) {
    quillbrook_test::PaperRun run;
    logger().set_level(spdlog::level::info);  // each exit logs a debug line
    PaperBroker& broker = run.broker();
    const auto sbin = run.equity("SBIN");
    const std::uint64_t before = quillbrook_test::commits();
    measure(state, [&] {
        run.run(broker.place_order(entry(sbin)));
        run.run(broker.positions.back()->exit());
        return broker.trades.size();
    });
    count_commits(state, before, 2);
}
BENCHMARK(BM_PaperRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    quillbrook_test::install_commit_counter();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
