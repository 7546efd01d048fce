/*
 * Declares PositionType and specializes EnumMembers to pair each member with its text, "BUY" or
 * "SELL".
 */
#pragma once
// Side of an order or position.
#include "quillbrook_core/protocols/enums/enum_text.hpp"

namespace quillbrook_core {

enum class PositionType { BUY, SELL };

template <>
struct EnumMembers<PositionType> {
    // The array size must equal the enum's member count.
    static constexpr std::array<std::pair<PositionType, std::string_view>, 2> members{{
        std::pair{PositionType::BUY, std::string_view{"BUY"}},
        std::pair{PositionType::SELL, std::string_view{"SELL"}},
    }};
};

}  // namespace quillbrook_core
