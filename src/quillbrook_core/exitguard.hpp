#pragma once
// Stop-loss, target and trailing stop-loss of one open position, watched on an instrument's
// latest price. Levels are measured in price points from a stored reference price.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/required.hpp"

namespace quillbrook_core {

class BrokerSymbol;
class Position;

// Awaited when the stop or the target is reached.
using ExitCallback = std::function<Task<void>()>;

struct RiskRewardArgs {
    Required<Position*> position;  // not owned; the broker keeps every position for the run
    Required<std::shared_ptr<BrokerSymbol>> instrumark;  // the watched instrument
    Required<std::string> symbol_name;
    Required<double> symbol_price;  // the reference price
    Required<double> sl;            // stop distance in price points
    std::optional<double> tgt = std::nullopt;  // target distance; unset or 0: no target
    std::optional<double> tsl = std::nullopt;  // trailing step; unset or 0: no trailing
    Required<ExitCallback> on_exit;
};

// The named arguments of Position::get_exitguard.
struct ExitGuardRequest {
    Required<std::shared_ptr<BrokerSymbol>> instrumark;  // the instrument whose price is watched
    Required<double> sl;
    std::optional<double> tgt = std::nullopt;
    std::optional<double> tsl = std::nullopt;
    Required<ExitCallback> on_exit;
};

class RiskReward {
public:
    // A null instrument or an empty exit callback fails with TypeError naming it.
    // Logs "Position is required" / "Stoploss is required" (error level) and goes on; a null
    // position then fails at the direction. Fails with "Invalid direction", "Invalid equity
    // direction", "Invalid future direction" or "Invalid option direction", and with "Invalid
    // trailing stoploss" for a negative trailing step.
    explicit RiskReward(RiskRewardArgs args);

    // One monitoring step: stop, then target, then one trailing step. At most one exit per call.
    // No step while the watched instrument has no price.
    Task<void> next();

    // The watched instrument's last traded price, read afresh; Error while it has none.
    double ltp() const;
    // The active stop: the last trailed level.
    double trailed_stoploss() const { return trailed_stoplosses.back(); }

    Position* position;
    std::shared_ptr<BrokerSymbol> instrumark;
    std::string symbol_name;
    double symbol_price;
    double sl;
    std::optional<double> tgt;
    std::optional<double> tsl;
    ExitCallback on_exit;
    std::string direction;  // "long" or "short"
    double stoploss;
    std::optional<double> target;
    std::vector<double> trailed_stoplosses;  // never empty

private:
    bool caught_up_ = false;  // the trailed stop has caught up with a price
    std::string get_direction() const;
    std::string get_equity_direction(const std::string& tradeside) const;
    std::string get_future_direction(const std::string& tradeside) const;
    std::string get_option_direction(const std::string& tradeside, const std::string& option_type) const;
    double get_stoploss() const;
    std::optional<double> get_target() const;
    std::vector<double> get_trailed_stoplosses() const;
    Task<void> monitor_long_position();
    Task<void> monitor_short_position();
    Task<void> update_trailed_stoplosses(double level);

    bool trailing() const { return tsl && *tsl != 0.0; }
    bool has_target() const { return tgt && *tgt != 0.0 && target && *target != 0.0; }
};

}  // namespace quillbrook_core
