#pragma once
// The exchange's trading days of the years around a data folder's year, cached in "trading_days.csv".
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"

namespace quillbrook_core {

// ("<Y-1>-01-01", "<Y+1>-12-31"), Y the data folder's year: the year before, the year itself and
// the year after, so that late December always sees the next January.
std::pair<std::string, std::string> get_ranges(std::chrono::year folder_year);

// The trading-day record of a day: {"date": "%Y-%m-%d", "day": "%A", "year": year}.
Record get_json(frame::Date item);

// The trading-day table cached in `data_path`/trading_days.csv. Only a missing file is built,
// from the NSE calendar (holiday file: see calendar::holidays_file) over the range of
// `folder_year`, the year the data folder stands for; any other read failure propagates and the
// file stays as it is.
frame::CalendarFrame opendates(const std::filesystem::path& data_path, std::chrono::year folder_year,
                               const std::filesystem::path& holidays_file = {});

}  // namespace quillbrook_core
