#pragma once
// An underlying (index or stock) as the backend's catalogue lists it.
#include <string>
#include <string_view>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class BaseSymbol {
public:
    // KeyError names the first missing key among the eight, in field order.
    explicit BaseSymbol(const Record& rootmark_info);

    // Weekday name for expiries of "weekly" or "monthly"; "Thursday" when unset or for any other period.
    std::string get_expiry_day(std::string_view expiry_period) const;

    // Values are kept as the backend sent them, unchecked: each reader checks the one it uses.
    Record id;
    Record exchange;
    Record key;
    Record type;  // "Index" marks an index
    Record lot_size;
    Record strike_size;
    Record weekly_expiry_day;
    Record monthly_expiry_day;
};

}  // namespace quillbrook_core
