#include "quillbrook_core/get_strike_price.hpp"

#include <cmath>
#include <string>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

std::int64_t strike_from_price(double price, std::int64_t strike_size, std::int64_t strike_price_input) {
    if (!std::isfinite(price) || price <= 0) throw Error("No price to choose a strike from");
    if (strike_size <= 0) throw Error("Invalid strike size " + std::to_string(strike_size));
    const double money_steps = std::floor(price / static_cast<double>(strike_size) + 0.5);
    std::int64_t steps = 0;
    std::int64_t strike = 0;
    // The range check comes first: a price far above any strike must not overflow the cast.
    if (money_steps >= 9.0e18 || __builtin_add_overflow(static_cast<std::int64_t>(money_steps), strike_price_input, &steps) ||
        __builtin_mul_overflow(steps, strike_size, &strike) || strike <= 0) {
        throw Error("No strike " + std::to_string(strike_price_input) + " steps from the money");
    }
    return strike;
}

}  // namespace quillbrook_core
