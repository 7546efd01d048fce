/*
 * BaseSymbol is expected to copy each field of an underlying's Record unchanged, pick an expiry
 * day by period, and report a missing key by its quoted name. The underlying helper builds one
 * complete record, and each test changes one part of it before constructing.
 */
#include "quillbrook_core/rootmark.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"

using namespace quillbrook_core;

namespace {
// weekly and monthly are Records, so a case can pass text, null or a number. The unknown extra key
// is present so that the construction tests also show extra keys do not stop construction.
Record underlying(Record weekly, Record monthly) {
    return Record{{"id", 7},           {"exchange", "NSE"},      {"key", "NIFTY"},
                  {"type", "Index"},   {"lot_size", 75},         {"strike_size", 50},
                  {"weekly_expiry_day", weekly}, {"monthly_expiry_day", monthly}, {"extra", true}};
}
}  // namespace

TEST(BaseSymbol, KeepsTheRecordValues) {
    BaseSymbol s(underlying("Tuesday", "Tuesday"));
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.exchange, "NSE");
    EXPECT_EQ(s.key, "NIFTY");
    EXPECT_EQ(s.type, "Index");
    EXPECT_EQ(s.lot_size, 75);
    EXPECT_EQ(s.strike_size, 50);
}

// Only the exact periods weekly and monthly read their own field. An empty or null field, or any
// other period, gives Thursday. For example, an empty weekly with a monthly of Tuesday asked for
// weekly gives Thursday, not Tuesday.
TEST(BaseSymbol, ExpiryDayTable) {
    struct Case { Record weekly, monthly; const char* period; const char* expected; };
    const Case cases[] = {
        {"Wednesday", "Thursday", "weekly", "Wednesday"},
        {"Wednesday", "Thursday", "monthly", "Thursday"},
        {"", "Tuesday", "weekly", "Thursday"},  // no fall-through to the monthly day
        {"", "Tuesday", "monthly", "Tuesday"},
        {nullptr, nullptr, "weekly", "Thursday"},
        {"", "", "monthly", "Thursday"},
        {"Monday", "Monday", "Weekly", "Thursday"},  // exact, case-sensitive period
        {"Monday", "Monday", "daily", "Thursday"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BaseSymbol(underlying(c.weekly, c.monthly)).get_expiry_day(c.period), c.expected)
            << c.weekly << " " << c.monthly << " " << c.period;
}

// Erasing monthly_expiry_day first and then lot_size as well shows that the error names the
// earliest missing field in the constructor's reading order, not the key erased last.
TEST(BaseSymbol, MissingKeyNamesTheFirstOneInFieldOrder) {
    Record r = underlying("Thursday", "Thursday");
    r.erase("monthly_expiry_day");
    try {
        BaseSymbol s(r);
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "'monthly_expiry_day'");
    }
    r.erase("lot_size");
    try {
        BaseSymbol s(r);
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "'lot_size'");
    }
}

// A number, a null or an array lands in its field as given, so a weekly_expiry_day of 7 stays the
// number 7.
TEST(BaseSymbol, ValuesOfAnyKindAreKeptUnchecked) {
    Record r = underlying(7, "Thursday");
    r["key"] = 5;
    r["type"] = nullptr;
    r["exchange"] = Record::array();
    const BaseSymbol s(r);
    EXPECT_EQ(s.key, 5);
    EXPECT_EQ(s.type, nullptr);
    EXPECT_EQ(s.exchange, Record::array());
    EXPECT_EQ(s.weekly_expiry_day, 7);
}
