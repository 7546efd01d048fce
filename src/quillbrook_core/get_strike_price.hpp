#pragma once
// The strike chooser of option selection: the strike `strike_price_input` steps away from the
// money. 0 is the at-the-money strike (the underlying's price rounded to its strike step, a
// price half-way between two strikes going to the higher one), 1 the next strike above, -1
// the next below.
#include <cstdint>
#include <memory>

namespace quillbrook_core {

class BaseSymbol;
class BrokerSymbol;
class Tick;

// Error when the price is not positive, the strike step is not positive, or the strike would
// not be a positive integer.
std::int64_t strike_from_price(double price, std::int64_t strike_size, std::int64_t strike_price_input);

// The same from an underlying's latest tick and its record's strike_size (a whole number);
// Error naming the underlying when there is no tick yet or the strike size is not a positive whole number.
std::int64_t strike_for(const BaseSymbol& rootmark, const std::shared_ptr<const Tick>& tick,
                        std::int64_t strike_price_input);

// The strike of an underlying's cash instrument: its underlying and latest tick.
std::int64_t get_strike_price(const BrokerSymbol& instrumark, std::int64_t strike_price_input);

}  // namespace quillbrook_core
