/*
 * Implements the live side of a position. pnl comes from PositionRecord::pnl_at, at the
 * instrument's latest price while open and at the stored exit price once closed. initialize builds
 * the user's position manager from the algorithm's factory, and next steps it, doing nothing until
 * initialize has built one. exit sends an opposite-side order for the whole quantity through the
 * algorithm's dealerhub. get_exitguard loads or creates the stored exit-level record through the
 * api and builds a fresh RiskReward from it.
 */
#include "quillbrook_core/position.hpp"

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/common/numeric.hpp"
#include "quillbrook_core/exitguard.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/protocols/enums/tradeside.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

Position::Position(const Record& info, std::shared_ptr<BrokerSymbol> symbol, Algorithm* algo)
    : PositionRecord(info, std::move(symbol), algo) {}

Position::~Position() = default;

double Position::pnl() const {
    // A "closed" status reads the record's exit_price; stored_exit_price raises TypeError when
    // none is stored, rather than falling back to the live price.
    if (status == "closed") return pnl_at(stored_exit_price());
    return pnl_at(instrumark->ltp());
}

bool Position::should_square_off() const {
    // NRML squares off only on expiry day: expiry_date must be a string exactly equal to the
    // session date formatted as YYYY-MM-DD, so a null expiry never matches.
    if (marginplan == "NRML") {
        const Record& expiry = instrumark->expiry_date;
        return expiry.is_string() &&
               expiry.get_ref<const std::string&>() == format_local(algorithm->current_datetime(), "%Y-%m-%d");
    }
    // MIS squares off after every session; any other margin plan never does.
    return marginplan == "MIS";
}

Task<void> Position::initialize() {
    // Returns at once when no factory is registered or a manager already exists, so repeated calls
    // build at most one manager.
    if (!algorithm->holdingsteward || holdingsteward) co_return;
    // Kept before its initialize runs: a manager whose initialize failed is not built again.
    std::unique_ptr<PositionManagerProtocol> manager = algorithm->holdingsteward(*algorithm, *this);
    // A factory that returns null is treated as an error, not as "no manager".
    if (!manager) throw Error("PositionManager is required.");
    holdingsteward = std::move(manager);
    co_await holdingsteward->initialize();
}

Task<void> Position::next() {
    // Before initialize has built a manager, this is a no-op.
    if (holdingsteward) co_await holdingsteward->next();
}

Task<void> Position::on_after_market_closed() {
    // Positions whose rule says no stay open past the close.
    if (should_square_off()) co_await exit();
}

Task<void> Position::exit() { co_await guarded(place_closing_order()); }

Task<void> Position::place_closing_order() {
    // Holding a shared_ptr keeps the object alive across the co_await below even if the broker
    // drops its own reference; it is null when no shared_ptr owns this position.
    const auto self = weak_from_this().lock();  // the broker's bookkeeping moves this object meanwhile
    logger().debug("exiting position");
    // The check comes before the order is built, so a closed position sends nothing.
    if (status == "closed") throw Error("Position is already closed");
    // Mirrors instrument, quantity, asset class, margin plan and fill style with the opposite
    // side: a BUY position sends SELL, and any other side sends BUY.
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

namespace {

// A null value becomes "no level"; a missing key fails in require and a non-number fails in
// require_as.
std::optional<double> stored_level(const Record& record, std::string_view key) {
    if (require(record, key).is_null()) return std::nullopt;
    return require_as<double>(record, key);
}

// Absent and zero are both stored as null, so a target of 0 reads back as none; any other level is
// rounded to two decimals, e.g. 101.257 becomes 101.26.
Record level_to_store(const std::optional<double>& level) {
    if (!level || *level == 0.0) return nullptr;
    return round2(*level);
}

}  // namespace

Task<std::shared_ptr<RiskReward>> Position::get_exitguard(ExitGuardRequest request) {
    // Missing arguments raise TypeError before any lookup; a negative tsl is rejected while zero
    // passes and is stored as "none".
    if (!request.instrumark.value) throw TypeError("get_exitguard() missing required argument: 'instrumark'");
    if (!request.on_exit.value) throw TypeError("get_exitguard() missing required argument: 'on_exit'");
    if (request.tsl && *request.tsl < 0.0) throw Error("Invalid trailing stoploss");
    Api& api = *algorithm->api;
    // A position without a broker id is keyed by null plus its own record id.
    const Record position_key = position_id ? Record(*position_id) : Record(nullptr);
    const BrokerSymbol& symbol = *request.instrumark.value;
    // Keyed by this position's own record too: a closed position's levels never reach a later
    // position that the broker gives the same id.
    Record record = api.get_exitguard(position_key, this->id);
    // A stored record for another symbol is only logged; its stored values are still used.
    if (truthy(record)) {
        if (require(record, "symbol_name") != symbol.symbol_name) logger().error("Invalid Risk reward symbol");
    } else {
        // The levels are measured from the watched instrument's price: never from a missing one.
        const std::shared_ptr<const Tick> tick = symbol.tick();
        if (!tick) throw Error("Cannot set exit levels on " + symbol.data_token + ": it has no price yet");
        // sl is always stored, rounded, while tgt and tsl go through level_to_store; symbol_price
        // freezes the creation-time ltp that later calls reuse.
        const Record payload = {{"symbol_name", symbol.symbol_name},
                                {"symbol_price", tick->ltp},
                                {"sl", round2(request.sl.value)},
                                {"tgt", level_to_store(request.tgt)},
                                {"tsl", level_to_store(request.tsl)}};
        record = api.create_exitguard(position_key, this->id, payload);
    }
    // Both branches read back from the record, so a new guard and one reloaded after a restart are
    // built the same way.
    std::string symbol_name = require_as<std::string>(record, "symbol_name");
    const double symbol_price = require_as<double>(record, "symbol_price");
    const double sl = require_as<double>(record, "sl");
    const std::optional<double> tgt = stored_level(record, "tgt");
    const std::optional<double> tsl = stored_level(record, "tsl");
    // The guard keeps a raw pointer to this position and does not own it.
    co_return std::make_shared<RiskReward>(RiskRewardArgs{.position = this,
                                                         .instrumark = std::move(request.instrumark.value),
                                                         .symbol_name = std::move(symbol_name),
                                                         .symbol_price = symbol_price,
                                                         .sl = sl,
                                                         .tgt = tgt,
                                                         .tsl = tsl,
                                                         .on_exit = std::move(request.on_exit.value)});
}

}  // namespace quillbrook_core
