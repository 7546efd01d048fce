/*
 * Unit tests of an Algorithm built bare, without a paper run. The clock readers are checked over
 * an AlgoSession started at a chosen local moment, along with between_time's open window,
 * sleep_time's limits and the registration of signal and position manager factories. Each run call
 * drives set_symbols on a fresh io_context. The tests check that set_symbols keeps one manager per
 * name in first-seen order, stops at a throwing or null factory result while keeping the managers
 * built before it, and keeps a replaced manager alive until its running step ends.
 */
#include "quillbrook_core/algorithm.hpp"

#include <gtest/gtest.h>

#include "support/error_of.hpp"

#include <map>
#include <string>
#include <vector>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "quillbrook_core/protocols/cuesteward.hpp"
#include "quillbrook_core/protocols/enums/tickerkind.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using quillbrook_test::error_of;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Paper-mode session record in which the broker and feedvendor entries share one account record.
Record run_record() {
    const Record account = {{"id", 1},
                            {"broker_uid", "XY1234"},
                            {"broker_title", "Fyers"},
                            {"broker_name", "fyers"},
                            {"broker_config", Record::object()}};
    return Record{{"id", 1},
                  {"key", "demo"},
                  {"secret", "s"},
                  {"mode", "Paper"},
                  {"tz", "Asia/Kolkata"},
                  {"project", {{"broker", account}, {"feedvendor", account}}}};
}

// The parsed date's count of days becomes a local_days and the time of day is added to it, so 10h
// + 5min + 7s lands at 10:05:07 on that date.
LocalSeconds at(const char* date, seconds time_of_day) {
    return local_days{frame::parse_date(date).time_since_epoch()} + time_of_day;
}

// An Algorithm whose session clock starts at a chosen moment.
class AlgorithmTest : public testing::Test {
protected:
    // Builds a new session on every call, so each table row gets a clock that starts at its own
    // moment.
    void start_clock_at(LocalSeconds start) {
        testing::internal::CaptureStdout();  // the trading-day loader prints a line
        algorithm.strategyrun = std::make_shared<AlgoSession>(
            run_record(), &algorithm, AlgoSessionOptions{.clock_start = start, .data_dir = dir.path()});
        // The captured text is dropped; it is captured only to keep the loader's line out of the
        // output.
        testing::internal::GetCapturedStdout();
    }

    quillbrook_test::ScratchDir dir;
    Algorithm algorithm{Algorithm::Bare{}};
};

// Signal manager that does nothing but keep the name it was built for, so a test can see which
// name reached the factory.
struct Watcher : SignalManagerProtocol {
    Watcher(const std::string& tickerkind, Algorithm&) : tickerkind(tickerkind) {}
    Task<void> initialize() override { co_return; }
    Task<void> next() override { co_return; }
    std::string tickerkind;
};

// Position manager that does nothing; it exists only so a type can be registered.
struct Keeper : PositionManagerProtocol {
    Keeper(Algorithm&, Position&) {}
    Task<void> initialize() override { co_return; }
    Task<void> next() override { co_return; }
};

// Each call gets its own io_context, so no work left over from one task runs during the next.
void run(Task<void> task) {
    boost::asio::io_context io;
    run_until_complete(io, std::move(task));
}

// Signal managers whose step re-registers symbols mid-way; each counts destructions that come
// while one of its steps still runs.
struct Lives {
    // All destructor calls.
    int destroyed = 0;
    // Destructor calls that found running_ set, meaning the object went away while one of its
    // steps was suspended inside it.
    int destroyed_mid_step = 0;
    // Steps that reached their last line.
    int steps_ended = 0;
};

class Replacing : public SignalManagerProtocol {
public:
    Replacing(Algorithm& algorithm, Lives& lives, std::vector<std::string> replaces)
        : algorithm_(algorithm), lives_(lives), replaces_(std::move(replaces)) {}
    ~Replacing() override {
        ++lives_.destroyed;
        if (running_) ++lives_.destroyed_mid_step;
    }
    Task<void> initialize() override { co_await step(); }
    Task<void> next() override { co_await step(); }

private:
    // initialize and next both run this; set_symbols is called between two suspensions, so the
    // object can be replaced while its own step is suspended, and the lines after the second wait
    // still touch the object.
    Task<void> step() {
        running_ = true;
        co_await sleep_for(0ms);
        if (!replaces_.empty()) {
            std::vector<std::string> names = replaces_;
            co_await algorithm_.set_symbols(names);
        }
        co_await sleep_for(0ms);
        running_ = false;  // this object, after set_symbols dropped the run's reference to it
        ++lives_.steps_ended;
    }

    Algorithm& algorithm_;
    Lives& lives_;
    std::vector<std::string> replaces_;
    bool running_ = false;
};

// signals is an ordered sequence of name and manager pairs; this lists the names in stored order.
std::vector<std::string> signal_names(const Algorithm& algorithm) {
    std::vector<std::string> names;
    for (const auto& [name, manager] : algorithm.signals) names.push_back(name);
    return names;
}

}  // namespace

TEST_F(AlgorithmTest, ClockAccessorsReadTheSession) {
    start_clock_at(at("2026-03-10", 10h + 5min + 7s));
    EXPECT_EQ(format_local(algorithm.current_datetime(), "%Y-%m-%d %H:%M"), "2026-03-10 10:05");
    EXPECT_EQ(algorithm.current_date(), floor<days>(algorithm.current_datetime()));
    // current_time is the time since midnight, so flooring it to minutes gives 10h5min;
    // current_date is the day part of current_datetime.
    EXPECT_EQ(floor<minutes>(algorithm.current_time().to_duration()), 10h + 5min);
}

TEST_F(AlgorithmTest, BetweenTimeExcludesBothBounds) {
    struct Row {
        seconds clock;
        seconds first;
        seconds second;
        bool expected;
    };
    const Row rows[] = {
        {9h + 30min, 9h + 30min, 15h, false},
        {9h + 30min + 1s, 9h + 30min, 15h, true},
        {14h + 59min + 59s, 9h + 30min, 15h, true},
        {15h, 9h + 30min, 15h, false},
        // A window across midnight is never true.
        {23h, 15h, 9h + 30min, false},
        {3h, 15h, 9h + 30min, false},
        {12h, 15h, 9h + 30min, false},
    };
    // Both bounds are excluded: 9:30 and 15:00 give false while one second inside gives true; when
    // the first bound is later than the second, as in 15:00 to 9:30, even 23:00 and 3:00 give
    // false.
    for (const auto& row : rows) {
        start_clock_at(at("2026-03-10", row.clock));
        EXPECT_EQ(algorithm.between_time(row.first, row.second), row.expected)
            << "at " << format_local(algorithm.current_datetime(), "%H:%M:%S") << " between "
            << row.first.count() << "s and " << row.second.count() << "s";
    }
    // Both bounds must fall within a day: -1s fails, and so does 24h, so the day's end itself is
    // not an allowed bound.
    EXPECT_EQ(error_of([&] { algorithm.between_time(-1s, 15h); }), "Invalid time of day");
    EXPECT_EQ(error_of([&] { algorithm.between_time(9h, 24h); }), "Invalid time of day");
}

TEST(AlgorithmSleepTime, StoresAPauseUnderADayAndRefusesOthers) {
    Algorithm algorithm{Algorithm::Bare{}};
    // A new algorithm pauses 1s between passes.
    EXPECT_EQ(algorithm.sleep_time, 1s);
    // 24h minus 1ms is the largest pause accepted.
    for (milliseconds ok : {5000ms, 500ms, 0ms, milliseconds{24h} - 1ms}) {
        algorithm.set_sleep_time(ok);
        EXPECT_EQ(algorithm.sleep_time, ok);
    }
    algorithm.set_sleep_time(2900ms);
    // A refused value leaves the earlier 2900ms in place, so a failed set changes nothing.
    for (milliseconds bad : {-1ms, milliseconds{24h}, milliseconds{72h}}) {
        EXPECT_EQ(error_of([&] { algorithm.set_sleep_time(bad); }), "Invalid sleep time");
        EXPECT_EQ(algorithm.sleep_time, 2900ms);
    }
}

TEST(AlgorithmManagers, RegistrationRefusesNoneAndKeepsTheEarlierClass) {
    Algorithm algorithm{Algorithm::Bare{}};
    EXPECT_EQ(error_of([&] { algorithm.set_holdingsteward(nullptr); }), "PositionManager is required.");
    EXPECT_EQ(error_of([&] { algorithm.set_cuesteward(nullptr); }), "SignalManager is required.");
    EXPECT_FALSE(algorithm.holdingsteward);
    EXPECT_FALSE(algorithm.cuesteward);

    // Registering by type stores a factory that builds that type, as the call below shows for
    // Watcher.
    algorithm.set_holdingsteward<Keeper>();
    algorithm.set_cuesteward<Watcher>();
    // A null passed after a valid registration still fails and keeps the earlier factory.
    EXPECT_EQ(error_of([&] { algorithm.set_holdingsteward(nullptr); }), "PositionManager is required.");
    EXPECT_EQ(error_of([&] { algorithm.set_cuesteward(nullptr); }), "SignalManager is required.");
    EXPECT_TRUE(algorithm.holdingsteward);
    ASSERT_TRUE(algorithm.cuesteward);
    // The stored factory is called directly with a name and the algorithm, and it builds a Watcher
    // for that name.
    auto manager = algorithm.cuesteward("SBIN", algorithm);
    EXPECT_EQ(dynamic_cast<Watcher&>(*manager).tickerkind, "SBIN");
}

TEST(AlgorithmManagers, SetSymbolsNeedsASignalManagerClass) {
    Algorithm algorithm{Algorithm::Bare{}};
    // The check runs before any manager is built, so signals stays empty.
    EXPECT_EQ(error_of([&] { run(algorithm.set_symbols({"SBIN"})); }), "SignalManager is required.");
    EXPECT_TRUE(algorithm.signals.empty());
}

TEST(AlgorithmManagers, SetSymbolsBuildsOneManagerPerElementAndKeepsFirstOrder) {
    Algorithm algorithm{Algorithm::Bare{}};
    std::vector<std::string> built;
    algorithm.set_cuesteward([&](const std::string& tickerkind, Algorithm& a) -> std::unique_ptr<SignalManagerProtocol> {
        EXPECT_EQ(&a, &algorithm);
        built.push_back(tickerkind);
        return std::make_unique<Watcher>(tickerkind, a);
    });

    // An empty list is accepted and builds nothing.
    run(algorithm.set_symbols({}));
    EXPECT_TRUE(algorithm.signals.empty());

    const std::vector<std::string> nifty(SymbolType::NIFTY_50.begin(), SymbolType::NIFTY_50.end());
    run(algorithm.set_symbols(nifty));
    // The list has 52 entries, two of them repeats: the factory runs all 52 times, but a repeat
    // replaces the earlier entry in its slot, which leaves 50 names in first-seen order.
    EXPECT_EQ(built.size(), 52u);
    ASSERT_EQ(algorithm.signals.size(), 50u);
    std::vector<std::string> distinct;
    for (const auto& name : nifty) {
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) distinct.push_back(name);
    }
    EXPECT_EQ(signal_names(algorithm), distinct);
    // Each name holds the instance built last for it.
    const SignalManagerProtocol* sbin = algorithm.signals[0].second.get();
    // SBIN already exists, so it keeps its front slot with a new instance; NEWCO is new and goes
    // to the end, giving 50 + 1 = 51.
    run(algorithm.set_symbols({"NEWCO", "SBIN"}));
    EXPECT_EQ(algorithm.signals.size(), 51u);
    EXPECT_EQ(algorithm.signals[0].first, "SBIN");
    EXPECT_NE(algorithm.signals[0].second.get(), sbin);
    EXPECT_EQ(algorithm.signals.back().first, "NEWCO");
}

TEST(AlgorithmManagers, AFailingConstructorKeepsTheManagersBuiltBeforeIt) {
    Algorithm algorithm{Algorithm::Bare{}};
    algorithm.set_cuesteward([](const std::string& tickerkind, Algorithm& a) -> std::unique_ptr<SignalManagerProtocol> {
        if (tickerkind == "BAD") throw KeyError("BAD");
        return std::make_unique<Watcher>(tickerkind, a);
    });
    boost::asio::io_context io;
    try {
        // SBIN is built, BAD throws, and INFY is never reached.
        run_until_complete(io, algorithm.set_symbols({"SBIN", "BAD", "INFY"}));
        FAIL() << "no error";
    } catch (const KeyError& e) {  // not wrapped: the kind survives
        EXPECT_STREQ(e.what(), "'BAD'");
    }
    EXPECT_EQ(signal_names(algorithm), std::vector<std::string>{"SBIN"});
}

TEST(AlgorithmManagers, AClassThatBuildsNoManagerFailsInSetSymbols) {
    Algorithm algorithm{Algorithm::Bare{}};
    algorithm.set_cuesteward([](const std::string& tickerkind, Algorithm& a) -> std::unique_ptr<SignalManagerProtocol> {
        if (tickerkind == "NONE") return nullptr;
        return std::make_unique<Watcher>(tickerkind, a);
    });
    // A null from the factory fails with the same message as a missing class; SBIN stays and INFY
    // is never built.
    EXPECT_EQ(error_of([&] { run(algorithm.set_symbols({"SBIN", "NONE", "INFY"})); }), "SignalManager is required.");
    EXPECT_EQ(signal_names(algorithm), std::vector<std::string>{"SBIN"});
    // The entries left behind still initialize and step without error.
    run(algorithm.initialize_signals());
    run(algorithm.next_signals());
}

// "B" re-registers itself and "A" from its own step while A's step is suspended: both steps run to
// their end on their own objects, which go once their steps are over.
TEST(AlgorithmManagers, AManagerReplacedDuringAStepLivesUntilTheStepEnds) {
    Algorithm algorithm{Algorithm::Bare{}};
    Lives lives;
    algorithm.set_cuesteward([&](const std::string& tickerkind, Algorithm& a) -> std::unique_ptr<SignalManagerProtocol> {
        return std::make_unique<Replacing>(a, lives, tickerkind == "B" ? std::vector<std::string>{"A", "B"}
                                                                       : std::vector<std::string>{});
    });
    // Registers A and then B, both Replacing; only B's step registers names again.
    run(algorithm.set_symbols({"A", "B"}));

    // B's initialize replaces both A and B while A's initialize is still suspended; neither is
    // destroyed mid-step, and the two original objects go once both steps end, for 2 destructions.
    run(algorithm.initialize_signals());
    EXPECT_EQ(lives.destroyed_mid_step, 0);
    EXPECT_EQ(lives.steps_ended, 2);
    EXPECT_EQ(lives.destroyed, 2) << "the replaced managers go once their steps end";
    EXPECT_EQ(signal_names(algorithm), (std::vector<std::string>{"A", "B"}));

    // next repeats the replacement: two more steps end and the two objects from the first
    // replacement go, making 4 of each.
    run(algorithm.next_signals());
    EXPECT_EQ(lives.destroyed_mid_step, 0);
    EXPECT_EQ(lives.steps_ended, 4);
    EXPECT_EQ(lives.destroyed, 4);
}
