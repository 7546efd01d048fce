#pragma once
// Loads the user's strategy module "project.strategy": the plug-in <strategy folder>/project/strategy.so.
#include <filesystem>
#include <functional>
#include <memory>

namespace quillbrook_core {

class Algorithm;
class StrategyProtocol;

// The plug-in's member "Strategy": builds the strategy for a run.
using StrategyClass = std::function<std::shared_ptr<StrategyProtocol>(Algorithm& algorithm)>;

// Absolute path of the plug-in inside a strategy folder.
std::filesystem::path strategy_module_path(const std::filesystem::path& strategy_dir);

// Loads the module and takes its member "Strategy". A missing or unloadable file fails with a
// message naming 'project.strategy', a missing member with one naming 'Strategy'. The module
// stays loaded until the process ends, so objects and coroutines of its code never outlive it.
StrategyClass load_strategy_class(const std::filesystem::path& strategy_dir);

}  // namespace quillbrook_core
