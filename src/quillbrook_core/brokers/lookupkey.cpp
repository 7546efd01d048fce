/*
 * Turns the eight lookup fields of an instrument record into a comparable key of variants. Numbers
 * are normalised so that whole values compare equal whatever their stored type, while
 * lookup_payload copies the same eight fields unchanged.
 */
#include "quillbrook_core/brokers/lookupkey.hpp"

#include <cmath>
#include <limits>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

namespace {
LookupValue lookup_value(std::string_view key, const Record& value) {
    // This is 2^63 as a double: a float in [-2^63, 2^63) fits in int64, and 2^63 itself does not.
    constexpr double kTwo63 = 9223372036854775808.0;
    switch (value.type()) {
        case Record::value_t::null:
            return std::monostate{};
        case Record::value_t::string:
            return value.get<std::string>();
        case Record::value_t::number_integer:
            return value.get<std::int64_t>();
        case Record::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            // An unsigned value up to the int64 maximum becomes a whole number; a larger one, such
            // as 10^19, stays a double.
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(number);
            }
            return static_cast<double>(number);
        }
        case Record::value_t::number_float: {
            const double number = value.get<double>();
            // Only a finite value with no fraction and within int64 range becomes whole: 22000.0
            // gives 22000, while 22000.5, NaN and 1e19 stay doubles.
            if (std::isfinite(number) && std::trunc(number) == number && number >= -kTwo63 && number < kTwo63) {
                return static_cast<std::int64_t>(number);
            }
            return number;
        }
        default:
            throw TypeError(std::string(key) + " must be a text, a number or null, not " + to_text(value));
    }
}
}  // namespace

InstrumentKey instrument_key(const Record& instrumark_info) {
    InstrumentKey key;
    for (std::size_t i = 0; i < kLookupKeys.size(); ++i) {
        key[i] = lookup_value(kLookupKeys[i], require(instrumark_info, kLookupKeys[i]));
    }
    return key;
}

Record lookup_payload(const Record& instrumark_info) {
    Record payload = Record::object();
    for (std::string_view key : kLookupKeys) payload[std::string(key)] = require(instrumark_info, key);
    return payload;
}

}  // namespace quillbrook_core
