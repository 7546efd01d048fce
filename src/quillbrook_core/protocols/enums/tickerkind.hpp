#pragma once
// How a strategy names underlyings: SymbolType::Stock.SBIN, SymbolType::Index.NIFTY, SymbolType::NIFTY_50.
#include <array>
#include <string_view>

#include "quillbrook_core/protocols/enums/symbols/gaugelist.hpp"
#include "quillbrook_core/protocols/enums/symbols/sharelist.hpp"

namespace quillbrook_core {

namespace detail {
constexpr std::array<std::string_view, 52> make_nifty_50() {
    std::array<std::string_view, 52> names{StockType::SBIN, StockType::ADANIENT};
    for (std::size_t i = 0; i < StockType::all.size(); ++i) names[i + 2] = StockType::all[i];
    return names;
}
}  // namespace detail

struct SymbolType {
    static constexpr StockType Stock{};
    static constexpr IndexType Index{};
    // 52 entries, 50 distinct: "SBIN" and "ADANIENT" lead, then every stock in order.
    static constexpr std::array<std::string_view, 52> NIFTY_50 = detail::make_nifty_50();
};

}  // namespace quillbrook_core
