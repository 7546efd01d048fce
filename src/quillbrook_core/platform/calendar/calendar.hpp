#pragma once
// The NSE trading calendar ("XNSE"): weekdays minus the exchange's published holidays, read from a
// holiday file ("date,name" lines). Holidays not yet published are unknown, so such days count
// as trading days until the file is updated.
#include <filesystem>
#include <set>
#include <vector>

#include "quillbrook_core/platform/frame/frame.hpp"

namespace quillbrook_core::calendar {

using frame::Date;

// The holiday file to use: `given` when not empty, else QUILLBROOK_HOLIDAYS_FILE when set,
// else the list installed with the library (share/quillbrook/nse_holidays.csv of its prefix).
std::filesystem::path holidays_file(const std::filesystem::path& given = {});

class TradingCalendar {
public:
    // FileNotFoundError naming the file and the setting when it is missing, Error naming the file
    // and line when malformed.
    static TradingCalendar xnse(const std::filesystem::path& holidays_file = {});

    bool is_session(Date date) const;
    // Trading days from `start` to `end`, both inclusive, ascending.
    std::vector<Date> sessions_in_range(Date start, Date end) const;

private:
    std::set<Date> holidays_;
};

}  // namespace quillbrook_core::calendar
