// The broker's step of one cycle over N open positions (on five instruments, built as a restore
// builds them), each with a position manager whose step does nothing. Beside it, from the same
// run, the floor: one plain loop awaiting each position's manager step directly (the manager's
// own coroutine, nothing of the broker's pass or the position's step). For reference: the visit
// alone (each position's manager read, no step) and the former floor, one plain loop awaiting
// each position's own step. All should grow linearly in N.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "latency.hpp"
#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/common/uuid.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;

namespace {

struct IdleManager : PositionManagerProtocol {
    IdleManager(Algorithm&, Position&) {}
    Task<void> initialize() override { co_return; }
    Task<void> next() override { co_return; }
};

// A paper run whose broker holds `count` open positions.
struct OpenPositions {
    explicit OpenPositions(int count) {
        logger().set_level(spdlog::level::err);
        run.algorithm.set_holdingsteward<IdleManager>();
        std::vector<std::shared_ptr<BrokerSymbol>> instruments;
        for (const char* key : {"SBIN", "TCS", "INFY", "RELIANCE", "HDFCBANK"}) instruments.push_back(run.equity(key));
        PaperBroker& broker = run.broker();
        for (int i = 0; i < count; ++i) {
            const Record record{{"id", i + 1}, {"position_id", uuid4_text()}, {"assetclass", "Cash"},
                                {"tradeside", "BUY"}, {"fillstyle", "MARKET_ORDER"}, {"marginplan", "MIS"},
                                {"quantities", 10}, {"enter_price", 800.05 + i % 100}, {"exit_price", nullptr},
                                {"status", "open"}, {"tags", Record::array()}, {"created_at", nullptr},
                                {"updated_at", nullptr}};
            auto position = std::make_shared<Position>(record, instruments[i % instruments.size()], &run.algorithm);
            run.run(position->initialize());
            broker.positions.push_back(std::move(position));
        }
    }
    quillbrook_test::PaperRun run;
};

void report(benchmark::State& state) {
    state.counters["positions"] = static_cast<double>(state.range(0));
    state.counters["ns/position"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// BaseBroker::next: every open position stepped once.
void BM_BrokerStep(benchmark::State& state) {
    OpenPositions open(static_cast<int>(state.range(0)));
    PaperBroker& broker = open.run.broker();
    if (broker.positions.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong count");
    measure(state, [&] {
        open.run.run(broker.next());
        return broker.positions.size();
    });
    report(state);
}
BENCHMARK(BM_BrokerStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Floor: each position visited once and its manager's step awaited, from one plain loop.
void BM_FloorManagerSteps(benchmark::State& state) {
    OpenPositions open(static_cast<int>(state.range(0)));
    const std::vector<std::shared_ptr<Position>>& positions = open.run.broker().positions;
    auto steps = [&]() -> Task<void> {
        for (const auto& position : positions) co_await position->holdingsteward->next();
    };
    measure(state, [&] {
        open.run.run(steps());
        return positions.size();
    });
    report(state);
}
BENCHMARK(BM_FloorManagerSteps)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reference: the visit alone, each position's manager read by a plain loop and not stepped.
void BM_VisitOnly(benchmark::State& state) {
    OpenPositions open(static_cast<int>(state.range(0)));
    const std::vector<std::shared_ptr<Position>>& positions = open.run.broker().positions;
    measure(state, [&] {
        std::size_t managers = 0;
        for (const auto& position : positions) {
            PositionManagerProtocol* manager = position->holdingsteward.get();
            benchmark::DoNotOptimize(manager);
            managers += manager != nullptr;
        }
        return managers;
    });
    report(state);
}
BENCHMARK(BM_VisitOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reference: each position's own step awaited from one plain loop over a copy of the list.
void BM_PositionStepsFromPlainLoop(benchmark::State& state) {
    OpenPositions open(static_cast<int>(state.range(0)));
    PaperBroker& broker = open.run.broker();
    auto steps = [&]() -> Task<void> {
        const std::vector<std::shared_ptr<Position>> list = broker.positions;
        for (const auto& position : list) co_await position->next();
    };
    measure(state, [&] {
        open.run.run(steps());
        return broker.positions.size();
    });
    report(state);
}
BENCHMARK(BM_PositionStepsFromPlainLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
