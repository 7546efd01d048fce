#include "quillbrook_core/position.hpp"

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/protocols/enums/tradeside.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

Position::Position(const Record& info, std::shared_ptr<BrokerSymbol> symbol, Algorithm* algo)
    : PositionRecord(info, std::move(symbol), algo) {}

Position::~Position() = default;

double Position::pnl() const {
    if (status == "closed") return pnl_at(stored_exit_price());
    const std::shared_ptr<const Tick> tick = instrumark->tick();  // one tick per computation
    return pnl_at(tick->ltp);
}

bool Position::should_square_off() const {
    if (marginplan == "NRML") {
        const Record& expiry = instrumark->expiry_date;
        return expiry.is_string() &&
               expiry.get_ref<const std::string&>() == format_local(algorithm->current_datetime(), "%Y-%m-%d");
    }
    return marginplan == "MIS";
}

Task<void> Position::initialize() {
    if (!algorithm->holdingsteward || holdingsteward) co_return;
    // Kept before its initialize runs: a manager whose initialize failed is not built again.
    holdingsteward = algorithm->holdingsteward(*algorithm, *this);
    co_await holdingsteward->initialize();
}

Task<void> Position::next() {
    if (holdingsteward) co_await holdingsteward->next();
}

Task<void> Position::on_after_market_closed() {
    if (should_square_off()) co_await exit();
}

Task<void> Position::exit() { co_await guarded(place_closing_order()); }

Task<void> Position::place_closing_order() {
    const auto self = weak_from_this().lock();  // the broker's bookkeeping moves this object meanwhile
    logger().debug("exiting position");
    if (status == "closed") throw Error("Position is already closed");
    OrderRequest request{
        .instrumark = instrumark,
        .quantities = quantities,
        .assetclass = assetclass,
        .marginplan = marginplan,
        .fillstyle = fillstyle,
        .tradeside = text(is_buy() ? PositionType::SELL : PositionType::BUY),
        .position_id = position_id,
    };
    co_await algorithm->dealerhub->place_order(std::move(request));
}

}  // namespace quillbrook_core
