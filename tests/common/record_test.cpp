/*
 * Checks Record, whose dump keeps key insertion order. It also checks the lookup helpers require,
 * require_as and value_or_null, the truthy rule, and whole_number's conversion to a 64-bit
 * integer. Further checks cover round2 and the checked division helpers. Lookups report a missing
 * key as a KeyError quoting it, and a value of the wrong kind as a TypeError.
 */
#include "quillbrook_core/common/record.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/numeric.hpp"

using namespace quillbrook_core;

TEST(Record, KeepsInsertionOrderAndNulls) {
    Record r;
    r["z"] = 1;
    r["a"] = nullptr;
    r["m"] = "x";
    // Nulls are stored rather than dropped, and keys are not sorted.
    EXPECT_EQ(r.dump(), R"({"z":1,"a":null,"m":"x"})");
}

TEST(Record, RequireNamesTheMissingKey) {
    Record r = {{"id", 5}, {"name", "x"}};
    EXPECT_EQ(require(r, "id"), 5);
    try {
        require(r, "tags");
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "'tags'");
    }
    // An array has no keys, so a key lookup on it is a KeyError, not a TypeError.
    EXPECT_THROW(require(Record::array(), "id"), KeyError);
    EXPECT_EQ(require_as<std::string>(r, "name"), "x");
    EXPECT_THROW(require_as<std::string>(r, "id"), TypeError);
    // value_or_null gives null for a missing key instead of throwing.
    EXPECT_TRUE(value_or_null(r, "nope").is_null());
}

TEST(Record, TruthTable) {
    struct Case { Record value; bool expected; };
    // False are null, empty text, zero of either number kind, false, and an empty array or object.
    // An object holding only a null is true because it is not empty.
    const Case cases[] = {
        {nullptr, false}, {"", false}, {0, false}, {0.0, false}, {false, false},
        {Record::array(), false}, {Record::object(), false},
        {"Thursday", true}, {1, true}, {-0.5, true}, {true, true}, {Record::array({0}), true},
        {Record{{"a", nullptr}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(truthy(c.value), c.expected) << c.value.dump();
    // An empty optional is false, and a present value is judged by the same rule, so an empty text
    // is false.
    EXPECT_FALSE(truthy(std::optional<std::string>{}));
    EXPECT_FALSE(truthy(std::optional<std::string>{""}));
    EXPECT_TRUE(truthy(std::optional<int>{3}));
}

TEST(Record, WholeNumbersAreIntegersOrRealsWithoutAFraction) {
    EXPECT_EQ(whole_number(75, "lot_size"), 75);
    EXPECT_EQ(whole_number(75.0, "lot_size"), 75);
    EXPECT_EQ(whole_number(-3, "lot_size"), -3);
    // INT64_MAX arriving as an unsigned integer still fits.
    EXPECT_EQ(whole_number(Record(std::uint64_t{9223372036854775807u}), "lot_size"), INT64_MAX);
    // Text is never parsed as a number. 9223372036854775808 is 2^63, one past INT64_MAX, so it is
    // refused as a real and as an unsigned integer alike.
    const struct {
        Record value;
        const char* message;
    } refused[] = {
        {"75", "lot_size must be a whole number, not string"},
        {nullptr, "lot_size must be a whole number, not null"},
        {75.5, "lot_size must be a whole number, not a fraction"},
        {1e300, "lot_size must be a whole number, not a number out of range"},
        {-1e300, "lot_size must be a whole number, not a number out of range"},
        {9223372036854775808.0, "lot_size must be a whole number, not a number out of range"},
        {Record(std::uint64_t{9223372036854775808u}), "lot_size must be a whole number, not a number out of range"},
    };
    for (const auto& c : refused) {
        try {
            whole_number(c.value, "lot_size");
            ADD_FAILURE() << c.value.dump();
        } catch (const TypeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Numeric, Round2TiesToEvenOnTheExactValue) {
    struct Case { double in, out; };
    // 1.005 is also stored below its tie and gives 1.0. 0.375 is an exact tie and rounds to the
    // even 0.38.
    const Case cases[] = {
        {2.675, 2.67},    // binary value lies below the tie
        {0.125, 0.12},    // exact tie goes to even
        {0.375, 0.38},
        {-0.125, -0.12},
        {1.005, 1.0},
        {100.0, 100.0},
        {12345.678, 12345.68},
        {-2.5, -2.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(round2(c.in), c.out) << c.in;
}

TEST(Numeric, DivisionByZeroRaises) {
    EXPECT_THROW(checked_divide(1, 0), ZeroDivisionError);
    EXPECT_THROW(checked_modulo(5, 0), ZeroDivisionError);
    // The remainder takes the divisor's sign, so -1 mod 3 is 2, not the -1 of C++'s % operator.
    EXPECT_EQ(checked_modulo(-1, 3), 2);
    // Integer arguments give true division, so 3/2 is 1.5.
    EXPECT_DOUBLE_EQ(checked_divide(3, 2), 1.5);
}
