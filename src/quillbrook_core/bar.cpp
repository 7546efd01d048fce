/*
 * Builds a candle and turns it into a chart row, converting its epoch start to host-zone time
 * once.
 */
#include "quillbrook_core/bar.hpp"

#include "quillbrook_core/instrumark.hpp"

namespace quillbrook_core {

Bar::Bar(Fields fields)
    : instrumark(fields.instrumark),
      timestamp(fields.timestamp),
      open(fields.open),
      high(fields.high),
      low(fields.low),
      close(fields.close),
      volume(fields.volume) {}

Bar::Item Bar::get_item() const {
    const LocalSeconds start = host_local_from_epoch(timestamp);
    // Both local-time columns get that one converted start; a null instrument gives an empty
    // symbol.
    return {start, timestamp, start, instrumark ? instrumark->data_token : std::string(), open, high, low, close, volume};
}

}  // namespace quillbrook_core
