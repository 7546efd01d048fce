#pragma once
// Simulated Fyers service on 127.0.0.1: quotes, history and the symbol-token REST calls, the
// account's order desk (funds, orders, order book, net positions) on the same REST server, and
// the live feed speaking the binary data-socket protocol, driven by a script of ticks.
#include "support/fyers_orders.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillbrook_test {

struct MarketInstrument {
    std::string symbol{};   // "NSE:SBIN-EQ", or "NSE:NIFTY50-INDEX" for an index
    std::string fytoken{};  // "10100000003045"
    std::string topic{};    // as the feed names it: "sf|nse_cm|3045", "if|nse_cm|Nifty 50"
    int precision = 2;
    int multiplier = 1;
    double ltp = 100.0;
    double prev_close = 100.0;
    std::int64_t volume = 0;
    std::int64_t feed_time = 1700000000;
};

struct ScriptedTick {
    std::string symbol;
    double ltp = 0.0;
    std::int64_t volume = 0;
    std::int64_t feed_time = 0;
};

class FyersMarketService {
public:
    explicit FyersMarketService(std::string hsm_key = "test-hsm-key");
    ~FyersMarketService();
    FyersMarketService(const FyersMarketService&) = delete;
    FyersMarketService& operator=(const FyersMarketService&) = delete;

    // The trading account's order desk on rest_url(); it answers no call until its
    // authorization is set.
    FyersOrderDesk& orders();

    // Lists an instrument; the feed topic is worked out from the symbol and fyToken.
    void add_instrument(MarketInstrument instrument);

    std::string feed_url() const;  // ws://127.0.0.1:<port>/hsm/v1-5/prod
    std::string rest_url() const;  // http://127.0.0.1:<port>  (data calls under /data)
    // "<client_id>:<jwt>" whose claims carry this service's hsm_key and an expiry `expires_in`
    // seconds after the service started (the same text on every call).
    std::string access_token(const std::string& client_id = "APP123-100", std::int64_t expires_in = 86400) const;

    // History candles of a symbol ([time, open, high, low, close, volume] rows), answered in
    // place of the candles made from its ticks.
    void set_candles(const std::string& symbol, nlohmann::json candles);
    // Ticks of earlier moments: never sent, but history answers are made from them and from the
    // ticks played (see candles_from_ticks).
    void add_past_ticks(const std::vector<ScriptedTick>& ticks);
    // Replaces every later quotes / history reply with this body (status 200); null restores.
    void set_quotes_reply(nlohmann::json reply);
    void set_history_reply(nlohmann::json reply);
    // The quotes and history requests received: {"path", "params", "authorization"}.
    std::vector<nlohmann::json> data_requests() const;

    // The feed's answer to the next authentications: an ack count, or a refusal with `status`.
    void set_ack_count(std::uint32_t count);
    void refuse_authentication(bool refuse, std::string status = "Invalid token");

    // Sends each tick, one data frame each, to every session subscribed to its symbol, and keeps
    // it for the history answers.
    void play(const std::vector<ScriptedTick>& ticks);
    // Sends raw bytes as one binary frame to every authenticated session.
    void send_raw(const std::string& bytes);
    // Drops every feed connection without a close handshake.
    void drop_connections();
    // While refusing, the feed resets every new connection at once.
    void refuse_connections(bool refuse);
    // While stalled, the feed reads nothing: opening handshakes and client frames wait.
    void stall(bool stall);
    // Feed connections accepted so far, refused ones included.
    int connection_attempts() const;

    // Waits (up to `timeout`) until some session subscribed `topic` / `count` authentications happened.
    bool wait_for_subscription(const std::string& topic, std::chrono::milliseconds timeout);
    bool wait_for_authentications(int count, std::chrono::milliseconds timeout);
    bool wait_for_closed_sessions(int count, std::chrono::milliseconds timeout);
    int authentications() const;
    // Binary frames received from clients, in arrival order.
    std::vector<std::string> client_frames() const;
    // Bodies of the symbol-token requests and their Authorization headers.
    std::vector<nlohmann::json> token_requests() const;

    // Encoding helpers for hand-made frames.
    static std::string data_frame(std::uint32_t number, const std::vector<std::string>& items);
    static std::string snapshot_item(std::uint16_t topic_id, const std::string& topic,
                                     const std::vector<std::int32_t>& values, std::uint16_t multiplier,
                                     std::uint8_t precision);
    static std::string update_item(std::uint16_t topic_id, const std::vector<std::int32_t>& values);
    static std::string lite_item(std::uint16_t topic_id, std::int32_t ltp);
    // The answer to a control request of `type` (1 authentication, 4 subscription, ...).
    static std::string reply_frame(std::uint8_t type, const std::string& status,
                                   std::optional<std::uint32_t> ack_count = std::nullopt);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillbrook_test
