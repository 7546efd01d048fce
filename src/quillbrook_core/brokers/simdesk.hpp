#pragma once
// The paper broker: every order fills at once, in full, at the instrument's last traded price,
// and is stored and booked like a live fill.
#include "quillbrook_core/brokers/deskcore.hpp"

namespace quillbrook_core {

class PaperBroker : public BaseBroker {
public:
    PaperBroker(Api* api, AlgoSession* strategyrun);

    Task<CodeTable> get_fillstyles() override;
    Task<CodeTable> get_tradesides() override;
    Task<CodeTable> get_marginplans() override;
    // Both capitals from the session's starting capital, once, before stored records load.
    Task<void> set_capital() override;
    // Starting capital + realised pnl of the trades - entry value of the open positions.
    Task<double> get_current_capital();
    // Fills at the latest tick's price. A negative quantity is refused with "Invalid quantities"
    // before anything is stored; nothing else about the order is checked here.
    Task<void> place_order(OrderRequest request) override;
    // A position of its own: the fill price and a fresh id, whatever closed trade matches.
    Task<Record> get_enter_position_info(std::shared_ptr<Order> order, std::shared_ptr<PositionRecord> trade) override;
    // The order's own price and position id.
    Task<Record> get_exit_position_info(std::shared_ptr<Order> order) override;
};

}  // namespace quillbrook_core
