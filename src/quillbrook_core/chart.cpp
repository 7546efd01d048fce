#include "quillbrook_core/chart.hpp"

namespace quillbrook_core {

namespace candles {

bool count_new_candle(LocalSeconds now, LocalSeconds& next_candle_datetime, Timeframe timeframe) {
    const bool is_new = now > next_candle_datetime;
    if (is_new) next_candle_datetime += timeframe;
    return is_new;
}

double bar_volume(const frame::CandleFrame& df, std::int64_t total_volume, bool equity, LocalSeconds market_start) {
    if (equity) return 0;
    const auto today = df.rows_since(market_start, 2);
    if (today.size() < 2) return static_cast<double>(total_volume);
    return static_cast<double>(total_volume) - df.total_volume(today.front());
}

void write_running_candle(frame::CandleFrame& df, const Tick& tick, const PassInput& in) {
    const double ltp = tick.ltp;
    const std::size_t row = df.locate_or_append(in.candle);
    df.set_timestamp(row, tick.timestamp);
    df.set_datetime(row, tick.datetime);
    df.set_symbol(row, in.symbol);
    // Open, high and low carry on from the last row, which is the running candle's once it exists.
    const std::size_t last = df.size() - 1;
    df.set_open(row, in.is_new ? ltp : df.open(last));
    const double high = df.high(last);
    df.set_high(row, in.is_new ? ltp : (high > ltp ? high : ltp));
    const double low = df.low(last);
    df.set_low(row, in.is_new ? ltp : (low < ltp ? low : ltp));
    df.set_close(row, ltp);
    df.set_volume(row, bar_volume(df, tick.total_volume, in.equity, in.market_start));
    df.set_total_volume(row, static_cast<double>(tick.total_volume));
}

}  // namespace candles

}  // namespace quillbrook_core
