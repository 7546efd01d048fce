#pragma once
// The document that loads a demo run into the backend store: the run record, NIFTY, BANKNIFTY
// and a few NIFTY 50 stocks, with their futures and options of the expiries around a date.
#include <chrono>
#include <string>
#include <vector>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_test {

struct DemoUnderlying {
    std::string key;
    std::string type;  // "Index" or "Stock"
    int lot_size;
    int strike_size;
    std::string weekly_expiry_day;  // empty: no weekly contracts
    std::string monthly_expiry_day;
    double price;                   // reference price; strikes are listed around it
    std::string data_token;         // Fyers market-data symbol of the cash instrument
    long exchange_token;
};

// The underlyings of the demo, with the prices the stand-in market data starts from.
const std::vector<DemoUnderlying>& demo_underlyings();

struct DemoOptions {
    std::string run_key = "demo";
    std::string broker_title = "Fyers";
    // "broker" and "feedvendor" credential maps (the six Fyers keys); random values when null.
    quillbrook_core::Record credentials = nullptr;
    int strikes_each_side = 10;
};

// The nominal weekly expiry dates of `weekday` whose week (label - 6 days .. label) touches
// the weeks from seven days before `day` to five weeks after it.
std::vector<std::chrono::sys_days> demo_weekly_expiries(std::chrono::sys_days day, std::chrono::weekday weekday);

quillbrook_core::Record make_demo_document(std::chrono::sys_days day, const DemoOptions& options = {});

}  // namespace quillbrook_test
