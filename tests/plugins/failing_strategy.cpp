// A strategy plug-in whose constructor fails.
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/protocols/strategy.hpp"

namespace demo {

class Refusing : public quillbrook_core::StrategyProtocol {
public:
    // Throws from the constructor, so loading fails while the strategy is built; initialize and
    // next only complete the interface.
    explicit Refusing(quillbrook_core::Algorithm&) { throw quillbrook_core::Error("strategy refused to start"); }
    quillbrook_core::Task<void> initialize() override { co_return; }
    quillbrook_core::Task<void> next() override { co_return; }
};

}  // namespace demo

QUILLBROOK_STRATEGY(demo::Refusing)
