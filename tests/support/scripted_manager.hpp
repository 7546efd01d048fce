#pragma once
// A position manager for tests: counts its construction and initialize, logs each step by the
// position's symbol, and runs the script's step when one is set.
#include <functional>
#include <string>
#include <vector>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"

namespace quillbrook_test {

struct ManagerScript {
    int built = 0;
    int initialized = 0;
    std::vector<std::string> steps;  // symbol_name of each stepped position, in order
    std::function<quillbrook_core::Task<void>(quillbrook_core::Position&)> on_next;

    quillbrook_core::PositionManagerFactory factory();
};

class ScriptedManager : public quillbrook_core::PositionManagerProtocol {
public:
    ScriptedManager(quillbrook_core::Position& position, ManagerScript& script) : position_(position), script_(script) {
        ++script_.built;
    }
    quillbrook_core::Task<void> initialize() override {
        ++script_.initialized;
        co_return;
    }
    quillbrook_core::Task<void> next() override {
        script_.steps.push_back(position_.instrumark->symbol_name);
        if (script_.on_next) co_await script_.on_next(position_);
    }

private:
    quillbrook_core::Position& position_;
    ManagerScript& script_;
};

inline quillbrook_core::PositionManagerFactory ManagerScript::factory() {
    return [this](quillbrook_core::Algorithm&, quillbrook_core::Position& position)
               -> std::unique_ptr<quillbrook_core::PositionManagerProtocol> {
        return std::make_unique<ScriptedManager>(position, *this);
    };
}

}  // namespace quillbrook_test
