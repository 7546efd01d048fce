/*
 * Builds a Tick by unwrapping each required field and deriving the host-local time from the epoch
 * timestamp.
 */
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

Tick::Tick(Fields fields)
    : timestamp(fields.timestamp.value),
      datetime(host_local_from_epoch(fields.timestamp.value)),
      ltp(fields.ltp.value),
      total_volume(fields.total_volume.value),
      symbol(std::move(fields.symbol.value)) {}

}  // namespace quillbrook_core
