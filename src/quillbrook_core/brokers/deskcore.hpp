#pragma once
// The run's broker object: the trading account's fields, the catalogue of underlyings, the
// instrument cache, the orders, open positions and closed trades, the capital, the market-data
// gateway, and the order-to-position bookkeeping every broker class shares.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "quillbrook_core/brokers/codetables.hpp"
#include "quillbrook_core/brokers/lookupkey.hpp"
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/rootmark.hpp"

namespace quillbrook_core {

class AlgoSession;
class Algorithm;
class Api;
class BrokerSymbol;
class DataManager;
class Order;
class Position;
class PositionRecord;
class Trade;

// The seven arguments of place_order; callers fill every field.
struct OrderRequest {
    std::shared_ptr<BrokerSymbol> instrumark;
    std::int64_t quantities = 0;
    std::string assetclass;  // MarketType text
    std::string marginplan;  // ProductType text
    std::string fillstyle;   // OrderType text
    std::string tradeside;   // PositionType text
    std::optional<std::string> position_id;  // unset opens a position; set closes that one
};

// Where an order was filled: a fill at a live broker happened whatever its bookkeeping does next.
enum class FilledAt { Simulation, Broker };

struct FutureLookup {
    const BaseSymbol& rootmark;
    std::string assetclass;
    std::string instrumentclass;
    std::string expiry_period;
    std::string expiry_date;  // "%Y-%m-%d"
};

struct OptionLookup {
    const BaseSymbol& rootmark;
    std::string assetclass;
    std::string instrumentclass;
    std::string expiry_period;
    std::string expiry_date;
    std::int64_t strike_price = 0;
    std::string option_type;
};

class BaseBroker {
public:
    // Copies the project's trading-account fields and builds the market-data gateway last, which
    // signs in to the market-data account. `api` and `strategyrun` are not owned.
    BaseBroker(Api* api, AlgoSession* strategyrun);
    virtual ~BaseBroker();
    BaseBroker(const BaseBroker&) = delete;
    BaseBroker& operator=(const BaseBroker&) = delete;

    // Loads the catalogue of underlyings (replaced only once all of it is read), then initializes
    // the gateway, which connects the feed while the market is open.
    void initialize();

    // Rebuild one stored record, whose tradable record is under "instrumark", and await its
    // initialize (a position gets the registered position manager).
    Task<std::shared_ptr<Order>> get_order_info(Record data);
    Task<std::shared_ptr<Trade>> get_trade_info(Record data);
    Task<std::shared_ptr<Position>> get_position_info(Record data);
    // Replace `orders`, `trades` or `positions` with the run's stored records, in the store's
    // order, once the last one is built; on a failure the list keeps what it had.
    Task<void> set_orders();
    Task<void> set_trades();
    Task<void> set_positions();

    // What each broker class supplies; the base forms fail with NotImplementedError when awaited.
    virtual Task<CodeTable> get_marginplans();
    virtual Task<CodeTable> get_fillstyles();
    virtual Task<CodeTable> get_tradesides();
    virtual Task<void> set_token_manager();
    virtual Task<void> set_capital();
    // {"average_price", "position_id"} of the position the order opens; `trade` is the last
    // matching closed trade, or null.
    virtual Task<Record> get_enter_position_info(std::shared_ptr<Order> order, std::shared_ptr<PositionRecord> trade);
    // {"average_price", "position_id"} of the position the order closes.
    virtual Task<Record> get_exit_position_info(std::shared_ptr<Order> order);
    // Fills the order and books it through book_filled_order.
    virtual Task<void> place_order(OrderRequest request);
    // The common tail of a filled order: builds the `Order` from its payload (the broker's order
    // id and fill price) and books it through manage_position, which stores the order record with
    // its position record. A simulated fill whose position step fails stores nothing; a fill at a
    // broker then stores and lists its order record alone, and the failure is raised.
    Task<void> book_filled_order(const OrderRequest& request, Record order_id, Record price, FilledAt filled_at);

    // Instrument resolution; failures are raised again as a generic Error with the same message.
    std::shared_ptr<BrokerSymbol> add_equity(const BaseSymbol& rootmark, const std::string& assetclass,
                                             const std::string& instrumentclass);
    std::shared_ptr<BrokerSymbol> add_future(const FutureLookup& lookup);
    std::shared_ptr<BrokerSymbol> add_option(const OptionLookup& lookup);
    // The cached instrument of the eight lookup values; on a miss the tradable record is the map
    // itself when it holds "id", else the backend's answer. Only a fully built instrument is cached.
    std::shared_ptr<BrokerSymbol> get_symbol(const Record& instrumark_info);

    // Entries whose instrument symbol and four kinds equal the arguments, in list order.
    std::vector<std::shared_ptr<PositionRecord>> get_trades(const std::string& symbol_name,
                                                            const std::string& assetclass,
                                                            const std::string& fillstyle,
                                                            const std::string& marginplan,
                                                            const std::string& tradeside) const;
    std::vector<std::shared_ptr<Position>> get_positions(const std::string& symbol_name,
                                                         const std::string& assetclass,
                                                         const std::string& fillstyle,
                                                         const std::string& marginplan,
                                                         const std::string& tradeside) const;

    // Opens a position for an order without position id, else closes the open position of that
    // id; any failure is raised again as a generic Error with the same message. The order is
    // filled but not stored yet: its record is stored in one transaction with the position
    // record it opens or closes, and the order is then listed in `orders`.
    Task<void> manage_position(std::shared_ptr<Order> order);
    // Stores the order and the "open" record, builds the Position from what the store returns,
    // initializes it, and only then lists it in `positions`.
    Task<void> enter_position(std::shared_ptr<Order> order);
    // Closes the first open position carrying the exit's id: the order and the "closed" record are
    // stored first, then the same object moves from `positions` to the end of `trades`. A failed
    // store leaves it open. No open position with that id: fails with nothing changed.
    Task<void> exit_position(std::shared_ptr<Order> order);

    // Steps every open position once; a position opened during the pass is stepped in it too,
    // and one closed during a step never makes the walk skip another.
    Task<void> next();
    // Gives every open position its square-off step, even when one of them fails; then closes
    // the feed and stops the relay's sender, then raises the first failure.
    Task<void> on_after_market_closed();

    Api* api;
    AlgoSession* strategyrun;
    Algorithm* algorithm;
    Record id;
    Record broker_uid;
    Record broker_title;  // a text when an instrument is looked up
    Record broker_name;
    Record broker_config;  // credentials; never logged
    std::map<std::string, BaseSymbol, std::less<>> rootmarks;
    std::map<InstrumentKey, std::shared_ptr<BrokerSymbol>> instrumarks;
    double initial_capital = 0.0;
    double current_capital = 0.0;
    std::vector<std::shared_ptr<Order>> orders;
    std::vector<std::shared_ptr<PositionRecord>> trades;  // restored Trades, then closed Positions
    std::vector<std::shared_ptr<Position>> positions;
    // Declared last: destroyed first, so the feed thread stops before the instruments it feeds.
    std::unique_ptr<DataManager> feedhub;

private:
    // Gives the order its stored record and lists it.
    void list_order(const std::shared_ptr<Order>& order, Record stored);
    // The first open position not yet in `stepped`, in list order; null when there is none.
    std::shared_ptr<Position> next_unstepped(const std::unordered_set<const Position*>& stepped) const;
};

}  // namespace quillbrook_core
