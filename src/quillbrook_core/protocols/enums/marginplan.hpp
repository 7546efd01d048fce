#pragma once
// Product kind: CNC delivery, MIS intraday, NRML margin.
#include "quillbrook_core/protocols/enums/enum_text.hpp"

namespace quillbrook_core {

enum class ProductType { CNC, MIS, NRML };

template <>
struct EnumMembers<ProductType> {
    static constexpr std::array<std::pair<ProductType, std::string_view>, 3> members{{
        std::pair{ProductType::CNC, std::string_view{"CNC"}},
        std::pair{ProductType::MIS, std::string_view{"MIS"}},
        std::pair{ProductType::NRML, std::string_view{"NRML"}},
    }};
};

}  // namespace quillbrook_core
