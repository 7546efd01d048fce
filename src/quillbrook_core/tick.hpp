#pragma once
// One price of one instrument, from the live feed or a quote snapshot. Never changed once built.
#include <cstdint>
#include <string>

#include "quillbrook_core/common/host_time.hpp"
#include "quillbrook_core/common/required.hpp"

namespace quillbrook_core {

class Tick {
public:
    // All four are required; `ltp` may be given as any real number.
    struct Fields {
        Required<std::int64_t> timestamp;
        Required<double> ltp;
        Required<std::int64_t> total_volume;
        Required<std::string> symbol;
    };
    // `datetime` is derived from `timestamp` in the host's zone; Error when it is out of range.
    explicit Tick(Fields fields);

    std::int64_t timestamp;
    LocalSeconds datetime;
    double ltp;
    std::int64_t total_volume;
    std::string symbol;
};

}  // namespace quillbrook_core
