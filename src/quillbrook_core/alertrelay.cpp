/*
 * Queues notification jobs from any thread behind a mutex and sends them as JSON text frames over
 * one WebSocket, from a single sender coroutine that takes at most one job every 0.1 s.
 * send_message, subscribe and send_price push Jobs into State's deque. Price topics, those
 * starting with "topic_<key>_ltp_", are coalesced: a new price overwrites the job already waiting
 * for its topic instead of queuing another. connect opens the connection, starts a reader that
 * discards incoming frames, and spawns send_jobs, which alternates sending until the connection is
 * lost with reconnecting. disconnect and the destructor stop the sender through a shared
 * cancellation signal.
 */
#include "quillbrook_core/alertrelay.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/common/url.hpp"
#include "quillbrook_core/platform/websocket/websocket.hpp"

namespace quillbrook_core {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// A queued job. A price job names its topic by handle (`price`); its data is the record
// given to send_message, or, when `plain`, {"ltp": ltp, "symbol": symbol}.
struct Job {
    bool subscription = false;
    std::string topic;
    Record data;
    // An index into State::price_topics, or no_price_topic for ordinary jobs; a price job's topic
    // text is filled in only when take() hands it out.
    std::size_t price = NotificationManager::no_price_topic;
    // When set, encode builds the data from ltp and symbol and ignores `data`.
    bool plain = false;
    double ltp = 0.0;
    std::string symbol;
};

// A text that is not UTF-8 is sent with U+FFFD in place of its bad bytes.
std::string encode(const Job& job) {
    // Builds an object with type, topic and, except for subscriptions, data; so subscribe("x")
    // encodes only the type and the topic.
    Record frame = Record::object();
    frame["type"] = job.subscription ? "subscription" : "send_message";
    frame["topic"] = job.topic;
    if (job.plain) frame["data"] = Record{{"ltp", job.ltp}, {"symbol", job.symbol}};
    else if (!job.subscription) frame["data"] = job.data;
    // An indent of -1 gives compact JSON on a single line.
    return frame.dump(-1, ' ', false, Record::error_handler_t::replace);
}

// One open connection; `lost` once it failed, with the reason.
struct Channel {
    std::unique_ptr<websocket::Connection> connection;
    bool lost = false;
    std::string reason;

    // Only the first failure is kept and shutdown runs once, although both the reader and the
    // sender may report the same loss.
    void lose(const std::exception_ptr& failure) {
        if (lost) return;
        lost = true;
        reason = error_message(failure);
        connection->shutdown();
    }
};

}  // namespace

// Held through shared_ptr by the manager, the sender task and its completion handler, so it
// outlives the manager while a cancelled sender unwinds.
struct NotificationManager::State {
    std::string chat_url;
    std::string price_prefix;  // "topic_<key>_ltp_"
    Backoff backoff;
    std::chrono::milliseconds timeout;

    std::mutex mutex;  // guards the queue and the price topics
    std::deque<Job> jobs;
    struct PriceTopic {
        std::string topic;
        Job* pending = nullptr;  // deque elements keep their address
    };
    std::vector<PriceTopic> price_topics;  // by handle
    // Maps topic text to its index in price_topics; no entry is ever removed, so a handle stays
    // valid for the manager's life.
    std::unordered_map<std::string, std::size_t> price_handles;

    void push(Job job) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }

    std::size_t price_handle(const std::string& topic) {
        // A new topic gets the current count as its handle, e.g. the third distinct topic gets 2;
        // a known topic returns its handle and adds nothing. The caller holds the mutex.
        auto [known, added] = price_handles.try_emplace(topic, price_topics.size());
        if (added) price_topics.push_back({topic, nullptr});
        return known->second;
    }

    // The pending price job of a topic, queued now when there is none; the caller holds the lock.
    Job& pending_price(std::size_t handle) {
        // A handle that price_handle never gave, no_price_topic included, throws here while the
        // lock is held.
        if (handle >= price_topics.size()) throw Error("Unknown price topic handle");
        PriceTopic& topic = price_topics[handle];
        if (topic.pending == nullptr) {
            Job job;
            job.price = handle;
            jobs.push_back(std::move(job));
            // The pointer stays valid until take() pops this element, because push_back,
            // push_front and pop_front on a deque leave the other elements' addresses unchanged.
            topic.pending = &jobs.back();
        }
        return *topic.pending;
    }

    // A price job takes the place of the pending one of its topic, if any.
    void push_price(const std::string& topic, Record data) {
        // Declared before the lock_guard, so it is destroyed after the guard unlocks.
        Record replaced;
        std::lock_guard lock(mutex);
        Job& job = pending_price(price_handle(topic));
        replaced = std::exchange(job.data, std::move(data));  // freed after the lock
        // Clearing plain makes encode send this record rather than an ltp/symbol pair queued
        // earlier for the topic.
        job.plain = false;
    }

    void push_price(std::size_t handle, double ltp, const std::string& symbol) {
        std::lock_guard lock(mutex);
        Job& job = pending_price(handle);
        // Drops a record left by send_message, so the job holds only the plain price.
        if (!job.plain && !job.data.is_null()) job.data = nullptr;
        job.plain = true;
        job.ltp = ltp;
        // assign lets repeated updates of the same job reuse the string's buffer.
        job.symbol.assign(symbol);
    }

    std::optional<Job> take() {
        std::lock_guard lock(mutex);
        if (jobs.empty()) return std::nullopt;
        Job job = std::move(jobs.front());
        // The pending pointer is cleared only if it points at this element, so the next price for
        // the topic queues a new job instead of editing the one being sent; a job re-queued by
        // put_back is not the pending one and leaves the pointer alone.
        if (job.price != no_price_topic) {
            PriceTopic& topic = price_topics[job.price];
            if (topic.pending == &jobs.front()) topic.pending = nullptr;
            job.topic = topic.topic;
        }
        jobs.pop_front();
        return job;
    }

    // A job whose send failed goes out first on the next connection.
    void put_back(Job job) {
        std::lock_guard lock(mutex);
        // At the front, the failed job goes out before anything queued during the outage,
        // including a newer price for the same topic, so both are sent, the older first.
        jobs.push_front(std::move(job));
    }

    // Loop thread only.
    std::shared_ptr<Channel> websocket;
    asio::cancellation_signal cancel;
    // Set once connect has spawned the sender; disconnect cancels only then.
    bool task = false;
    bool cancelled = false;  // disconnect asked the sender to stop

    // The first connect and every reconnect use these options, so they share the timeout and the
    // service name shown in errors.
    websocket::Options options() const { return {.service = "the notification service", .timeout = timeout}; }
};

namespace {

using State = NotificationManager::State;

// Nothing is read from the service; incoming frames are discarded so that control frames
// (ping, close) are answered and a lost connection is noticed.
Task<void> discard_incoming(std::shared_ptr<Channel> channel) {
    // The loop ends only through an exception; any exception, a close or a cancellation included,
    // marks the channel lost, which the sender sees at its next 0.1 s check.
    try {
        for (;;) co_await channel->connection->read();
    } catch (...) {
        channel->lose(std::current_exception());
    }
}

void adopt(State& state, asio::any_io_executor ex, std::unique_ptr<websocket::Connection> connection) {
    // Replaces state.websocket; the previous Channel lives on as long as its own reader or sender
    // still holds it.
    auto channel = std::make_shared<Channel>();
    channel->connection = std::move(connection);
    state.websocket = channel;
    asio::co_spawn(ex, discard_incoming(std::move(channel)), asio::detached);
}

// Sends queued jobs over the current connection until it is lost.
Task<void> send_until_lost(std::shared_ptr<State> state) {
    // Read once: a reconnect installs a new Channel, so this loop only ever sees the channel it
    // started with.
    auto channel = state->websocket;
    for (;;) {
        // Pausing before every take limits sending to about ten jobs a second and polls an empty
        // queue at that rate.
        co_await sleep_for(100ms);
        // Checked before taking a job, so a loss found by the reader removes nothing from the
        // queue.
        if (channel->lost) co_return;
        auto job = state->take();
        if (!job) continue;
        std::string text = encode(*job);
        std::exception_ptr failure;
        try {
            co_await channel->connection->send_text(text);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // A cancellation asked for by disconnect or the destructor ends the sender; any other
        // failure, an unrequested cancellation included, counts as a lost connection and the job
        // is put back.
        if (is_cancellation(failure) && state->cancelled) std::rethrow_exception(failure);
        state->put_back(std::move(*job));
        channel->lose(failure);
        co_return;
    }
}

// Opens the connection again, waiting the backoff before each attempt; the run never waits for it.
Task<void> reconnect(std::shared_ptr<State> state) {
    using Clock = std::chrono::steady_clock;
    const auto lost_at = Clock::now();
    // state->websocket is still the lost channel here, so the reason logged is the first failure
    // that lose recorded.
    logger().error("notification service lost: {}; reconnecting to {}", state->websocket->reason, state->chat_url);
    auto ex = co_await asio::this_coro::executor;
    // attempt starts at 0, so even the first reopen waits backoff.delay(0).
    for (int attempt = 0;; ++attempt) {
        co_await sleep_for(state->backoff.delay(attempt));
        std::string url = state->chat_url;
        websocket::Options options = state->options();
        std::exception_ptr failure;
        try {
            auto connection = co_await websocket::Connection::open(url, options);
            adopt(*state, ex, std::move(connection));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) break;
        // A cancellation during the wait or the open ends the sender; other failures are logged at
        // debug level and retried after the next delay.
        if (is_cancellation(failure)) std::rethrow_exception(failure);
        logger().debug("notification service still down: {}", error_message(failure));
    }
    // Measured in seconds as a double, so an outage of 2500 ms logs "back after 2.5 s".
    const std::chrono::duration<double> down = Clock::now() - lost_at;
    logger().info("notification service back after {:.1f} s", down.count());
}

Task<void> send_jobs(std::shared_ptr<State> state) {
    // connect must have adopted a connection before the sender starts.
    ensure(state->websocket != nullptr, "websocket must not be None");
    // Never returns normally; it ends only through an exception, such as the cancellation from
    // disconnect.
    for (;;) {
        co_await send_until_lost(state);
        co_await reconnect(state);
    }
}

}  // namespace

NotificationManager::NotificationManager(std::string ws_url_, std::string strategyrun_key_, Backoff backoff,
                                         std::chrono::milliseconds timeout)
    : ws_url(std::move(ws_url_)),
      strategyrun_key(std::move(strategyrun_key_)),
      chat_url(join_url(ws_url, "/chats/" + strategyrun_key)),
      state_(std::make_shared<State>()) {
    // Copied into State because the coroutines hold only the State.
    state_->chat_url = chat_url;
    // A key "abc" gives the prefix "topic_abc_ltp_"; send_message and price_topic test each
    // topic's start against it.
    state_->price_prefix = "topic_" + strategyrun_key + "_ltp_";
    state_->backoff = backoff;
    state_->timeout = timeout;
}

NotificationManager::~NotificationManager() {
    // cancelled is set before the emit, so the completion handler and send_until_lost treat the
    // cancellation as requested and do not log it as a failure.
    state_->cancelled = true;
    state_->cancel.emit(asio::cancellation_type::terminal);
}

Task<void> NotificationManager::connect() {
    // websocket is assigned only by adopt and never cleared, so a manager connects successfully at
    // most once.
    if (state_->websocket) throw Error("Notification relay is already connected");
    auto ex = co_await asio::this_coro::executor;
    std::string url = chat_url;
    websocket::Options options = state_->options();
    // A failure to open reaches the caller; nothing is spawned and websocket stays null.
    auto connection = co_await websocket::Connection::open(url, options);
    adopt(*state_, ex, std::move(connection));
    // Bound to state_->cancel; the handler logs any ending except a requested cancellation.
    asio::co_spawn(ex, run_websocket(),
                   asio::bind_cancellation_slot(state_->cancel.slot(), [state = state_](std::exception_ptr failure) {
                       if (failure && !(state->cancelled && is_cancellation(failure)))
                           logger().error("notification sender stopped: {}", error_message(failure));
                   }));
    state_->task = true;
}

Task<void> NotificationManager::run_websocket() { return send_jobs(state_); }

Task<void> NotificationManager::disconnect() {
    // Without a started sender there is nothing to cancel.
    if (state_->task) {
        state_->cancelled = true;
        state_->cancel.emit(asio::cancellation_type::terminal);
    }
    co_return;
}

void NotificationManager::send_message(const std::string& topic, Record data) {
    // compare(0, n, prefix) == 0 tests whether the topic starts with the prefix; a shorter topic
    // compares unequal.
    if (topic.compare(0, state_->price_prefix.size(), state_->price_prefix) == 0) {
        state_->push_price(topic, std::move(data));
    } else {
        Job job;
        job.topic = topic;
        job.data = std::move(data);
        state_->push(std::move(job));
    }
}

void NotificationManager::subscribe(const std::string& topic) {
    Job job;
    job.subscription = true;
    job.topic = topic;
    state_->push(std::move(job));
}

std::size_t NotificationManager::price_topic(const std::string& topic) {
    // Other topics return no_price_topic without taking the lock.
    if (topic.compare(0, state_->price_prefix.size(), state_->price_prefix) != 0) return no_price_topic;
    std::lock_guard lock(state_->mutex);
    return state_->price_handle(topic);
}

void NotificationManager::send_price(std::size_t price_topic, double ltp, const std::string& symbol) {
    state_->push_price(price_topic, ltp, symbol);
}

bool NotificationManager::has_websocket() const { return state_->websocket != nullptr; }
bool NotificationManager::has_task() const { return state_->task; }

}  // namespace quillbrook_core
