/*
 * Builds the NSE trading calendar from a holiday CSV. holidays_file picks the path: the explicit
 * argument first, then the environment variable, then the copy next to the loaded library. xnse
 * reads and validates that file into a set of dates. is_session and sessions_in_range test days
 * against weekends and that set. Only the text before each line's first comma is parsed; the name
 * after it is ignored.
 */
#include "quillbrook_core/platform/calendar/calendar.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"

namespace quillbrook_core::calendar {

using namespace std::chrono;

namespace {

const char* const kSetting = "set QUILLBROOK_HOLIDAYS_FILE (--holidays-file) to the NSE holiday list";

// The list installed with this library: QB_DATA_FROM_LIBRARY is the data folder relative to the
// library's own folder, in an installation and in the build tree alike.
std::filesystem::path installed_holidays_file() {
    Dl_info info{};
    // dladdr on a function of this library gives the path of the loaded object that contains it,
    // so the data is found whatever the working directory is.
    if (::dladdr(reinterpret_cast<void*>(&installed_holidays_file), &info) == 0 || info.dli_fname == nullptr)
        throw FileNotFoundError(std::string("the library's own folder is unknown; ") + kSetting);
    std::error_code ec;
    std::filesystem::path library = std::filesystem::canonical(info.dli_fname, ec);
    // If canonical fails, the unresolved absolute path still gives a parent folder to build on.
    if (ec) library = std::filesystem::absolute(info.dli_fname);
    return (library.parent_path() / QB_DATA_FROM_LIBRARY / "nse_holidays.csv").lexically_normal();
}

}  // namespace

std::filesystem::path holidays_file(const std::filesystem::path& given) {
    if (!given.empty()) return given;
    // An empty variable counts as unset.
    if (const char* setting = std::getenv("QUILLBROOK_HOLIDAYS_FILE"); setting && *setting) return setting;
    return installed_holidays_file();
}

TradingCalendar TradingCalendar::xnse(const std::filesystem::path& given) {
    const std::filesystem::path path = holidays_file(given);
    std::string text;
    try {
        text = read_text_file(path);
    } catch (const FileNotFoundError&) {
        throw FileNotFoundError(path.string() + ": no such file; " + kSetting);
    }
    const auto lines = split_lines(text);
    // An empty file, or any first line other than the header, is rejected before any row is read.
    if (lines.empty() || lines.front() != "date,name")
        throw Error(path.string() + ": the header must be 'date,name'");
    TradingCalendar calendar;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const auto line = lines[n];
        const std::size_t comma = line.find(',');
        try {
            if (comma == std::string_view::npos) throw Error("expected 'date,name', found '" + std::string(line) + "'");
            calendar.holidays_.insert(frame::parse_date(line.substr(0, comma)));
        } catch (const Error& e) {
            throw Error(path.string() + " line " + std::to_string(n + 1) + ": " + e.what());
        }
    }
    return calendar;
}

bool TradingCalendar::is_session(Date date) const {
    const weekday wd{date};
    return wd != Saturday && wd != Sunday && !holidays_.contains(date);
}

std::vector<Date> TradingCalendar::sessions_in_range(Date start, Date end) const {
    std::vector<Date> out;
    // Visits every day one at a time; a start after end gives an empty list.
    for (Date d = start; d <= end; d += days{1})
        if (is_session(d)) out.push_back(d);
    return out;
}

}  // namespace quillbrook_core::calendar
