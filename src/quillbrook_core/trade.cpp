/*
 * Restores a closed position and prices its profit or loss at the exit price stored in its record.
 */
#include "quillbrook_core/trade.hpp"

namespace quillbrook_core {

Trade::Trade(const Record& info, std::shared_ptr<BrokerSymbol> symbol, Algorithm* algo)
    : PositionRecord(info, std::move(symbol), algo) {}

double Trade::pnl() const { return pnl_at(stored_exit_price()); }

Task<void> Trade::initialize() { co_return; }

}  // namespace quillbrook_core
