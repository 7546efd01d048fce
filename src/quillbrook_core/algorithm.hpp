#pragma once
// The run's hub: it owns the run's collaborators, and strategies, instruments, positions, the
// paper broker and the relay reach the rest of the run through it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/protocols/enums/fillstyle.hpp"
#include "quillbrook_core/protocols/enums/tradeside.hpp"
#include "quillbrook_core/protocols/enums/tradestyle.hpp"

namespace quillbrook_core {

class AlgoSession;
class Algorithm;
class Api;
class ArgsManager;
class BaseBroker;
class BrokerSymbol;
class Chart;
class ChartManager;
class NotificationManager;
class Order;
class Position;
class PositionRecord;
class PositionManagerProtocol;
class SignalManagerProtocol;
class StrategyProtocol;

// A registered user class: builds one manager per position / per symbol kind.
using PositionManagerFactory =
    std::function<std::unique_ptr<PositionManagerProtocol>(Algorithm& algorithm, Position& position)>;
using SignalManagerFactory =
    std::function<std::unique_ptr<SignalManagerProtocol>(const std::string& tickerkind, Algorithm& algorithm)>;

// Expiry selector: (period "weekly" or "monthly", position among the upcoming expiries, 0 the
// nearest, -1 the farthest).
using ExpiryInput = std::pair<std::string, std::int64_t>;
// Expiry choice: (period, date "%Y-%m-%d").
using ExpiryChoice = std::pair<std::string, std::string>;

class Algorithm {
public:
    // Builds the run in order: reads and checks the settings, opens the store, builds the session
    // clock from the run record, waits (blocking) for the open, builds the relay (unconnected),
    // gets and initializes the broker (sign-ins, catalogue, live feed), and the chart registry.
    // Nothing is caught.
    Algorithm();
    // Builds no collaborator: a run assembled piece by piece (tests, tools). The fields below
    // keep their start values.
    struct Bare {};
    explicit Algorithm(Bare) {}
    ~Algorithm();

    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;

    // Production runs fetch and build the strategy's repository first; then the strategy is loaded.
    Task<void> boot();
    // Loads "project.strategy" and builds its "Strategy" with this run; a strategy already set stays.
    Task<void> set_strategy();

    // Connects the relay, initializes, then cycles until the close.
    Task<void> run();
    // Restores the broker's capital, orders, trades and positions, then initializes the
    // strategy and the signal managers.
    Task<void> initialize();
    // While the market is open: charts, signal managers, strategy, broker, pause. Then the
    // broker's after-close step and "market is closed".
    Task<void> next();
    // Concurrent steps: the first failure ends the step, its siblings are not cancelled. Each
    // signal manager's step holds the manager until it ends, also when set_symbols replaces it.
    Task<void> initialize_signals();
    Task<void> next_signals();
    Task<void> chart_next();

    // Order entry: a market order opening a new position, after the account-type, instrument
    // and lot checks.
    Task<void> buy(std::shared_ptr<BrokerSymbol> instrumark, std::int64_t quantities);
    Task<void> sell(std::shared_ptr<BrokerSymbol> instrumark, std::int64_t quantities);
    // Stores the account type; a value outside AccountType is logged as "Invalid account type"
    // and stored anyway, so later orders fail.
    Task<void> set_tradestyle(AccountType tradestyle);

    // Instrument selection; failures are raised again as a generic Error with the same message.
    std::shared_ptr<BrokerSymbol> add_equity(const std::string& tickerkind);
    std::shared_ptr<BrokerSymbol> add_future(const std::string& tickerkind, const ExpiryInput& expiry_input);
    std::shared_ptr<BrokerSymbol> add_option(const std::string& tickerkind, const ExpiryInput& expiry_input,
                                             std::int64_t strike_price_input, const std::string& option_type);
    ExpiryChoice get_expiry(const BrokerSymbol& instrumark, const std::string& instrumentclass,
                            const ExpiryInput& expiry_input);
    // The chart of the instrument's underlying at the timeframe, built when missing.
    Task<std::shared_ptr<Chart>> add_chart(std::shared_ptr<BrokerSymbol> instrumark, std::chrono::seconds timeframe);

    // The broker's lists themselves, not copies.
    std::vector<std::shared_ptr<Order>>& orders() const;
    std::vector<std::shared_ptr<PositionRecord>>& trades() const;

    // The session clock, read afresh at every call: now in the run's zone, to the second.
    LocalSeconds current_datetime() const;
    std::chrono::local_days current_date() const;
    std::chrono::hh_mm_ss<std::chrono::seconds> current_time() const;

    // The pause between two passes of the cycle; "Invalid sleep time" unless 0 <= sleep_time < 1 day.
    void set_sleep_time(std::chrono::milliseconds sleep_time);

    // True when first < current_time < second (both bounds excluded); the bounds are times of
    // day as durations since midnight ("Invalid time of day" outside [0, 24h)).
    bool between_time(std::chrono::seconds first, std::chrono::seconds second) const;

    // Registers the user's position-manager / signal-manager class; an empty factory fails with
    // "PositionManager is required." / "SignalManager is required." and keeps the earlier one.
    void set_holdingsteward(PositionManagerFactory holdingsteward);
    void set_cuesteward(SignalManagerFactory cuesteward);
    template <class Manager>
    void set_holdingsteward() {
        set_holdingsteward([](Algorithm& algorithm, Position& position) -> std::unique_ptr<PositionManagerProtocol> {
            return std::make_unique<Manager>(algorithm, position);
        });
    }
    template <class Manager>
    void set_cuesteward() {
        set_cuesteward([](const std::string& tickerkind,
                          Algorithm& algorithm) -> std::unique_ptr<SignalManagerProtocol> {
            return std::make_unique<Manager>(tickerkind, algorithm);
        });
    }

    // Builds one signal manager per symbol kind, in list order, from the registered class; a
    // name already present keeps its place and gets the new instance. Their initialize is not
    // awaited here. "SignalManager is required." when no class is registered or it builds none.
    Task<void> set_symbols(std::vector<std::string> tickerkinds);

    // The broker's open positions: the list itself, not a copy.
    std::vector<std::shared_ptr<Position>>& positions() const;
    // {"pnl": sum of pnl over the broker's trades, "profit": that sum when above 0 else 0,
    //  "loss": 0 when the sum is above 0 else its absolute value}; built anew at every call.
    Record total_pnl() const;

    // Owned collaborators, in construction order; they are destroyed in reverse, so the broker
    // (and the feed thread it joins) goes before the relay and the clock that thread calls.
    std::shared_ptr<ArgsManager> args_manager;
    std::shared_ptr<Api> api;
    std::shared_ptr<AlgoSession> strategyrun;
    std::shared_ptr<NotificationManager> alertrelay;
    std::shared_ptr<BaseBroker> dealerhub;
    std::shared_ptr<ChartManager> candlebook;

    AccountType tradestyle = AccountType::CASH_POSITIONAL;
    std::shared_ptr<StrategyProtocol> strategy;
    SignalManagerFactory cuesteward;
    PositionManagerFactory holdingsteward;
    // Signal managers by symbol kind, in order of first insertion.
    std::vector<std::pair<std::string, std::shared_ptr<SignalManagerProtocol>>> signals;
    std::chrono::milliseconds sleep_time{1000};

private:
    Task<void> place_order(std::shared_ptr<BrokerSymbol> instrumark, std::int64_t quantities, PositionType tradeside,
                           OrderType fillstyle);
};

}  // namespace quillbrook_core
