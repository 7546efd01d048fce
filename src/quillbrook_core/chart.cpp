/*
 * A Chart holds the candle frame of one instrument and timeframe. The constructor takes its fetch
 * range from the session, loads history bars through the broker's market-data gateway, and sets
 * the first candle boundary. Each step then reads the latest tick and writes it into the row of
 * the running candle, starting a fresh candle once the clock passes next_candle_datetime.
 * count_new_candle both answers and advances that boundary, so is_new_candle and step share it.
 */
#include "quillbrook_core/chart.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include "quillbrook_core/bar.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/candlebook.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/protocols/enums/instrumentclass.hpp"
#include "quillbrook_core/strategyrun.hpp"

namespace quillbrook_core {

namespace {
std::shared_ptr<BrokerSymbol> required(std::shared_ptr<BrokerSymbol> instrumark) {
    if (!instrumark) throw Error("a chart needs an instrument");
    return instrumark;
}

AlgoSession* clock_of(const ChartManager& candlebook) {
    if (!candlebook.strategyrun) throw Error("the chart registry has no session clock");
    return candlebook.strategyrun;
}
}  // namespace

Chart::Chart(std::shared_ptr<BrokerSymbol> instrumark, Timeframe timeframe, ChartManager& candlebook)
    : instrumark(required(std::move(instrumark))),
      timeframe(timeframe),
      candlebook(&candlebook),
      strategyrun(clock_of(candlebook)),
      dealerhub(candlebook.dealerhub) {
    // The range must be set before fetch_bars, which reads fetch_from and fetch_to.
    std::tie(fetch_from, fetch_to) = strategyrun->fetch_ranges(timeframe);
    fetch_bars();
    set_next_candle_datetime();
}

void Chart::fetch_bars() {
    guarded([&] {
        if (!dealerhub->feedhub) throw Error("the broker has no market-data gateway");
        const std::vector<Bar> bars = dealerhub->feedhub->fetch_bars(*instrumark, timeframe, fetch_from, fetch_to);
        std::vector<frame::CandleRow> rows;
        rows.reserve(bars.size());
        for (const Bar& bar : bars) {
            Bar::Item item = bar.get_item();
            rows.push_back({.current_candle = item.current_candle,
                            .timestamp = item.timestamp,
                            .datetime = item.datetime,
                            .symbol = std::move(item.symbol),
                            .open = item.open,
                            .high = item.high,
                            .low = item.low,
                            .close = item.close,
                            .volume = item.volume});
        }
        // The frame is built separately and moved in last, so a fetch or build that throws leaves
        // df_ as it was.
        frame::CandleFrame warm(rows);
        warm.set_day_running_volume();
        df_ = std::move(warm);
    });
}

void Chart::set_next_candle_datetime() {
    // For example, a current candle of 09:15 with a five-minute timeframe puts the boundary at
    // 09:20.
    next_candle_datetime = current_candle() + timeframe;
}

LocalSeconds Chart::current_candle() const {
    return strategyrun->get_current_candle(timeframe);
}

double Chart::ltp() const { return instrumark->ltp(); }

frame::CandleFrame Chart::data() const {
    return df_.until(current_candle());
}

// A true answer moves next_candle_datetime on, so a later step in the same candle treats that
// candle as running, not new.
Task<bool> Chart::is_new_candle() {
    co_return candles::count_new_candle(strategyrun->current_datetime(), next_candle_datetime, timeframe);
}

Task<void> Chart::next() {
    guarded([&] { step(strategyrun->current_datetime()); });
    co_return;
}

void Chart::step(LocalSeconds now) {
    guarded([&] {
        // One reading of the latest tick and one of the clock for the whole pass: every cell
        // comes from that tick, and a pass on a candle boundary never splits its writes over
        // two rows.
        const std::shared_ptr<const Tick> tick = instrumark->tick();
        // Without a tick the pass writes nothing, and the boundary stays where it was.
        if (!tick) return;
        const bool is_new = candles::count_new_candle(now, next_candle_datetime, timeframe);
        const candles::PassInput pass{.candle = strategyrun->candle_start(now, timeframe),
                                      .is_new = is_new,
                                      .symbol = instrumark->data_token,
                                      .equity = instrumark->instrumentclass == value(SegmentType::Equity),
                                      .market_start = strategyrun->market_start_datetime};
        candles::write_running_candle(df_, *tick, pass);
    });
}

namespace candles {

bool count_new_candle(LocalSeconds now, LocalSeconds& next_candle_datetime, Timeframe timeframe) {
    // The test is strict: with the boundary at 09:20, a now of 09:20:00 is not new but 09:20:01
    // is, which moves the boundary to 09:25. It moves one timeframe per call, so a clock that
    // jumps several candles reports new on each following call until the boundary catches up.
    const bool is_new = now > next_candle_datetime;
    if (is_new) next_candle_datetime += timeframe;
    return is_new;
}

double bar_volume(const frame::CandleFrame& df, std::int64_t total_volume, bool equity, LocalSeconds market_start) {
    if (equity) return 0;
    // The row before the running candle's among today's rows.
    const auto previous = df.last_row_since(market_start, 2);
    // With no earlier row today, the bar gets the day's whole total volume; otherwise it gets the
    // difference, so 12,500 now less 12,000 at the previous row gives 500.
    if (!previous) return static_cast<double>(total_volume);
    return static_cast<double>(total_volume) - df.total_volume(*previous);
}

void write_running_candle(frame::CandleFrame& df, const Tick& tick, const PassInput& in) {
    const double ltp = tick.ltp;
    // Finds the row of the candle start or appends one, so the volume lookup below can count back
    // past it.
    const std::size_t row = df.locate_or_append(in.candle);
    df.set_timestamp(row, tick.timestamp);
    df.set_datetime(row, tick.datetime);
    df.set_symbol(row, in.symbol);
    // Open, high and low carry on from the last row, which is the running candle's once it exists.
    const std::size_t last = df.size() - 1;
    // On a new candle, open, high and low all start at the ltp; otherwise a high of 101 with an
    // ltp of 102 gives 102, and the low keeps whichever value is lower.
    df.set_open(row, in.is_new ? ltp : df.open(last));
    const double high = df.high(last);
    df.set_high(row, in.is_new ? ltp : (high > ltp ? high : ltp));
    const double low = df.low(last);
    df.set_low(row, in.is_new ? ltp : (low < ltp ? low : ltp));
    df.set_close(row, ltp);
    df.set_volume(row, bar_volume(df, tick.total_volume, in.equity, in.market_start));
    // The tick's running total is kept on the row so that the next candle's bar_volume can
    // subtract it.
    df.set_total_volume(row, static_cast<double>(tick.total_volume));
}

}  // namespace candles

}  // namespace quillbrook_core
