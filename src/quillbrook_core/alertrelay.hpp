#pragma once
// Send-only channel to the notification service: a job queue drained by one sender task.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/backoff.hpp"
#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class NotificationManager {
public:
    // `ws_url` is the service's base WebSocket URL, `strategyrun_key` the run's key. A lost
    // connection is opened again, waiting `backoff` between attempts; `timeout` bounds an
    // attempt and how long a silent service is kept.
    NotificationManager(std::string ws_url, std::string strategyrun_key, Backoff backoff = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~NotificationManager();
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    const std::string ws_url;
    const std::string strategyrun_key;
    const std::string chat_url;  // ws_url, "/chats/", strategyrun_key (one "/" however ws_url ends)

    // Opens the connection to chat_url, then starts the sender task and returns. A failure to
    // open names the service and the URL.
    Task<void> connect();
    // The sender loop: a 0.1 s pause, then at most the oldest job, as one JSON text frame. When
    // the connection is lost (a failed send, a close, or a service silent past the timeout) the
    // loss is logged, the job being sent is kept, and the connection is opened again; jobs
    // queue meanwhile and go out once it is back.
    Task<void> run_websocket();
    // Cancels the sender task, if any; the connection stays open.
    Task<void> disconnect();

    // Queue a job; any thread, never waits for the network. A price job (topic
    // "topic_<key>_ltp_...") replaces the pending price job of its topic, keeping its place.
    void send_message(const std::string& topic, Record data);
    void subscribe(const std::string& topic);

    // The handle of a price topic, for queuing its prices without looking the topic up; the
    // same topic always gives the same handle. no_price_topic when `topic` is not a price topic
    // of this run.
    static constexpr std::size_t no_price_topic = static_cast<std::size_t>(-1);
    std::size_t price_topic(const std::string& topic);
    // Queues {"ltp": ltp, "symbol": symbol} under a price topic's handle, as send_message would.
    void send_price(std::size_t price_topic, double ltp, const std::string& symbol);

    bool has_websocket() const;
    bool has_task() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillbrook_core
