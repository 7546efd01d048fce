#pragma once
// History candles made from scripted ticks, as the simulated Fyers service answers them.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fyers_market.hpp"

namespace quillbrook_test {

// Candles of `resolution` ("1" to "240" minutes, or "D") made from one symbol's ticks, those whose
// start lies within [range_from, range_to]: rows [time, open, high, low, close, volume] in time
// order. Intraday candles start at 09:15 IST plus whole resolutions; day candles at 00:00 UTC
// (05:30 IST). A tick's volume is the day's traded volume so far, so a candle's volume is how
// much that rose over the candle. std::invalid_argument for another resolution.
nlohmann::json candles_from_ticks(std::vector<ScriptedTick> ticks, const std::string& resolution,
                                  std::int64_t range_from, std::int64_t range_to);

}  // namespace quillbrook_test
