#pragma once
// The run's market-data gateway: quote snapshots, history candles and the live feed of the
// market-data account (always Fyers), whose ticks it hands to the subscribed instruments.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillbrook_core/bar.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

class AlgoSession;
class Api;
class BrokerSymbol;
class FyersTokenManager;
class FyersDataSocket;
class FyersModel;

// Signs in to a Fyers account with the six entries of its broker_config ("username", "totp_key",
// "pin", "client_id", "secret_key", "redirect_url"; KeyError names the first missing one) on the
// run's Fyers service URLs.
std::unique_ptr<FyersTokenManager> fyers_sign_in(const Record& broker_config, const AlgoSession& strategyrun);

class DataManager {
public:
    // Signs in to the market-data account named by strategyrun.project.feedvendor; a missing
    // sign-in key (KeyError) or a failed sign-in propagates.
    DataManager(Api* api, AlgoSession* strategyrun);
    // Closes the feed first: no feed callback outlives the gateway.
    ~DataManager();
    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    // Connects the live feed when the market is open; otherwise the feed stays unconnected.
    void initialize();
    void start_connection();
    void close_connection();

    // Subscribes the instrument's data token on the feed, then adds it to the subscribers.
    void subscribe(const std::shared_ptr<BrokerSymbol>& instrumark);
    // Feed thread: one message; "sf" and "if" messages become one Tick for every subscriber
    // of the message's symbol. A message without a price (none, or 0) changes no tick; it is
    // logged once per symbol and feed connection. Failures propagate to the feed client.
    void on_message(const Record& message);

    // Quote snapshot: a Tick at the run clock's time. Failures become Error.
    Tick fetch_quotes(const BrokerSymbol& instrumark);
    // History candles of one timeframe between two epoch seconds. Failures become Error.
    std::vector<Bar> fetch_bars(const BrokerSymbol& instrumark, std::chrono::seconds timeframe,
                                std::int64_t fetch_from, std::int64_t fetch_to);

    // A copy of the subscriber list, in subscription order.
    std::vector<std::shared_ptr<BrokerSymbol>> subscribers() const;

    Api* api;
    AlgoSession* strategyrun;
    std::unique_ptr<FyersTokenManager> token_manager;
    FyersDataSocket* ws_client;
    FyersModel* http_client;
    const std::vector<std::pair<std::chrono::seconds, std::string>> resolutions;

private:
    // Replaced whole on every subscription; the feed thread reads one snapshot per message.
    struct Subscribers {
        std::vector<std::shared_ptr<BrokerSymbol>> list;
        std::unordered_map<std::string, std::vector<BrokerSymbol*>> by_token;  // in subscription order
    };
    mutable std::mutex subscribers_mutex_;
    std::shared_ptr<const Subscribers> subscribers_;

    void note_priceless(const std::string& symbol);
    // Symbol -> the feed connection on which its message without a price was logged.
    std::mutex priceless_mutex_;
    std::unordered_map<std::string, std::uint64_t> priceless_logged_;
};

}  // namespace quillbrook_core
