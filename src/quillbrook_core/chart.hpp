#pragma once
// Candle charts: one instrument's candles at one timeframe, warmed up from history and kept
// current from the instrument's latest tick.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/platform/frame/candles.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

using Timeframe = std::chrono::seconds;

class AlgoSession;
class BaseBroker;
class BrokerSymbol;
class ChartManager;

class Chart {
public:
    // A history row's values in order, the index first.
    static constexpr std::array<std::string_view, 9> columns = {
        "current_candle", "timestamp", "datetime", "symbol", "open", "high", "low", "close", "volume"};

    // Takes the clock and the broker from `candlebook`, works out the warm-up window and loads
    // it with one blocking history request. A timeframe without a warm-up fails with "Invalid
    // timeframe"; a failed history request fails with the gateway's message.
    Chart(std::shared_ptr<BrokerSymbol> instrumark, Timeframe timeframe, ChartManager& candlebook);

    Chart(const Chart&) = delete;
    Chart& operator=(const Chart&) = delete;

    // Start of the running candle, read from the clock on every use.
    LocalSeconds current_candle() const;
    // The instrument's latest price; Error while it has none.
    double ltp() const;
    // A copy of the rows whose candle starts at or before the running candle.
    frame::CandleFrame data() const;

    // Whether a new candle has started since the chart last counted; counts one when it has.
    Task<bool> is_new_candle();
    // One update of the running candle from the instrument's latest tick; nothing while the
    // instrument has no tick. A failure comes out as Error with the same message; cells already
    // written stay written.
    Task<void> next();
    // The update of next() as a plain call, given `now`, a reading of the session clock: it
    // never waits, so the run's chart step reads the clock once and calls it for every chart
    // instead of starting a task per chart.
    void step(LocalSeconds now);

    // Not owned, except the instrument; never null.
    const std::shared_ptr<BrokerSymbol> instrumark;
    const Timeframe timeframe;
    ChartManager* const candlebook;
    AlgoSession* const strategyrun;
    BaseBroker* const dealerhub;
    std::int64_t fetch_from = 0;
    std::int64_t fetch_to = 0;
    LocalSeconds next_candle_datetime{};

private:
    void fetch_bars();
    void set_next_candle_datetime();

    frame::CandleFrame df_;
};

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
