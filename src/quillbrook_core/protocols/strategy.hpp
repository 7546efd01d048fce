#pragma once
// Contract of the user's strategy: built once with the Algorithm, initialized once, stepped once per cycle.
//
// A strategy is a plug-in (a shared object built against the installed quillbrook_core package)
// that exports its class with one line at namespace scope:
//
//     class MyStrategy : public quillbrook_core::StrategyProtocol { ... MyStrategy(Algorithm&); ... };
//     QUILLBROOK_STRATEGY(MyStrategy)
#include <memory>

#include "quillbrook_core/common/async.hpp"

namespace quillbrook_core {

class Algorithm;

class StrategyProtocol {
public:
    StrategyProtocol() = default;
    virtual ~StrategyProtocol();
    StrategyProtocol(const StrategyProtocol&) = delete;
    StrategyProtocol& operator=(const StrategyProtocol&) = delete;

    virtual Task<void> initialize() = 0;
    virtual Task<void> next() = 0;
};

// The plug-in's exported member "Strategy": builds the strategy; the caller owns the result.
using StrategyEntry = StrategyProtocol*(Algorithm& algorithm);

}  // namespace quillbrook_core

// Exports `Class` (derived from StrategyProtocol, constructed from Algorithm&) as the plug-in's
// member "Strategy". The alias is declared first, so a user class named Strategy still resolves.
#define QUILLBROOK_STRATEGY(...)                                                                   \
    namespace quillbrook_strategy_export {                                                         \
    using strategy_class = __VA_ARGS__;                                                            \
    extern "C" __attribute__((visibility("default"))) ::quillbrook_core::StrategyProtocol* Strategy( \
        ::quillbrook_core::Algorithm& algorithm) {                                                 \
        std::unique_ptr<::quillbrook_core::StrategyProtocol> strategy =                            \
            std::make_unique<strategy_class>(algorithm);                                           \
        return strategy.release();                                                                 \
    }                                                                                              \
    }
