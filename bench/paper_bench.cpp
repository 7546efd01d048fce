// The paper order path: place_order to an open Position (or back to closed), the store
// included, on a database file (WAL, synchronous=FULL: every commit reaches the disk before the
// call returns). The database lives under TMPDIR (default /tmp).
#include <benchmark/benchmark.h>

#include "latency.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/position.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;

namespace {

OrderRequest entry(std::shared_ptr<BrokerSymbol> symbol) {
    return OrderRequest{.instrumark = std::move(symbol), .quantities = 750, .assetclass = "Cash",
                        .marginplan = "MIS", .fillstyle = "MARKET_ORDER", .tradeside = "BUY",
                        .position_id = std::nullopt};
}

// One entry order per iteration: order stored, position stored, Position built and listed.
void BM_PaperEntry(benchmark::State& state) {
    quillbrook_test::PaperRun run;
    PaperBroker& broker = run.broker();
    const auto sbin = run.equity("SBIN");
    measure(state, [&] {
        run.run(broker.place_order(entry(sbin)));
        return broker.positions.size();
    });
}
BENCHMARK(BM_PaperEntry)->UseRealTime();

// An entry and its exit per iteration: two orders and a position opened then closed.
void BM_PaperRoundTrip(benchmark::State& state) {
    quillbrook_test::PaperRun run;
    logger().set_level(spdlog::level::info);  // each exit logs a debug line
    PaperBroker& broker = run.broker();
    const auto sbin = run.equity("SBIN");
    measure(state, [&] {
        run.run(broker.place_order(entry(sbin)));
        run.run(broker.positions.back()->exit());
        return broker.trades.size();
    });
}
BENCHMARK(BM_PaperRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
