#pragma once
#include <cstdint>

namespace quillbrook_core {

// Round to two decimals, ties to even on the exact binary value: 2.675 gives 2.67, 0.125 gives 0.12.
double round2(double value);
// The same rule for any number of decimals (0 to 17): round_to(123.456789, 4) gives 123.4568.
double round_to(double value, int places);

// a / b for numbers where b may be zero: ZeroDivisionError instead of a crash or infinity.
double checked_divide(double a, double b);
std::int64_t checked_modulo(std::int64_t a, std::int64_t b);

}  // namespace quillbrook_core
