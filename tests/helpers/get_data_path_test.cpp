/*
 * Tests get_data_path, which maps a local time to a per-calendar-year folder under a data root and
 * creates that folder. It takes the root from QUILLBROOK_DATA_DIR when none is passed. With
 * opendates, each year folder keeps its own trading-day cache.
 */
#include "quillbrook_core/helpers/get_data_path.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/helpers/opendates.hpp"
#include "support/scratch_dir.hpp"
#include "support/scoped_env.hpp"

using namespace quillbrook_core;
using namespace std::chrono;

namespace {
// Local wall-clock time of the given day at hour hh, 10 by default.
LocalSeconds at(int y, unsigned m, unsigned d, int hh = 10) {
    return local_days{year{y} / month{m} / day{d}} + hours{hh};
}
}  // namespace

TEST(GetDataPath, OneCreatedFolderPerCalendarYear) {
    quillbrook_test::ScratchDir dir;
    const auto root = dir.path() / "data";
    // 23:00 on the last day and midnight on the first both fall in 2026 and give the same folder;
    // midnight of 1 January 2027 starts the next.
    const auto y2026 = get_data_path(at(2026, 12, 31, 23), root);
    EXPECT_EQ(y2026, root / "2026");
    EXPECT_TRUE(std::filesystem::is_directory(y2026));
    EXPECT_EQ(get_data_path(at(2026, 1, 1, 0), root), y2026);
    EXPECT_EQ(get_data_path(at(2027, 1, 1, 0), root), root / "2027");
    {
        quillbrook_test::ScopedEnv env("QUILLBROOK_DATA_DIR", (dir.path() / "env").string());
        EXPECT_EQ(get_data_path(at(2026, 6, 1)), dir.path() / "env" / "2026");
        // An explicit root wins over the environment variable.
        EXPECT_EQ(get_data_path(at(2026, 6, 1), root), root / "2026");
    }
    // A file where the folder should be is a clear error.
    dir.write("blocked", "");
    EXPECT_THROW(get_data_path(at(2026, 6, 1), dir.path() / "blocked"), Error);
}

TEST(GetDataPath, TradingDayCacheOfOneYearIsNotReadInTheNext) {
    quillbrook_test::ScratchDir dir;
    const auto y2026 = get_data_path(at(2026, 12, 31), dir.path());
    dir.write("2026/trading_days.csv", "index,date,day,year\n2026-12-31,2026-12-31,Thursday,2026\n");
    const auto y2027 = get_data_path(at(2027, 1, 1), dir.path());
    EXPECT_EQ(opendates(y2026, year{2026}).rows.size(), 1u);
    // The new year builds its own cache from the calendar: 2026 to 2028.
    const auto days2027 = opendates(y2027, year{2027});
    EXPECT_EQ(frame::format_date(days2027.rows.front().index), "2026-01-01");
    // 29 December 2028 is a Friday; the 30th and 31st are a weekend and so are not trading days.
    EXPECT_EQ(frame::format_date(days2027.rows.back().index), "2028-12-29");
    EXPECT_TRUE(std::filesystem::exists(y2027 / "trading_days.csv"));
}
