// One tick from the simulated feed to the notification sink: feed thread, gateway,
// instrument, relay.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "support/log_capture.hpp"
#include "support/market_run.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;
using quillbrook_test::equity_record;
using quillbrook_test::FyersMarketService;
using quillbrook_test::LogCapture;

namespace {

Task<bool> eventually(std::function<bool()> done, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) co_return false;
        co_await sleep_for(10ms);
    }
    co_return true;
}

class TickRoad : public quillbrook_test::MarketRun {
protected:
    void SetUp() override {
        start_run(at("2026-03-04", 10h));
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override { log = ::testing::internal::GetCapturedStderr(); }

    bool sink_has(const std::string& payload) const {
        for (const auto& frame : sink.frames())
            if (frame.payload == payload) return true;
        return false;
    }
    std::string log;
};

TEST_F(TickRoad, AFeedTickReachesItsInstrumentThenTheSinkAndNoOneElse) {
    auto gateway = std::make_unique<DataManager>(nullptr, algorithm.strategyrun.get());
    gateway->initialize();  // the market is open: the feed connects
    auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, *gateway);
    auto tcs = BrokerSymbol::create(equity_record("NSE:TCS-EQ", 11536), algorithm, *gateway);
    ASSERT_TRUE(market.wait_for_subscription("sf|nse_cm|11536", 5s));

    const std::string sbin_frame =
        R"({"type":"send_message","topic":"topic_run42_ltp_3045","data":{"ltp":801.55,"symbol":"NSE:SBIN-EQ"}})";
    run_until_complete(io, [&]() -> Task<void> {
        co_await algorithm.alertrelay->connect();
        market.play({{"NSE:NIFTY50-INDEX", 22010.5, 0, 1772600001}});  // nobody subscribed it
        // Malformed frames and unknown message kinds on the way do not stop the feed.
        market.send_raw(std::string("\x00\x05\x06\x00", 4));
        market.send_raw(FyersMarketService::data_frame(900, {FyersMarketService::update_item(4242, {1, 2, 3})}));
        market.send_raw(std::string("\x00\x07\x63\x01\x01\x00\x01X", 9));
        market.play({{"NSE:SBIN-EQ", 801.55, 1500, 1772600002}});
        EXPECT_TRUE(co_await eventually([&] { return sink_has(sbin_frame); }));
        EXPECT_DOUBLE_EQ(sbin->tick()->ltp, 801.55);
        EXPECT_EQ(sbin->tick()->total_volume, 1500);
        EXPECT_EQ(sbin->tick()->timestamp, 1772600002);
        EXPECT_EQ(sbin->tick()->symbol, "NSE:SBIN-EQ");

        market.play({{"NSE:TCS-EQ", 3512.0, 10, 1772600003}});
        EXPECT_TRUE(co_await eventually([&] { return tcs->tick()->ltp == 3512.0; }));
        EXPECT_DOUBLE_EQ(sbin->tick()->ltp, 801.55) << "a TCS tick reached SBIN";
        co_await algorithm.alertrelay->disconnect();
    }());
    gateway.reset();  // joins the feed thread before the instruments and the relay go

    for (const auto& frame : sink.frames()) {
        auto job = nlohmann::json::parse(frame.payload);
        EXPECT_EQ(job["type"], "send_message");
        EXPECT_NE(job["data"]["symbol"], "NSE:NIFTY50-INDEX") << frame.payload;
        EXPECT_EQ(job["topic"], job["data"]["symbol"] == "NSE:SBIN-EQ" ? "topic_run42_ltp_3045" : "topic_run42_ltp_11536");
    }
}

// A snapshot without a price keeps the quote as the latest tick; it is logged once for the
// symbol, and once more after the feed reconnects.
TEST_F(TickRoad, AMessageWithoutAPriceIsLoggedOncePerSymbolAndConnection) {
    LogCapture log;
    auto gateway = std::make_unique<DataManager>(nullptr, algorithm.strategyrun.get());
    gateway->initialize();
    auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, *gateway);
    ASSERT_TRUE(market.wait_for_subscription("sf|nse_cm|3045", 5s));

    std::vector<std::int32_t> no_price(21, INT32_MIN);
    no_price[1] = 1600;  // a volume, but no last traded price
    const std::string priceless =
        FyersMarketService::data_frame(900, {FyersMarketService::snapshot_item(77, "sf|nse_cm|3045", no_price, 1, 2)});
    auto price_arrives = [&](double ltp, std::int64_t at) {
        market.play({{"NSE:SBIN-EQ", ltp, 1700, at}});
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (sbin->tick()->ltp != ltp && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return sbin->tick()->ltp == ltp;
    };

    market.send_raw(priceless);
    market.send_raw(priceless);
    market.send_raw(priceless);
    ASSERT_TRUE(price_arrives(801, 1772600002));  // the feed thread has handled the three before it
    EXPECT_EQ(sbin->tick()->timestamp, 1772600002);

    market.drop_connections();
    ASSERT_TRUE(market.wait_for_authentications(2, 10s));
    ASSERT_TRUE(market.wait_for_subscription("sf|nse_cm|3045", 5s));
    market.send_raw(priceless);
    market.send_raw(priceless);
    ASSERT_TRUE(price_arrives(802, 1772600003));
    gateway.reset();  // joins the feed thread

    EXPECT_EQ(log.count("error feed message without a price for NSE:SBIN-EQ; its latest tick is kept"), 2);
}

}  // namespace
