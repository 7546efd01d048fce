/*
 * Tests the calendar frame: strict date parsing and formatting, weekday names, the four-column CSV
 * form written to a file and read back, the error messages for malformed CSV, and the two
 * resampling steps. The first step folds trading days into weekly rows and the second folds weekly
 * rows into monthly ones. The helpers build frames from date strings, so expected rows and index
 * lists can be written as plain text.
 */
#include "quillbrook_core/platform/frame/frame.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace quillbrook_core::frame;

namespace {

// A trading-day table of the given dates: date = index, day and year filled.
CalendarFrame days_of(const std::vector<std::string>& dates) {
    // Each text is parsed once and used for both the index and the date, with the weekday name and
    // year taken from that date. For example, "2026-01-01" gives the row {2026-01-01, 2026-01-01,
    // "Thursday", 2026}.
    CalendarFrame f;
    for (const auto& text : dates) {
        const Date d = parse_date(text);
        // std::chrono::year converts to int only explicitly, hence the cast.
        f.rows.push_back({d, d, weekday_name(d), static_cast<int>(std::chrono::year_month_day{d}.year())});
    }
    return f;
}

// Formats dates back to text so an index can be compared against a readable list.
std::vector<std::string> texts(const std::vector<Date>& dates) {
    std::vector<std::string> out;
    for (auto d : dates) out.push_back(format_date(d));
    return out;
}

}  // namespace

// parse_date accepts only strict YYYY-MM-DD that names a real day, so every listed input must
// throw: a one-digit month, 30 February, no separators, a trailing space, empty text and letters.
// weekday_from_name matches exact English names only, so lowercase or path-like text gives
// nullopt.
TEST(FrameDates, ParseFormatAndWeekdayNames) {
    EXPECT_EQ(format_date(parse_date("2026-01-05")), "2026-01-05");
    EXPECT_EQ(weekday_name(parse_date("2026-01-05")), "Monday");
    EXPECT_EQ(weekday_name(parse_date("2026-01-04")), "Sunday");
    EXPECT_EQ(weekday_from_name("Thursday"), std::chrono::Thursday);
    EXPECT_EQ(weekday_from_name("thursday"), std::nullopt);
    EXPECT_EQ(weekday_from_name("../Thursday"), std::nullopt);
    for (const char* bad : {"2026-1-05", "2026-02-30", "20260105", "2026-01-05 ", "", "abcd-ef-gh"})
        EXPECT_THROW(parse_date(bad), Error) << bad;
}

TEST(FrameCsv, WritesTheCalendarLayoutByteForByteAndReadsItBack) {
    CalendarFrame f = days_of({"2026-01-01", "2026-01-02"});
    // A row with only an index writes empty date, day and year fields, as in the last expected
    // line.
    f.rows.push_back({parse_date("2026-01-08"), std::nullopt, "", std::nullopt});
    const std::string expected =
        "index,date,day,year\n"
        "2026-01-01,2026-01-01,Thursday,2026\n"
        "2026-01-02,2026-01-02,Friday,2026\n"
        "2026-01-08,,,\n";
    // to_csv, the file written by write_csv and the file read back must all agree, so the empty
    // optional fields also survive the round trip.
    EXPECT_EQ(to_csv(f), expected);

    quillbrook_test::ScratchDir dir;
    write_csv(f, dir.path() / "t.csv");
    EXPECT_EQ(dir.read("t.csv"), expected);
    EXPECT_EQ(read_csv(dir.path() / "t.csv"), f);
    // Only the target file is left behind: the temporary file was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A header alone gives an empty frame, and a last line without a trailing newline still
    // parses.
    EXPECT_TRUE(from_csv("index,date,day,year\n", "x").rows.empty());
    EXPECT_EQ(from_csv("index,date,day,year\n2026-01-01,2026-01-01,Thursday,2026", "x"), days_of({"2026-01-01"}));
}

TEST(FrameCsv, MalformedTextFailsNamingTheSource) {
    const struct {
        const char* text;
        const char* message_part;
    } cases[] = {
        {"", "empty file"},
        {"date,day,year\n2026-01-01,Thursday,2026\n", "header"},
        {"Index,date,day,year\n", "header"},
        {"index,date,day,year\n2026-01-01,2026-01-01,Thursday\n", "line 2: expected 4 fields"},
        {"index,date,day,year\n2026-01-01,2026-01-01,Thursday,2026,x\n", "line 2: expected 4 fields"},
        {"index,date,day,year\n\n", "line 2: expected 4 fields"},
        {"index,date,day,year\n2026-13-01,2026-01-01,Thursday,2026\n", "invalid index date"},
        {"index,date,day,year\n2026-01-01,01/01/2026,Thursday,2026\n", "invalid date"},
        {"index,date,day,year\n2026-01-01,2026-01-01,Thursday,2026.0\n", "invalid year"},
        {"index,date,day,year\r\n2026-01-01,2026-01-01,Thursday,2026\r\n", "header"},
    };
    for (const auto& c : cases) {
        try {
            from_csv(c.text, "cache.csv");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const FileNotFoundError&) {
            ADD_FAILURE() << "not a missing file: " << c.text;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("cache.csv"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(FrameCsv, MissingFileIsItsOwnKind) {
    quillbrook_test::ScratchDir dir;
    // A path that does not exist gives FileNotFoundError, while a directory at the path gives some
    // other Error.
    EXPECT_THROW(read_csv(dir.path() / "none.csv"), FileNotFoundError);
    // A folder in place of the file is a read failure, not a missing file.
    std::filesystem::create_directory(dir.path() / "folder.csv");
    try {
        read_csv(dir.path() / "folder.csv");
        FAIL();
    } catch (const FileNotFoundError&) {
        FAIL();
    } catch (const Error&) {
    }
}

TEST(FrameResample, WeeklyBinsEndOnTheAnchorAndKeepEmptyWeeks) {
    // Thu 1 Jan 2026 .. ; no trading days in the week of 12-16 January.
    const CalendarFrame days = days_of({"2026-01-01", "2026-01-02", "2026-01-05", "2026-01-08", "2026-01-09",
                                        "2026-01-19", "2026-01-23"});
    // Each W-THU bin ends on a Thursday, takes the days after the previous Thursday up to and
    // including it, and keeps its last row. Traced: 1 Jan is its own bin; 2, 5 and 8 Jan go to
    // 01-08; 9 Jan goes to 01-15; 19 Jan goes to 01-22; 23 Jan goes to 01-29.
    const auto thu = resample_weekly_last(days, "W-THU");
    EXPECT_EQ(texts(thu.index()),
              (std::vector<std::string>{"2026-01-01", "2026-01-08", "2026-01-15", "2026-01-22", "2026-01-29"}));
    // Friday 2 and Monday 5 belong to the week labelled Thursday 8; its last row is Thursday 8.
    EXPECT_EQ(thu.rows[1], days_of({"2026-01-08"}).rows[0]);
    // Friday 9 alone falls in the week ending Thursday 15.
    EXPECT_EQ(format_date(*thu.rows[2].date), "2026-01-09");
    EXPECT_EQ(thu.rows[2].day, "Friday");
    // The last label is the first Thursday on or after the last row.
    EXPECT_EQ(format_date(*thu.rows[4].date), "2026-01-23");

    // With W-FRI: 1 and 2 Jan give 01-02; 5, 8 and 9 Jan give 01-09; nothing falls in 10–16 Jan,
    // yet label 01-16 is still produced with an index-only row; 19 and 23 Jan give 01-23.
    const auto fri = resample_weekly_last(days, "W-FRI");
    EXPECT_EQ(texts(fri.index()),
              (std::vector<std::string>{"2026-01-02", "2026-01-09", "2026-01-16", "2026-01-23"}));
    EXPECT_EQ(fri.rows[2], (CalendarRow{parse_date("2026-01-16"), std::nullopt, "", std::nullopt}));

    // Empty input gives empty output, and an anchor not in the W- plus three-letter-day form
    // throws.
    EXPECT_TRUE(resample_weekly_last(CalendarFrame{}, "W-MON").rows.empty());
    EXPECT_THROW(resample_weekly_last(days, "W-THURSDAY"), Error);
}

TEST(FrameResample, MonthGroupsTakeTheLastNonEmptyValue) {
    CalendarFrame weekly;
    weekly.rows = {
        {parse_date("2026-01-22"), parse_date("2026-01-22"), "Thursday", 2026},
        {parse_date("2026-01-29"), parse_date("2026-01-28"), "Wednesday", 2026},
        {parse_date("2026-02-05"), parse_date("2026-02-05"), "Thursday", 2026},
        {parse_date("2026-02-12"), std::nullopt, "", std::nullopt},
    };
    // Each month is labelled by its first day and keeps the last row that has values. January's
    // second row (dated 28 Jan, a Wednesday) wins. February's last row is empty, so the 5 Feb row
    // is kept.
    const auto months = group_by_month_last(weekly);
    ASSERT_EQ(months.rows.size(), 2u);
    EXPECT_EQ(months.rows[0], (CalendarRow{parse_date("2026-01-01"), parse_date("2026-01-28"), "Wednesday", 2026}));
    EXPECT_EQ(months.rows[1], (CalendarRow{parse_date("2026-02-01"), parse_date("2026-02-05"), "Thursday", 2026}));
}
