/*
 * Builds or loads the cached trading-day table for a data folder's year. The cache is a CSV of the
 * exchange's sessions over three years. Records are made per session day, then turned into table
 * rows.
 */
#include "quillbrook_core/helpers/opendates.hpp"

#include <iostream>
#include <vector>

#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/platform/calendar/calendar.hpp"

namespace quillbrook_core {

using namespace std::chrono;

namespace {

std::vector<Record> opendates_records(year folder_year, const std::filesystem::path& holidays_file) {
    // For 2024 the range is 2023-01-01 to 2025-12-31.
    const auto [start, end] = get_ranges(folder_year);
    const auto calendar = calendar::TradingCalendar::xnse(holidays_file);
    std::vector<Record> records;
    for (const auto day : calendar.sessions_in_range(frame::parse_date(start), frame::parse_date(end)))
        records.push_back(get_json(day));
    return records;
}

}  // namespace

std::pair<std::string, std::string> get_ranges(year folder_year) {
    const auto text = [](std::chrono::year y) { return std::to_string(static_cast<int>(y)); };
    // The year arithmetic happens on std::chrono::year before formatting, so 2000 gives
    // "1999-01-01" and "2001-12-31".
    return {text(folder_year - years{1}) + "-01-01", text(folder_year + years{1}) + "-12-31"};
}

Record get_json(frame::Date item) {
    Record record;
    record["date"] = frame::format_date(item);
    record["day"] = frame::weekday_name(item);
    record["year"] = static_cast<int>(year_month_day{item}.year());
    return record;
}

frame::CalendarFrame opendates(const std::filesystem::path& data_path, year folder_year,
                               const std::filesystem::path& holidays_file) {
    std::cout << "test: opendates" << std::endl;
    const auto file = std::filesystem::path(data_path.string() + "/trading_days.csv");
    // An existing cache is returned as it is read and is not checked against folder_year or the
    // holiday file.
    try {
        return frame::read_csv(file);
    } catch (const FileNotFoundError&) {
    }
    frame::CalendarFrame table;
    for (const auto& record : opendates_records(folder_year, holidays_file)) {
        const auto date = frame::parse_date(record["date"].get<std::string>());
        // The parsed date fills both date columns of the row.
        table.rows.push_back({date, date, record["day"].get<std::string>(), record["year"].get<int>()});
    }
    // After writing, the table is read back from the file, so a fresh build and a cached load come
    // from the same reader.
    frame::write_csv(table, file);
    return frame::read_csv(file);
}

}  // namespace quillbrook_core
