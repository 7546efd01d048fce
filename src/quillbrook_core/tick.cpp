#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

Tick::Tick(Fields fields)
    : timestamp(fields.timestamp),
      datetime(host_local_from_epoch(fields.timestamp)),
      ltp(fields.ltp),
      total_volume(fields.total_volume),
      symbol(std::move(fields.symbol)) {}

}  // namespace quillbrook_core
