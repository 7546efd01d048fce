#pragma once
// Candle charts: one instrument's candles at one timeframe, warmed up from history and kept
// current from the instrument's latest tick.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/platform/frame/candles.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

using Timeframe = std::chrono::seconds;

// The arithmetic of one chart pass, apart from the clock and the instrument.
namespace candles {

// Whether `now` is strictly later than `next_candle_datetime`; when it is, moves it on by
// exactly one timeframe, however far the clock is ahead.
bool count_new_candle(LocalSeconds now, LocalSeconds& next_candle_datetime, Timeframe timeframe);

// The running candle's volume from the tick's day volume: 0 for an equity; otherwise the day
// volume less the "total_volume" of the row before the running candle's among today's rows
// (rows at or after `market_start`), or the day volume itself when there is no such row.
double bar_volume(const frame::CandleFrame& df, std::int64_t total_volume, bool equity, LocalSeconds market_start);

struct PassInput {
    LocalSeconds candle;  // the running candle's start
    bool is_new;          // a new candle started since the chart last counted
    std::string_view symbol;
    bool equity;
    LocalSeconds market_start;
};

// The nine cell writes of one pass to the row of `in.candle`, appended when missing: open,
// high and low restart at the price when new, else the last row's open is kept and its high
// and low widen to the price.
void write_running_candle(frame::CandleFrame& df, const Tick& tick, const PassInput& in);

}  // namespace candles

}  // namespace quillbrook_core
