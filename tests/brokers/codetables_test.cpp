/*
 * Checks the code tables that translate order kinds, trade sides and margin plans between text
 * names and their codes. The tests cover the entry order returned by entries(), lookups from
 * either side through at(), and exact matching of key kind and letter case, with a KeyError on a
 * miss. The last test shows that each factory call hands out its own table, so changing one with
 * set() leaves later tables as built.
 */
#include "quillbrook_core/brokers/codetables.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"

using namespace quillbrook_core;

namespace {

using Entries = std::vector<std::pair<CodeKey, CodeKey>>;
// n and s build a CodeKey that holds a number or a text, so each expected entry states which kind
// of key it means.
CodeKey n(std::int64_t v) { return v; }
CodeKey s(const char* v) { return std::string(v); }

TEST(CodeTables, EntriesComeInInsertionOrderWithEachReverseAfterItsForward) {
    EXPECT_EQ(fillstyle_codes().entries(),
              (Entries{{s("LIMIT_ORDER"), n(1)}, {n(1), s("LIMIT_ORDER")},
                       {s("MARKET_ORDER"), n(2)}, {n(2), s("MARKET_ORDER")},
                       {s("STOP_ORDER"), n(3)}, {n(3), s("STOP_ORDER")},
                       {s("STOP_LIMIT_ORDER"), n(4)}, {n(4), s("STOP_LIMIT_ORDER")}}));
    EXPECT_EQ(tradeside_codes().entries(),
              (Entries{{s("BUY"), n(1)}, {n(1), s("BUY")}, {s("SELL"), n(-1)}, {n(-1), s("SELL")}}));
    // The delivery pair maps "CNC" to itself: written twice, held once at its first place.
    EXPECT_EQ(marginplan_codes().entries(),
              (Entries{{s("MIS"), s("INTRADAY")}, {s("INTRADAY"), s("MIS")},
                       {s("NRML"), s("MARGIN")}, {s("MARGIN"), s("NRML")}, {s("CNC"), s("CNC")}}));
}

TEST(CodeTables, LookupsAnswerEitherSide) {
    const CodeTable kinds = fillstyle_codes();
    EXPECT_EQ(kinds.at(s("MARKET_ORDER")), n(2));
    EXPECT_EQ(kinds.at(n(2)), s("MARKET_ORDER"));
    EXPECT_EQ(kinds.at(s("STOP_LIMIT_ORDER")), n(4));
    EXPECT_EQ(tradeside_codes().at(n(-1)), s("SELL"));
    EXPECT_EQ(marginplan_codes().at(s("INTRADAY")), s("MIS"));
}

// Each case names a key its table lacks. The KeyError message quotes a text key, as in "'buy'",
// and shows a number bare, as in "0".
TEST(CodeTables, KeysCompareExactlyAndByKind) {
    struct Case {
        CodeTable table;
        CodeKey key;
        const char* message;
    };
    const Case cases[] = {
        {fillstyle_codes(), s("2"), "'2'"},  // the text "2" is not the number 2
        {fillstyle_codes(), s("market_order"), "'market_order'"},
        {tradeside_codes(), s("buy"), "'buy'"},
        {tradeside_codes(), n(0), "0"},
        {marginplan_codes(), s("cnc"), "'cnc'"},
    };
    for (const auto& c : cases) {
        try {
            c.table.at(c.key);
            ADD_FAILURE() << "found " << c.message;
        } catch (const KeyError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Changing one table, even by adding a key, leaves a later call's table with its four built
// entries and unequal to the changed one.
TEST(CodeTables, EachCallBuildsANewTable) {
    CodeTable first = tradeside_codes();
    first.set(s("BUY"), n(7));
    first.set(s("HOLD"), n(0));
    const CodeTable second = tradeside_codes();
    EXPECT_EQ(second.at(s("BUY")), n(1));
    EXPECT_EQ(second.size(), 4u);
    EXPECT_NE(first, second);
}

}  // namespace
