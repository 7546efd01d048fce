#pragma once
// Contract of the user's strategy: built once with the Algorithm, initialized once, stepped once per cycle.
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

}  // namespace quillbrook_core
