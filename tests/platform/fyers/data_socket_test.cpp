/*
 * Tests the parts of the Fyers market-data feed that need no network: the client's binary frame
 * builders, the mapping from symbol and fyToken to a feed topic, reading hsm_key from an access
 * token's claims, and FeedDecoder. FeedDecoder keeps state across frames. watch() ties a topic to
 * a symbol, and a snapshot item binds a numeric item id to a watched topic together with its price
 * scaling. Later update and lite items for that id change the stored values, and a Record is
 * emitted only when a field that is handed out changes. FyersMarketService from the test support
 * builds the frames and items the service would send.
 */
#include "quillbrook_core/platform/fyers/data_socket.hpp"

#include <gtest/gtest.h>

#include <climits>

#include "quillbrook_core/common/errors.hpp"
#include "support/error_of.hpp"
#include "support/fyers_market.hpp"

using namespace quillbrook_core;
using namespace quillbrook_core::fyers;
using namespace std::chrono_literals;
using quillbrook_test::error_of;
using quillbrook_test::FyersMarketService;
using quillbrook_test::MarketInstrument;

namespace {

// Builds a string from byte values so expected frames can be written as numbers; values above 127
// wrap through char.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// ---- frame and token helpers -----------------------------------------------------------------

TEST(FyersFeedFrames, ClientFramesCarryTheirTrueLength) {
    // Expected frames are compared byte for byte with the builders' output.
    EXPECT_EQ(auth_frame("ab"), bytes({0, 28, 1, 4, 1, 0, 2, 'a', 'b', 2, 0, 1, 'P', 3, 0, 1, 1, 4, 0, 10}) +
                                    "quillbrook");
    EXPECT_EQ(mode_frame(false), bytes({0, 17, 12, 2, 1, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 2, 0, 1, 70}));
    // The mode flag changes only the last byte of the mode frame.
    EXPECT_EQ(mode_frame(true).back(), 76);
    EXPECT_EQ(subscribe_frame({"sf|nse_cm|3045", "if|nse_cm|Nifty 50"}),
              bytes({0, 45, 4, 2, 1, 0, 36, 0, 2, 14}) + "sf|nse_cm|3045" + bytes({18}) + "if|nse_cm|Nifty 50" +
                  bytes({2, 0, 1, 11}));
    EXPECT_EQ(ack_frame(0x01020304), bytes({0, 9, 3, 1, 1, 0, 4, 1, 2, 3, 4}));
    EXPECT_EQ(ping_frame(), bytes({0, 1, 11}));
}

// Each case pairs a symbol and its fyToken with the exact topic expected. Stock and future symbols
// give an "sf" topic whose last part comes from the token, and -INDEX symbols give an "if" topic
// carrying the index's name.
TEST(FyersFeedFrames, TopicsFollowTheTokenSegmentAndIndexNames) {
    struct Case {
        const char* symbol;
        const char* fytoken;
        const char* topic;
    } cases[] = {
        {"NSE:SBIN-EQ", "10100000003045", "sf|nse_cm|3045"},
        {"NSE:NIFTY24DECFUT", "101124122635001", "sf|nse_fo|35001"},
        {"BSE:RELIANCE-A", "1210000000500325", "sf|bse_cm|500325"},
        {"NSE:NIFTY50-INDEX", "101000000026000", "if|nse_cm|Nifty 50"},
        {"NSE:NIFTYBANK-INDEX", "101000000026009", "if|nse_cm|Nifty Bank"},
        {"NSE:FINNIFTY-INDEX", "101000000026037", "if|nse_cm|FINNIFTY"},
    };
    for (const auto& c : cases) EXPECT_EQ(topic_of(c.symbol, c.fytoken), c.topic) << c.symbol;
    // A token whose leading part names no known segment throws, as does a token too short to carry
    // one.
    EXPECT_THROW(topic_of("XYZ:ABC-EQ", "99990000001234"), Error);
    EXPECT_THROW(topic_of("NSE:SBIN-EQ", "1010"), Error);
}

TEST(FyersFeedFrames, HsmKeyComesFromTheTokenClaims) {
    // The service mints tokens whose claims carry the given hsm_key. A negative offset mints one
    // that has already expired, and reading its key must fail with the exact expiry message.
    FyersMarketService service("key-123");
    EXPECT_EQ(hsm_key_from_access_token(service.access_token()), "key-123");
    try {
        hsm_key_from_access_token(service.access_token("APP-100", -60));
        ADD_FAILURE() << "an expired token was accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Access token has expired");
    }
    // The claims part is base64url with its padding optional.
    struct Good {
        const char* token;
        const char* key;
    } good[] = {
        {"APP-100:h.eyJoc21fa2V5IjoiYX5-In0=.s", "a~~"},
        {"APP-100:h.eyJoc21fa2V5IjoiYX5-In0.s", "a~~"},
        {"h.eyJoc21fa2V5Ijoifj4_In0.s", "~>?"},
        {"h.eyJoc21fa2V5IjoiPz8ifQ==.s", "??"},
        {"h.eyJoc21fa2V5IjoiPz8ifQ.s", "??"},
    };
    for (const auto& c : good) EXPECT_EQ(hsm_key_from_access_token(c.token), c.key) << c.token;
    // Every structural failure shares one message. Only well-formed claims that lack the key get
    // the distinct "no hsm_key" message.
    struct Bad {
        const char* token;
        const char* message;
    } bad[] = {
        {"APP-100:", "Invalid access token"},
        {"APP-100:abc", "Invalid access token"},
        {"APP-100:a.!!!.c", "Invalid access token"},
        {"h.==.s", "Invalid access token"},  // only padding
        {"APP-100:h.==.s", "Invalid access token"},
        {"APP-100:h.=.s", "Invalid access token"},
        {"APP-100:h.====.s", "Invalid access token"},
        {"APP-100:h..s", "Invalid access token"},
        {"APP-100:..", "Invalid access token"},
        {"APP-100:h.e.s", "Invalid access token"},         // one character past whole groups
        {"APP-100:h.eyJ4I=.s", "Invalid access token"},    // the same, padded
        {"APP-100:h.eyJ4=IjoxfQ.s", "Invalid access token"},  // padding inside
        {"APP-100:h. eyJ4IjoxfQ.s", "Invalid access token"},
        {"APP-100:h.eyJ4IjoxfQ.s", "Access token has no hsm_key"},
    };
    for (const auto& c : bad) EXPECT_EQ(error_of([&] { hsm_key_from_access_token(c.token); }), c.message) << c.token;
}

// ---- decoder ---------------------------------------------------------------------------------

std::vector<std::int32_t> symbol_values(std::int32_t ltp, std::int32_t volume, std::int32_t time,
                                        std::int32_t prev_close) {
    // Builds a 21-value symbol item: slot 0 is the price, slot 1 the volume, slots 2 and 3 the two
    // times, and slot 20 the previous close. All other slots are zero.
    std::vector<std::int32_t> v(21, 0);
    v[0] = ltp;
    v[1] = volume;
    v[2] = v[3] = time;
    v[20] = prev_close;
    v[12] = 777;  // OI: never handed out
    v[17] = 5;    // circuit limits: handed out as 0
    return v;
}

// Before each test, the fixture watches one stock topic and one index topic. feed() wraps items in
// a data frame numbered 7, and decoded records are appended to messages.
struct DecoderTest : ::testing::Test {
    FeedDecoder decoder;
    std::vector<Record> messages;
    void SetUp() override {
        decoder.watch("sf|nse_cm|3045", "NSE:SBIN-EQ");
        decoder.watch("if|nse_cm|Nifty 50", "NSE:NIFTY50-INDEX");
    }
    void feed(const std::vector<std::string>& items) {
        decoder.decode(FyersMarketService::data_frame(7, items), messages);
    }
    // Binds item id 3 to the SBIN topic with multiplier 1 and precision 2, so the raw value 81235
    // reads as 812.35.
    void bind_sbin() {
        feed({FyersMarketService::snapshot_item(3, "sf|nse_cm|3045", symbol_values(81235, 1000, 1700000000, 80000),
                                                1, 2)});
    }
};

// A snapshot emits every handed-out field in a fixed order, plus the derived ch and chp and the
// type and symbol. Here ch = 812.35 − 800.00 = 12.35 and chp = 12.35 / 800 × 100 = 1.54375, shown
// as 1.5438.
TEST_F(DecoderTest, SnapshotGivesTheWholeSymbolState) {
    bind_sbin();
    ASSERT_EQ(messages.size(), 1u);
    const Record& m = messages[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : m.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "ltp", "vol_traded_today", "last_traded_time", "exch_feed_time", "bid_size", "ask_size",
                        "bid_price", "ask_price", "last_traded_qty", "tot_buy_qty", "tot_sell_qty",
                        "avg_trade_price", "low_price", "high_price", "lower_ckt", "upper_ckt", "open_price",
                        "prev_close_price", "ch", "chp", "type", "symbol"}));
    EXPECT_DOUBLE_EQ(m["ltp"].get<double>(), 812.35);
    EXPECT_EQ(m["vol_traded_today"], 1000);
    EXPECT_EQ(m["exch_feed_time"], 1700000000);
    // The circuit limits come out as 0 even though their raw slot holds 5.
    EXPECT_EQ(m["upper_ckt"], 0);
    EXPECT_EQ(m["lower_ckt"], 0);
    EXPECT_DOUBLE_EQ(m["ch"].get<double>(), 12.35);
    EXPECT_DOUBLE_EQ(m["chp"].get<double>(), 1.5438);
    EXPECT_EQ(m["type"], "sf");
    EXPECT_EQ(m["symbol"], "NSE:SBIN-EQ");
}

TEST_F(DecoderTest, PricesAreScaledByPrecisionAndMultiplier) {
    // A price is raw / 10^precision / multiplier: 8123500 / 100 / 100 = 812.35, and 8000000 gives
    // 800.0.
    feed({FyersMarketService::snapshot_item(3, "sf|nse_cm|3045", symbol_values(8123500, 1, 1, 8000000), 100, 2)});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_DOUBLE_EQ(messages[0]["ltp"].get<double>(), 812.35);
    EXPECT_DOUBLE_EQ(messages[0]["prev_close_price"].get<double>(), 800.0);
}

// An update is compared with the stored state. The same values emit nothing, a change only in slot
// 12 (which is never handed out) emits nothing, and a change in time alone emits a record.
TEST_F(DecoderTest, UpdatesEmitOnlyWhenAHandedOutValueChanges) {
    bind_sbin();
    messages.clear();
    auto same = symbol_values(81235, 1000, 1700000000, 80000);
    feed({FyersMarketService::update_item(3, same)});
    EXPECT_TRUE(messages.empty()) << "nothing changed";
    auto oi_only = same;
    oi_only[12] = 999;
    feed({FyersMarketService::update_item(3, oi_only)});
    EXPECT_TRUE(messages.empty()) << "only a dropped field changed";
    auto time_only = same;
    time_only[3] = 1700000001;
    feed({FyersMarketService::update_item(3, time_only)});
    ASSERT_EQ(messages.size(), 1u) << "a change of time alone is news";
    EXPECT_EQ(messages[0]["exch_feed_time"], 1700000001);

    // A short update with no-value markers changes only what it carries.
    messages.clear();
    // INT32_MIN marks a slot with no value, so this four-value update sets only the price and
    // keeps the earlier volume and time.
    feed({FyersMarketService::update_item(3, {81300, INT32_MIN, INT32_MIN, INT32_MIN})});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_DOUBLE_EQ(messages[0]["ltp"].get<double>(), 813.0);
    EXPECT_EQ(messages[0]["vol_traded_today"], 1000);
    EXPECT_EQ(messages[0]["exch_feed_time"], 1700000001);
}

TEST_F(DecoderTest, IndexMessagesHaveTheirOwnFields) {
    // An index snapshot has six values and its own keys and order. Here ch = 22150.55 − 22000 =
    // 150.55, and chp = 0.684…, which appears as 0.68: two decimals, where the symbol record
    // showed four.
    feed({FyersMarketService::snapshot_item(9, "if|nse_cm|Nifty 50",
                                            {2215055, 2200000, 1700000000, 2220000, 2190000, 2200500}, 1, 2)});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].dump(),
              R"({"ltp":22150.55,"prev_close_price":22000.0,"exch_feed_time":1700000000,"high_price":22200.0,)"
              R"("low_price":21900.0,"open_price":22005.0,"ch":150.55,"chp":0.68,"type":"if",)"
              R"("symbol":"NSE:NIFTY50-INDEX"})");
    messages.clear();
    // Only the third slot carries a value, so the time changes while the stored price is kept.
    feed({FyersMarketService::update_item(9, {INT32_MIN, INT32_MIN, 1700000005})});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["exch_feed_time"], 1700000005);
    EXPECT_DOUBLE_EQ(messages[0]["ltp"].get<double>(), 22150.55);
}

TEST_F(DecoderTest, MalformedItemsAreSkippedWithoutLosingTheRest) {
    bind_sbin();
    messages.clear();
    auto update = FyersMarketService::update_item(3, {81300});
    // An update for a topic never bound is skipped; the next item is still read.
    feed({FyersMarketService::update_item(42, {1, 2, 3}), update});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_DOUBLE_EQ(messages[0]["ltp"].get<double>(), 813.0);

    // An unknown item kind ends the frame; a truncated item is dropped.
    messages.clear();
    // The unknown kind 99 stops the rest of this frame, so the valid update after it in the same
    // frame is lost.
    feed({bytes({99, 1, 2}), FyersMarketService::update_item(3, {81400})});
    EXPECT_TRUE(messages.empty());
    // The first six bytes of an update form a truncated item, which is dropped.
    feed({FyersMarketService::update_item(3, {81500}).substr(0, 6)});
    EXPECT_TRUE(messages.empty());

    // Snapshots of unwatched topics, of unknown kinds or with a zero multiplier bind nothing.
    feed({FyersMarketService::snapshot_item(4, "sf|nse_cm|9999", symbol_values(1, 1, 1, 1), 1, 2),
          FyersMarketService::snapshot_item(5, "dp|nse_cm|3045", symbol_values(1, 1, 1, 1), 1, 2),
          FyersMarketService::snapshot_item(6, "sf|nse_cm|3045", symbol_values(1, 1, 1, 1), 0, 2)});
    feed({FyersMarketService::update_item(4, {5}), FyersMarketService::update_item(5, {5}),
          FyersMarketService::update_item(6, {5})});
    EXPECT_TRUE(messages.empty());

    // Garbage and short frames decode to nothing at all.
    for (std::string frame : {std::string(), bytes({0}), bytes({0, 5, 6, 0}), bytes({0, 5, 6, 0, 0, 0, 1, 0, 9})}) {
        auto outcome = decoder.decode(frame, messages);
        EXPECT_FALSE(outcome.reply);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(DecoderTest, LiteItemsCarryThePriceOnly) {
    bind_sbin();
    messages.clear();
    // A lite item sets only the price. The second identical one changes nothing, so only one
    // record is emitted, with just ltp, symbol and type.
    feed({FyersMarketService::lite_item(3, 81600), FyersMarketService::lite_item(3, 81600)});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].dump(), R"({"ltp":816.0,"symbol":"NSE:SBIN-EQ","type":"sf"})");
}

TEST_F(DecoderTest, ControlRepliesGiveTheirStatusAndAckCount) {
    // A control frame yields a reply with its type and status text, and for authentication also
    // the ack count the service asks for.
    auto auth = decoder.decode(bytes({0, 14, 1, 2, 1, 0, 1, 'K', 2, 0, 4, 0, 0, 0, 3}), messages);
    ASSERT_TRUE(auth.reply);
    EXPECT_EQ(auth.reply->type, 1);
    EXPECT_EQ(auth.reply->status, "K");
    EXPECT_EQ(auth.reply->ack_count, 3u);
    auto sub = decoder.decode(bytes({0, 7, 4, 1, 1, 0, 3, 'B', 'a', 'd'}), messages);
    ASSERT_TRUE(sub.reply);
    EXPECT_EQ(sub.reply->type, 4);
    EXPECT_EQ(sub.reply->status, "Bad");
    // A data frame reports its message number, which the caller uses when acknowledging.
    auto data = decoder.decode(FyersMarketService::data_frame(12345, {}), messages);
    EXPECT_EQ(data.data_message, 12345u);
}

}  // namespace
