#include "quillbrook_core/brokers/simdesk.hpp"

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/uuid.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

PaperBroker::PaperBroker(Api* api, AlgoSession* strategyrun) : BaseBroker(api, strategyrun) {}

Task<CodeTable> PaperBroker::get_fillstyles() { co_return fillstyle_codes(); }
Task<CodeTable> PaperBroker::get_tradesides() { co_return tradeside_codes(); }
Task<CodeTable> PaperBroker::get_marginplans() { co_return marginplan_codes(); }

Task<void> PaperBroker::set_capital() {
    initial_capital = static_cast<double>(strategyrun->initial_capital);
    current_capital = co_await get_current_capital();
}

Task<double> PaperBroker::get_current_capital() {
    const double starting = static_cast<double>(strategyrun->initial_capital);
    const double realised = algorithm->total_pnl()["pnl"].get<double>();
    double committed = 0.0;
    for (const auto& position : algorithm->positions()) {
        committed += position->enter_price * static_cast<double>(position->quantities);
    }
    co_return starting + realised - committed;
}

Task<void> PaperBroker::place_order(OrderRequest request) {
    if (request.quantities < 0) throw Error("Invalid quantities");
    if (!request.instrumark) throw Error("instrumark is required");
    const std::shared_ptr<const Tick> tick = request.instrumark->tick();  // one tick for the fill
    // A paper order fills at the last traded price: without one nothing is filled or booked.
    if (!tick) throw Error("Cannot fill a paper order on " + request.instrumark->data_token + ": it has no price yet");
    Record order_id = uuid4_text();
    Record price = tick->ltp;
    co_await book_filled_order(request, std::move(order_id), std::move(price), FilledAt::Simulation);
}

// The trade is not consulted: its quantity is already closed, so averaging into it would give
// the new position a wrong entry price and the closed trade's id.
Task<Record> PaperBroker::get_enter_position_info(std::shared_ptr<Order> order, std::shared_ptr<PositionRecord>) {
    Record info = Record::object();
    info["average_price"] = order->price;
    info["position_id"] = uuid4_text();
    co_return info;
}

Task<Record> PaperBroker::get_exit_position_info(std::shared_ptr<Order> order) {
    Record info = Record::object();
    info["average_price"] = order->price;
    info["position_id"] = order->position_id ? Record(*order->position_id) : Record(nullptr);
    co_return info;
}

}  // namespace quillbrook_core
