#pragma once
// The run's record and its clock: market hours and state, the wait for the open, candle starts,
// history windows, and the trading-day and expiry tables with their caches.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "quillbrook_core/project.hpp"

namespace date {
class time_zone;
}

namespace quillbrook_core {

class Algorithm;

using Timeframe = std::chrono::seconds;

struct AlgoSessionOptions {
    // Starts the clock at this wall-clock moment of the run's zone; it then advances in real
    // time. Only for a run whose mode is "Paper". Unset: the system clock.
    std::optional<LocalSeconds> clock_start{};
    // The data folder; empty: QUILLBROOK_DATA_DIR, else "data" (see get_data_path).
    std::filesystem::path data_dir{};
    // The NSE holiday file; empty: QUILLBROOK_HOLIDAYS_FILE, else the shipped file.
    std::filesystem::path holidays_file{};
};

class AlgoSession {
public:
    // Reads "id", "key", "secret", "mode", "tz" and "project" from the run record (KeyError
    // names the first missing one), then loads the trading-day table. `algorithm` is not owned.
    // A host whose time zone does not keep the offsets of "tz" is refused with a message that
    // says to set TZ to it.
    AlgoSession(const Record& strategyrun_info, Algorithm* algorithm, AlgoSessionOptions options = {});

    // The current wall-clock time of the run's zone, to the whole second, without zone.
    LocalSeconds current_datetime() const;
    // Epoch seconds of current_datetime read as a time of the host's zone.
    std::int64_t current_timestamp() const;
    std::chrono::local_days current_date() const;
    std::chrono::hh_mm_ss<std::chrono::seconds> current_time() const;

    // "trading_closed", "before_market_opened", "after_market_closed" or "market_opened".
    std::string get_market_status() const;
    // Blocks, checking once a second, until the market opens; fails with "trading is closed"
    // or "market is closed".
    void validate_market_status() const;

    // The weekly table of `expiry_day` when `expiry_period` is "weekly", else its monthly table.
    // Each is cached in the data folder ("weekly_<Day>.csv", "monthly_<Day>.csv"); a name that
    // is not a weekday name fails with KeyError before any file is touched.
    frame::CalendarFrame get_expires(std::string_view expiry_period, std::string_view expiry_day) const;

    // Trading days of history for a timeframe; "Invalid timeframe" when it has no entry.
    int get_warmups_days(Timeframe timeframe) const;
    // (from, to) epoch seconds of the history window of a timeframe.
    std::pair<std::int64_t, std::int64_t> fetch_ranges(Timeframe timeframe) const;
    // Start of the running candle of a timeframe, anchored at the market start.
    LocalSeconds get_current_candle(Timeframe timeframe) const;
    // Start of the candle of a timeframe that holds `now`, a time read from this clock.
    LocalSeconds candle_start(LocalSeconds now, Timeframe timeframe) const;

    // The record's values as given; `key` is a text (the store finds a run by it), `tz` is
    // checked where the zone is looked up.
    Record id;
    std::string key;
    Record secret;  // never logged
    Record mode;    // "Paper" selects the paper broker; any other value the project's broker
    Record tz;
    Project project;
    Algorithm* algorithm;
    std::int64_t initial_capital = 1000000;
    std::int64_t current_capital = 1000000;
    const date::time_zone* tz_info = nullptr;
    std::chrono::minutes market_start_time{9 * 60 + 15};
    std::chrono::minutes market_end_time{15 * 60 + 30};
    LocalSeconds market_start_datetime;
    LocalSeconds market_end_datetime;
    std::map<std::string, std::string, std::less<>> resample_days;
    std::map<Timeframe, int> warmup_days;
    std::filesystem::path data_path;
    frame::CalendarFrame trading_days;

private:
    frame::CalendarFrame get_weekly_expiries(std::string_view expiry_day) const;
    frame::CalendarFrame get_monthly_expiries(std::string_view expiry_day) const;
    std::filesystem::path expiry_file(std::string_view kind, std::string_view expiry_day) const;

    // Added to the system clock: the distance from the real now to clock_start at construction.
    std::chrono::system_clock::duration clock_offset_{};
    // The run zone's offset over the span [zone_begin_, zone_end_) around the start, so that
    // reading the clock needs no zone lookup while it stays inside; read-only once built.
    std::chrono::sys_seconds zone_begin_{};
    std::chrono::sys_seconds zone_end_{};
    std::chrono::seconds zone_offset_{};
};

}  // namespace quillbrook_core
