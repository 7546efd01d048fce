#pragma once
// Conversions between epoch seconds and naive wall-clock times of the host's zone (honours TZ).
#include <chrono>
#include <cstdint>
#include <string>

namespace quillbrook_core {

using LocalSeconds = std::chrono::local_seconds;

// Wall-clock date-time of `epoch` in the host's zone; Error when out of range.
LocalSeconds host_local_from_epoch(std::int64_t epoch);

// Epoch seconds of a host-zone wall-clock time (mktime rules for gaps and folds).
std::int64_t host_epoch_from_local(LocalSeconds local);

// Epoch seconds now.
std::int64_t epoch_now();

// Formats a naive date-time with strftime-style fields: "%Y-%m-%d", "%Y-%m-%d %H:%M:%S".
std::string format_local(LocalSeconds local, const char* format);

}  // namespace quillbrook_core
