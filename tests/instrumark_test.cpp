/*
 * Tests BrokerSymbol::create on a market run whose clock starts at 10:00 on 4 March 2026. It reads
 * every required key of an instrument record, including those of its rootmark. It then fetches a
 * quote through the market-data gateway and subscribes the symbol to the feed. can_trade refuses
 * the cash segment of an underlying typed "Index". on_tick keeps the latest tick and publishes its
 * price through the run's alert relay, on a topic named by the exchange token. A failure at any
 * step leaves the symbol unsubscribed.
 */
#include "quillbrook_core/instrumark.hpp"

#include <gtest/gtest.h>

#include "support/error_of.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "support/market_run.hpp"

using namespace quillbrook_core;
using quillbrook_test::error_of;
using namespace std::chrono_literals;
using quillbrook_test::equity_record;

namespace {

// Polls the condition every 10 ms, yielding between checks so other coroutines can progress. It
// gives true as soon as the condition holds and false once the timeout passes without it.
Task<bool> eventually(std::function<bool()> done, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) co_return false;
        co_await sleep_for(10ms);
    }
    co_return true;
}

// Each test gets a fresh market run and a DataManager built on its strategy run, through which
// symbols are quoted and subscribed.
class Instrument : public quillbrook_test::MarketRun {
protected:
    void SetUp() override {
        start_run(at("2026-03-04", 10h));
        // The gateway is built after start_run because it takes the run's strategyrun pointer.
        gateway = std::make_unique<DataManager>(nullptr, algorithm.strategyrun.get());
        ::testing::internal::CaptureStderr();  // quote log lines
    }
    // Reading the captured stderr ends the capture started in SetUp, so each test's log lines stay
    // within that test.
    void TearDown() override { ::testing::internal::GetCapturedStderr(); }
    std::shared_ptr<BrokerSymbol> make(const Record& record) {
        return BrokerSymbol::create(record, algorithm, *gateway);
    }
    std::unique_ptr<DataManager> gateway;
};

TEST_F(Instrument, IsQuotedThenSubscribedAndKeepsTheRecord) {
    Record record = equity_record("NSE:SBIN-EQ", 3045);
    // An unknown key is accepted and has no effect on the fields checked.
    record["extra"] = "ignored";
    auto sbin = make(record);
    EXPECT_EQ(sbin->id, 11);
    EXPECT_EQ(sbin->assetclass, "Cash");
    EXPECT_EQ(sbin->instrumentclass, "Equity");
    EXPECT_TRUE(sbin->expiry_period.is_null());
    EXPECT_EQ(sbin->symbol_name, "SBIN-EQ");
    EXPECT_EQ(sbin->symbol_token, "3045");
    EXPECT_EQ(sbin->exchange_token, 3045);
    EXPECT_EQ(sbin->rootmark.key, "SBIN");
    EXPECT_EQ(sbin->algorithm, &algorithm);
    ASSERT_TRUE(sbin->tick());
    // The symbol already holds a tick from its quote before any feed frame arrives.
    EXPECT_DOUBLE_EQ(sbin->tick()->ltp, 800.0);
    ASSERT_EQ(gateway->subscribers().size(), 1u);
    // The registered subscriber is the same shared pointer that create returned.
    EXPECT_EQ(gateway->subscribers()[0], sbin);
    // The quote came first, then the symbol-token call of the subscription.
    EXPECT_EQ(market.data_requests().size(), 1u);
    EXPECT_EQ(market.token_requests().size(), 1u);
}

TEST_F(Instrument, CanTradeEverythingButAnIndexsCashSegment) {
    struct Case {
        const char* segment;
        const char* underlying;
        bool tradable;
    } cases[] = {{"Equity", "Stock", true},  {"Future", "Stock", true}, {"Option", "Stock", true},
                 {"Equity", "Index", false}, {"Future", "Index", true}, {"Option", "Index", true},
                 {"Equity", "index", true}};
    // Only Equity of an underlying typed exactly "Index" is refused; the comparison is
    // case-sensitive, so "index" trades.
    for (const auto& c : cases) {
        auto instrument = make(equity_record("NSE:SBIN-EQ", 3045, c.underlying, c.segment));
        EXPECT_EQ(instrument->can_trade(), c.tradable) << c.segment << " of " << c.underlying;
    }
}

TEST_F(Instrument, AMissingKeyFailsBeforeAnyRequest) {
    // Each required key, top-level or inside rootmark, fails with its quoted name as the message
    // when removed.
    for (const char* key : {"id", "assetclass", "instrumentclass", "expiry_period", "expiry_date", "strike_price",
                            "option_type", "symbol_name", "symbol_token", "exchange_token", "data_token", "rootmark"}) {
        Record record = equity_record("NSE:SBIN-EQ", 3045);
        record.erase(key);
        EXPECT_EQ(error_of([&] { make(record); }), std::string("'") + key + "'");
    }
    Record record = equity_record("NSE:SBIN-EQ", 3045);
    record["rootmark"].erase("monthly_expiry_day");
    EXPECT_EQ(error_of([&] { make(record); }), "'monthly_expiry_day'");
    // Because all keys are checked first, none of these failures makes a quote request or a
    // subscription.
    EXPECT_TRUE(market.data_requests().empty());
    EXPECT_TRUE(gateway->subscribers().empty());
}

TEST_F(Instrument, RecordValuesAreKeptAsGivenAndOnlyTheDataTokenMustBeAText) {
    Record record = equity_record("NSE:SBIN-EQ", 3045);
    record["assetclass"] = nullptr;
    record["instrumentclass"] = 3;
    record["symbol_name"] = 42;
    record["rootmark"]["key"] = 9;
    record["rootmark"]["type"] = nullptr;
    auto odd = make(record);
    // Values of any JSON type are stored unchanged.
    EXPECT_EQ(odd->assetclass, nullptr);
    EXPECT_EQ(odd->instrumentclass, 3);
    EXPECT_EQ(odd->symbol_name, 42);
    EXPECT_EQ(odd->rootmark.key, 9);
    EXPECT_TRUE(odd->can_trade());  // not the cash segment of an "Index"
    record["instrumentclass"] = "Equity";
    EXPECT_TRUE(make(record)->can_trade());  // an underlying type that is no text is not "Index"

    // The data token keys the quote and the feed: it is checked before either, after every key.
    const auto quotes = market.data_requests().size();
    record["data_token"] = 3045;
    // The data token must be text: a number is refused, with its JSON type named.
    EXPECT_EQ(error_of([&] { make(record); }), "'data_token' has the wrong type: number");
    record["rootmark"].erase("lot_size");
    // With lot_size also gone, the missing key is reported instead, so the presence of every key
    // is checked before the data token's type.
    EXPECT_EQ(error_of([&] { make(record); }), "'lot_size'");
    // Neither failure reached the quote request.
    EXPECT_EQ(market.data_requests().size(), quotes);
}

TEST_F(Instrument, AFailedQuoteOrSubscriptionLeavesItUnsubscribed) {
    // A quote reply with status "error" makes create fail before the feed's token request, so
    // nothing is subscribed.
    market.set_quotes_reply({{"s", "error"}, {"message", "down"}});
    EXPECT_EQ(error_of([&] { make(equity_record("NSE:SBIN-EQ", 3045)); }), "Error fetching quotes");
    EXPECT_TRUE(market.token_requests().empty()) << "subscribed after a failed quote";
    EXPECT_TRUE(gateway->subscribers().empty());

    // The quote answers, the feed does not know the symbol.
    market.set_quotes_reply({{"s", "ok"}, {"d", {{{"v", {{"cmd", {{"c", 10}, {"v", 1}}}}}}}}});
    // The feed rejects an unknown symbol after the quote succeeded, and the symbol is still not
    // registered.
    EXPECT_EQ(error_of([&] { make(equity_record("NSE:NOPE-EQ", 1)); }), "Invalid symbols: NSE:NOPE-EQ");
    EXPECT_TRUE(gateway->subscribers().empty());

    // A later resolution starts again from the quote.
    market.set_quotes_reply(nullptr);
    const auto quotes = market.data_requests().size();
    auto sbin = make(equity_record("NSE:SBIN-EQ", 3045));
    // The new create makes exactly one more quote request and then subscribes.
    EXPECT_EQ(market.data_requests().size(), quotes + 1);
    EXPECT_EQ(gateway->subscribers().size(), 1u);
}

TEST_F(Instrument, EachTickIsKeptAndItsPricePublishedUnderTheRunsTopic) {
    // Exchange tokens of both JSON types, 17 as a number and "11536" as text, name their topics
    // the same way.
    auto sbin = make(equity_record("NSE:SBIN-EQ", 17));  // an integer exchange token
    auto tcs = make(equity_record("NSE:TCS-EQ", "11536"));
    auto tick = [](double ltp, const char* symbol) {
        return std::make_shared<const Tick>(Tick::Fields{1772600000, ltp, 5, symbol});
    };
    run_until_complete(io, [&]() -> Task<void> {
        co_await algorithm.alertrelay->connect();
        // The pause gives any publication from the quotes time to appear; none must.
        co_await sleep_for(300ms);
        EXPECT_TRUE(sink.frames().empty()) << "the quote snapshot is not published";

        sbin->on_tick(tick(801.0, "NSE:SBIN-EQ"));
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() == 1; }));
        auto second = tick(802.5, "NSE:SBIN-EQ");
        sbin->on_tick(second);
        tcs->on_tick(tick(3501.0, "NSE:TCS-EQ"));
        // tick() returns the last tick passed in, as the same pointer.
        EXPECT_EQ(sbin->tick(), second);
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() == 3; }));
        // Two prices queued before the sender takes either: the latest is sent (one job per topic).
        sbin->on_tick(tick(803.0, "NSE:SBIN-EQ"));
        sbin->on_tick(tick(804.0, "NSE:SBIN-EQ"));
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() == 4; }));
        // A quiet wait after the fourth frame shows that 803.0 is never sent late.
        co_await sleep_for(250ms);
    }());
    std::vector<std::string> payloads;
    for (const auto& frame : sink.frames()) payloads.push_back(frame.payload);
    // Frames carry type, topic and data with ltp and symbol. Topics join the run id and the
    // exchange token, and prices keep their decimal point.
    EXPECT_EQ(payloads, (std::vector<std::string>{
                            R"({"type":"send_message","topic":"topic_run42_ltp_17","data":{"ltp":801.0,"symbol":"NSE:SBIN-EQ"}})",
                            R"({"type":"send_message","topic":"topic_run42_ltp_17","data":{"ltp":802.5,"symbol":"NSE:SBIN-EQ"}})",
                            R"({"type":"send_message","topic":"topic_run42_ltp_11536","data":{"ltp":3501.0,"symbol":"NSE:TCS-EQ"}})",
                            R"({"type":"send_message","topic":"topic_run42_ltp_17","data":{"ltp":804.0,"symbol":"NSE:SBIN-EQ"}})",
                        }));
    // Every frame goes to the one chat path of run42.
    EXPECT_EQ(sink.targets(), std::vector<std::string>{"/chats/run42"});
}

}  // namespace
