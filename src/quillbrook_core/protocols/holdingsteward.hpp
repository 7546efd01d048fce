#pragma once
// Contract of the user's position manager: one instance per position, stepped once per cycle.
#include "quillbrook_core/common/async.hpp"

namespace quillbrook_core {

class Algorithm;
class Position;

class PositionManagerProtocol {
public:
    // A user class is built from (algorithm, position); it keeps what it needs of them.
    PositionManagerProtocol() = default;
    virtual ~PositionManagerProtocol();
    PositionManagerProtocol(const PositionManagerProtocol&) = delete;
    PositionManagerProtocol& operator=(const PositionManagerProtocol&) = delete;

    virtual Task<void> initialize() = 0;
    virtual Task<void> next() = 0;
};

}  // namespace quillbrook_core
