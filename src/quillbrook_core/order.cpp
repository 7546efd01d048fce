/*
 * Copies a backend order record and reads the typed fields the strategy uses from it.
 */
#include "quillbrook_core/order.hpp"

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

Order::Order(Record record, std::shared_ptr<BrokerSymbol> symbol, Algorithm* algo)
    : instrumark(std::move(symbol)), algorithm(algo), order_info(std::move(record)) {
    // The body reads order_info, not the parameter, because the parameter has already been moved
    // into order_info.
    const Record& info = order_info;
    const Record& id = require(info, "position_id");
    // A null position_id leaves the optional unset; a text sets it; any other kind is a TypeError.
    if (id.is_string()) position_id = id.get<std::string>();
    else if (!id.is_null()) throw_type_error("position_id", id);
    assetclass = require_as<std::string>(info, "assetclass");
    fillstyle = require_as<std::string>(info, "fillstyle");
    marginplan = require_as<std::string>(info, "marginplan");
    tradeside = require_as<std::string>(info, "tradeside");
    const Record& units = require(info, "quantities");
    // Only integer JSON numbers are accepted, so 10.0 is a TypeError, while price below accepts
    // integers and converts them to double.
    if (!units.is_number_integer()) throw_type_error("quantities", units);
    quantities = units.get<std::int64_t>();
    const Record& fill = require(info, "price");
    if (!fill.is_number()) throw_type_error("price", fill);
    price = fill.get<double>();
}

// Completes at once without doing any work.
Task<void> Order::initialize() { co_return; }

}  // namespace quillbrook_core
