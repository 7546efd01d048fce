// A strategy plug-in for the loader tests; its class is named Strategy, like the exported member.
#include <chrono>
#include <string>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/protocols/cuesteward.hpp"
#include "quillbrook_core/protocols/strategy.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;

namespace {

// Does nothing on either step; it exists so the strategy has a type to register as its signal
// manager.
struct Watcher : SignalManagerProtocol {
    Watcher(const std::string&, Algorithm&) {}
    Task<void> initialize() override { co_return; }
    Task<void> next() override { co_return; }
};

}  // namespace

class Strategy : public StrategyProtocol {
public:
    // The settings are made in the constructor, so a loader test can check them right after
    // loading: a 2500 ms sleep time and a Watcher manager.
    explicit Strategy(Algorithm& algorithm) : algorithm_(algorithm) {
        algorithm_.set_sleep_time(2500ms);
        algorithm_.set_cuesteward<Watcher>();
    }
    Task<void> initialize() override {
        // Suspends once before setting symbols. next then replaces SBIN with INFY, so the current
        // symbol shows which step ran last.
        co_await sleep_for(1ms);
        std::vector<std::string> names{"SBIN"};
        co_await algorithm_.set_symbols(names);
    }
    Task<void> next() override {
        std::vector<std::string> names{"INFY"};
        co_await algorithm_.set_symbols(names);
    }

private:
    Algorithm& algorithm_;
};

QUILLBROOK_STRATEGY(Strategy)
