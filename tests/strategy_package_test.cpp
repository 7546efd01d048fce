// A strategy in its own repository builds against the installed package and loads into a run.
#include <gtest/gtest.h>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/protocols/cuesteward.hpp"
#include "quillbrook_core/protocols/strategy.hpp"
#include "quillbrook_core/strategy_loader.hpp"
#include "support/installed_package.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;
using quillbrook_test::run_or_throw;

TEST(StrategyPackage, OutOfTreePluginBuildsAgainstTheInstalledPackageAndLoads) {
    quillbrook_test::ScratchDir dir;
    const auto prefix = dir.path() / "prefix";
    quillbrook_test::install_core_package(prefix);
    EXPECT_TRUE(std::filesystem::exists(prefix / "include" / "quillbrook_core" / "protocols" / "strategy.hpp"));
    // The build tree's own definitions stay out of what strategies compile with.
    const auto targets = read_text_file(prefix / "lib" / "cmake" / "quillbrook_core" / "quillbrook_coreTargets.cmake");
    EXPECT_EQ(targets.find("QB_SOURCE_DIR"), std::string::npos);
    EXPECT_NE(targets.find("cxx_std_20"), std::string::npos);

    const auto build = dir.path() / "build";
    run_or_throw({"cmake", "-S", quillbrook_test::sample_strategy_sources().string(), "-B", build.string(),
                  "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix.string()},
                 dir.path() / "configure.log");
    run_or_throw({"cmake", "--build", build.string()}, dir.path() / "build.log");

    const auto folder = dir.path() / "run";
    std::filesystem::create_directories(folder / "project");
    std::filesystem::copy_file(build / "strategy.so", folder / "project" / "strategy.so");
    Algorithm algorithm{Algorithm::Bare{}};
    algorithm.strategy = load_strategy_class(folder)(algorithm);
    EXPECT_EQ(algorithm.sleep_time, 1500ms);

    boost::asio::io_context io;
    run_until_complete(io, algorithm.strategy->initialize());
    ASSERT_EQ(algorithm.signals.size(), 1u);
    EXPECT_EQ(algorithm.signals[0].first, "SBIN");
    run_until_complete(io, algorithm.strategy->next());
    EXPECT_EQ(algorithm.sleep_time, 1501ms);  // its signal manager stepped
}
