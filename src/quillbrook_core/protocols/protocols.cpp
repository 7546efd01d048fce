#include "quillbrook_core/protocols/cuesteward.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/protocols/strategy.hpp"

namespace quillbrook_core {

// Out-of-line destructors anchor the vtables in the core library for plug-ins.
PositionManagerProtocol::~PositionManagerProtocol() = default;
SignalManagerProtocol::~SignalManagerProtocol() = default;
StrategyProtocol::~StrategyProtocol() = default;

}  // namespace quillbrook_core
