/*
 * Tests the strike chooser. strike_from_price rounds a price to the nearest multiple of the strike
 * size, with half-way cases going up, then moves the given number of steps. It refuses a missing
 * price, a size that is not positive and any result that is not a positive strike. strike_for
 * feeds it the last traded price of a tick and the strike_size of an underlying's record, and adds
 * the underlying's key to its errors.
 */
#include "quillbrook_core/get_strike_price.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "quillbrook_core/rootmark.hpp"
#include "quillbrook_core/tick.hpp"

using namespace quillbrook_core;

namespace {

// Builds a NIFTY underlying whose strike_size is whatever JSON value the case passes, so integer,
// float, text, null and negative sizes can each be tried.
BaseSymbol nifty(Record strike_size) {
    return BaseSymbol(Record{{"id", 1},
                             {"exchange", "NSE"},
                             {"key", "NIFTY"},
                             {"type", "Index"},
                             {"lot_size", 75},
                             {"strike_size", std::move(strike_size)},
                             {"weekly_expiry_day", "Tuesday"},
                             {"monthly_expiry_day", "Tuesday"}});
}

std::shared_ptr<const Tick> tick_at(double ltp) {
    return std::make_shared<const Tick>(Tick::Fields{1767000000, ltp, 0, "NSE:NIFTY50-INDEX"});
}

// Runs strike_for at zero steps and returns its exception text, or "no error" when it returns a
// strike, so each case compares messages as strings.
std::string error_of(const BaseSymbol& rootmark, const std::shared_ptr<const Tick>& tick) {
    try {
        strike_for(rootmark, tick, 0);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(StrikeFromPrice, StepsAwayFromTheMoney) {
    struct Row {
        double price;
        std::int64_t strike_size;
        std::int64_t input;
        std::int64_t strike;
    };
    // Worked rows: 24012.35 / 50 is 480.25, which rounds to 480, giving 24000, and two steps up
    // gives 24100. 812.5 / 5 is exactly 162.5, which rounds up to 163 (815) before one step down
    // gives 810. 30 rounds up to one step, 50, the lowest strike.
    const Row rows[] = {
        {24012.35, 50, 0, 24000},  {24037.9, 50, 0, 24050},   {24025.0, 50, 0, 24050},  // half-way: higher
        {24024.99, 50, 0, 24000},  {24012.35, 50, 2, 24100},  {24012.35, 50, -3, 23850},
        {51234.0, 100, 1, 51300},  {812.4, 5, 0, 810},        {812.5, 5, -1, 810},
        {30.0, 50, 0, 50},         {24000.0, 50, -479, 50},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(strike_from_price(row.price, row.strike_size, row.input), row.strike)
            << row.price << " step " << row.strike_size << " input " << row.input;
    }
}

TEST(StrikeFromPrice, RefusesWhatGivesNoStrike) {
    auto message = [](double price, std::int64_t size, std::int64_t input) -> std::string {
        try {
            strike_from_price(price, size, input);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message(0.0, 50, 0), "No price to choose a strike from");
    EXPECT_EQ(message(-5.0, 50, 0), "No price to choose a strike from");
    EXPECT_EQ(message(std::nan(""), 50, 0), "No price to choose a strike from");
    EXPECT_EQ(message(24000.0, 0, 0), "Invalid strike size 0");
    EXPECT_EQ(message(24000.0, -50, 0), "Invalid strike size -50");
    // 24000 is 480 steps of 50, so 480 steps down lands on 0, which is refused, while 479 steps
    // down gives 50.
    EXPECT_EQ(message(24000.0, 50, -480), "No strike -480 steps from the money");
    // 10 / 50 rounds to 0 steps, so even at the money there is no positive strike.
    EXPECT_EQ(message(10.0, 50, 0), "No strike 0 steps from the money");
    const auto big = std::numeric_limits<std::int64_t>::max();
    // A step count at the int64 maximum, and a price of 1e300 far beyond any int64 strike, are
    // both refused with the same message instead of giving a strike.
    EXPECT_EQ(message(24000.0, 50, big), "No strike " + std::to_string(big) + " steps from the money");
    EXPECT_EQ(message(1e300, 50, 0), "No strike 0 steps from the money");
}

TEST(StrikeFor, ReadsTheLatestTickAndTheUnderlyingsStrikeSize) {
    EXPECT_EQ(strike_for(nifty(50), tick_at(24037.9), 0), 24050);
    EXPECT_EQ(strike_for(nifty(50.0), tick_at(24037.9), -2), 23950);  // a whole number sent as 50.0
    // A missing tick means there is no price, and the message names the underlying.
    EXPECT_EQ(error_of(nifty(50), nullptr), "No price for NIFTY to choose a strike from");
    // Sizes are read strictly from the record: text, null, fractional, zero and negative values
    // are refused and echoed in their JSON form, with text quoted.
    EXPECT_EQ(error_of(nifty("50"), tick_at(24000)), R"(Invalid strike size "50" for NIFTY)");
    EXPECT_EQ(error_of(nifty(nullptr), tick_at(24000)), "Invalid strike size null for NIFTY");
    EXPECT_EQ(error_of(nifty(12.5), tick_at(24000)), "Invalid strike size 12.5 for NIFTY");
    EXPECT_EQ(error_of(nifty(0), tick_at(24000)), "Invalid strike size 0 for NIFTY");
    EXPECT_EQ(error_of(nifty(-50), tick_at(24000)), "Invalid strike size -50 for NIFTY");
}
