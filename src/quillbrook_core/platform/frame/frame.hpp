#pragma once
// Date-indexed tables of the trading calendar: the trading days and the weekly and monthly
// expiry tables. One layout (index, date, day, year) and the few operations built on it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook_core::frame {

using Date = std::chrono::sys_days;

// "%Y-%m-%d" exactly (four-digit year, two-digit month and day); Error on anything else.
Date parse_date(std::string_view text);
std::string format_date(Date date);
// Full English weekday name, "Monday" to "Sunday".
std::string weekday_name(Date date);
// The weekday of a full English name; nullopt for anything else.
std::optional<std::chrono::weekday> weekday_from_name(std::string_view name);

struct CalendarRow {
    Date index;
    std::optional<Date> date;  // empty in a weekly row of a week without trading days
    std::string day;           // empty likewise
    std::optional<int> year;   // empty likewise
    bool operator==(const CalendarRow&) const = default;
};

struct CalendarFrame {
    std::vector<CalendarRow> rows;  // in index order
    std::vector<Date> index() const;
    bool operator==(const CalendarFrame&) const = default;
};

// CSV text: header "index,date,day,year", one line per row, empty fields for missing values.
std::string to_csv(const CalendarFrame& frame);
// Parses what to_csv writes; Error naming `source` and the line on anything malformed.
CalendarFrame from_csv(std::string_view text, const std::string& source);

// Reads a CSV file; FileNotFoundError when it does not exist, Error when it is malformed.
CalendarFrame read_csv(const std::filesystem::path& path);
// Writes a CSV file through a temporary file and a rename.
void write_csv(const CalendarFrame& frame, const std::filesystem::path& path);

// Weekly bins ending on the anchor weekday of `rule` ("W-MON" ... "W-SUN"), labelled by their
// last day: a bin labelled L covers L - 6 days to L. Labels run from the first anchor day on or
// after the first row to the first anchor day on or after the last row; bins without rows are
// kept with empty columns. Each column takes its last non-empty value in the bin.
CalendarFrame resample_weekly_last(const CalendarFrame& frame, std::string_view rule);

// One row per year and month of the index, ascending, indexed by the month's first day; each
// column takes its last non-empty value in the month.
CalendarFrame group_by_month_last(const CalendarFrame& frame);

}  // namespace quillbrook_core::frame
