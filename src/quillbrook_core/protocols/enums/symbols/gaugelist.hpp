#pragma once
// Names of the indices as the backend's catalogue keys them.
#include <string_view>

namespace quillbrook_core {

struct IndexType {
    static constexpr std::string_view NIFTY = "NIFTY";
    static constexpr std::string_view BANKNIFTY = "BANKNIFTY";
    static constexpr std::string_view FINNIFTY = "FINNIFTY";
};

}  // namespace quillbrook_core
