#pragma once
// The run's hub: it owns the run's collaborators, and strategies, instruments, positions, the
// paper broker and the relay reach the rest of the run through it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/protocols/enums/tradestyle.hpp"

namespace quillbrook_core {

class AlgoSession;
class Algorithm;
class Api;
class ArgsManager;
class BaseBroker;
class ChartManager;
class NotificationManager;
class Position;
class PositionManagerProtocol;
class SignalManagerProtocol;
class StrategyProtocol;

// A registered user class: builds one manager per position / per symbol kind.
using PositionManagerFactory =
    std::function<std::unique_ptr<PositionManagerProtocol>(Algorithm& algorithm, Position& position)>;
using SignalManagerFactory =
    std::function<std::unique_ptr<SignalManagerProtocol>(const std::string& tickerkind, Algorithm& algorithm)>;

class Algorithm {
public:
    // Builds no collaborator: a run assembled piece by piece (tests, tools). The fields below
    // keep their start values.
    struct Bare {};
    explicit Algorithm(Bare) {}

    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;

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
    // awaited here. "SignalManager is required." when no class is registered.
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
};

}  // namespace quillbrook_core
