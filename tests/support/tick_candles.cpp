/*
 * Turns one symbol's scripted ticks into history candle rows. Ticks are sorted by feed time and
 * grouped by the candle start their time falls in. A candle is emitted when a tick with a later
 * start arrives, or when the ticks run out. Running day volumes are kept per IST day, so each
 * row's volume is the rise since the previous candle of that day.
 */
#include "support/tick_candles.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

namespace quillbrook_test {

namespace {
constexpr std::int64_t kIst = 19800;  // +05:30, no daylight saving
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kOpen = 9 * 3600 + 15 * 60;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity rather than toward zero: floor_div(-1, 60) is -1, where -1 /
    // 60 is 0. Times just before a boundary therefore stay in the earlier bucket.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t step_of(const std::string& resolution) {
    if (resolution == "D") return kDay;
    static const std::vector<std::string> minutes = {"1", "3", "5", "15", "30", "60", "120", "180", "240"};
    if (std::find(minutes.begin(), minutes.end(), resolution) == minutes.end())
        throw std::invalid_argument("invalid resolution " + resolution);
    return std::stoll(resolution) * 60;
}
}  // namespace

nlohmann::json candles_from_ticks(std::vector<ScriptedTick> ticks, const std::string& resolution,
                                  std::int64_t range_from, std::int64_t range_to) {
    const std::int64_t step = step_of(resolution);
    const bool daily = resolution == "D";
    const auto start_of = [&](std::int64_t t) {
        if (daily) return floor_div(t, kDay) * kDay;
        const std::int64_t day = floor_div(t + kIst, kDay) * kDay;
        // Shifts to IST, finds IST midnight, measures from 09:15 and floors to the step, then
        // shifts back to UTC. With resolution "5", a tick at 09:23 IST is 480 s past the open;
        // flooring to 300 gives 09:20 IST. Ticks before 09:15 give a negative offset and fall into
        // candles before the open.
        return day + kOpen + floor_div(t + kIst - day - kOpen, step) * step - kIst;
    };
    const auto ist_day = [](std::int64_t t) { return floor_div(t + kIst, kDay); };

    // A stable sort keeps ticks with equal feed times in scripted order, so the later one sets
    // close and day_volume.
    std::stable_sort(ticks.begin(), ticks.end(), [](const auto& a, const auto& b) { return a.feed_time < b.feed_time; });
    struct Candle {
        std::int64_t start;
        double open, high, low, close;
        std::int64_t day_volume;  // the day's volume at the candle's last tick
        std::int64_t day;
    };
    std::map<std::int64_t, std::int64_t> day_volume_before;  // per IST day, at the last closed candle
    nlohmann::json rows = nlohmann::json::array();
    std::optional<Candle> candle;
    const auto close_candle = [&] {
        if (!candle) return;
        // The first candle of a day finds 0 here. Candles outside the range still update it, so a
        // row in range counts only its own rise. For example, a day volume of 1500 at the previous
        // candle and 1700 at this one gives 200.
        std::int64_t& before = day_volume_before[candle->day];
        if (candle->start >= range_from && candle->start <= range_to)
            rows.push_back({candle->start, candle->open, candle->high, candle->low, candle->close,
                            candle->day_volume - before});
        before = candle->day_volume;
    };
    for (const auto& tick : ticks) {
        const std::int64_t start = start_of(tick.feed_time);
        if (!candle || candle->start != start) {
            close_candle();
            candle = Candle{start, tick.ltp, tick.ltp, tick.ltp, tick.ltp, tick.volume, ist_day(tick.feed_time)};
            continue;
        }
        candle->high = std::max(candle->high, tick.ltp);
        candle->low = std::min(candle->low, tick.ltp);
        candle->close = tick.ltp;
        candle->day_volume = tick.volume;
    }
    close_candle();
    return rows;
}

}  // namespace quillbrook_test
