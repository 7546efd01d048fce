/*
 * Locates the strategy plug-in under a folder, loads it with dlopen, and wraps its exported
 * Strategy function as a StrategyClass that returns a shared_ptr.
 */
#include "quillbrook_core/strategy_loader.hpp"

#include <dlfcn.h>

#include <system_error>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/protocols/strategy.hpp"

namespace quillbrook_core {

namespace {
// Used only in error text; strategy_module_path alone decides which file is loaded.
const char* const kModule = "project.strategy";
const char* const kMember = "Strategy";
}  // namespace

std::filesystem::path strategy_module_path(const std::filesystem::path& strategy_dir) {
    return std::filesystem::absolute(strategy_dir / "project" / "strategy.so").lexically_normal();
}

StrategyClass load_strategy_class(const std::filesystem::path& strategy_dir) {
    const auto path = strategy_module_path(strategy_dir);
    std::error_code ec;
    // A failing status query sets `ec` and counts as not found, so both cases give the same
    // message.
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw Error(std::string("No module named '") + kModule + "' (" + path.string() + " not found)");
    }
    // Never closed: the strategy, its managers and their coroutine frames run this code until the end.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw Error(std::string("Cannot load module '") + kModule + "': " + (reason ? reason : path.string()));
    }
    ::dlerror();
    // The dlerror call just before clears any pending error; a null result is reported as a
    // missing member.
    void* symbol = ::dlsym(handle, kMember);
    if (symbol == nullptr) {
        throw Error(std::string("module '") + kModule + "' has no attribute '" + kMember + "'");
    }
    // The symbol is the function that QUILLBROOK_STRATEGY exports, so its signature must match
    // StrategyEntry.
    auto* entry = reinterpret_cast<StrategyEntry*>(symbol);
    // The pointer that the plug-in released from its unique_ptr is owned by this shared_ptr from
    // here on.
    return [entry](Algorithm& algorithm) { return std::shared_ptr<StrategyProtocol>(entry(algorithm)); };
}

}  // namespace quillbrook_core
