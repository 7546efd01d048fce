#pragma once
// The run's hub: it owns the run's collaborators, and strategies, instruments, positions, the
// paper broker and the relay reach the rest of the run through it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
