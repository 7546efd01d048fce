/*
 * Rounds by printing the exact decimal and parsing it back, and divides with ZeroDivisionError on
 * a zero divisor.
 */
#include "quillbrook_core/common/numeric.hpp"

#include <charconv>
#include <cmath>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

double round2(double value) { return round_to(value, 2); }

double round_to(double value, int places) {
    // NaN, the infinities and place counts outside 0 to 17 come back unchanged.
    if (!std::isfinite(value) || places < 0 || places > 17) return value;
    // to_chars with a precision prints the exactly rounded decimal of the binary value.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
    // If the fixed-point text does not fit the buffer, the value comes back unrounded.
    if (ec != std::errc{}) return value;
    double result = 0.0;
    std::from_chars(buffer, end, result);
    return result;
}

double checked_divide(double a, double b) {
    if (b == 0.0) throw ZeroDivisionError("float division by zero");
    return a / b;
}

std::int64_t checked_modulo(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
    std::int64_t r = a % b;
    // In C++, -7 % 3 is -1; because the signs differ, adding 3 gives 2.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;  // sign follows the divisor
    return r;
}

}  // namespace quillbrook_core
