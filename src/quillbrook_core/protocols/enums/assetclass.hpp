/*
 * Gives the two market kinds their exact text for the shared enum conversions, so
 * text(MarketType::Cash) yields "Cash".
 */
#pragma once
// Market kind.
#include "quillbrook_core/protocols/enums/enum_text.hpp"

namespace quillbrook_core {

enum class MarketType { Cash, Derivative };

template <>
struct EnumMembers<MarketType> {
    // The entries follow declaration order, and each text is the exact string that from_value
    // matches.
    static constexpr std::array<std::pair<MarketType, std::string_view>, 2> members{{
        std::pair{MarketType::Cash, std::string_view{"Cash"}},
        std::pair{MarketType::Derivative, std::string_view{"Derivative"}},
    }};
};

}  // namespace quillbrook_core
