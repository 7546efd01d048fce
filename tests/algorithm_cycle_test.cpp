// The run's lifecycle on a paper run assembled in process: what run, initialize and the cycle
// do, in which order, and how a failure ends the run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/candlebook.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/cuesteward.hpp"
#include "quillbrook_core/protocols/strategy.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/notification_sink.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;
using quillbrook_test::PaperRun;

namespace {

// Records what the run asks of it, in order.
struct Journal {
    // Entries read as the component's name, the call and any detail, and they are compared as
    // whole sequences, so their order matters.
    std::vector<std::string> events;
    // Counts calls to the strategy's next, which is the number of cycle passes that reached the
    // strategy's step.
    int passes = 0;
};

// Strategy that journals its calls and runs hooks a test installs after construction; an unset
// hook is skipped.
class JournalStrategy : public StrategyProtocol {
public:
    JournalStrategy(Algorithm& algorithm, Journal& journal) : algorithm_(algorithm), journal_(journal) {}
    Task<void> initialize() override {
        // Records how many orders exist when the strategy starts, which shows whether anything was
        // placed before it.
        journal_.events.push_back("strategy.initialize orders=" + std::to_string(algorithm_.orders().size()));
        if (on_initialize) co_await on_initialize();
    }
    Task<void> next() override {
        // The count is taken before the hook runs, so a pass is counted even if the hook throws.
        ++journal_.passes;
        if (on_next) co_await on_next();
    }
    std::function<Task<void>()> on_initialize;
    std::function<Task<void>()> on_next;

private:
    Algorithm& algorithm_;
    Journal& journal_;
};

// A signal manager that fails in its `fail_at`-th step (0: never); the step of "slow" managers
// completes only after two loop turns.
class JournalSignals : public SignalManagerProtocol {
public:
    JournalSignals(std::string tickerkind, Journal& journal, int fail_at)
        : tickerkind_(std::move(tickerkind)), journal_(journal), fail_at_(fail_at) {}
    Task<void> initialize() override {
        journal_.events.push_back(tickerkind_ + ".initialize");
        co_return;
    }
    Task<void> next() override {
        // The counter rises before the check, so the throw comes on the fail_at-th call to next,
        // before the step suspends; the two waits after it keep a sibling's step pending when
        // another manager fails.
        if (++steps_ == fail_at_) throw KeyError(tickerkind_ + " gave up");
        co_await sleep_for(0ms);
        co_await sleep_for(0ms);
        // Journaled only after both waits, so an entry proves the step ran to its end.
        journal_.events.push_back(tickerkind_ + ".next " + std::to_string(steps_));
    }

private:
    std::string tickerkind_;
    Journal& journal_;
    int fail_at_;
    int steps_ = 0;
};

// Paper run whose relay points at the local notification sink, with a ChartManager on the run's
// dealerhub and a JournalStrategy installed as the algorithm's strategy.
struct CycleRun : PaperRun {
    explicit CycleRun(std::chrono::seconds time_of_day) : PaperRun({.time_of_day = time_of_day}) {
        algorithm.alertrelay = std::make_shared<NotificationManager>(sink.url(), algorithm.strategyrun->key);
        algorithm.candlebook = std::make_shared<ChartManager>(algorithm.dealerhub.get());
        auto built = std::make_shared<JournalStrategy>(algorithm, journal);
        // The raw pointer stays valid only while algorithm.strategy holds the shared instance; a
        // test that replaces the strategy must not use it afterwards.
        strategy = built.get();
        algorithm.strategy = built;
    }
    // Runs the whole algorithm to its end and returns the error text, or empty when it finishes;
    // only Error and its subclasses are caught here.
    std::string failure() {
        try {
            run(algorithm.run());
        } catch (const Error& error) {
            return error.what();
        }
        return "";
    }
    quillbrook_test::NotificationSink sink;
    Journal journal;
    JournalStrategy* strategy;
};

TEST(AlgorithmCycle, WithoutAStrategyTheRunConnectsTheRelayAndFailsBeforeRestoring) {
    CycleRun run(10h);
    run.algorithm.strategy = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run.failure(), "strategy must not be None");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("market is opened\n"), std::string::npos);
    // Waiting for one connection shows the relay was connected before the missing strategy stopped
    // the run.
    EXPECT_TRUE(run.sink.wait_for_connections(1, 5s));
    EXPECT_EQ(run.broker().initial_capital, 0.0) << "the capital is not set";
}

TEST(AlgorithmCycle, AClosedMarketRunsNoPassButTheAfterCloseStep) {
    CycleRun run(16h);
    const auto stock = run.equity("SBIN");
    // An intraday cash account, so the 750-unit buy opens a position that the after-close step has
    // to square off.
    run.run(run.algorithm.set_tradestyle(AccountType::CASH_INTRADAY));
    run.run(run.algorithm.buy(stock, 750));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run.failure(), "");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.journal.passes, 0);
    EXPECT_TRUE(run.algorithm.positions().empty()) << "the MIS position is squared off";
    EXPECT_EQ(run.algorithm.trades().size(), 1u);
    EXPECT_NE(log.find("market is closed\n"), std::string::npos) << log;
}

TEST(AlgorithmCycle, InitializeRestoresThenInitializesTheStrategyThenItsSignalManagers) {
    CycleRun run(16h);
    // fail_at 0, so every manager's steps succeed and only their initialize calls are journaled.
    run.algorithm.set_cuesteward([&](const std::string& tickerkind, Algorithm&) -> std::unique_ptr<SignalManagerProtocol> {
        return std::make_unique<JournalSignals>(tickerkind, run.journal, 0);
    });
    // The symbols are set from inside the strategy's initialize, so their managers' initialize
    // calls must come after the strategy's for the expected order to hold.
    run.strategy->on_initialize = [&]() -> Task<void> {
        std::vector<std::string> names{"INFY", "TCS"};
        co_await run.algorithm.set_symbols(names);
    };
    EXPECT_EQ(run.failure(), "");
    EXPECT_EQ(run.journal.events,
              (std::vector<std::string>{"strategy.initialize orders=0", "INFY.initialize", "TCS.initialize"}));
    // The restore step copied the session's initial capital onto the broker.
    EXPECT_EQ(run.broker().initial_capital, static_cast<double>(run.algorithm.strategyrun->initial_capital));
}

TEST(AlgorithmCycle, AFailingSignalStepEndsTheRunWithItsMessageAndLeavesItsSiblingRunning) {
    CycleRun run(std::chrono::hours{15} + std::chrono::minutes{29} + std::chrono::seconds{50});
    const auto stock = run.equity("SBIN");
    run.run(run.algorithm.set_tradestyle(AccountType::CASH_INTRADAY));
    run.run(run.algorithm.buy(stock, 750));
    // Zero pause, so each pass follows the last without waiting.
    run.algorithm.set_sleep_time(0ms);
    run.algorithm.set_cuesteward([&](const std::string& tickerkind, Algorithm&) -> std::unique_ptr<SignalManagerProtocol> {
        // Only TCS fails, on its third call to next; INFY never fails.
        return std::make_unique<JournalSignals>(tickerkind, run.journal, tickerkind == "TCS" ? 3 : 0);
    });
    std::vector<std::string> names{"INFY", "TCS"};
    run.run(run.algorithm.set_symbols(names));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run.failure(), "'TCS gave up'");
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Each pass runs the signal steps before the strategy's: pass 1 and pass 2 reach the strategy,
    // and in pass 3 TCS throws at step 3, so passes stays at 2.
    EXPECT_EQ(run.journal.passes, 2) << "the strategy's step of the failing pass never runs";
    EXPECT_EQ(log.find("market is closed"), std::string::npos);
    // The failure ends the run before the after-close step, so the intraday position stays open.
    EXPECT_EQ(run.algorithm.positions().size(), 1u) << "nothing is squared off";
    // The sibling's step of the failing pass was not cancelled: it completes once the loop runs again.
    run.run(sleep_for(10ms));
    EXPECT_EQ(run.journal.events.back(), "INFY.next 3");
}

}  // namespace
