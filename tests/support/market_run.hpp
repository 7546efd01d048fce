#pragma once
// A run assembled for the market-data tests: the simulated Fyers market service, a notification
// sink, the market-data account signed in from the day's token file, and an Algorithm holding
// the settings, a session clock started at a chosen moment and the relay.
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/fyers_market.hpp"
#include "support/notification_sink.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace quillbrook_test {

inline quillbrook_core::Record market_account_config() {
    return {{"username", "XA12345"},   {"totp_key", "JBSWY3DPEHPK3PXP"}, {"pin", "4321"},
            {"client_id", "APPID01-100"}, {"secret_key", "app-secret"},    {"redirect_url", "https://example.test/cb"}};
}

inline quillbrook_core::Record market_run_record(quillbrook_core::Record feed_config = market_account_config()) {
    const quillbrook_core::Record trading = {{"id", 1},
                                             {"broker_uid", "XY1234"},
                                             {"broker_title", "Paper"},
                                             {"broker_name", "paper"},
                                             {"broker_config", quillbrook_core::Record::object()}};
    const quillbrook_core::Record feed = {{"id", 2},
                                          {"broker_uid", "XA12345"},
                                          {"broker_title", "Fyers"},
                                          {"broker_name", "fyers"},
                                          {"broker_config", std::move(feed_config)}};
    return {{"id", 7},
            {"key", "run42"},
            {"secret", "s"},
            {"mode", "Paper"},
            {"tz", "Asia/Kolkata"},
            {"project", {{"broker", trading}, {"feedvendor", feed}}}};
}

// The tradable record of an equity (or of an index's cash segment with `underlying_type` "Index").
inline quillbrook_core::Record equity_record(const std::string& data_token, quillbrook_core::Record exchange_token,
                                             const std::string& underlying_type = "Stock",
                                             const std::string& segment = "Equity") {
    return {{"id", 11},
            {"assetclass", segment == "Equity" ? "Cash" : "Derivative"},
            {"instrumentclass", segment},
            {"expiry_period", nullptr},
            {"expiry_date", nullptr},
            {"strike_price", nullptr},
            {"option_type", nullptr},
            {"symbol_name", data_token.substr(data_token.find(':') + 1)},
            {"symbol_token", "3045"},
            {"exchange_token", std::move(exchange_token)},
            {"data_token", data_token},
            {"rootmark",
             {{"id", 1},
              {"exchange", "NSE"},
              {"key", "SBIN"},
              {"type", underlying_type},
              {"lot_size", 1},
              {"strike_size", 5},
              {"weekly_expiry_day", ""},
              {"monthly_expiry_day", "Thursday"}}}};
}

// The market-data account's token of the day on disk: its sign-in adopts it without a login.
inline void write_market_token(const FyersMarketService& market, const TempHome& home) {
    const std::string token = market.access_token("APPID01-100");
    write_text(home.token_file("northkeys", "XA12345"), token.substr(token.find(':') + 1));
}

// Settings of a run against the stand-ins: the relay at `ws_url`, every Fyers service at `market`.
inline std::shared_ptr<quillbrook_core::ArgsManager> market_settings(const FyersMarketService& market,
                                                                     const std::string& ws_url) {
    return std::make_shared<quillbrook_core::ArgsManager>(
        std::vector<std::string>{"--ws-url=" + ws_url, "--run=7", "--fyers-api-url=" + market.rest_url(),
                                 "--fyers-login-url=" + market.rest_url(), "--fyers-socket-url=" + market.feed_url()},
        [](const std::string&) { return std::optional<std::string>(); });
}

class MarketRun : public ::testing::Test {
protected:
    MarketRun() {
        market.add_instrument({.symbol = "NSE:SBIN-EQ", .fytoken = "10100000003045", .ltp = 800, .prev_close = 790,
                               .volume = 1000, .feed_time = 1772600000});
        market.add_instrument({.symbol = "NSE:TCS-EQ", .fytoken = "101000000011536", .ltp = 3500, .prev_close = 3500});
        market.add_instrument({.symbol = "NSE:NIFTY50-INDEX", .fytoken = "101000000026000", .ltp = 22000,
                               .prev_close = 21900});
        write_market_token(market, home);
    }

    // Settings pointing at the stand-ins, a clock started at `start` (a trading day), the relay.
    void start_run(quillbrook_core::LocalSeconds start,
                   quillbrook_core::Record run = market_run_record()) {
        using namespace quillbrook_core;
        algorithm.args_manager = market_settings(market, sink.url());
        ::testing::internal::CaptureStdout();  // the trading-day loader prints a line
        algorithm.strategyrun = std::make_shared<AlgoSession>(
            run, &algorithm, AlgoSessionOptions{.clock_start = start, .data_dir = data.path()});
        ::testing::internal::GetCapturedStdout();
        algorithm.alertrelay =
            std::make_shared<NotificationManager>(algorithm.args_manager->ws_url, algorithm.strategyrun->key);
    }

    static quillbrook_core::LocalSeconds at(const char* date, std::chrono::seconds time_of_day) {
        return std::chrono::local_days{quillbrook_core::frame::parse_date(date).time_since_epoch()} + time_of_day;
    }

    boost::asio::io_context io;  // outlives everything the relay left on it
    TempHome home;
    ScratchDir data;
    FyersMarketService market;
    NotificationSink sink;
    quillbrook_core::Algorithm algorithm{quillbrook_core::Algorithm::Bare{}};
};

}  // namespace quillbrook_test
