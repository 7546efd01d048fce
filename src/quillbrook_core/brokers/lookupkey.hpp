#pragma once
// The instrument lookup: eight values that name a tradable instrument and key the broker's cache.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

inline constexpr std::array<std::string_view, 8> kLookupKeys{
    "rootmark_id", "exchange", "assetclass", "instrumentclass",
    "expiry_period", "expiry_date", "strike_price", "option_type"};

// One lookup value: none, a text, a whole number, or a number with a fraction. A number whose
// fraction is zero is held as a whole number, so 22000 and 22000.0 are one value; "22000" differs.
using LookupValue = std::variant<std::monostate, std::string, std::int64_t, double>;
using InstrumentKey = std::array<LookupValue, 8>;

// The key of a lookup (or of a tradable record carrying the eight keys). KeyError names the first
// missing key; TypeError names a value that is not a text, a number or null.
InstrumentKey instrument_key(const Record& instrumark_info);

// A new map with the eight lookup entries of `instrumark_info`, in lookup order, and nothing else.
Record lookup_payload(const Record& instrumark_info);

}  // namespace quillbrook_core
