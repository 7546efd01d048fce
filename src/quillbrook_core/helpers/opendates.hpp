#pragma once
// The exchange's trading days of the years around today, cached in "trading_days.csv".
#include <filesystem>
#include <string>
#include <utility>

#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"

namespace quillbrook_core {

// ("<Y1>-01-01", "<Y2>-12-31"), Y1 and Y2 the years of the host's local now -/+ 365 days.
std::pair<std::string, std::string> get_ranges();
// The same for a given host-local now.
std::pair<std::string, std::string> get_ranges(LocalSeconds now);

// The trading-day record of a day: {"date": "%Y-%m-%d", "day": "%A", "year": year}.
Record get_json(frame::Date item);

// The trading-day table cached in `data_path`/trading_days.csv. Only a missing file is built,
// from the NSE calendar (holiday file: see calendar::holidays_file); any other read failure
// propagates and the file stays as it is.
frame::CalendarFrame opendates(const std::filesystem::path& data_path,
                               const std::filesystem::path& holidays_file = {});

}  // namespace quillbrook_core
