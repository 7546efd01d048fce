/*
 * Exercises the notification relay against a local WebSocket sink on one io_context. The tests
 * cover the chat URL, send order and pacing, price topics coalescing to their latest value,
 * producers on other threads, disconnect, reconnection after a closed or stalled connection, and
 * connect failures. Each test queues jobs, connects inside run_until_complete, and polls the sink
 * with eventually until the expected frames arrive. It then checks the payloads and the log lines.
 */
#include "quillbrook_core/alertrelay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "quillbrook_core/common/errors.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"
#include "support/notification_sink.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;
using quillbrook_test::error_of;
using quillbrook_test::LogCapture;
using quillbrook_test::NotificationSink;

namespace {

// Lets the loop run until `done` holds or the time is up.
Task<bool> eventually(std::function<bool()> done, std::chrono::milliseconds timeout = 5s) {
    // Polls every 10 ms instead of blocking, so the relay's sender keeps running on the same loop
    // while the test waits.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) co_return false;
        co_await sleep_for(10ms);
    }
    co_return true;
}

std::vector<std::string> payloads(const NotificationSink& sink) {
    std::vector<std::string> out;
    // Drops timing and framing, keeping only the text of each frame in arrival order.
    for (const auto& frame : sink.frames()) out.push_back(frame.payload);
    return out;
}

// Each test gets a fresh io_context and sink, so frames and targets from one test never leak into
// another.
struct RelayTest : ::testing::Test {
    boost::asio::io_context io;
    NotificationSink sink;
};

TEST_F(RelayTest, ChatUrlJoinsTheBaseAndTheRunKeyUnchanged) {
    // Both forms of the base, with and without a trailing slash, must yield exactly one slash
    // before "chats".
    for (const char* base : {"ws://host:9000/base", "ws://host:9000/base/"}) {
        NotificationManager relay(base, "run-key");
        EXPECT_EQ(relay.chat_url, "ws://host:9000/base/chats/run-key") << base;
        EXPECT_FALSE(relay.has_websocket());
        EXPECT_FALSE(relay.has_task());
    }
}

TEST_F(RelayTest, QueuedJobsGoOutOneTextFrameAtATimeOldestFirst) {
    NotificationManager relay(sink.url() + "/", "k1");
    // These jobs are queued before connect; they wait and go out in the order given once the
    // connection opens.
    relay.send_message("news", Record{{"b", 1}, {"a", nullptr}});
    relay.subscribe("news");
    for (int i = 0; i < 8; ++i) relay.send_message("seq", Record{{"i", i}});
    run_until_complete(io, [&]() -> Task<void> {
        co_await relay.connect();
        EXPECT_TRUE(relay.has_websocket());
        EXPECT_TRUE(relay.has_task());
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() >= 10; }));
    }());
    EXPECT_EQ(sink.targets(), std::vector<std::string>{"/chats/k1"});  // a base ending in "/" too
    auto frames = sink.frames();
    ASSERT_EQ(frames.size(), 10u);
    // Record keys keep their insertion order in the JSON, so b comes before a, and a null value is
    // written as null.
    EXPECT_EQ(frames[0].payload, R"({"type":"send_message","topic":"news","data":{"b":1,"a":null}})");
    EXPECT_EQ(frames[1].payload, R"({"type":"subscription","topic":"news"})");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(frames[2 + i].payload, R"({"type":"send_message","topic":"seq","data":{"i":)" +
                                              std::to_string(i) + "}}");
    }
    // Paced: a pause of 0.1 s before every send (back to back without it). Arrival times are
    // judged as a whole, since a busy machine can hold one frame back and deliver two together.
    std::vector<std::chrono::steady_clock::duration> gaps;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        gaps.push_back(frames[i].at - frames[i - 1].at);
        EXPECT_FALSE(frames[i].binary);
    }
    std::sort(gaps.begin(), gaps.end());
    // With nine gaps, the median must reach 50 ms, which is half the pause, so a single late frame
    // cannot fail the test.
    EXPECT_GE(gaps[gaps.size() / 2], 50ms);
    // Nine pauses of 0.1 s should span at least 0.9 s; allowing 70 ms each leaves room for timer
    // slack.
    EXPECT_GE(frames.back().at - frames.front().at, 9 * 70ms);
}

TEST_F(RelayTest, OnlyTheLatestPriceOfATopicWaitsOtherJobsAreKept) {
    NotificationManager relay(sink.url(), "k1");
    // Only topics that match this run's key and the ltp pattern coalesce. topic_k1_ltp_17 keeps
    // just its last price, 3.0, in the slot of its first job. The alert jobs and
    // topic_other_ltp_17, whose key is not k1, are kept as duplicates.
    relay.send_message("topic_k1_ltp_17", Record{{"ltp", 1.0}, {"symbol", "A"}});
    relay.send_message("topic_k1_ltp_18", Record{{"ltp", 5.0}, {"symbol", "B"}});
    relay.send_message("alert", Record{{"n", 1}});
    relay.send_message("topic_k1_ltp_17", Record{{"ltp", 2.0}, {"symbol", "A"}});
    relay.send_message("alert", Record{{"n", 1}});
    relay.send_message("topic_k1_ltp_17", Record{{"ltp", 3.0}, {"symbol", "A"}});
    relay.send_message("topic_other_ltp_17", Record{{"ltp", 9.0}});
    relay.send_message("topic_other_ltp_17", Record{{"ltp", 9.0}});
    run_until_complete(io, [&]() -> Task<void> {
        co_await relay.connect();
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() >= 6; }));
        // Once sent, a new price for the topic is queued again.
        relay.send_message("topic_k1_ltp_17", Record{{"ltp", 4.0}, {"symbol", "A"}});
        // The 4.0 price arrives after 3.0 was already sent, so it forms a new job at the end
        // instead of merging into a job that has gone.
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() >= 7; }));
    }());
    EXPECT_EQ(payloads(sink),
              (std::vector<std::string>{
                  R"({"type":"send_message","topic":"topic_k1_ltp_17","data":{"ltp":3.0,"symbol":"A"}})",
                  R"({"type":"send_message","topic":"topic_k1_ltp_18","data":{"ltp":5.0,"symbol":"B"}})",
                  R"({"type":"send_message","topic":"alert","data":{"n":1}})",
                  R"({"type":"send_message","topic":"alert","data":{"n":1}})",
                  R"({"type":"send_message","topic":"topic_other_ltp_17","data":{"ltp":9.0}})",
                  R"({"type":"send_message","topic":"topic_other_ltp_17","data":{"ltp":9.0}})",
                  R"({"type":"send_message","topic":"topic_k1_ltp_17","data":{"ltp":4.0,"symbol":"A"}})",
              }));
}

// Prices queued by handle share the topic's one pending job with those given as records, and
// go out in the same shape.
TEST_F(RelayTest, PricesByHandleAndByRecordShareOnePendingJobPerTopic) {
    NotificationManager relay(sink.url(), "k1");
    // A handle is fixed per topic name: the same name gives the same handle, and a non-price topic
    // gives no_price_topic.
    const std::size_t a = relay.price_topic("topic_k1_ltp_17");
    EXPECT_EQ(relay.price_topic("topic_k1_ltp_17"), a);
    EXPECT_NE(relay.price_topic("topic_k1_ltp_18"), a);
    EXPECT_EQ(relay.price_topic("alert"), NotificationManager::no_price_topic);
    EXPECT_EQ(relay.price_topic("topic_other_ltp_17"), NotificationManager::no_price_topic);

    relay.send_price(a, 1.5, "A");
    relay.send_message("alert", Record{{"n", 1}});
    // A record with an extra field still replaces the pending price. The later send_price with
    // 3.25 replaces it again, so the extra x never goes out.
    relay.send_message("topic_k1_ltp_17", Record{{"ltp", 2.0}, {"symbol", "A"}, {"x", 1}});
    relay.send_price(relay.price_topic("topic_k1_ltp_18"), 5.0, "B");
    relay.send_price(a, 3.25, "A");
    run_until_complete(io, [&]() -> Task<void> {
        co_await relay.connect();
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() >= 3; }));
        relay.send_message("topic_k1_ltp_17", Record{{"ltp", 4.0}, {"symbol", "A"}});
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() >= 4; }));
    }());
    EXPECT_EQ(payloads(sink),
              (std::vector<std::string>{
                  R"({"type":"send_message","topic":"topic_k1_ltp_17","data":{"ltp":3.25,"symbol":"A"}})",
                  R"({"type":"send_message","topic":"alert","data":{"n":1}})",
                  R"({"type":"send_message","topic":"topic_k1_ltp_18","data":{"ltp":5.0,"symbol":"B"}})",
                  R"({"type":"send_message","topic":"topic_k1_ltp_17","data":{"ltp":4.0,"symbol":"A"}})",
              }));
}

TEST_F(RelayTest, ProducersOnOtherThreadsLoseNothing) {
    NotificationManager relay(sink.url(), "k1");
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        // Four threads queue jobs while the relay connects. The test checks that all 12 jobs
        // arrive and that each thread's three keep their relative order, not how the threads
        // interleave.
        producers.emplace_back([&relay, t] {
            for (int i = 0; i < 3; ++i) relay.send_message("p" + std::to_string(t), Record{{"i", i}});
        });
    }
    run_until_complete(io, [&]() -> Task<void> {
        co_await relay.connect();
        for (auto& p : producers) p.join();
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() >= 12; }));
    }());
    auto sent = payloads(sink);
    ASSERT_EQ(sent.size(), 12u);
    for (int t = 0; t < 4; ++t) {  // each producer's jobs in its own order
        std::vector<std::string> mine;
        for (const auto& p : sent)
            if (p.find("\"p" + std::to_string(t) + "\"") != std::string::npos) mine.push_back(p);
        ASSERT_EQ(mine.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_NE(mine[i].find("{\"i\":" + std::to_string(i) + "}"), std::string::npos);
    }
}

TEST_F(RelayTest, DisconnectStopsTheSenderAndLeavesTheConnectionOpen) {
    NotificationManager relay(sink.url(), "k1");
    ::testing::internal::CaptureStderr();
    run_until_complete(io, [&]() -> Task<void> {
        // Calling disconnect before connect must be a no-op, not an error.
        co_await relay.disconnect();  // before connect: nothing happens
        co_await relay.connect();
        // 350 ms covers several send pauses during which nothing is queued.
        co_await sleep_for(350ms);
        EXPECT_TRUE(sink.frames().empty()) << "an empty queue sends nothing";
        relay.send_message("a", Record{{"n", 1}});
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() == 1; }));
        co_await relay.disconnect();
        relay.send_message("b", Record{{"n", 2}});  // still accepted, never sent
        co_await sleep_for(400ms);
        co_await relay.disconnect();  // again: no effect
    }());
    // Stopping on request is quiet: the sender's stop message must not reach stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("notification sender stopped"), std::string::npos);
    EXPECT_EQ(sink.frames().size(), 1u);
    EXPECT_TRUE(relay.has_websocket());
    EXPECT_TRUE(relay.has_task());
}

TEST_F(RelayTest, AClosedConnectionIsOpenedAgainAndLosesNoJob) {
    // A short backoff, 10 ms at first and 50 ms at most, lets reconnection fit well inside the
    // test's timeouts.
    NotificationManager relay(sink.url(), "k1", Backoff{.first = 10ms, .cap = 50ms});
    bool other_work_done = false;
    LogCapture log;
    run_until_complete(io, [&]() -> Task<void> {
        co_await relay.connect();
        relay.send_message("a", Record{{"n", 1}});
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() == 1; }));
        sink.close_connections();
        // Jobs queued during the 200 ms outage must still arrive, over a second connection to the
        // same target.
        co_await sleep_for(200ms);
        for (int i = 0; i < 5; ++i) relay.send_message("after", Record{{"n", i}});  // producers never fail
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() == 6; }));
        other_work_done = true;  // the loop went on running
        co_await relay.disconnect();
    }());
    EXPECT_TRUE(other_work_done);
    auto sent = payloads(sink);
    ASSERT_EQ(sent.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sent[1 + i], R"({"type":"send_message","topic":"after","data":{"n":)" + std::to_string(i) + "}}");
    EXPECT_EQ(sink.targets(), (std::vector<std::string>{"/chats/k1", "/chats/k1"}));
    // Exactly one loss line and one recovery line are expected, so a single drop must not log once
    // per retry.
    EXPECT_EQ(log.count("error notification service lost: The WebSocket stream was gracefully closed at both "
                        "endpoints; reconnecting to " + relay.chat_url),
              1);
    long back = 0;
    // Matched by prefix, since the rest of the line is not fixed by the test.
    for (const auto& line : log.lines()) back += line.rfind("info notification service back after ", 0) == 0;
    EXPECT_EQ(back, 1);
}

// A service that stops reading stops answering pings: the connection is dropped after the
// timeout and opened again once the service reads again. Meanwhile prices keep only their latest.
TEST_F(RelayTest, AStalledServiceIsDroppedAndTheRelayComesBack) {
    NotificationManager relay(sink.url(), "k1", Backoff{.first = 20ms, .cap = 100ms}, 300ms);
    LogCapture log;
    auto lost = [&] {
        for (const auto& line : log.lines())
            if (line.rfind("error notification service lost: ", 0) == 0) return true;
        return false;
    };
    auto has = [&](const std::string& payload) {
        const auto sent = payloads(sink);
        return std::find(sent.begin(), sent.end(), payload) != sent.end();
    };
    const std::string during = R"({"type":"send_message","topic":"during","data":{"n":2}})";
    const std::string latest = R"({"type":"send_message","topic":"topic_k1_ltp_7","data":{"ltp":102.0}})";
    run_until_complete(io, [&]() -> Task<void> {
        co_await relay.connect();
        relay.send_message("before", Record{{"n", 1}});
        EXPECT_TRUE(co_await eventually([&] { return sink.frames().size() == 1; }));
        sink.stall(true);
        relay.send_message("nudge", Record{{"n", 0}});  // the last frame the service reads
        EXPECT_TRUE(co_await eventually(lost));
        // Three prices for one topic are queued while disconnected. Only 102.0 may be sent, which
        // the check after the run enforces.
        for (int i = 0; i < 3; ++i) relay.send_message("topic_k1_ltp_7", Record{{"ltp", 100.0 + i}});
        relay.send_message("during", Record{{"n", 2}});
        // While the service is stalled, reconnect handshakes go unanswered too, so "during" stays
        // unsent.
        co_await sleep_for(500ms);  // attempts meanwhile time out: the service reads no handshake
        EXPECT_FALSE(has(during));
        sink.stall(false);
        // 10 s leaves room for backoff and handshake timeouts before the service is reached again.
        EXPECT_TRUE(co_await eventually([&] { return has(during) && has(latest); }, 10s));
        co_await relay.disconnect();
    }());
    for (const auto& payload : payloads(sink)) {
        EXPECT_EQ(payload.find("100.0"), std::string::npos) << "a superseded price was sent";
        EXPECT_EQ(payload.find("101.0"), std::string::npos) << "a superseded price was sent";
    }
    long back = 0;
    for (const auto& line : log.lines()) back += line.rfind("info notification service back after ", 0) == 0;
    EXPECT_EQ(back, 1);
}

TEST_F(RelayTest, DisconnectEndsTheAttemptsToReconnect) {
    NotificationManager relay(sink.url(), "k1", Backoff{.first = 10ms, .cap = 10ms});
    std::chrono::steady_clock::time_point disconnected;
    run_until_complete(io, [&]() -> Task<void> {
        co_await relay.connect();
        // Refusing before closing makes every reconnect attempt fail, so the relay is still
        // retrying when disconnect comes.
        sink.refuse(true);
        sink.close_connections();
        relay.send_message("a", Record{{"n", 1}});
        co_await sleep_for(300ms);  // refused again and again
        co_await relay.disconnect();
        disconnected = std::chrono::steady_clock::now();
        sink.refuse(false);
        co_await sleep_for(300ms);
    }());
    // A single recorded target means that no attempt in the 300 ms after disconnect reached the
    // sink, even once refusals stopped.
    EXPECT_EQ(sink.targets().size(), 1u);  // no connection after the first
    // "a" may still reach the first connection while the sink is closing it; nothing comes later.
    for (const auto& frame : sink.frames()) EXPECT_LT(frame.at, disconnected) << frame.payload;
}

TEST_F(RelayTest, ConnectFailuresNameTheServiceAndStartNoTask) {
    sink.refuse(true);
    NotificationManager refused(sink.url(), "k1");
    // The error names the full chat URL and the underlying cause, and neither a socket nor a
    // sender task is left behind.
    EXPECT_EQ(error_of([&] { run_until_complete(io, refused.connect()); }),
              "cannot connect to the notification service at " + refused.chat_url +
                  ": The WebSocket handshake was declined by the remote peer");
    EXPECT_FALSE(refused.has_websocket());
    EXPECT_FALSE(refused.has_task());
    NotificationManager unreachable("ws://127.0.0.1:1", "k1");
    EXPECT_EQ(error_of([&] { run_until_complete(io, unreachable.connect()); }),
              "cannot connect to the notification service at ws://127.0.0.1:1/chats/k1: Connection refused");
    NotificationManager malformed("not a url", "k1");
    // An unparsable base still fails with Error, though its message is not checked.
    EXPECT_THROW(run_until_complete(io, malformed.connect()), Error);
    EXPECT_FALSE(malformed.has_task());
}

TEST_F(RelayTest, TheSenderNeedsAConnection) {
    NotificationManager relay(sink.url(), "k1");
    try {
        // Running the sender directly, without connect, trips an assertion whose message is
        // checked verbatim.
        run_until_complete(io, relay.run_websocket());
        ADD_FAILURE() << "the sender ran without a connection";
    } catch (const AssertionError& e) {
        EXPECT_STREQ(e.what(), "websocket must not be None");
    }
}

}  // namespace
