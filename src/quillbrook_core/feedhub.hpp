#pragma once
// The run's market-data gateway: quote snapshots, history candles and the live feed of the
// market-data account (always Fyers), whose ticks it hands to the subscribed instruments.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
namespace fyers {
struct FeedUpdate;
}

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
    // The same for a message as the feed decoded it, before any record is built.
    void on_update(const fyers::FeedUpdate& update);

    // Quote snapshot: a Tick at the run clock's time; none when the quote has no price (no "c",
    // or 0), which is logged. Failures become Error.
    std::optional<Tick> fetch_quotes(const BrokerSymbol& instrumark);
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
    // One price for the subscribers of `symbol`; `feed_time` unset: the run clock's time.
    void deliver(std::optional<std::int64_t> feed_time, double ltp, std::int64_t total_volume,
                 const std::string& symbol);

    // The instruments of one data token, in subscription order. A list is never changed once
    // published: a subscription publishes a longer copy of its token's list, so the feed thread
    // walks the list it took without a lock while the loop subscribes.
    using TokenSubscribers = std::vector<BrokerSymbol*>;
    mutable std::mutex subscribers_mutex_;  // guards the two below
    std::vector<std::shared_ptr<BrokerSymbol>> subscribers_;  // in subscription order; owns them
    std::unordered_map<std::string, std::shared_ptr<const TokenSubscribers>> by_token_;

    void note_priceless(const std::string& symbol);
    // Symbol -> the feed connection on which its message without a price was logged.
    std::mutex priceless_mutex_;
    std::unordered_map<std::string, std::uint64_t> priceless_logged_;
};

}  // namespace quillbrook_core
