/*
 * Builds a BaseSymbol from a catalogue record and chooses the weekday its expiries fall on.
 */
#include "quillbrook_core/rootmark.hpp"

namespace quillbrook_core {

// Members initialize in declaration order, and that order matches this list, so the KeyError names
// the first absent key in field order.
BaseSymbol::BaseSymbol(const Record& rootmark_info)
    : id(require(rootmark_info, "id")),
      exchange(require(rootmark_info, "exchange")),
      key(require(rootmark_info, "key")),
      type(require(rootmark_info, "type")),
      lot_size(require(rootmark_info, "lot_size")),
      strike_size(require(rootmark_info, "strike_size")),
      weekly_expiry_day(require(rootmark_info, "weekly_expiry_day")),
      monthly_expiry_day(require(rootmark_info, "monthly_expiry_day")) {}

std::string BaseSymbol::get_expiry_day(std::string_view expiry_period) const {
    // A value that truthy rejects falls through, so "monthly" with an unset monthly day still
    // gives "Thursday".
    if (expiry_period == "weekly" && truthy(weekly_expiry_day)) return to_text(weekly_expiry_day);
    if (expiry_period == "monthly" && truthy(monthly_expiry_day)) return to_text(monthly_expiry_day);
    // Reached both for an unset day and for any period other than "weekly" or "monthly".
    return "Thursday";
}

}  // namespace quillbrook_core
