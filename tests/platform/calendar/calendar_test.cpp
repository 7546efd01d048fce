/*
 * Tests the NSE trading calendar against its shipped holiday list: which days are sessions, and
 * which days an inclusive range lists. It also checks how the holiday file is chosen. An explicit
 * path wins, then the QUILLBROOK_HOLIDAYS_FILE setting, then the list installed beside the library
 * under share/quillbrook. It also checks that a missing or malformed file fails with an error
 * naming that file.
 */
#include "quillbrook_core/platform/calendar/calendar.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "support/build_dir.hpp"
#include "support/scratch_dir.hpp"
#include "support/scoped_env.hpp"

using namespace quillbrook_core;
using calendar::TradingCalendar;
using frame::parse_date;

TEST(NseCalendar, ShippedHolidaysAndWeekendsAreClosed) {
    // With no argument, xnse takes its list from holidays_file(), which here resolves to the
    // shipped list.
    const auto xnse = TradingCalendar::xnse();
    const struct {
        const char* date;
        bool open;
    } cases[] = {
        {"2026-01-15", false},  // ad-hoc civic election closure
        {"2026-01-26", false},  // Republic Day
        {"2025-10-21", false},  // Laxmi Pujan: only an evening session
        {"2024-01-22", false},
        {"2026-12-25", false},
        {"2026-12-26", false},  // Saturday
        {"2026-12-27", false},  // Sunday
        {"2026-12-24", true},
        {"2026-01-16", true},
        {"2027-01-26", false},  // the 2027 dates that are certain: Republic Day,
        {"2027-03-26", false},  // Good Friday
        {"2027-04-14", false},  // and Ambedkar Jayanti
        {"2027-03-04", true},   // the rest of 2027 awaits the exchange's circular
    };
    // Weekends are closed without being listed, so the Saturday and Sunday cases test the weekday
    // rule, not the file.
    for (const auto& c : cases) EXPECT_EQ(xnse.is_session(parse_date(c.date)), c.open) << c.date;

    // Both ends inclusive; the week of 12-16 January 2026 loses Thursday 15.
    const auto week = xnse.sessions_in_range(parse_date("2026-01-11"), parse_date("2026-01-16"));
    std::vector<std::string> got;
    for (auto d : week) got.push_back(frame::format_date(d));
    // The span runs from a Sunday to a Friday: Sunday is dropped as a weekend and Thursday as a
    // holiday, which leaves four sessions.
    EXPECT_EQ(got, (std::vector<std::string>{"2026-01-12", "2026-01-13", "2026-01-14", "2026-01-16"}));
    // A one-day range holds that day when it is a session.
    EXPECT_EQ(xnse.sessions_in_range(parse_date("2026-01-16"), parse_date("2026-01-16")).size(), 1u);
    // A start after the end gives an empty list rather than an error.
    EXPECT_TRUE(xnse.sessions_in_range(parse_date("2026-01-17"), parse_date("2026-01-16")).empty());
}

TEST(NseCalendar, HolidayFileFromParameterOrSetting) {
    quillbrook_test::ScratchDir dir;
    const auto updated = dir.write("holidays.csv", "date,name\n2027-03-04,Newly announced\n");
    // The updated file lists only this one day, so it closes.
    EXPECT_FALSE(TradingCalendar::xnse(updated).is_session(parse_date("2027-03-04")));
    // The updated file replaces the shipped one.
    EXPECT_TRUE(TradingCalendar::xnse(updated).is_session(parse_date("2026-01-15")));
    {
        // Sets the variable only for this block; the check after the block relies on it being
        // unset again.
        quillbrook_test::ScopedEnv env("QUILLBROOK_HOLIDAYS_FILE", updated.string());
        EXPECT_EQ(calendar::holidays_file(), updated);
        EXPECT_FALSE(TradingCalendar::xnse().is_session(parse_date("2027-03-04")));
        // An explicit path is returned as given, even when the setting is present.
        EXPECT_EQ(calendar::holidays_file("/x/h.csv"), "/x/h.csv");
    }
    // Unset: the list beside the library, which the build tree holds where an installation does.
    EXPECT_EQ(calendar::holidays_file(),
              std::filesystem::canonical(quillbrook_test::build_dir() / "share" / "quillbrook" / "nse_holidays.csv"));
}

TEST(NseCalendar, BadHolidayFileFailsNamingIt) {
    quillbrook_test::ScratchDir dir;
    try {
        // The message names the missing path and the setting, with its command-line flag, that
        // would supply one.
        TradingCalendar::xnse(dir.path() / "none.csv");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), (dir.path() / "none.csv").string() +
                                             ": no such file; set QUILLBROOK_HOLIDAYS_FILE (--holidays-file) to the "
                                             "NSE holiday list");
    }
    // The cases are an empty file, a row without the header, a row missing its name, and a date
    // not in year-month-day form. Each must fail naming bad.csv.
    for (const char* text : {"", "2026-01-26,Republic Day\n", "date,name\n2026-01-26\n", "date,name\n26/01/2026,x\n"}) {
        const auto file = dir.write("bad.csv", text);
        try {
            TradingCalendar::xnse(file);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("bad.csv"), std::string::npos) << e.what();
        }
    }
}
