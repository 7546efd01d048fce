#pragma once
// One open position of the run: its profit and loss at the latest price, its square-off rule,
// the user's position manager and the order that closes it. Once the broker closes it, the same
// object moves to the broker's trades and reports its pnl at the exit price.
#include <memory>

#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/position_record.hpp"

namespace quillbrook_core {

class PositionManagerProtocol;
class RiskReward;
struct ExitGuardRequest;

class Position : public PositionRecord, public std::enable_shared_from_this<Position> {
public:
    Position(const Record& position_info, std::shared_ptr<BrokerSymbol> instrumark, Algorithm* algorithm);
    ~Position() override;

    // At the instrument's latest price while open (Error while it has no price), at exit_price
    // once closed.
    double pnl() const override;
    // "NRML": the instrument expires today (session clock); "MIS": always; anything else: never.
    bool should_square_off() const;

    // Builds the registered position manager once and awaits its initialize; a class that builds
    // none fails with "PositionManager is required.".
    Task<void> initialize();
    // Squares the position off when its rule says so.
    Task<void> on_after_market_closed();
    // Places the opposite order for the whole position. A closed position places nothing and
    // fails with "Position is already closed". Every failure is raised as a generic Error.
    Task<void> exit();
    // The position's exit guard. The first call for this position stores the instrument's name
    // and latest price with the levels rounded to two decimals; every later call, in this run or
    // after a restart, builds the guard from the stored record; with none stored, an instrument
    // without a price fails the call. The record is the position's own
    // (its position id and its record's id): a later position under the same id starts afresh.
    // A new guard at every call.
    Task<std::shared_ptr<RiskReward>> get_exitguard(ExitGuardRequest request);
    // Steps the position manager, when there is one.
    Task<void> next();

    std::unique_ptr<PositionManagerProtocol> holdingsteward;

private:
    Task<void> place_closing_order();
};

}  // namespace quillbrook_core
