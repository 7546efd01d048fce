#include "quillbrook_core/get_strike_price.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace quillbrook_core;

TEST(StrikeFromPrice, StepsAwayFromTheMoney) {
    struct Row {
        double price;
        std::int64_t strike_size;
        std::int64_t input;
        std::int64_t strike;
    };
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
    EXPECT_EQ(message(24000.0, 50, -480), "No strike -480 steps from the money");
    EXPECT_EQ(message(10.0, 50, 0), "No strike 0 steps from the money");
    const auto big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(message(24000.0, 50, big), "No strike " + std::to_string(big) + " steps from the money");
    EXPECT_EQ(message(1e300, 50, 0), "No strike 0 steps from the money");
}
