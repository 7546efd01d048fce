/*
 * Turns an underlying's price into the strike a given number of steps from the money.
 * strike_from_price does the arithmetic on plain numbers. strike_for checks the tick and the
 * record's strike size, then hands them to it. get_strike_price only supplies an instrument's
 * underlying and latest tick.
 */
#include "quillbrook_core/get_strike_price.hpp"

#include <cmath>
#include <string>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/rootmark.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

std::int64_t strike_from_price(double price, std::int64_t strike_size, std::int64_t strike_price_input) {
    if (!std::isfinite(price) || price <= 0) throw Error("No price to choose a strike from");
    if (strike_size <= 0) throw Error("Invalid strike size " + std::to_string(strike_size));
    // Rounds half up to the nearest step: price 17437.5, size 50 gives floor(348.75 + 0.5) = 349;
    // price 17425 gives floor(348.5 + 0.5) = 349, so the strike is 17450.
    const double money_steps = std::floor(price / static_cast<double>(strike_size) + 0.5);
    std::int64_t steps = 0;
    std::int64_t strike = 0;
    // The range check comes first: a price far above any strike must not overflow the cast.
    if (money_steps >= 9.0e18 || __builtin_add_overflow(static_cast<std::int64_t>(money_steps), strike_price_input, &steps) ||
        __builtin_mul_overflow(steps, strike_size, &strike) || strike <= 0) {
        // Also thrown when the offset reaches zero or below, e.g. 349 steps with input -349 or
        // less.
        throw Error("No strike " + std::to_string(strike_price_input) + " steps from the money");
    }
    return strike;
}

std::int64_t strike_for(const BaseSymbol& rootmark, const std::shared_ptr<const Tick>& tick,
                        std::int64_t strike_price_input) {
    if (!tick) throw Error("No price for " + to_text(rootmark.key) + " to choose a strike from");
    const Record& size = rootmark.strike_size;
    // 50 and 50.0 pass; 50.5 fails. The 1e15 bound keeps the value exactly representable before
    // the int64 conversion below.
    const bool whole = size.is_number_integer() ||
                       (size.is_number_float() && std::trunc(size.get<double>()) == size.get<double>() &&
                        std::abs(size.get<double>()) < 1e15);
    if (!whole || size.get<double>() <= 0) throw Error("Invalid strike size " + size.dump() + " for " + to_text(rootmark.key));
    return strike_from_price(tick->ltp, size.get<std::int64_t>(), strike_price_input);
}

std::int64_t get_strike_price(const BrokerSymbol& instrumark, std::int64_t strike_price_input) {
    return strike_for(instrumark.rootmark, instrumark.tick(), strike_price_input);
}

}  // namespace quillbrook_core
