// Instrument and expiry selection on a paper run of Tuesday 2026-12-15 (NIFTY expires on
// Tuesdays; 2026-12-29 is December's last).
#include <gtest/gtest.h>

#include <string>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "support/paper_run.hpp"
#include "support/scoped_env.hpp"

using namespace quillbrook_core;
using quillbrook_test::PaperRun;

namespace {

// Runs the callable synchronously and returns its error text, or empty on success; the typeid
// check flags any subclass of Error as unexpected.
template <class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const Error& error) {
        EXPECT_EQ(typeid(error), typeid(Error));
        return error.what();
    }
    return "";
}

// ExpiryInput pairs a period with an offset into that period's upcoming expiries, and the choice
// returns the period actually used, which can differ from the one asked for.
TEST(AlgorithmSelection, ExpiryChoiceFollowsTheUpcomingRowsAndTheMonthsLastWeek) {
    PaperRun run;
    Algorithm& algorithm = run.algorithm;
    const auto nifty = algorithm.add_equity("NIFTY");
    struct Case {
        const char* instrumentclass;
        ExpiryInput input;
        ExpiryChoice expected;
    };
    const std::vector<Case> cases = {
        {"Option", {"weekly", 0}, {"weekly", "2026-12-15"}},   // today's expiry stays in the list
        {"Option", {"weekly", 1}, {"weekly", "2026-12-22"}},
        {"Option", {"weekly", 2}, {"monthly", "2026-12-29"}},  // the next row is in January
        {"Option", {"monthly", 0}, {"monthly", "2026-12-29"}},
        {"Future", {"weekly", 0}, {"monthly", "2026-12-29"}},  // a future's period is always monthly
        {"Future", {"weekly", 1}, {"monthly", "2027-01-25"}},  // Tuesday 26 January is Republic Day
    };
    for (const Case& c : cases) {
        // The trace names class, period and offset, so a failing expectation points at its row.
        SCOPED_TRACE(std::string(c.instrumentclass) + " " + c.input.first + " " + std::to_string(c.input.second));
        EXPECT_EQ(algorithm.get_expiry(*nifty, c.instrumentclass, c.input), c.expected);
    }
    // Offsets far past either end of the list throw an Error instead of returning an expiry.
    EXPECT_NE(failure_of([&] { algorithm.get_expiry(*nifty, "Option", {"weekly", 500}); }), "");
    EXPECT_NE(failure_of([&] { algorithm.get_expiry(*nifty, "Option", {"weekly", -500}); }), "");
}

// Late December: the next month's future and the second weekly pick lie in January, which the
// year's folder holds.
TEST(AlgorithmSelection, LateDecemberPicksReachIntoJanuary) {
    struct Case {
        const char* name;
        std::chrono::sys_days day;
        std::chrono::seconds time_of_day;
        std::vector<std::pair<ExpiryInput, ExpiryChoice>> picks;  // NIFTY: Tuesday expiries
    };
    using namespace std::chrono;
    const Case cases[] = {
        {"leap year, 31 December",
         year{2024} / 12 / 31,
         hours{10},
         {{{"weekly", 0}, {"monthly", "2024-12-31"}},
          {{"weekly", 1}, {"weekly", "2025-01-07"}},
          {{"monthly", 1}, {"monthly", "2025-01-28"}}}},
        {"31 December before a Republic Day Tuesday",
         year{2026} / 12 / 31,
         hours{10},
         {{{"weekly", 1}, {"weekly", "2027-01-12"}},
          {{"monthly", 0}, {"monthly", "2027-01-25"}},  // December's expiry has passed
          {{"monthly", 1}, {"monthly", "2027-02-23"}}}},
        {"31 December 2027, in the early hours",
         year{2027} / 12 / 31,
         hours{2},
         {{{"weekly", 1}, {"weekly", "2028-01-11"}}, {{"monthly", 0}, {"monthly", "2028-01-25"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run for each case, because the day and the time are construction options of the
        // run.
        PaperRun run({.day = c.day, .time_of_day = c.time_of_day});
        const auto nifty = run.algorithm.add_equity("NIFTY");
        for (const auto& [input, expected] : c.picks) {
            SCOPED_TRACE(input.first + " " + std::to_string(input.second));
            EXPECT_EQ(run.algorithm.get_expiry(*nifty, "Option", input), expected);
        }
        // A future's period is always monthly: the next month's contract.
        EXPECT_EQ(run.algorithm.get_expiry(*nifty, "Future", {"weekly", 1}).first, "monthly");
    }
}

TEST(AlgorithmSelection, FuturesAndOptionsAreResolvedThroughTheCashInstrumentAndCached) {
    PaperRun run;
    Algorithm& algorithm = run.algorithm;
    // The missing name comes back quoted inside a plain Error; add_future fails the same way
    // because it looks the cash instrument up first.
    EXPECT_EQ(failure_of([&] { algorithm.add_equity("NOPE"); }), "'NOPE'");
    EXPECT_EQ(failure_of([&] { algorithm.add_future("NOPE", {"monthly", 0}); }), "'NOPE'");

    const auto nifty = algorithm.add_equity("NIFTY");
    // The last price decides the strikes: the results fit strikes 50 apart, where 24030 is nearest
    // to 24050 at offset 0 and two steps below gives 23950.
    PaperRun::set_ltp(*nifty, 24030.0);
    const auto future = algorithm.add_future("NIFTY", {"weekly", 0});
    EXPECT_EQ(future->instrumentclass, "Future");
    EXPECT_EQ(future->expiry_date, "2026-12-29");

    const auto call = algorithm.add_option("NIFTY", {"weekly", 0}, 0, "CE");
    EXPECT_EQ(call->instrumentclass, "Option");
    EXPECT_EQ(call->strike_price, 24050);
    EXPECT_EQ(call->option_type, "CE");
    EXPECT_EQ(call->expiry_date, "2026-12-15");
    const auto put_below = algorithm.add_option("NIFTY", {"weekly", 1}, -2, "PE");
    EXPECT_EQ(put_below->strike_price, 23950);
    EXPECT_EQ(put_below->option_type, "PE");
    // The same request returns the same pointer, not an equal new object, so the instrument comes
    // from the cache.
    EXPECT_EQ(algorithm.add_option("NIFTY", {"weekly", 0}, 0, "CE"), call);
    // No such contract listed: the backend's empty answer fails the instrument's construction.
    EXPECT_NE(failure_of([&] { algorithm.add_option("NIFTY", {"weekly", 0}, 0, "XX"); }), "");
}

}  // namespace
