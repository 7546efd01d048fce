#pragma once
// A tradable instrument as the backend lists it for the run's broker, with its latest tick.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/rootmark.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

class Algorithm;
class DataManager;
class NotificationManager;

class BrokerSymbol {
public:
    // Copies the record (KeyError names the first missing key, the underlying's included),
    // takes a quote snapshot as the first tick (none when the quote has no price), then
    // subscribes the instrument to the live feed. Blocking; a failed quote leaves the instrument unsubscribed. `feedhub` is the
    // resolving broker's own gateway (algorithm.dealerhub's); the relay and the run's key are
    // reached through `algorithm`, which outlives the instrument.
    static std::shared_ptr<BrokerSymbol> create(const Record& instrumark_info, Algorithm& algorithm,
                                                DataManager& feedhub);

    // Index equity cannot be traded; every other segment can.
    bool can_trade() const;

    // Feed thread: keeps the tick as the latest and queues its price on the relay.
    void on_tick(const std::shared_ptr<const Tick>& tick);

    // The latest tick: the quote snapshot, then each feed tick. Null while the instrument has
    // no price (its quote had none and no tick has brought one); once set, never null again.
    // Safe from any thread: the reference is swapped whole, a Tick never changes.
    std::shared_ptr<const Tick> tick() const;
    // The latest tick's price; Error "No price for <data_token> yet" while there is none.
    double ltp() const;

    // The record's values as given, unchecked: each reader checks the one it uses. Only
    // `data_token` must be a text here, the key of the quote and the feed subscription.
    Record id;
    Record assetclass;
    Record instrumentclass;
    Record expiry_period;
    Record expiry_date;
    Record strike_price;
    Record option_type;
    Record symbol_name;
    Record symbol_token;
    Record exchange_token;
    std::string data_token;
    BaseSymbol rootmark;
    Algorithm* algorithm;

private:
    BrokerSymbol(const Record& instrumark_info, Algorithm& algorithm);

    void set_tick(std::shared_ptr<const Tick> tick);

    std::string price_topic_;  // "topic_<run key>_ltp_<exchange token>"
    // The run's relay when the instrument was built, and the handle of price_topic_ there.
    const NotificationManager* relay_ = nullptr;
    std::size_t relay_topic_ = 0;
    // Guards only the swap and the copy of the reference. (libstdc++ 12's
    // atomic<shared_ptr>::load releases its lock bit with relaxed order, which
    // ThreadSanitizer rightly reports as a race with the next store.)
    mutable std::mutex tick_mutex_;
    std::shared_ptr<const Tick> tick_;
};

}  // namespace quillbrook_core
