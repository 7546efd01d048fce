/*
 * AlgoSession holds the run record and a clock in the run's time zone, which may be shifted to a
 * replayed start. The constructor fixes the clock offset, caches the zone's offset span, checks
 * the host zone, sets today's market open and close, and loads the trading-day table. Later
 * readings rely on that order. Market status, the wait for the open, history windows and candle
 * starts all derive from current_datetime and trading_days. Expiry tables are read from CSV files
 * in the data folder; on a miss they are derived from trading_days, written, then read back.
 */
#include "quillbrook_core/strategyrun.hpp"

#include <date/tz.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/common/numeric.hpp"
#include "quillbrook_core/helpers/get_data_path.hpp"
#include "quillbrook_core/helpers/opendates.hpp"

namespace quillbrook_core {

using namespace std::chrono;

namespace {
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// Keeps the day and replaces the time: any moment of a day with 555 minutes gives 09:15:00 of that
// day.
LocalSeconds at_time_of_day(LocalSeconds moment, minutes time_of_day) {
    return floor<days>(moment) + time_of_day;
}

// Epoch conversions of the run's times (history windows, ticks, the token file's date) use the
// host's zone, so it must keep the run zone's offsets: checked on every day within a year of
// `around`, which covers the history windows and any daylight-saving change.
void require_host_zone(const date::time_zone& zone, const std::string& name, sys_seconds around) {
    // Checking 366 days on each side covers a leap year and any offset change inside the history
    // windows.
    for (int day = -366; day <= 366; ++day) {
        const sys_seconds at = around + days{day};
        const LocalSeconds host = host_local_from_epoch(at.time_since_epoch().count());
        // A single day whose host offset differs from the run zone's offset refuses the run.
        if (host.time_since_epoch() != zone.to_local(at).time_since_epoch()) {
            throw Error("The host's time zone is not the run's time zone " + name + ": set TZ=" + name);
        }
    }
}
}  // namespace

AlgoSession::AlgoSession(const Record& strategyrun_info, Algorithm* algorithm, AlgoSessionOptions options)
    : id(require(strategyrun_info, "id")),
      key(require_as<std::string>(strategyrun_info, "key")),
      secret(require(strategyrun_info, "secret")),
      mode(require(strategyrun_info, "mode")),
      tz(require(strategyrun_info, "tz")),
      project(require(strategyrun_info, "project")),
      algorithm(algorithm) {
    // tz must be text before locate_zone; any other type fails through throw_type_error.
    if (!tz.is_string()) throw_type_error("tz", tz);
    tz_info = date::locate_zone(tz.get_ref<const std::string&>());
    if (options.clock_start) {
        // A replayed clock must never drive orders on a live account.
        if (mode != "Paper") throw Error("clock_start is only allowed when the run's mode is \"Paper\"");
        // clock_start is a wall time of the run zone, so it is turned into a system time before
        // the offset is taken.
        const auto start = tz_info->to_sys(date::local_seconds{options.clock_start->time_since_epoch()});
        // The offset is fixed once, so the replayed clock then advances in real time.
        clock_offset_ = start - system_clock::now();
    }
    const auto started = floor<seconds>(system_clock::now() + clock_offset_);
    // Caches the zone span that holds the start, so current_datetime avoids a zone lookup while it
    // stays inside that span.
    const date::sys_info span = tz_info->get_info(started);
    zone_begin_ = span.begin;
    zone_end_ = span.end;
    zone_offset_ = span.offset;
    require_host_zone(*tz_info, tz, started);
    // Both market times are fixed to the start day and are not moved if the run crosses midnight.
    market_start_datetime = at_time_of_day(current_datetime(), market_start_time);
    market_end_datetime = at_time_of_day(current_datetime(), market_end_time);
    resample_days = {{"Monday", "W-MON"},
                     {"Tuesday", "W-TUE"},
                     {"Wednesday", "W-WED"},
                     {"Thursday", "W-THU"},
                     {"Friday", "W-FRI"}};
    // Maps a timeframe to the trading days of history it needs; for example, 15 minutes needs 8.
    warmup_days = {{minutes{1}, 1}, {minutes{3}, 2}, {minutes{5}, 3}, {minutes{15}, 8}, {minutes{30}, 16},
                   {hours{1}, 29},  {hours{2}, 50},  {hours{3}, 67},  {hours{4}, 100},  {days{1}, 200}};
    // One clock reading names the folder and gives the year whose range its trading days cover.
    const LocalSeconds now = current_datetime();
    data_path = get_data_path(now, options.data_dir);
    // The trading-day table covers only the year of `now`.
    trading_days = opendates(data_path, year_month_day{floor<days>(now)}.year(), options.holidays_file);
}

LocalSeconds AlgoSession::current_datetime() const {
    const auto now = floor<seconds>(system_clock::now() + clock_offset_);
    // On the fast path the cached offset is added; with an offset of 19800 s, 03:45 system time
    // reads 09:15.
    if (now >= zone_begin_ && now < zone_end_) return LocalSeconds{(now + zone_offset_).time_since_epoch()};
    return LocalSeconds{tz_info->to_local(now).time_since_epoch()};
}

std::int64_t AlgoSession::current_timestamp() const {
    return host_epoch_from_local(current_datetime());
}

local_days AlgoSession::current_date() const {
    return floor<days>(current_datetime());
}

hh_mm_ss<seconds> AlgoSession::current_time() const {
    const auto now = current_datetime();
    // The time of day is the distance from the day's midnight.
    return hh_mm_ss<seconds>{now - floor<days>(now)};
}

std::string AlgoSession::get_market_status() const {
    return guarded([&]() -> std::string {
        const frame::Date today{current_date().time_since_epoch()};
        const auto& rows = trading_days.rows;
        // A date missing from trading_days is closed, whatever the time.
        if (std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return row.index == today; }))
            return "trading_closed";
        // With <=, the exact open time still counts as before the open.
        if (current_datetime() <= market_start_datetime) return "before_market_opened";
        if (current_datetime() > market_end_datetime) return "after_market_closed";
        return "market_opened";
    });
}

void AlgoSession::validate_market_status() const {
    guarded([&] {
        // Only "before_market_opened" loops; each other status returns or throws.
        for (;;) {
            const std::string status = get_market_status();
            if (status == "trading_closed") throw Error("trading is closed");
            if (status == "after_market_closed") throw Error("market is closed");
            if (status == "market_opened") return;
            logger().debug("market is not opened yet");
            std::this_thread::sleep_for(seconds{1});
        }
    });
}

frame::CalendarFrame AlgoSession::get_expires(std::string_view expiry_period, std::string_view expiry_day) const {
    std::cout << "test: get_expires" << std::endl;
    if (expiry_period == "weekly") return get_weekly_expiries(expiry_day);
    return get_monthly_expiries(expiry_day);
}

std::filesystem::path AlgoSession::expiry_file(std::string_view kind, std::string_view expiry_day) const {
    // The name comes from the backend: only a weekday name may become part of a file name.
    if (!frame::weekday_from_name(expiry_day)) throw KeyError(expiry_day);
    return data_path.string() + "/" + std::string(kind) + "_" + std::string(expiry_day) + ".csv";
}

frame::CalendarFrame AlgoSession::get_weekly_expiries(std::string_view expiry_day) const {
    const auto file = expiry_file("weekly", expiry_day);
    // Only a missing file falls through to rebuilding; any other read error propagates.
    try {
        return frame::read_csv(file);
    } catch (const FileNotFoundError&) {
    }
    const frame::CalendarFrame days = trading_days;
    const auto rule = resample_days.find(expiry_day);
    // Unreachable for a weekday name already accepted by expiry_file, unless resample_days lacks
    // that day.
    if (rule == resample_days.end()) throw KeyError(expiry_day);
    // The table is written and then read back, so the first call returns the same rows as later
    // cached calls.
    frame::write_csv(frame::resample_weekly_last(days, rule->second), file);
    return frame::read_csv(file);
}

frame::CalendarFrame AlgoSession::get_monthly_expiries(std::string_view expiry_day) const {
    const auto file = expiry_file("monthly", expiry_day);
    try {
        return frame::read_csv(file);
    } catch (const FileNotFoundError&) {
    }
    // Takes the last weekly expiry of each month from the weekly table, which may itself be built
    // on this call.
    auto months = frame::group_by_month_last(get_weekly_expiries(expiry_day));
    for (auto& row : months.rows) {
        // A month with no date fails before any monthly file is written.
        if (!row.date)
            throw Error("no trading day in the " + std::string(expiry_day) + " weeks of " +
                        frame::format_date(row.index).substr(0, 7) + ": " + file.string() + " not written");
        // Each row is re-keyed by its actual date instead of the month label.
        row.index = *row.date;
    }
    frame::write_csv(months, file);
    return frame::read_csv(file);
}

int AlgoSession::get_warmups_days(Timeframe timeframe) const {
    const auto it = warmup_days.find(timeframe);
    if (it == warmup_days.end()) throw Error("Invalid timeframe");
    return it->second;
}

std::pair<std::int64_t, std::int64_t> AlgoSession::fetch_ranges(Timeframe timeframe) const {
    // Any timeframe missing from warmup_days fails here, before the table is scanned.
    const auto n = static_cast<std::size_t>(get_warmups_days(timeframe));
    const frame::Date today{current_date().time_since_epoch()};
    std::vector<frame::Date> before;
    for (const auto& row : trading_days.rows)
        if (row.index < today) before.push_back(row.index);
    if (before.empty()) throw IndexError("no trading day before " + frame::format_date(today) + " in the trading days");
    // Picks the n-th last day before today; with n = 8 and 20 earlier days this is index 12, and
    // with fewer than n days it is the earliest one.
    const frame::Date first = before[before.size() - std::min(n, before.size())];
    // The window opens at the market start of that first day.
    const LocalSeconds from = local_days{first.time_since_epoch()} + market_start_time;
    return {host_epoch_from_local(from), host_epoch_from_local(current_datetime())};
}

LocalSeconds AlgoSession::get_current_candle(Timeframe timeframe) const {
    return candle_start(current_datetime(), timeframe);
}

LocalSeconds AlgoSession::candle_start(LocalSeconds now, Timeframe timeframe) const {
    return guarded([&] {
        // A one-day timeframe ignores the market anchor and gives 05:30 of `now`'s day.
        if (timeframe == days{1}) return LocalSeconds{floor<days>(now) + hours{5} + minutes{30}};
        const std::int64_t elapsed = (now - market_start_datetime).count();
        const std::int64_t s = checked_modulo(elapsed, kSecondsPerDay);
        const std::int64_t t = timeframe.count();
        // Floor division; checked_modulo raises ZeroDivisionError for a zero timeframe.
        const std::int64_t k = (s - checked_modulo(s, t)) / t;
        // For example, with a 09:15 open, `now` at 10:07:30 and t = 900: elapsed is 3150, 3150 mod
        // 900 is 450, k is 3, and the candle starts at 09:45.
        return market_start_datetime + seconds{k * t};
    });
}

}  // namespace quillbrook_core
