/*
 * Runs FyersDataSocket end to end against FyersMarketService, a local simulation of the token REST
 * endpoint and the binary feed. Each test points a feed at the simulation's URLs and routes
 * On_message into a Collector, which stores messages and the delivering thread. The test then
 * scripts ticks, raw frames, refusals, stalls and dropped connections on the service and waits for
 * their effects. The tests cover the order of client frames, acknowledgements, bad frames, failing
 * handlers, the subscription limit, reconnection with backoff and resubscription, prompt shutdown,
 * and how service-supplied text is escaped and shortened in errors and log lines.
 */
#include "quillbrook_core/platform/fyers/fyers_data_socket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/platform/fyers/data_socket.hpp"
#include "support/error_of.hpp"
#include "support/fyers_market.hpp"
#include "support/log_capture.hpp"

using namespace quillbrook_core;
using namespace quillbrook_core::fyers;
using namespace std::chrono_literals;
using quillbrook_test::error_of;
using quillbrook_test::FyersMarketService;
using quillbrook_test::LogCapture;
using quillbrook_test::ScriptedTick;

namespace {

// Turns byte values into a string for raw frames sent by the service.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// ---- the feed against the simulated service --------------------------------------------------

FyersHosts hosts_of(const FyersMarketService& service) {
    // Points the feed's REST and socket hosts at the simulation.
    FyersHosts hosts;
    hosts.api = service.rest_url();
    hosts.socket = service.feed_url();
    return hosts;
}

// On_message runs on the feed thread, so every access to messages is made under mutex. add() also
// records the delivering thread and wakes the waiters.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Record> messages;
    std::thread::id thread;

    void add(const Record& message) {
        std::lock_guard lock(mutex);
        messages.push_back(message);
        thread = std::this_thread::get_id();
        changed.notify_all();
    }
    // Returns false on timeout, so a lost message makes the assertion fail instead of hanging the
    // test.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return messages.size() >= count; });
    }
    // Until a message of `symbol` carries `ltp`.
    bool wait_for_price(const std::string& symbol, double ltp, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            for (const auto& m : messages)
                if (m["symbol"] == symbol && m.contains("ltp") && m["ltp"] == ltp) return true;
            return false;
        });
    }
    // Returns a copy, so the test can inspect messages without holding the lock while the feed
    // keeps adding.
    std::vector<Record> snapshot() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// The service lists two instruments. SBIN's previous close of 790 makes a tick at 802.25 give ch
// 12.25.
struct FeedTest : ::testing::Test {
    FyersMarketService service;
    void SetUp() override {
        service.add_instrument({.symbol = "NSE:SBIN-EQ", .fytoken = "10100000003045", .ltp = 800, .prev_close = 790});
        service.add_instrument({.symbol = "NSE:TCS-EQ", .fytoken = "101000000011536", .ltp = 3500, .prev_close = 3500});
    }
    // The handler holds collector by reference, so each test declares its Collector before the
    // feed so that the collector outlives it.
    std::unique_ptr<FyersDataSocket> make_feed(Collector& collector, bool reconnect = true) {
        auto feed = std::make_unique<FyersDataSocket>(service.access_token(), false, reconnect, hosts_of(service));
        feed->On_message = [&collector](const Record& m) { collector.add(m); };
        return feed;
    }
};

TEST_F(FeedTest, ScriptedTicksArriveDecodedOnTheFeedThread) {
    Collector collector;
    auto feed = make_feed(collector);
    feed->connect();
    feed->subscribe({"NSE:SBIN-EQ"}, "SymbolUpdate");
    ASSERT_TRUE(service.wait_for_subscription("sf|nse_cm|3045", 5s));
    // The first message is the subscription snapshot at the instrument's price of 800. The TCS
    // tick is never delivered because it was not subscribed.
    ASSERT_TRUE(collector.wait_for(1));  // the snapshot
    service.play({{"NSE:SBIN-EQ", 801.5, 1200, 1700000100},
                  {"NSE:TCS-EQ", 3510, 10, 1700000100},  // not subscribed
                  {"NSE:SBIN-EQ", 802.25, 1300, 1700000101}});
    ASSERT_TRUE(collector.wait_for(3));
    auto messages = collector.snapshot();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_DOUBLE_EQ(messages[0]["ltp"].get<double>(), 800.0);
    EXPECT_DOUBLE_EQ(messages[1]["ltp"].get<double>(), 801.5);
    EXPECT_EQ(messages[1]["vol_traded_today"], 1200);
    EXPECT_EQ(messages[1]["exch_feed_time"], 1700000100);
    EXPECT_DOUBLE_EQ(messages[2]["ltp"].get<double>(), 802.25);
    EXPECT_DOUBLE_EQ(messages[2]["ch"].get<double>(), 12.25);
    for (const auto& m : messages) {
        EXPECT_EQ(m["symbol"], "NSE:SBIN-EQ");
        EXPECT_EQ(m["type"], "sf");
    }
    // Delivery must happen on the feed's own thread, not on the test's thread.
    EXPECT_NE(collector.thread, std::this_thread::get_id());

    // The client sent authentication, mode and subscription, in that order.
    auto frames = service.client_frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0], auth_frame("test-hsm-key"));
    EXPECT_EQ(frames[1], mode_frame(false));
    EXPECT_EQ(frames[2], subscribe_frame({"sf|nse_cm|3045"}));
    // Exactly one token request is made, carrying the subscribed symbols as its body and the
    // access token as its authorization.
    auto requests = service.token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], (nlohmann::json{{"symbols", {"NSE:SBIN-EQ"}}}));
    EXPECT_EQ(requests[0]["authorization"], service.access_token());
    feed->close_connection();
}

TEST_F(FeedTest, BadFramesAndFailingHandlersNeverStopTheFeed) {
    Collector collector;
    auto feed = make_feed(collector);
    int calls = 0;
    // The second handler call throws, so that tick's message is lost, but the feed must keep
    // reading.
    feed->On_message = [&](const Record& m) {
        if (++calls == 2) throw Error("handler failed");
        collector.add(m);
    };
    feed->subscribe({"NSE:SBIN-EQ"}, "SymbolUpdate");  // before connecting: sent at connect
    feed->connect();
    ASSERT_TRUE(collector.wait_for(1));
    service.play({{"NSE:SBIN-EQ", 801, 1, 1700000001}});  // this one's handler call fails
    // The raw frames that follow are garbage or unknown; each must be skipped, and the later tick
    // must still arrive as the second collected message.
    service.send_raw(bytes({0, 3, 6, 0}));
    service.send_raw(bytes({0, 9, 6, 0, 0, 0, 1, 0, 2, 77, 1, 2, 3}));
    service.send_raw(std::string(200, '\xff'));
    service.send_raw(bytes({0, 7, 99, 1, 1, 0, 1, 'X'}));
    service.play({{"NSE:SBIN-EQ", 802, 2, 1700000002}});
    ASSERT_TRUE(collector.wait_for(2));
    EXPECT_DOUBLE_EQ(collector.snapshot()[1]["ltp"].get<double>(), 802.0);
    feed->close_connection();
}

TEST_F(FeedTest, AcknowledgesEveryNthDataFrame) {
    // With an ack count of 2, the snapshot plus three ticks make four data frames, and so two
    // acks.
    service.set_ack_count(2);
    Collector collector;
    auto feed = make_feed(collector);
    feed->connect();
    feed->subscribe({"NSE:SBIN-EQ"}, "SymbolUpdate");
    ASSERT_TRUE(collector.wait_for(1));
    service.play({{"NSE:SBIN-EQ", 801, 1, 1}, {"NSE:SBIN-EQ", 802, 2, 2}, {"NSE:SBIN-EQ", 803, 3, 3}});
    ASSERT_TRUE(collector.wait_for(4));
    feed->close_connection();
    int acks = 0;
    // Ack frames are recognised by the length and third byte that ack_frame produces.
    for (const auto& frame : service.client_frames()) acks += frame.size() == 11 && frame[2] == 3;
    EXPECT_EQ(acks, 2);  // after the 2nd and the 4th data frame
}

TEST_F(FeedTest, ConnectRaisesWhenTheFeedRefusesOrIsAbsent) {
    service.refuse_authentication(true);
    Collector collector;
    auto feed = make_feed(collector);
    try {
        feed->connect();
        ADD_FAILURE() << "connect succeeded";
    } catch (const Error& e) {
        // The service's refusal reason is carried in the error text.
        EXPECT_STREQ(e.what(), "Fyers feed authentication failed: Invalid token");
    }
    service.refuse_authentication(false);
    feed->connect();  // a failed connect can be tried again
    feed->close_connection();
    FyersHosts closed = hosts_of(service);
    // Nothing listens on port 1, so connecting there must throw.
    closed.socket = "ws://127.0.0.1:1/hsm/v1-5/prod";
    FyersDataSocket absent(service.access_token(), false, true, closed);
    EXPECT_ANY_THROW(absent.connect());
    // A token that has already expired fails with the expiry message.
    FyersDataSocket expired(service.access_token("APP-100", -10), false, true, hosts_of(service));
    try {
        expired.connect();
        ADD_FAILURE() << "an expired token connected";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Access token has expired");
    }
}

TEST_F(FeedTest, SubscribeRefusesUnknownSymbolsAndOtherDataTypes) {
    Collector collector;
    auto feed = make_feed(collector);
    feed->connect();
    try {
        feed->subscribe({"NSE:SBIN-EQ", "NSE:NOPE-EQ"}, "SymbolUpdate");
        ADD_FAILURE() << "an unknown symbol was accepted";
    } catch (const Error& e) {
        // The error lists only the symbols the service did not recognise.
        EXPECT_STREQ(e.what(), "Invalid symbols: NSE:NOPE-EQ");
    }
    EXPECT_THROW(feed->subscribe({"NSE:SBIN-EQ"}, "DepthUpdate"), Error);
    feed->close_connection();
}

// A topic already subscribed is not counted again; the 5001st distinct one is refused.
TEST_F(FeedTest, SubscriptionsStopAtFiveThousandTopicsAndRepeatsDoNotCount) {
    // 5001 distinct instruments with distinct tokens. After the first call there are 4999 topics,
    // the second call adds only symbols[4999] for 5000, and symbols[17] is a repeat. Adding
    // symbols[5000] would make 5001, so that call is refused.
    std::vector<std::string> symbols;
    for (int i = 0; i < 5001; ++i) {
        symbols.push_back("NSE:S" + std::to_string(i) + "-EQ");
        service.add_instrument({.symbol = symbols.back(), .fytoken = "1010000000" + std::to_string(20000 + i)});
    }
    Collector collector;
    auto feed = make_feed(collector);  // not connected: the topics are only recorded
    feed->subscribe(std::vector<std::string>(symbols.begin(), symbols.begin() + 4999), "SymbolUpdate");
    feed->subscribe({symbols[0], symbols[4998], symbols[4999]}, "SymbolUpdate");  // one new topic
    feed->subscribe({symbols[17]}, "SymbolUpdate");
    try {
        feed->subscribe({symbols[5], symbols[5000]}, "SymbolUpdate");
        ADD_FAILURE() << "a 5001st topic was accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Fyers feed subscription limit of 5000 topics reached");
    }
}

TEST_F(FeedTest, ReconnectsAndSubscribesAgainAfterTheConnectionDrops) {
    Collector collector;
    auto feed = make_feed(collector);  // the default waits: the first retry comes after a second
    feed->connect();
    feed->subscribe({"NSE:SBIN-EQ"}, "SymbolUpdate");
    ASSERT_TRUE(collector.wait_for(1));
    // After the drop, the test waits for a second authentication, the renewed subscription, a
    // fresh snapshot as the second message, and then a live tick.
    service.drop_connections();
    ASSERT_TRUE(service.wait_for_authentications(2, 15s));
    ASSERT_TRUE(service.wait_for_subscription("sf|nse_cm|3045", 5s));
    ASSERT_TRUE(collector.wait_for(2));  // the new snapshot
    service.play({{"NSE:SBIN-EQ", 805, 5, 1700000005}});
    ASSERT_TRUE(collector.wait_for(3));
    EXPECT_DOUBLE_EQ(collector.snapshot()[2]["ltp"].get<double>(), 805.0);
    feed->close_connection();
}

// Waits, polling, until `done` holds.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 10s) {
    // Polls every 5 ms until done() holds and returns false once the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The outage is kept fast by short waits: the feed refuses connections across many capped
// waits (a client that gave up after five tries would stay down), then comes back.
TEST_F(FeedTest, KeepsReconnectingThroughALongOutageAndSubscribesWhatCameMeanwhile) {
    // Retries wait from 5 ms up to a cap of 20 ms, so tens of refused attempts take well under the
    // timeouts.
    const Backoff quick{.first = 5ms, .cap = 20ms};
    Collector collector;
    FyersDataSocket feed(service.access_token(), false, true, hosts_of(service), quick);
    feed.On_message = [&collector](const Record& m) { collector.add(m); };
    LogCapture log;
    feed.connect();
    feed.subscribe({"NSE:SBIN-EQ"}, "SymbolUpdate");
    ASSERT_TRUE(collector.wait_for(1));
    EXPECT_EQ(feed.connections(), 1u);

    service.refuse_connections(true);
    service.drop_connections();
    // Waiting for 21 and then 41 attempts makes the feed pass many capped waits while it is down.
    // TCS is subscribed between them.
    ASSERT_TRUE(eventually([&] { return service.connection_attempts() >= 21; }));
    feed.subscribe({"NSE:TCS-EQ"}, "SymbolUpdate");  // while the feed is down
    ASSERT_TRUE(eventually([&] { return service.connection_attempts() >= 41; }));
    service.refuse_connections(false);

    // Both the TCS topic, added during the outage, and the SBIN topic from before must be
    // subscribed on the new connection.
    ASSERT_TRUE(service.wait_for_subscription("sf|nse_cm|11536", 10s));
    ASSERT_TRUE(service.wait_for_subscription("sf|nse_cm|3045", 5s));
    service.play({{"NSE:SBIN-EQ", 805, 5, 1700000005}, {"NSE:TCS-EQ", 3520, 7, 1700000006}});
    EXPECT_TRUE(collector.wait_for_price("NSE:SBIN-EQ", 805.0));
    EXPECT_TRUE(collector.wait_for_price("NSE:TCS-EQ", 3520.0));
    // connections() counts successful connections only: the first one and the recovery, not the
    // refused attempts.
    EXPECT_EQ(feed.connections(), 2u);
    feed.close_connection();

    // One loss and one recovery with its downtime; the failed attempts only at debug level.
    long lost = 0, back = 0, attempts = 0;
    for (const auto& line : log.lines()) {
        lost += line.rfind("error Fyers feed lost: ", 0) == 0;
        back += line.rfind("info Fyers feed back after ", 0) == 0 && line.size() > 2 && line.substr(line.size() - 2) == " s";
        attempts += line.rfind("debug Fyers feed still down: ", 0) == 0;
    }
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(back, 1);
    // Most of the refused attempts must appear as debug "still down" lines, with at least 39 of
    // them.
    EXPECT_GE(attempts, 39);
}

TEST_F(FeedTest, CloseEndsAConnectionAttemptAtOnce) {
    Collector collector;
    FyersDataSocket feed(service.access_token(), false, true, hosts_of(service), Backoff{.first = 5ms, .cap = 5ms});
    feed.On_message = [&collector](const Record& m) { collector.add(m); };
    feed.connect();
    // With the handshake stalled, the retry hangs until close_connection aborts it.
    service.stall(true);  // the next opening handshake is never answered
    service.drop_connections();
    ASSERT_TRUE(eventually([&] { return service.connection_attempts() >= 2; }));
    const auto asked = std::chrono::steady_clock::now();
    feed.close_connection();
    // Without the abort the attempt would run to its 30 s timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    service.stall(false);
}

TEST_F(FeedTest, CloseConnectionEndsDeliveryAndTheThread) {
    Collector collector;
    auto feed = make_feed(collector, /*reconnect=*/true);
    feed->connect();
    feed->subscribe({"NSE:SBIN-EQ"}, "SymbolUpdate");
    ASSERT_TRUE(collector.wait_for(1));
    // After close, no later tick is delivered, the service sees no new authentication, and connect
    // throws.
    feed->close_connection();  // returns once the feed thread has ended
    EXPECT_TRUE(service.wait_for_closed_sessions(1, 5s));
    service.play({{"NSE:SBIN-EQ", 900, 9, 1700000009}});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(collector.snapshot().size(), 1u);
    EXPECT_EQ(service.authentications(), 1) << "no reconnect after a requested close";
    EXPECT_THROW(feed->connect(), Error);
    feed->close_connection();  // a second close is harmless
}

// ---- outside text in errors and the log --------------------------------------------------------

// 3 KB from the service whose newline would start a line of its own.
const std::string forged = "Bad token\nerror forged line" + std::string(3000, 'x');
// How that text must begin once shown: the newline as the two characters \n, followed by its first
// characters.
const std::string forged_shown = "Bad token\\nerror forged line" + std::string(10, 'x');

// One line of at most 300 characters of outside text after our own words.
void expect_one_short_line(const std::string& text) {
    EXPECT_LE(text.size(), 400u) << text.substr(0, 100);
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
    });
    EXPECT_FALSE(control) << text.substr(0, 100);
}

TEST_F(FeedTest, FeedStatusTextStaysOneShortLine) {
    LogCapture log;
    service.refuse_authentication(true, forged);
    FyersDataSocket feed(service.access_token(), false, true, hosts_of(service), Backoff{.first = 5ms, .cap = 5ms});
    // The authentication refusal must show the service's text escaped and shortened, and still
    // form one line.
    const std::string refused = error_of([&] { feed.connect(); });
    EXPECT_EQ(refused.rfind("Fyers feed authentication failed: " + forged_shown, 0), 0u) << refused.substr(0, 100);
    expect_one_short_line(refused);

    service.refuse_authentication(false);
    feed.connect();
    // Polls the captured log until some line starts with the given prefix.
    const auto logged = [&](const std::string& start) {
        return eventually([&] {
            const auto lines = log.lines();
            return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(start, 0) == 0; });
        });
    };
    // A refused subscription reply is logged at error level, and a refused reconnection at debug
    // level, each with the same escaped text.
    service.send_raw(FyersMarketService::reply_frame(4, forged));  // a refused subscription
    EXPECT_TRUE(logged("error Fyers feed request 4 refused: " + forged_shown));
    service.refuse_authentication(true, forged);  // the next connection is refused
    service.drop_connections();
    EXPECT_TRUE(logged("debug Fyers feed still down: Fyers feed authentication failed: " + forged_shown));
    feed.close_connection();

    // No captured line may begin with the text that followed the embedded newline.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.rfind("error forged", 0), std::string::npos) << line.substr(0, 100);
        expect_one_short_line(line);
    }
}

TEST_F(FeedTest, TokensOfTheSymbolTokenReplyStayOneShortLine) {
    struct Case {
        std::string symbol;
        std::string fytoken;
        std::string message;
    } cases[] = {
        {"NSE:ODD-EQ", "9999" + forged, "Unknown segment of NSE:ODD-EQ: 9999" + forged_shown},
        {"NSE:SHORT-EQ", "1010\r\n\x1b[2J", "Invalid fyToken of NSE:SHORT-EQ: 1010\\r\\n\\x1b[2J"},
    };
    Collector collector;
    // Subscribing fetches tokens from the REST service even when the feed is not connected, so bad
    // tokens fail here.
    auto feed = make_feed(collector);  // not connected: subscribing reads the tokens all the same
    for (const auto& c : cases) {
        service.add_instrument({.symbol = c.symbol, .fytoken = c.fytoken, .topic = "sf|nse_cm|0"});
        const std::string message = error_of([&] { feed->subscribe({c.symbol}, "SymbolUpdate"); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message.substr(0, 100);
        expect_one_short_line(message);
    }
}

}  // namespace
