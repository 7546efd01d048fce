/*
 * Tests the market data gateway, DataManager, against a fake market. It covers signing in from the
 * run's account configuration, quote snapshots and candle history over REST, and live feed
 * messages fanned out as ticks to subscribed instruments. Each test builds the gateway on a run
 * that the MarketRun fixture starts at a chosen clock time. BrokerSymbol::create puts each new
 * instrument on the gateway's subscriber list and fetches a quote for it. Malformed replies or
 * messages must raise a generic Error with a fixed text, and price-less quotes or messages must
 * leave instruments without a new tick.
 */
#include "quillbrook_core/feedhub.hpp"

#include <gtest/gtest.h>

#include "support/error_of.hpp"
#include "support/log_capture.hpp"

#include <chrono>
#include <thread>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/platform/fyers/fyers_data_socket.hpp"
#include "quillbrook_core/platform/fyers/fyers_model.hpp"
#include "quillbrook_core/token_managers/northkeys.hpp"
#include "support/market_run.hpp"

using namespace quillbrook_core;
using quillbrook_test::error_of;
using quillbrook_test::LogCapture;
using namespace std::chrono_literals;
using quillbrook_test::equity_record;
using quillbrook_test::market_account_config;
using quillbrook_test::market_run_record;

namespace {

class Gateway : public quillbrook_test::MarketRun {
protected:
    void SetUp() override { start_run(at("2026-03-04", 10h)); }  // a Wednesday, market open
    // With a null first argument the gateway is built from the strategy run alone, using the run's
    // market data account.
    DataManager make_gateway() { return DataManager(nullptr, algorithm.strategyrun.get()); }
};

// The gateway uses its token manager's clients. The REST client points at the fake market's URL,
// and the socket client holds the account's access token. The ten resolutions match the ten
// distinct ones in the history test, where 60min and 1h share 60.
TEST_F(Gateway, SignsInToTheMarketDataAccountWithTheRunsServiceUrls) {
    DataManager gateway = make_gateway();
    ASSERT_TRUE(gateway.token_manager);
    EXPECT_EQ(gateway.ws_client, gateway.token_manager->ws_client.get());
    EXPECT_EQ(gateway.http_client, gateway.token_manager->http_client.get());
    EXPECT_EQ(gateway.http_client->api_url(), market.rest_url());
    EXPECT_EQ(gateway.ws_client->access_token(), market.access_token("APPID01-100"));
    EXPECT_TRUE(gateway.subscribers().empty());
    EXPECT_EQ(gateway.resolutions.size(), 10u);
}

TEST_F(Gateway, AMissingSignInKeyFailsTheConstruction) {
    // Each required key is dropped in turn and the run is restarted with that configuration.
    // Construction then fails with the key's name in quotes.
    for (const char* key : {"username", "totp_key", "pin", "client_id", "secret_key", "redirect_url"}) {
        Record config = market_account_config();
        config.erase(key);
        start_run(at("2026-03-04", 10h), market_run_record(config));
        EXPECT_EQ(error_of([&] { make_gateway(); }), std::string("'") + key + "'");
    }
}

TEST_F(Gateway, QuoteSnapshotTakesPriceAndVolumeFromTheCurrentMinuteAndTimeFromTheClock) {
    DataManager gateway = make_gateway();
    auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, gateway);
    ::testing::internal::CaptureStderr();
    const std::optional<Tick> tick = gateway.fetch_quotes(*sbin);
    // One stderr line for each quote fetch, naming the symbol.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fetching quotes NSE:SBIN-EQ\n");
    ASSERT_TRUE(tick);
    // 800 and 1000 are the fake market's price and volume for the current minute.
    EXPECT_DOUBLE_EQ(tick->ltp, 800.0);
    EXPECT_EQ(tick->total_volume, 1000);
    EXPECT_EQ(tick->symbol, "NSE:SBIN-EQ");
    const auto now = algorithm.strategyrun->current_timestamp();
    EXPECT_NEAR(static_cast<double>(tick->timestamp), static_cast<double>(now), 2.0);  // not the reply's time
    // The last REST request must be a quote for exactly this symbol, authorized with the account's
    // token.
    auto request = market.data_requests().back();
    EXPECT_EQ(request["path"], "/data/quotes");
    EXPECT_EQ(request["params"], (nlohmann::json{{"symbols", "NSE:SBIN-EQ"}}));
    EXPECT_EQ(request["authorization"], market.access_token("APPID01-100"));
}

// A contract that has not traded quotes no price: no tick (not a tick at 0), and a line in the log.
TEST_F(Gateway, AQuoteWithoutAPriceGivesNoTick) {
    DataManager gateway = make_gateway();
    auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, gateway);
    LogCapture log;
    // Three replies without a usable price: no c, c as an integer 0, and c as a float 0.0 with a
    // volume. Each call logs its own line, three in all, unlike feed messages.
    for (const nlohmann::json& cmd : {nlohmann::json{{"v", 0}}, nlohmann::json{{"c", 0}, {"v", 0}},
                                      nlohmann::json{{"c", 0.0}, {"v", 12}}}) {
        market.set_quotes_reply({{"s", "ok"}, {"d", {{{"v", {{"cmd", cmd}}}}}}});
        EXPECT_FALSE(gateway.fetch_quotes(*sbin)) << cmd.dump();
    }
    EXPECT_EQ(log.count("error quote without a price for NSE:SBIN-EQ; it has no price until a tick brings one"), 3);

    // Built from such a quote, an instrument has no price until a priced message arrives.
    auto quiet = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3046), algorithm, gateway);
    EXPECT_EQ(quiet->tick(), nullptr);
    // A price of 0 in a feed message does not count as a price either.
    gateway.on_message({{"type", "sf"}, {"symbol", "NSE:SBIN-EQ"}, {"ltp", 0}});
    EXPECT_EQ(quiet->tick(), nullptr);
    gateway.on_message({{"type", "sf"}, {"symbol", "NSE:SBIN-EQ"}, {"ltp", 801.5}});
    ASSERT_NE(quiet->tick(), nullptr);
    EXPECT_DOUBLE_EQ(quiet->tick()->ltp, 801.5);
}

TEST_F(Gateway, QuoteFailuresBecomeGenericErrors) {
    DataManager gateway = make_gateway();
    auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, gateway);
    // Each reply is paired with its exact error text: a failed status, an empty d list, a
    // per-symbol error without cmd, a missing v, a null c, and a fractional v.
    struct Case {
        nlohmann::json reply;
        const char* message;
    } cases[] = {
        {{{"s", "error"}, {"code", -300}, {"message", "invalid symbol"}}, "Error fetching quotes"},
        {{{"s", "ok"}, {"d", nlohmann::json::array()}}, "list index out of range"},
        {{{"s", "ok"}, {"d", {{{"n", "NSE:SBIN-EQ"}, {"s", "error"}, {"v", {{"errmsg", "x"}}}}}}}, "'cmd'"},
        {{{"s", "ok"}, {"d", {{{"v", {{"cmd", {{"c", 801.5}}}}}}}}}, "'v'"},
        {{{"s", "ok"}, {"d", {{{"v", {{"cmd", {{"c", nullptr}, {"v", 1}}}}}}}}}, "c must be a number, not null"},
        {{{"s", "ok"}, {"d", {{{"v", {{"cmd", {{"c", 0}}}}}}}}}, "'v'"},  // no price, and no volume either
        {{{"s", "ok"}, {"d", {{{"v", {{"cmd", {{"c", 801.5}, {"v", 10.5}}}}}}}}}, "v must be a whole number, not a fraction"},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        market.set_quotes_reply(c.reply);
        try {
            gateway.fetch_quotes(*sbin);
            ADD_FAILURE() << c.reply.dump();
        } catch (const Error& e) {
            EXPECT_EQ(typeid(e), typeid(Error)) << c.reply.dump();  // generic, whatever was caught
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Gateway, HistoryAsksForTheTimeframesResolutionOnce) {
    DataManager gateway = make_gateway();
    auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, gateway);
    // Two candles one minute apart. The loop expects both back for every resolution asked, and the
    // range 1 to 2 below gets them too.
    market.set_candles("NSE:SBIN-EQ", {{1772595900, 800, 805, 799, 804, 1200, 77}, {1772595960, 804, 806, 803, 805.5, 900}});
    struct Case {
        std::chrono::seconds timeframe;
        const char* resolution;
    } cases[] = {{1min, "1"}, {3min, "3"}, {5min, "5"}, {15min, "15"}, {30min, "30"},
                 {60min, "60"}, {1h, "60"}, {2h, "120"}, {3h, "180"}, {4h, "240"}, {24h, "D"}};
    // Each timeframe maps to one resolution string. The range is sent as epoch-second strings with
    // date_format 0 and cont_flag 1.
    for (const auto& c : cases) {
        auto bars = gateway.fetch_bars(*sbin, c.timeframe, 1772500000, 1772600000);
        auto request = market.data_requests().back();
        EXPECT_EQ(request["path"], "/data/history");
        EXPECT_EQ(request["params"], (nlohmann::json{{"symbol", "NSE:SBIN-EQ"},
                                                     {"resolution", c.resolution},
                                                     {"date_format", "0"},
                                                     {"range_from", "1772500000"},
                                                     {"range_to", "1772600000"},
                                                     {"cont_flag", "1"}}))
            << c.timeframe.count();
        ASSERT_EQ(bars.size(), 2u);
    }
    auto bars = gateway.fetch_bars(*sbin, 5min, 1, 2);
    EXPECT_EQ(bars[0].instrumark, sbin.get());
    EXPECT_EQ(bars[0].timestamp, 1772595900);
    EXPECT_DOUBLE_EQ(bars[1].close, 805.5);
    EXPECT_DOUBLE_EQ(bars[0].volume, 1200.0);  // items past the sixth are ignored
    // get_item turns the epoch time into host-local time and puts it in both current_candle and
    // datetime.
    auto item = bars[0].get_item();
    EXPECT_EQ(item.current_candle, host_local_from_epoch(1772595900));
    EXPECT_EQ(item.datetime, item.current_candle);
    EXPECT_EQ(item.symbol, "NSE:SBIN-EQ");
    EXPECT_EQ(format_local(item.current_candle, "%Y-%m-%d %H:%M:%S"), "2026-03-04 09:15:00");  // TZ=Asia/Kolkata

    market.set_candles("NSE:SBIN-EQ", nlohmann::json::array());
    // An empty candle list gives no bars and no error.
    EXPECT_TRUE(gateway.fetch_bars(*sbin, 1min, 1, 2).empty());
}

TEST_F(Gateway, HistoryFailuresBecomeGenericErrors) {
    DataManager gateway = make_gateway();
    auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, gateway);
    const auto asked = market.data_requests().size();
    // 7min has no resolution, so it fails before a request is made.
    EXPECT_EQ(error_of([&] { gateway.fetch_bars(*sbin, 7min, 1, 2); }), "Invalid timeframe");
    EXPECT_EQ(market.data_requests().size(), asked) << "the broker was asked for an unknown timeframe";

    market.set_history_reply({{"s", "error"}, {"message", "bad range"}});
    EXPECT_EQ(error_of([&] { gateway.fetch_bars(*sbin, 1min, 1, 2); }), "Error fetching candles");
    market.set_history_reply({{"s", "ok"}, {"candles", {{1772595900, 800, 805, 799, 804}}}});
    // A candle of five items, with no volume, fails when it is indexed.
    EXPECT_EQ(error_of([&] { gateway.fetch_bars(*sbin, 1min, 1, 2); }), "list index out of range");
    market.set_history_reply({{"s", "ok"}, {"candles", {{"09:15", 800, 805, 799, 804, 1}}}});
    // A string time is refused, and the error names its type.
    EXPECT_EQ(error_of([&] { gateway.fetch_bars(*sbin, 1min, 1, 2); }), "candle time must be a whole number, not string");
}

TEST_F(Gateway, OnlySymbolAndIndexMessagesBecomeTicksForTheirSubscribers) {
    DataManager gateway = make_gateway();
    ::testing::internal::CaptureStderr();
    // Creating each instrument subscribes it and fetches a quote, which prints; stderr is captured
    // around this.
    auto first = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, gateway);
    // Same data token as first but another exchange token, so a message for NSE:SBIN-EQ reaches
    // both.
    auto second = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 9999), algorithm, gateway);
    auto other = BrokerSymbol::create(equity_record("NSE:TCS-EQ", 11536), algorithm, gateway);
    gateway.subscribe(first);  // subscribed twice: served twice
    ::testing::internal::GetCapturedStderr();
    // TCS's tick from its quote, kept to show that SBIN messages never replace it.
    const auto quote_tick = other->tick();

    // No type, dp, cn, and a null type: none of these is sf or if, so none of them reaches an
    // instrument.
    for (Record ignored : {Record{{"symbol", "NSE:SBIN-EQ"}, {"ltp", 1.0}},
                           Record{{"type", "dp"}, {"symbol", "NSE:SBIN-EQ"}},
                           Record{{"type", "cn"}, {"code", 200}}, Record{{"type", nullptr}}}) {
        gateway.on_message(ignored);
    }
    EXPECT_EQ(first->tick()->ltp, 800.0) << "an ignored message reached an instrument";

    gateway.on_message({{"type", "sf"}, {"symbol", "NSE:SBIN-EQ"}});  // no price: no tick
    EXPECT_EQ(first->tick()->ltp, 800.0);
    gateway.on_message({{"type", "sf"}, {"symbol", "NSE:SBIN-EQ"}, {"ltp", 801.5}});
    auto tick = first->tick();
    EXPECT_EQ(tick, second->tick()) << "one Tick object for every subscriber";
    EXPECT_DOUBLE_EQ(tick->ltp, 801.5);
    // Without vol_traded_today the volume is 0, and without exch_feed_time the timestamp is the
    // run clock's.
    EXPECT_EQ(tick->total_volume, 0);
    EXPECT_NEAR(static_cast<double>(tick->timestamp), static_cast<double>(algorithm.strategyrun->current_timestamp()), 2.0);
    EXPECT_EQ(other->tick(), quote_tick);

    // An if message carries exch_feed_time, which becomes the tick's timestamp unchanged.
    gateway.on_message({{"type", "if"}, {"symbol", "NSE:SBIN-EQ"}, {"ltp", 812}, {"vol_traded_today", 5},
                        {"exch_feed_time", 1772600100}});
    EXPECT_EQ(first->tick()->timestamp, 1772600100);
    EXPECT_DOUBLE_EQ(first->tick()->ltp, 812.0);
    gateway.on_message({{"type", "sf"}, {"symbol", "NSE:NOBODY-EQ"}, {"ltp", 1}});  // no one, no error

    // Malformed messages throw with these texts, and all of them leave SBIN's tick at 812.
    EXPECT_EQ(error_of([&] { gateway.on_message({{"type", "sf"}, {"ltp", 1}}); }), "'symbol'");
    EXPECT_EQ(error_of([&] { gateway.on_message({{"type", "sf"}, {"symbol", "NSE:SBIN-EQ"}, {"ltp", nullptr}}); }),
              "ltp must be a number, not null");
    // Whole-number fields refuse a fraction rather than cut it.
    EXPECT_EQ(error_of([&] {
                  gateway.on_message({{"type", "sf"}, {"symbol", "NSE:SBIN-EQ"}, {"ltp", 1}, {"exch_feed_time", 1.5}});
              }),
              "exch_feed_time must be a whole number, not a fraction");
    EXPECT_EQ(error_of([&] {
                  // 1e300 is integral but beyond any whole-number range, so it is refused rather
                  // than converted.
                  gateway.on_message({{"type", "sf"}, {"symbol", "NSE:SBIN-EQ"}, {"ltp", 1}, {"vol_traded_today", 1e300}});
              }),
              "vol_traded_today must be a whole number, not a number out of range");
    EXPECT_DOUBLE_EQ(first->tick()->ltp, 812.0);

    // The list only grows, in subscription order; a repeated subscription stands twice.
    std::vector<std::string> topics;
    // Four entries: three from creation and one from the extra subscribe.
    for (const auto& s : gateway.subscribers()) topics.push_back(s->data_token + "/" + to_text(s->exchange_token));
    EXPECT_EQ(topics, (std::vector<std::string>{"NSE:SBIN-EQ/3045", "NSE:SBIN-EQ/9999", "NSE:TCS-EQ/11536",
                                                "NSE:SBIN-EQ/3045"}));
}

TEST_F(Gateway, TheFeedConnectsOnlyWhenTheMarketIsOpen) {
    start_run(at("2026-03-04", 8h));  // before the open
    {
        DataManager gateway = make_gateway();
        gateway.initialize();
        auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, gateway);
        EXPECT_EQ(gateway.subscribers().size(), 1u) << "subscribing works without a connection";
        // The account was signed in once even before the open.
        EXPECT_EQ(market.token_requests().size(), 1u);
        // Gives any feed connection time to authenticate; none should.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(market.authentications(), 0);
    }
    start_run(at("2026-03-04", 10h));
    DataManager gateway = make_gateway();
    gateway.initialize();
    // At 10:00, initialize authenticates the feed once.
    EXPECT_EQ(market.authentications(), 1);
    auto sbin = BrokerSymbol::create(equity_record("NSE:SBIN-EQ", 3045), algorithm, gateway);
    gateway.close_connection();
    EXPECT_EQ(gateway.subscribers().size(), 1u) << "closing keeps the subscribers";
    EXPECT_DOUBLE_EQ(gateway.fetch_quotes(*sbin)->ltp, 800.0);  // REST calls go on after the close
    // History requests also complete after the close; this range returns an empty list rather than
    // failing.
    EXPECT_EQ(gateway.fetch_bars(*sbin, 1min, 1, 2).size(), 0u);
}

}  // namespace
