/*
 * Tests Trade built from a plain record with null instrument and run: profit and percentage
 * rounding, failures that surface only when the values are read, and the copying of the thirteen
 * stored keys with KeyError naming a missing one.
 */
#include "quillbrook_core/trade.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"

using namespace quillbrook_core;

namespace {

// Returns a closed cash trade holding all thirteen keys the constructor copies; the tests vary
// only side, prices and quantity.
Record closed_record(const char* side, Record enter, Record exit, Record quantities) {
    return Record{{"id", 11}, {"position_id", "p-1"}, {"assetclass", "Cash"}, {"tradeside", side},
                  {"fillstyle", "MARKET_ORDER"}, {"marginplan", "MIS"}, {"quantities", std::move(quantities)},
                  {"enter_price", std::move(enter)}, {"exit_price", std::move(exit)}, {"status", "closed"},
                  {"tags", Record::array()}, {"created_at", "2026-12-14 09:20:00"},
                  {"updated_at", "2026-12-14 10:00:00"}};
}

// Worked cases: a BUY from 100 to 110.5 with 50 units gives 10.5 × 50 = 525, and 525 / (100 × 50)
// is 10.5 percent. A BUY from 3 to 3.333 gives 0.333, rounded to 0.33, and 0.33 / 3 is 11 percent.
// An exact 0.125 rounds to 0.12, while 0.375 rounds to 0.38.
TEST(Trade, ProfitAndLossRoundToTwoDecimalsTiesToEven) {
    struct Case {
        const char* side;
        Record enter, exit;
        int quantities;
        double pnl, pnl_percent;
    };
    const Case cases[] = {
        {"BUY", 100, 110.5, 50, 525.0, 10.5},
        {"SELL", 200, 190, 25, 250.0, 5.0},
        {"SELL", 200, 210, 25, -250.0, -5.0},
        {"BUY", 3, 3.333, 1, 0.33, 11.0},      // the percentage uses the rounded pnl
        {"BUY", 10.1, 10.2, 3, 0.3, 0.99},     // the product lies just below 0.3
        {"BUY", 10, 10.125, 1, 0.12, 1.2},     // an exact half goes to the even digit
        {"BUY", 10, 10.375, 1, 0.38, 3.8},
        {"SELL", 100, 90, 10, 100.0, 10.0},    // whole-number prices
        {"HOLD", 100, 90, 10, 100.0, 10.0},    // any side but BUY takes the sell rule
        {"BUY", 50, 50, 4, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const Trade trade(closed_record(c.side, c.enter, c.exit, c.quantities), nullptr, nullptr);
        EXPECT_DOUBLE_EQ(trade.pnl(), c.pnl) << c.side << " " << c.enter << " " << c.exit;
        EXPECT_DOUBLE_EQ(trade.pnl_percent(), c.pnl_percent) << c.side << " " << c.enter << " " << c.exit;
    }
    // HOLD counts as neither buy nor sell, yet its profit above followed the sell formula.
    const Trade hold(closed_record("HOLD", 1, 1, 1), nullptr, nullptr);
    EXPECT_FALSE(hold.is_buy());
    EXPECT_FALSE(hold.is_sell());
}

// With zero units the profit is 0, but the percentage divides by an entry value of 0 and throws; a
// zero entry price does the same. A null exit price is accepted at construction and fails only
// when pnl is read.
TEST(Trade, ZeroEntryValueAndMissingExitPriceFailOnRead) {
    const Trade no_units(closed_record("BUY", 100, 110, 0), nullptr, nullptr);
    EXPECT_DOUBLE_EQ(no_units.pnl(), 0.0);
    EXPECT_THROW(no_units.pnl_percent(), ZeroDivisionError);
    EXPECT_THROW(Trade(closed_record("BUY", 0, 110, 5), nullptr, nullptr).pnl_percent(), ZeroDivisionError);
    const Trade no_exit(closed_record("BUY", 100, nullptr, 5), nullptr, nullptr);
    EXPECT_THROW(no_exit.pnl(), TypeError);
}

TEST(Trade, CopiesTheThirteenKeysAndNamesTheFirstMissingOne) {
    Record record = closed_record("BUY", 100, 110, 5);
    record["instrumark"] = Record{{"id", "eq-1"}};
    record["strategyrun_id"] = 7;
    record["status"] = "open";  // stored as given
    const Trade trade(record, nullptr, nullptr);
    EXPECT_EQ(trade.id, 11);
    EXPECT_EQ(trade.position_id, "p-1");
    EXPECT_EQ(trade.status, "open");
    EXPECT_EQ(trade.tags, Record::array());
    EXPECT_EQ(trade.updated_at, "2026-12-14 10:00:00");

    struct Case {
        std::vector<const char*> removed;
        const char* message;
    };
    // Removing tags and status together reports 'status', so the constructor reads status before
    // tags. The message is the bare key in single quotes.
    const Case cases[] = {{{"updated_at"}, "'updated_at'"}, {{"tags", "status"}, "'status'"}, {{"id"}, "'id'"}};
    for (const auto& c : cases) {
        Record missing = closed_record("BUY", 100, 110, 5);
        for (const char* key : c.removed) missing.erase(key);
        try {
            Trade broken(missing, nullptr, nullptr);
            ADD_FAILURE() << "built without " << c.message;
        } catch (const KeyError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
