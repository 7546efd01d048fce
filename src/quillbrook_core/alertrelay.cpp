#include "quillbrook_core/alertrelay.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/common/url.hpp"
#include "quillbrook_core/platform/websocket/websocket.hpp"

namespace quillbrook_core {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

struct Job {
    bool subscription = false;
    std::string topic;
    Record data;
};

std::string encode(const Job& job) {
    Record frame = Record::object();
    frame["type"] = job.subscription ? "subscription" : "send_message";
    frame["topic"] = job.topic;
    if (!job.subscription) frame["data"] = job.data;
    return frame.dump();
}

}  // namespace

struct NotificationManager::State {
    std::string price_prefix;  // "topic_<key>_ltp_"

    std::mutex mutex;  // guards the queue
    std::deque<Job> jobs;
    std::unordered_map<std::string, Job*> pending_prices;  // deque elements keep their address

    // Loop thread only.
    std::unique_ptr<websocket::Connection> websocket;
    asio::cancellation_signal cancel;
    bool task = false;
    bool cancelled = false;  // disconnect asked the sender to stop

    void push(Job job) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }

    // A price job takes the place of the pending one of its topic, if any.
    void push_price(const std::string& topic, Record data) {
        std::lock_guard lock(mutex);
        auto pending = pending_prices.find(topic);
        if (pending != pending_prices.end()) {
            pending->second->data = std::move(data);
            return;
        }
        jobs.push_back(Job{false, topic, std::move(data)});
        pending_prices.emplace(topic, &jobs.back());
    }

    std::optional<Job> take() {
        std::lock_guard lock(mutex);
        if (jobs.empty()) return std::nullopt;
        Job& front = jobs.front();
        auto pending = pending_prices.find(front.topic);
        if (pending != pending_prices.end() && pending->second == &front) pending_prices.erase(pending);
        Job job = std::move(front);
        jobs.pop_front();
        return job;
    }
};

namespace {

Task<void> send_jobs(std::shared_ptr<NotificationManager::State> state) {
    ensure(state->websocket != nullptr, "websocket must not be None");
    for (;;) {
        co_await sleep_for(100ms);
        auto job = state->take();
        if (!job) continue;
        std::string text = encode(*job);
        co_await state->websocket->send_text(text);
    }
}

// Nothing is read from the service; incoming frames are discarded so that control frames
// (ping, close) are answered and a closed connection is noticed.
Task<void> discard_incoming(std::shared_ptr<NotificationManager::State> state) {
    try {
        for (;;) co_await state->websocket->read();
    } catch (...) {
    }
}

}  // namespace

NotificationManager::NotificationManager(std::string ws_url_, std::string strategyrun_key_)
    : ws_url(std::move(ws_url_)),
      strategyrun_key(std::move(strategyrun_key_)),
      chat_url(join_url(ws_url, "/chats/" + strategyrun_key)),
      state_(std::make_shared<State>()) {
    state_->price_prefix = "topic_" + strategyrun_key + "_ltp_";
}

NotificationManager::~NotificationManager() {
    state_->cancelled = true;
    state_->cancel.emit(asio::cancellation_type::terminal);
}

Task<void> NotificationManager::connect() {
    if (state_->websocket) throw Error("Notification relay is already connected");
    auto ex = co_await asio::this_coro::executor;
    std::string url = chat_url;
    auto connection = co_await websocket::Connection::open(url);
    state_->websocket = std::move(connection);
    asio::co_spawn(ex, discard_incoming(state_), asio::detached);
    asio::co_spawn(ex, run_websocket(),
                   asio::bind_cancellation_slot(state_->cancel.slot(), [state = state_](std::exception_ptr failure) {
                       // A send on a connection the service closed also ends as "aborted".
                       if (failure && !(state->cancelled && is_cancellation(failure)))
                           logger().error("notification sender stopped: {}",
                                         is_cancellation(failure) ? "connection closed" : error_message(failure));
                   }));
    state_->task = true;
}

Task<void> NotificationManager::run_websocket() { return send_jobs(state_); }

Task<void> NotificationManager::disconnect() {
    if (state_->task) {
        state_->cancelled = true;
        state_->cancel.emit(asio::cancellation_type::terminal);
    }
    co_return;
}

void NotificationManager::send_message(const std::string& topic, Record data) {
    if (topic.compare(0, state_->price_prefix.size(), state_->price_prefix) == 0) {
        state_->push_price(topic, std::move(data));
    } else {
        state_->push(Job{false, topic, std::move(data)});
    }
}

void NotificationManager::subscribe(const std::string& topic) { state_->push(Job{true, topic, nullptr}); }

bool NotificationManager::has_websocket() const { return state_->websocket != nullptr; }
bool NotificationManager::has_task() const { return state_->task; }

}  // namespace quillbrook_core
