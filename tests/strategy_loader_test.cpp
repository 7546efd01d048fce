/*
 * Exercises load_strategy_class with prebuilt test plug-ins, each copied into a scratch folder as
 * project/strategy.so. The returned StrategyClass is called with an Algorithm to construct the
 * strategy. Its initialize and next coroutines are then driven to completion on an io_context.
 * Load failures are compared by their message text, collected through load_error.
 */
#include "quillbrook_core/strategy_loader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/protocols/strategy.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;

namespace {

// A strategy folder holding one of the test plug-ins as project/strategy.so.
std::filesystem::path folder_with(const quillbrook_test::ScratchDir& dir, const std::string& plugin) {
    // The plug-ins' build folder comes only from QB_TEST_PLUGIN_DIR. When that variable is unset,
    // the helper throws rather than looking anywhere else.
    const char* built = std::getenv("QB_TEST_PLUGIN_DIR");
    if (built == nullptr) throw std::runtime_error("QB_TEST_PLUGIN_DIR is not set");
    std::filesystem::create_directories(dir.path() / "project");
    std::filesystem::copy_file(std::filesystem::path(built) / (plugin + ".so"), dir.path() / "project" / "strategy.so");
    return dir.path();
}

// Returns the text of the Error the load throws, or "no error" so that an unexpected success shows
// up in the assertion's output.
std::string load_error(const std::filesystem::path& folder) {
    try {
        load_strategy_class(folder);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// Keeps the order in which algorithm.signals stores its entries, so tests check that order as well
// as the names.
std::vector<std::string> signal_names(const Algorithm& algorithm) {
    std::vector<std::string> names;
    for (const auto& [name, manager] : algorithm.signals) names.push_back(name);
    return names;
}

}  // namespace

TEST(StrategyLoader, ModuleLivesUnderProjectAsAnAbsolutePath) {
    // "." is resolved against the current directory. The trailing slash of an absolute folder adds
    // no empty path segment.
    EXPECT_EQ(strategy_module_path("."), std::filesystem::current_path() / "project" / "strategy.so");
    EXPECT_EQ(strategy_module_path("/srv/run/"), "/srv/run/project/strategy.so");
}

TEST(StrategyLoader, LoadsTheExportedClassAndRunsItsCoroutines) {
    quillbrook_test::ScratchDir dir;
    const StrategyClass strategy_class = load_strategy_class(folder_with(dir, "counting_strategy"));
    Algorithm algorithm{Algorithm::Bare{}};
    algorithm.strategy = strategy_class(algorithm);
    ASSERT_TRUE(algorithm.strategy);
    EXPECT_EQ(algorithm.sleep_time, 2500ms);  // set by its constructor, through the core library

    boost::asio::io_context io;
    run_until_complete(io, algorithm.strategy->initialize());
    // initialize registered one signal and next a second one, appended after the first.
    EXPECT_EQ(signal_names(algorithm), std::vector<std::string>{"SBIN"});
    run_until_complete(io, algorithm.strategy->next());
    EXPECT_EQ(signal_names(algorithm), (std::vector<std::string>{"SBIN", "INFY"}));
}

TEST(StrategyLoader, FailuresNameTheModuleOrTheMember) {
    quillbrook_test::ScratchDir missing;
    // rfind with position 0 returns 0 only when the message starts with the given prefix. Only
    // that prefix is fixed, because the text inside the parenthesis is not checked.
    EXPECT_EQ(load_error(missing.path()).rfind("No module named 'project.strategy' (", 0), 0u) << load_error(missing.path());

    quillbrook_test::ScratchDir garbage;
    garbage.write("project/strategy.so", "not a shared object");
    EXPECT_EQ(load_error(garbage.path()).rfind("Cannot load module 'project.strategy': ", 0), 0u)
        << load_error(garbage.path());

    quillbrook_test::ScratchDir no_entry;
    // A valid shared object without the exported entry is reported as a missing attribute Strategy
    // of the module.
    EXPECT_EQ(load_error(folder_with(no_entry, "no_entry")), "module 'project.strategy' has no attribute 'Strategy'");
}

TEST(StrategyLoader, AFailingConstructorRaisesItsOwnError) {
    quillbrook_test::ScratchDir dir;
    // The plug-in loads, but its constructor throws when the class is called.
    const StrategyClass strategy_class = load_strategy_class(folder_with(dir, "failing_strategy"));
    Algorithm algorithm{Algorithm::Bare{}};
    try {
        // The Error thrown by the constructor reaches the caller with its own text. The assignment
        // never happens, so algorithm.strategy stays empty.
        algorithm.strategy = strategy_class(algorithm);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "strategy refused to start");
    }
    EXPECT_FALSE(algorithm.strategy);
}
