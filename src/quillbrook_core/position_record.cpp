/*
 * Reads the common fields of a stored position with strict type checks and computes the money
 * figures built on them. The constructor reads keys in record order, so the first missing or
 * mistyped key is the one reported. pnl_at and stored_exit_price serve subclasses' pnl, and
 * pnl_percent calls that virtual pnl.
 */
#include "quillbrook_core/position_record.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/numeric.hpp"

namespace quillbrook_core {

namespace {
// The key must exist (require fails otherwise), and its value may be only a number or null.
const Record& number_or_null(const Record& info, std::string_view key) {
    const Record& value = require(info, key);
    if (!value.is_number() && !value.is_null()) throw_type_error(key, value);
    return value;
}
}  // namespace

PositionRecord::PositionRecord(const Record& info, std::shared_ptr<BrokerSymbol> symbol, Algorithm* algo) {
    id = require(info, "id");
    const Record& pid = require(info, "position_id");
    // A string or null is accepted; any other kind raises TypeError.
    if (pid.is_string()) position_id = pid.get<std::string>();
    else if (!pid.is_null()) throw_type_error("position_id", pid);
    assetclass = require_as<std::string>(info, "assetclass");
    tradeside = require_as<std::string>(info, "tradeside");
    fillstyle = require_as<std::string>(info, "fillstyle");
    marginplan = require_as<std::string>(info, "marginplan");
    const Record& units = require(info, "quantities");
    // Only integer numbers are accepted for the quantity.
    if (!units.is_number_integer()) throw_type_error("quantities", units);
    quantities = units.get<std::int64_t>();
    const Record& entry = require(info, "enter_price");
    if (!entry.is_number()) throw_type_error("enter_price", entry);
    enter_price = entry.get<double>();
    const Record& leave = number_or_null(info, "exit_price");
    // A null exit price leaves exit_price empty, which stored_exit_price later reports.
    if (!leave.is_null()) exit_price = leave.get<double>();
    status = require_as<std::string>(info, "status");
    tags = require(info, "tags");
    created_at = require(info, "created_at");
    updated_at = require(info, "updated_at");
    algorithm = algo;
    instrumark = std::move(symbol);
}

PositionRecord::~PositionRecord() = default;

double PositionRecord::pnl_at(double price) const {
    // Any side other than "BUY" counts as short. For example, BUY 10 at 100 priced at 103.5 gives
    // 3.5 × 10 = 35.0, and the same as SELL gives -35.0.
    const double difference = tradeside == "BUY" ? price - enter_price : enter_price - price;
    return round2(difference * static_cast<double>(quantities));
}

double PositionRecord::stored_exit_price() const {
    if (!exit_price) throw TypeError("exit_price is not a number: None");
    return *exit_price;
}

double PositionRecord::pnl_percent() const {
    // Example: pnl 35.0 on entry 100 × 10 = 1000 gives 3.5; a zero quantity or entry price makes
    // checked_divide raise.
    const double entry_value = enter_price * static_cast<double>(quantities);
    return round2(checked_divide(pnl() * 100.0, entry_value));
}

}  // namespace quillbrook_core
