/*
 * Tests the trading-day cache. get_ranges gives the span from the first day of the year before the
 * folder's year to the last day of the year after, and get_json gives one day's record. When
 * trading_days.csv is absent from a year folder, opendates builds it from that span minus weekends
 * and the holiday file, then returns it. It prints one line on stdout each call. A present file,
 * even a stale or malformed one, is read and never rewritten.
 */
#include "quillbrook_core/helpers/opendates.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace std::chrono;
using frame::parse_date;

TEST(OpendatesRanges, TheYearBeforeTheFoldersYearAndTheYearAfter) {
    const struct {
        int y;
        const char* start;
        const char* end;
    } cases[] = {
        {2026, "2025-01-01", "2027-12-31"},
        {2024, "2023-01-01", "2025-12-31"},  // leap year: a calendar year each side, not 365 days
        {2025, "2024-01-01", "2026-12-31"},
        {2000, "1999-01-01", "2001-12-31"},
    };
    for (const auto& c : cases) {
        // For 2024 the span is 2023-01-01 to 2025-12-31: whole calendar years on either side,
        // regardless of leap days.
        const auto [start, end] = get_ranges(year{c.y});
        EXPECT_EQ(start, c.start) << c.y;
        EXPECT_EQ(end, c.end) << c.y;
    }
}

TEST(OpendatesRecords, RecordKeysInOrder) {
    // dump keeps the keys in date, day, year order, and year is a number, not text.
    EXPECT_EQ(get_json(parse_date("2026-03-02")).dump(), R"({"date":"2026-03-02","day":"Monday","year":2026})");
}

TEST(Opendates, BuildsTheCacheFromTheCalendarAndReturnsItReadBack) {
    quillbrook_test::ScratchDir dir;
    const auto holidays = dir.write("holidays.csv", "date,name\n2026-03-03,Holi\n2027-01-26,Republic Day\n");
    const auto data = dir.path() / "2026";
    std::filesystem::create_directory(data);

    // opendates writes its "test: opendates" line to stdout, so it is captured and compared.
    testing::internal::CaptureStdout();
    const auto table = opendates(data, year{2026}, holidays);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "test: opendates\n");

    const std::string text = dir.read("2026/trading_days.csv");
    ASSERT_FALSE(table.rows.empty());
    // The file written and the table returned agree: the text is the table's CSV, and parsing the
    // text back gives the same table.
    EXPECT_EQ(text, frame::to_csv(table));
    EXPECT_EQ(text.substr(0, 20), "index,date,day,year\n");
    EXPECT_EQ(frame::from_csv(text, "x"), table);
    // The data folder holds exactly one entry afterwards, so nothing is left beside the cache.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1);

    // Wednesday 1 January 2025 to Friday 31 December 2027: the folder's year, the one before and the one after.
    EXPECT_EQ(frame::format_date(table.rows.front().index), "2025-01-01");
    EXPECT_EQ(frame::format_date(table.rows.back().index), "2027-12-31");
    // Each row's index equals its date column, no row falls on a weekend, day and year match the
    // date, and indexes strictly increase, so no date repeats.
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const auto& row = table.rows[i];
        ASSERT_EQ(row.date, row.index);
        ASSERT_NE(row.day, "Saturday");
        ASSERT_NE(row.day, "Sunday");
        ASSERT_EQ(row.day, frame::weekday_name(row.index));
        ASSERT_EQ(row.year, static_cast<int>(year_month_day{row.index}.year()));
        if (i > 0) {
            ASSERT_LT(table.rows[i - 1].index, row.index);
        }
    }
    // Both holidays from the file, one in the folder's year and one in the year after, are left
    // out.
    for (const char* closed : {"2026-03-03", "2027-01-26"})
        for (const auto& row : table.rows) ASSERT_NE(row.index, parse_date(closed));
}

TEST(Opendates, PresentFileIsReturnedAsItIsAtEveryCall) {
    quillbrook_test::ScratchDir dir;
    // Rows of an old range, not including today; the calendar is never consulted
    // (the holiday file given does not exist).
    const std::string cached = "index,date,day,year\n2020-01-01,2020-01-01,Wednesday,2020\n";
    dir.write("trading_days.csv", cached);
    for (int call = 0; call < 2; ++call) {
        testing::internal::CaptureStdout();
        // The holiday file passed does not exist, yet no error is raised, showing the cached file
        // is read without building anything.
        const auto table = opendates(dir.path(), year{2026}, dir.path() / "no-holidays.csv");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "test: opendates\n");
        ASSERT_EQ(table.rows.size(), 1u);
        EXPECT_EQ(frame::format_date(table.rows[0].index), "2020-01-01");
    }
    EXPECT_EQ(dir.read("trading_days.csv"), cached);
}

TEST(Opendates, MalformedCacheFailsWithTheReadersErrorAndStays) {
    quillbrook_test::ScratchDir dir;
    // An empty file, one without the index column, and one whose row lacks the year field.
    for (const std::string& bad : {std::string(""), std::string("date,day,year\n2026-01-01,Thursday,2026\n"),
                                  std::string("index,date,day,year\n2026-01-01,2026-01-01,Thursday\n")}) {
        dir.write("trading_days.csv", bad);
        testing::internal::CaptureStdout();
        try {
            opendates(dir.path(), year{2026});
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const FileNotFoundError&) {
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("trading_days.csv"), std::string::npos) << e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "test: opendates\n");
        EXPECT_EQ(dir.read("trading_days.csv"), bad);
    }
}

TEST(Opendates, MissingFolderOrCalendarFailsAndWritesNothing) {
    quillbrook_test::ScratchDir dir;
    testing::internal::CaptureStdout();
    // A folder that does not exist fails with Error and is not created.
    EXPECT_THROW(opendates(dir.path() / "absent", year{2026}), Error);
    // A missing holiday file is a FileNotFoundError and leaves no cache file behind.
    EXPECT_THROW(opendates(dir.path(), year{2026}, dir.path() / "no-holidays.csv"), FileNotFoundError);
    // The captured output is discarded; only the failures matter here.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "trading_days.csv"));
}
