/*
 * Gives the four order kinds their text for the shared enum conversions; each member's text is its
 * own name spelled exactly.
 */
#pragma once
// Order kind; order entry places only MARKET_ORDER.
#include "quillbrook_core/protocols/enums/enum_text.hpp"

namespace quillbrook_core {

enum class OrderType { LIMIT_ORDER, MARKET_ORDER, STOP_ORDER, STOP_LIMIT_ORDER };

template <>
struct EnumMembers<OrderType> {
    // Matching is case-sensitive, so from_value("market_order") finds nothing, while
    // "MARKET_ORDER" yields OrderType::MARKET_ORDER.
    static constexpr std::array<std::pair<OrderType, std::string_view>, 4> members{{
        std::pair{OrderType::LIMIT_ORDER, std::string_view{"LIMIT_ORDER"}},
        std::pair{OrderType::MARKET_ORDER, std::string_view{"MARKET_ORDER"}},
        std::pair{OrderType::STOP_ORDER, std::string_view{"STOP_ORDER"}},
        std::pair{OrderType::STOP_LIMIT_ORDER, std::string_view{"STOP_LIMIT_ORDER"}},
    }};
};

}  // namespace quillbrook_core
