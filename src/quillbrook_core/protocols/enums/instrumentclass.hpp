/*
 * Gives the three instrument segments their text for the shared enum conversions; each member's
 * text is its own name.
 */
#pragma once
// Instrument segment.
#include "quillbrook_core/protocols/enums/enum_text.hpp"

namespace quillbrook_core {

enum class SegmentType { Equity, Future, Option };

template <>
struct EnumMembers<SegmentType> {
    // from_value("Future") yields SegmentType::Future; any other spelling or case yields none.
    static constexpr std::array<std::pair<SegmentType, std::string_view>, 3> members{{
        std::pair{SegmentType::Equity, std::string_view{"Equity"}},
        std::pair{SegmentType::Future, std::string_view{"Future"}},
        std::pair{SegmentType::Option, std::string_view{"Option"}},
    }};
};

}  // namespace quillbrook_core
