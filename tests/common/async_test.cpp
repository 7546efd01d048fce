/*
 * Checks the coroutine helpers. gather starts its tasks lazily at a later loop turn in creation
 * order, rethrows the first failure without cancelling siblings, and lets cancellation through.
 * guarded turns other failures into a plain Error with the same message. A zero sleep yields to
 * the loop, run_until_complete returns as soon as its own task ends, and Backoff doubles its wait
 * up to a cap.
 */
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/backoff.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillbrook_core;
using namespace std::chrono_literals;

namespace {

// Logs only when the task body runs, which shows when gather starts each task.
Task<void> record_start(std::vector<int>& log, int id) {
    log.push_back(id);
    co_return;
}

Task<void> finish_after(std::chrono::milliseconds delay, bool& finished) {
    co_await sleep_for(delay);
    finished = true;
}

// Counts the failure before throwing, so a test can tell that a failure gather dropped still
// happened.
Task<void> fail_after(std::chrono::milliseconds delay, std::string message, int& raised) {
    co_await sleep_for(delay);
    ++raised;
    throw Error(message);
}

}  // namespace

TEST(Gather, StartsTasksInCreationOrderAtTheNextTurn) {
    boost::asio::io_context io;
    std::vector<int> log;
    run_until_complete(io, [&]() -> Task<void> {
        std::vector<Task<void>> tasks;
        for (int i = 0; i < 5; ++i) tasks.push_back(record_start(log, i));
        log.push_back(-1);  // nothing has run before the gather is awaited
        boost::asio::post(io, [&] { log.push_back(-2); });  // queued before the gather
        co_await gather(std::move(tasks));
    }());
    // The posted handler runs before any task body, so gather starts tasks on a later loop turn
    // rather than inline.
    EXPECT_EQ(log, (std::vector<int>{-1, -2, 0, 1, 2, 3, 4}));
}

TEST(Gather, FirstFailureEndsTheWaitSiblingsKeepRunningLaterFailuresDropped) {
    boost::asio::io_context io;
    bool slow_finished = false;
    bool slow_finished_when_caught = true;
    int raised = 0;
    std::string caught;
    run_until_complete(io, [&]() -> Task<void> {
        std::vector<Task<void>> tasks;
        tasks.push_back(fail_after(10ms, "first", raised));
        tasks.push_back(finish_after(150ms, slow_finished));
        tasks.push_back(fail_after(60ms, "second", raised));
        try {
            // Rethrows the 10 ms failure as soon as it happens; the 150 ms finish and the 60 ms
            // failure come later.
            co_await gather(std::move(tasks));
        } catch (const Error& e) {
            caught = e.what();
            slow_finished_when_caught = slow_finished;
        }
        co_await sleep_for(250ms);  // the siblings were not cancelled
    }());
    EXPECT_EQ(caught, "first");
    EXPECT_FALSE(slow_finished_when_caught);
    EXPECT_TRUE(slow_finished);
    EXPECT_EQ(raised, 2);  // the second failure happened and was dropped
}

TEST(Gather, WaitsForAllWhenNothingFails) {
    boost::asio::io_context io;
    bool a = false, b = false;
    run_until_complete(io, [&]() -> Task<void> {
        std::vector<Task<void>> tasks;
        tasks.push_back(finish_after(30ms, a));
        tasks.push_back(finish_after(0ms, b));
        co_await gather(std::move(tasks));
        EXPECT_TRUE(a && b);
        // An empty list completes at once.
        co_await gather({});
    }());
    EXPECT_TRUE(a && b);
}

TEST(Gather, CancellationPassesThroughUnchanged) {
    boost::asio::io_context io;
    auto aborted = []() -> Task<void> {
        co_await sleep_for(0ms);
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    };
    try {
        run_until_complete(io, [&]() -> Task<void> {
            std::vector<Task<void>> tasks;
            tasks.push_back(aborted());
            // operation_aborted comes out as the same system_error, not rewrapped as Error.
            co_await guarded(gather(std::move(tasks)));
        }());
        FAIL();
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
    }
}

TEST(Async, GuardedCoroutineRewrapsWithSameMessage) {
    boost::asio::io_context io;
    auto key_failure = []() -> Task<int> {
        throw KeyError("lot_size");
        co_return 1;
    };
    try {
        // The message is kept, including the quotes in KeyError's text, but the exception becomes
        // a plain Error.
        run_until_complete(io, guarded(key_failure()));
        FAIL();
    } catch (const KeyError&) {
        FAIL() << "kind must be lost";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'lot_size'");
    }
    auto fine = []() -> Task<int> { co_return 42; };
    EXPECT_EQ(run_until_complete(io, guarded(fine())), 42);
}

TEST(Async, ZeroSleepYieldsToTheLoop) {
    boost::asio::io_context io;
    std::vector<std::string> log;
    auto worker = [&](std::string name) -> Task<void> {
        for (int i = 0; i < 2; ++i) {
            log.push_back(name);
            co_await sleep_for(0ms);
        }
    };
    run_until_complete(io, [&]() -> Task<void> {
        std::vector<Task<void>> tasks;
        tasks.push_back(worker("a"));
        tasks.push_back(worker("b"));
        co_await gather(std::move(tasks));
    }());
    // Each zero sleep lets the other worker run, so the two interleave.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a", "b"}));
}

TEST(Async, RunUntilCompleteDoesNotWaitForLeftoverTasks) {
    boost::asio::io_context io;
    auto forever = []() -> Task<void> {
        for (;;) co_await sleep_for(10ms);
    };
    // Runs forever on io; run_until_complete still returns once quick ends.
    boost::asio::co_spawn(io, forever(), [](std::exception_ptr) {});
    auto quick = []() -> Task<int> { co_return 5; };
    EXPECT_EQ(run_until_complete(io, quick()), 5);
}

TEST(Backoff, DoublesFromTheFirstWaitUpToTheCap) {
    using std::chrono::milliseconds;
    const Backoff backoff{.first = milliseconds(1000), .cap = milliseconds(10000)};
    std::vector<long> waits;
    // The wait is first doubled attempt times, then capped: attempt 3 gives 1000 * 8 = 8000, and
    // attempt 4 would be 16000 but is held at 10000, as is every larger attempt.
    for (int attempt : {0, 1, 2, 3, 4, 5, 100, 1000000}) waits.push_back(backoff.delay(attempt).count());
    EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 10000, 10000, 10000, 10000}));
}
