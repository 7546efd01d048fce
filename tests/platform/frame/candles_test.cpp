/*
 * Tests CandleFrame, a column store of candle rows keyed by local time. It covers reading by row
 * and by numeric column, writes by label that find a row or append an empty one, copying rows up
 * to a bound, picking the latest rows from a time on, and a running volume per day. Empty numeric
 * cells are NaN and empty optional cells are nullopt. Several frames have an index that does not
 * rise, which shows that the searches scan every row rather than stopping early.
 */
#include "quillbrook_core/platform/frame/candles.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quillbrook_core/common/errors.hpp"

using namespace quillbrook_core;
using namespace quillbrook_core::frame;
using namespace std::chrono;

namespace {

// Builds a local time on the given day of one fixed month and year, so at(4, 9, 15) is 09:15 on
// day 4.
LocalSeconds at(int day, int hh, int mm) {
    return local_days{year{2026} / March / day} + hours{hh} + minutes{mm};
}

// Derives the prices from close, e.g. close 100 gives open 99, high 101 and low 98; total_volume
// is left unset.
CandleRow bar(LocalSeconds start, double close, double volume) {
    return {.current_candle = start,
            .timestamp = 1772595900,
            .datetime = start,
            .symbol = "NSE:SBIN-EQ",
            .open = close - 1,
            .high = close + 1,
            .low = close - 2,
            .close = close,
            .volume = volume};
}

}  // namespace

TEST(CandleFrame, RowsKeepEveryCellAndEmptyCellsStayEmpty) {
    // The second row sets only current_candle, so every other cell stays empty.
    const CandleFrame f({bar(at(4, 9, 15), 100, 10), {.current_candle = at(4, 9, 20)}});
    ASSERT_EQ(f.size(), 2u);
    const CandleRow full = f.row(0);
    EXPECT_EQ(full.current_candle, at(4, 9, 15));
    EXPECT_EQ(full.timestamp, 1772595900);
    EXPECT_EQ(full.datetime, at(4, 9, 15));
    EXPECT_EQ(full.symbol, "NSE:SBIN-EQ");
    EXPECT_EQ(full.open, 99);
    EXPECT_EQ(full.high, 101);
    EXPECT_EQ(full.low, 98);
    EXPECT_EQ(full.close, 100);
    EXPECT_EQ(full.volume, 10);
    // total_volume stays NaN until set_day_running_volume fills it.
    EXPECT_TRUE(std::isnan(full.total_volume));

    const CandleRow empty = f.row(1);
    EXPECT_EQ(empty.timestamp, std::nullopt);
    EXPECT_EQ(empty.datetime, std::nullopt);
    EXPECT_EQ(empty.symbol, std::nullopt);
    for (double cell : {empty.open, empty.high, empty.low, empty.close, empty.volume, empty.total_volume})
        EXPECT_TRUE(std::isnan(cell));

    // Any row past the end throws, through both the row and the per-column accessors.
    EXPECT_THROW(f.row(2), IndexError);
    EXPECT_THROW(f.close(2), IndexError);
}

TEST(CandleFrame, ColumnsByNameAndTheIndex) {
    const CandleFrame f({bar(at(4, 9, 15), 100, 10), bar(at(4, 9, 20), 102, 7)});
    EXPECT_EQ(f.column("close"), (std::vector<double>{100, 102}));
    EXPECT_EQ(f.column("volume"), (std::vector<double>{10, 7}));
    EXPECT_EQ(f.index(), (std::vector<LocalSeconds>{at(4, 9, 15), at(4, 9, 20)}));
    // Nine numeric columns, with total_volume last.
    EXPECT_EQ(CandleFrame::columns.size(), 9u);
    EXPECT_EQ(CandleFrame::columns.back(), "total_volume");
    // column() serves only numeric columns by exact name: the text and time columns are refused,
    // and so is a case variant such as "Close".
    for (const char* name : {"symbol", "datetime", "current_candle", "Close"}) {
        try {
            f.column(name);
            ADD_FAILURE() << name;
        } catch (const KeyError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(name) + "'");
        }
    }
}

TEST(CandleFrame, LabelWritesFindTheRowOrAppendAnEmptyOne) {
    CandleFrame f({bar(at(4, 9, 15), 100, 10), bar(at(4, 9, 20), 102, 7)});
    EXPECT_EQ(f.locate_or_append(at(4, 9, 15)), 0u);  // not only the last row is found
    EXPECT_EQ(f.size(), 2u);

    // A missing label appends an empty row at the end and returns its number.
    const std::size_t row = f.locate_or_append(at(4, 9, 25));
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(f.index(2), at(4, 9, 25));
    EXPECT_TRUE(std::isnan(f.open(2)));
    EXPECT_EQ(f.symbol(2), std::nullopt);

    f.set_symbol(row, "NSE:SBIN24MARFUT");
    f.set_close(row, 104.5);
    f.set_timestamp(row, 7);
    EXPECT_EQ(f.symbol(2), "NSE:SBIN24MARFUT");
    EXPECT_EQ(f.symbol(0), "NSE:SBIN-EQ");  // symbols are kept apart
    EXPECT_EQ(f.close(2), 104.5);
    EXPECT_EQ(f.timestamp(2), 7);
    EXPECT_EQ(f.find(at(4, 9, 30)), std::nullopt);
    EXPECT_THROW(f.set_close(3, 1), IndexError);
}

TEST(CandleFrame, UntilCopiesTheRowsUpToABoundInRowOrder) {
    CandleFrame f({bar(at(4, 9, 20), 102, 7), bar(at(4, 9, 15), 100, 10), bar(at(4, 9, 25), 103, 1)});
    // Keeps every row whose label is at or before the bound, in row order and not sorted, so the
    // 09:25 row is left out.
    CandleFrame head = f.until(at(4, 9, 20));
    ASSERT_EQ(head.size(), 2u);
    EXPECT_EQ(head.index(), (std::vector<LocalSeconds>{at(4, 9, 20), at(4, 9, 15)}));
    EXPECT_EQ(head.symbol(1), "NSE:SBIN-EQ");
    head.set_close(0, 1);
    // Writing to the result leaves the source frame unchanged.
    EXPECT_EQ(f.close(0), 102);  // a copy
    EXPECT_TRUE(f.until(at(4, 9, 14)).empty());
}

TEST(CandleFrame, RowsSinceGivesTheLastMatchesInRowOrder) {
    const CandleFrame f({bar(at(3, 15, 25), 1, 1), bar(at(4, 9, 15), 2, 1), bar(at(4, 9, 20), 3, 1),
                         bar(at(4, 9, 25), 4, 1)});
    // Returns up to n of the last rows whose label is at or after the time, in row order. Here
    // rows 1 to 3 match and the last two are 2 and 3.
    EXPECT_EQ(f.rows_since(at(4, 9, 15), 2), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(f.rows_since(at(4, 9, 15), 10), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(f.rows_since(at(4, 9, 25), 2), (std::vector<std::size_t>{3}));
    EXPECT_TRUE(f.rows_since(at(5, 9, 15), 2).empty());
}

TEST(CandleFrame, LastRowSinceCountsBackFromTheLastMatch) {
    const CandleFrame f({bar(at(3, 15, 25), 1, 1), bar(at(4, 9, 15), 2, 1), bar(at(4, 9, 20), 3, 1),
                         bar(at(4, 9, 25), 4, 1)});
    // Gives the n-th matching row counting back from the last one: with rows 1 to 3 matching, n of
    // 1, 2 and 3 give 3, 2 and 1.
    EXPECT_EQ(f.last_row_since(at(4, 9, 15), 1), 3u);
    EXPECT_EQ(f.last_row_since(at(4, 9, 15), 2), 2u);
    EXPECT_EQ(f.last_row_since(at(4, 9, 15), 3), 1u);
    EXPECT_EQ(f.last_row_since(at(4, 9, 15), 4), std::nullopt) << "only three rows of the 4th";
    EXPECT_EQ(f.last_row_since(at(4, 9, 25), 2), std::nullopt);
    // An empty frame has no match for any n.
    EXPECT_EQ(CandleFrame().last_row_since(at(4, 9, 15), 1), std::nullopt);

    // An unordered index: rows before an earlier one still count.
    const CandleFrame unordered({bar(at(4, 9, 25), 2, 1), bar(at(3, 15, 25), 1, 1), bar(at(4, 9, 15), 1, 1)});
    // Rows 0 and 2 match; the earlier row 1 between them does not end the count, so the second
    // from last is 0.
    EXPECT_EQ(unordered.last_row_since(at(4, 9, 15), 2), 0u);
}

TEST(CandleFrame, SearchesFromTheEndStillSeeEveryRowOfAnUnorderedIndex) {
    // A row appended before an earlier one: the index no longer rises, so no search may stop early.
    CandleFrame f({bar(at(4, 9, 15), 1, 1), bar(at(4, 9, 25), 2, 1)});
    // The earlier time is not present, so it is appended as row 2 even though that breaks the
    // rising order.
    EXPECT_EQ(f.locate_or_append(at(3, 15, 25)), 2u);
    EXPECT_EQ(f.find(at(4, 9, 15)), 0u);
    // Finds row 0 although the last row is earlier than it.
    EXPECT_EQ(f.locate_or_append(at(4, 9, 15)), 0u);
    EXPECT_EQ(f.rows_since(at(4, 9, 15), 2), (std::vector<std::size_t>{0, 1}));
    // Rows 0 and 2 lie at or before the bound and keep their row order.
    EXPECT_EQ(f.until(at(4, 9, 20)).index(), (std::vector<LocalSeconds>{at(4, 9, 15), at(3, 15, 25)}));

    const CandleFrame built({bar(at(4, 9, 25), 2, 1), bar(at(4, 9, 15), 1, 1), bar(at(3, 15, 25), 1, 1)});
    EXPECT_EQ(built.find(at(4, 9, 25)), 0u);
    // Rows 0 and 1 match, and both come back because fewer than five match.
    EXPECT_EQ(built.rows_since(at(4, 9, 15), 5), (std::vector<std::size_t>{0, 1}));
}

TEST(CandleFrame, DayRunningVolumeRestartsEachDate) {
    // Two dates, interleaved once, and a row whose volume is empty.
    CandleFrame f({bar(at(3, 15, 20), 1, 5), bar(at(3, 15, 25), 1, 6), bar(at(4, 9, 15), 1, 10),
                   bar(at(3, 15, 29), 1, 1), bar(at(4, 9, 20), 1, 2), bar(at(4, 9, 25), 1, kEmpty),
                   bar(at(4, 9, 30), 1, 3)});
    // Sums volume in row order separately for each calendar date. For the earlier date this gives
    // 5, 11 and then 12 at row 3, after the later date's row; for the later date it gives 10 and
    // 12, then NaN for the empty volume, which is skipped, so the next row gives 15.
    f.set_day_running_volume();
    const auto tv = f.column("total_volume");
    EXPECT_EQ(tv[0], 5);
    EXPECT_EQ(tv[1], 11);
    EXPECT_EQ(tv[2], 10);
    EXPECT_EQ(tv[3], 12);
    EXPECT_EQ(tv[4], 12);
    EXPECT_TRUE(std::isnan(tv[5]));
    EXPECT_EQ(tv[6], 15);
}
