#pragma once
// A closed position as the backend stores it, restored at start. Never changed once built.
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/position_record.hpp"

namespace quillbrook_core {

class Trade : public PositionRecord {
public:
    Trade(const Record& position_info, std::shared_ptr<BrokerSymbol> instrumark, Algorithm* algorithm);

    // Realised, at the stored exit price; TypeError when the record holds no exit price.
    double pnl() const override;
    // Nothing to set up: a trade has no manager.
    Task<void> initialize();
};

}  // namespace quillbrook_core
