#pragma once
// Contract of the user's signal manager: one instance per symbol kind, stepped once per cycle.
#include "quillbrook_core/common/async.hpp"

namespace quillbrook_core {

class Algorithm;

class SignalManagerProtocol {
public:
    // A user class is built from (tickerkind, algorithm); it keeps what it needs of them.
    SignalManagerProtocol() = default;
    virtual ~SignalManagerProtocol();
    SignalManagerProtocol(const SignalManagerProtocol&) = delete;
    SignalManagerProtocol& operator=(const SignalManagerProtocol&) = delete;

    virtual Task<void> initialize() = 0;
    virtual Task<void> next() = 0;
};

}  // namespace quillbrook_core
