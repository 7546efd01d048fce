/*
 * Reads, writes and reshapes CalendarFrame tables, whose rows pair an index date with optional
 * date, day and year columns. try_parse_date parses dates strictly as YYYY-MM-DD and format_date
 * writes them back. to_csv writes the same four-column layout that from_csv reads.
 * resample_weekly_last and group_by_month_last bucket rows by week or by month. In each bucket
 * they keep, per column, the last non-empty value in the input's row order.
 */
#include "quillbrook_core/platform/frame/frame.hpp"

#include <array>
#include <charconv>
#include <map>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"

namespace quillbrook_core::frame {

using namespace std::chrono;

namespace {

constexpr std::string_view kHeader = "index,date,day,year";
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};

// This also refuses a leading sign, which from_chars would accept for an int, and an empty field.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

template <class T>
bool parse_number(std::string_view text, T& out) {
    if (!all_digits(text)) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // ec is set when the digits overflow T, for example a year too large for int.
    return ec == std::errc{} && end == text.data() + text.size();
}

std::optional<Date> try_parse_date(std::string_view text) {
    // Only the exact ten-character form passes, so 2024-1-5 fails while 2024-01-05 parses.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    if (!parse_number(text.substr(0, 4), y) || !parse_number(text.substr(5, 2), m) ||
        !parse_number(text.substr(8, 2), d))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{m}, day{d}};
    // ok() rejects dates that do not exist, such as 2023-02-29 or month 13.
    if (!ymd.ok()) return std::nullopt;
    return sys_days{ymd};
}

// Keeps, per column, the last non-empty value seen.
void take_last(CalendarRow& into, const CalendarRow& row) {
    if (row.date) into.date = row.date;
    if (!row.day.empty()) into.day = row.day;
    if (row.year) into.year = row.year;
}

}  // namespace

Date parse_date(std::string_view text) {
    if (auto date = try_parse_date(text)) return *date;
    throw Error("invalid date '" + std::string(text) + "', expected %Y-%m-%d");
}

std::string format_date(Date date) {
    const year_month_day ymd{date};
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    // snprintf returns the number of characters written, which is 10 for any four-digit year.
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string weekday_name(Date date) {
    // c_encoding numbers Sunday as 0, matching the order of kWeekdayNames.
    return std::string(kWeekdayNames[weekday{date}.c_encoding()]);
}

std::optional<weekday> weekday_from_name(std::string_view name) {
    for (unsigned i = 0; i < kWeekdayNames.size(); ++i)
        if (kWeekdayNames[i] == name) return weekday{i};
    return std::nullopt;
}

std::vector<Date> CalendarFrame::index() const {
    std::vector<Date> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.index);
    return out;
}

std::string to_csv(const CalendarFrame& frame) {
    std::string out(kHeader);
    out += '\n';
    for (const auto& row : frame.rows) {
        out += format_date(row.index);
        out += ',';
        if (row.date) out += format_date(*row.date);
        out += ',';
        out += row.day;
        out += ',';
        if (row.year) out += std::to_string(*row.year);
        out += '\n';
    }
    return out;
}

CalendarFrame from_csv(std::string_view text, const std::string& source) {
    // Empty text is refused here, before lines.front() is read below.
    if (text.empty()) throw Error(source + ": empty file, no columns to parse");
    const std::vector<std::string_view> lines = split_lines(text);
    if (lines.front() != kHeader)
        throw Error(source + ": the header must be '" + std::string(kHeader) + "', found '" +
                    std::string(lines.front()) + "'");
    CalendarFrame frame;
    frame.rows.reserve(lines.size() - 1);
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string where = source + " line " + std::to_string(n + 1) + ": ";
        std::array<std::string_view, 4> fields;
        std::string_view rest = lines[n];
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t comma = rest.find(',');
            // Each of the first three fields must end at a comma and the fourth must not, so a
            // line needs exactly three commas: both a,b,c and a,b,c,d,e fail.
            if ((comma == std::string_view::npos) != (i == 3))
                throw Error(where + "expected 4 fields in '" + std::string(lines[n]) + "'");
            fields[i] = rest.substr(0, comma);
            if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);
        }
        CalendarRow row;
        const auto index = try_parse_date(fields[0]);
        if (!index) throw Error(where + "invalid index date '" + std::string(fields[0]) + "'");
        row.index = *index;
        // Empty date and year fields stay empty; the day text is kept exactly as written, even
        // when empty.
        if (!fields[1].empty()) {
            row.date = try_parse_date(fields[1]);
            if (!row.date) throw Error(where + "invalid date '" + std::string(fields[1]) + "'");
        }
        row.day = std::string(fields[2]);
        if (!fields[3].empty()) {
            int year = 0;
            if (!parse_number(fields[3], year)) throw Error(where + "invalid year '" + std::string(fields[3]) + "'");
            row.year = year;
        }
        frame.rows.push_back(std::move(row));
    }
    return frame;
}

CalendarFrame read_csv(const std::filesystem::path& path) {
    return from_csv(read_text_file(path), path.string());
}

void write_csv(const CalendarFrame& frame, const std::filesystem::path& path) {
    write_file_atomically(path, to_csv(frame));
}

CalendarFrame resample_weekly_last(const CalendarFrame& frame, std::string_view rule) {
    static constexpr std::array<std::string_view, 7> kRules = {"W-SUN", "W-MON", "W-TUE", "W-WED",
                                                               "W-THU", "W-FRI", "W-SAT"};
    std::optional<weekday> anchor;
    for (unsigned i = 0; i < kRules.size(); ++i)
        if (kRules[i] == rule) anchor = weekday{i};
    if (!anchor) throw Error("invalid weekly rule '" + std::string(rule) + "'");

    CalendarFrame out;
    if (frame.rows.empty()) return out;
    // The label of a day is the first anchor day on or after it.
    const auto label_of = [&](Date d) { return d + (*anchor - weekday{d}); };
    std::map<Date, CalendarRow> bins;
    for (const auto& row : frame.rows) {
        const Date label = label_of(row.index);
        auto [it, fresh] = bins.try_emplace(label, CalendarRow{label, std::nullopt, "", std::nullopt});
        take_last(it->second, row);
    }
    const Date last = bins.rbegin()->first;
    // Every week from the first label to the last is emitted, so a week with no rows appears as a
    // row with only its label set.
    for (Date label = bins.begin()->first; label <= last; label += days{7}) {
        auto it = bins.find(label);
        out.rows.push_back(it != bins.end() ? it->second : CalendarRow{label, std::nullopt, "", std::nullopt});
    }
    return out;
}

CalendarFrame group_by_month_last(const CalendarFrame& frame) {
    std::map<Date, CalendarRow> months;
    for (const auto& row : frame.rows) {
        const year_month_day ymd{row.index};
        // All days of a month share the key of its first day, and the map keeps the months in date
        // order.
        const Date key = sys_days{ymd.year() / ymd.month() / 1};
        auto [it, fresh] = months.try_emplace(key, CalendarRow{key, std::nullopt, "", std::nullopt});
        take_last(it->second, row);
    }
    CalendarFrame out;
    for (auto& [key, row] : months) out.rows.push_back(std::move(row));
    return out;
}

}  // namespace quillbrook_core::frame
