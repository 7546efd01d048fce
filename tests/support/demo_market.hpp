#pragma once
// The stand-ins of a demo run: the simulated Fyers service quoting every instrument of a demo
// document (its prices walk from the demo's reference prices, NIFTY drifting upwards), and the
// notification sink. The market-data account's token of the day is written under `home`, so
// the run signs in without a login.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/common/record.hpp"
#include "support/fyers_market.hpp"
#include "support/notification_sink.hpp"

namespace quillbrook_test {

class DemoMarket {
public:
    // `clock_start` is the run's replayed moment: feed times count from it, and the day's
    // earlier minutes get past ticks for the charts' history.
    DemoMarket(const quillbrook_core::Record& document, quillbrook_core::LocalSeconds clock_start,
               const std::filesystem::path& home);

    // QUILLBROOK_* lines naming the stand-ins' URLs, for a dotenv file.
    std::string env_text() const;

    // One tick for every instrument, `elapsed` seconds after the clock start.
    void play_round(std::int64_t elapsed);

    FyersMarketService market;
    NotificationSink sink;

private:
    struct Line {
        std::string symbol;
        std::string underlying;
        std::string instrumentclass;
        double strike = 0;
        bool call = false;
    };
    double price_of(const Line& line, std::int64_t step) const;

    std::vector<Line> lines_;
    std::int64_t start_epoch_;
};

}  // namespace quillbrook_test
