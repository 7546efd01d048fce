// A strategy in its own repository builds against the installed package and loads into a run.
#include <gtest/gtest.h>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/subprocess.hpp"
#include "quillbrook_core/protocols/cuesteward.hpp"
#include "quillbrook_core/protocols/strategy.hpp"
#include "quillbrook_core/strategy_loader.hpp"
#include "support/installed_package.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;
using quillbrook_test::run_or_throw;

// Installs the core package into a scratch prefix and builds the sample strategy as a separate
// CMake project against it. It then loads the built module into an Algorithm and runs one
// initialize and one next.
TEST(StrategyPackage, OutOfTreePluginBuildsAgainstTheInstalledPackageAndLoads) {
    quillbrook_test::ScratchDir dir;
    const auto prefix = dir.path() / "prefix";
    quillbrook_test::install_core_package(prefix);
    EXPECT_TRUE(std::filesystem::exists(prefix / "include" / "quillbrook_core" / "protocols" / "strategy.hpp"));
    // The build tree's own definitions stay out of what strategies compile with.
    const auto targets = read_text_file(prefix / "lib" / "cmake" / "quillbrook_core" / "quillbrook_coreTargets.cmake");
    // The targets file must carry the cxx_std_20 requirement, so a consumer compiles at C++20
    // without setting it itself.
    EXPECT_EQ(targets.find("QB_SOURCE_DIR"), std::string::npos);
    EXPECT_NE(targets.find("cxx_std_20"), std::string::npos);

    const auto build = dir.path() / "build";
    // CMAKE_PREFIX_PATH points the package lookup at the scratch prefix. Output goes to
    // configure.log in the scratch folder.
    run_or_throw({"cmake", "-S", quillbrook_test::sample_strategy_sources().string(), "-B", build.string(),
                  "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix.string()},
                 dir.path() / "configure.log");
    run_or_throw({"cmake", "--build", build.string()}, dir.path() / "build.log");

    const auto folder = dir.path() / "run";
    std::filesystem::create_directories(folder / "project");
    // The loader expects the module at folder/project/strategy.so, so the build output is copied
    // there.
    std::filesystem::copy_file(build / "strategy.so", folder / "project" / "strategy.so");
    Algorithm algorithm{Algorithm::Bare{}};
    algorithm.strategy = load_strategy_class(folder)(algorithm);
    // 1500 ms is what the sample's constructor sets, through the installed library. One next moves
    // it to 1501 ms.
    EXPECT_EQ(algorithm.sleep_time, 1500ms);

    boost::asio::io_context io;
    run_until_complete(io, algorithm.strategy->initialize());
    ASSERT_EQ(algorithm.signals.size(), 1u);
    EXPECT_EQ(algorithm.signals[0].first, "SBIN");
    run_until_complete(io, algorithm.strategy->next());
    EXPECT_EQ(algorithm.sleep_time, 1501ms);  // its signal manager stepped
}

// Checks that the three installed programs start from the prefix. It also checks that the
// package's target turns a Task member without co_await or co_return into a build failure.
TEST(StrategyPackage, TheInstallHoldsTheExecutablesAndItsTargetRefusesATaskThatFallsOffItsEnd) {
    quillbrook_test::ScratchDir dir;
    const auto prefix = dir.path() / "prefix";
    quillbrook_test::install_core_package(prefix);
    // The installed executables run from the prefix, with the library installed beside them.
    for (const char* program : {"quillbrook", "quillbrook-load", "quillbrook-report"}) {
        SCOPED_TRACE(program);
        // help.log is rewritten for each program. Each one must exit with status 0 on --help and
        // print a line containing "usage: ".
        EXPECT_EQ(run_program({(prefix / "bin" / program).string(), "--help"}, dir.path() / "help.log"), 0)
            << read_text_file(dir.path() / "help.log");
        EXPECT_NE(read_text_file(dir.path() / "help.log").find("usage: "), std::string::npos);
    }

    // A member returning a Task with neither co_await nor co_return is no coroutine: it would fall
    // off its end at run time. The package's target makes that a compile error.
    const auto sources = dir.path() / "forgetful";
    std::filesystem::create_directories(sources);
    std::filesystem::copy_file(quillbrook_test::sample_strategy_sources() / "CMakeLists.txt", sources / "CMakeLists.txt");
    // Only next is faulty: it increments a counter with no co_return. initialize uses co_return
    // and compiles as a coroutine.
    dir.write("forgetful/strategy.cpp", R"(
#include <quillbrook_core/protocols/strategy.hpp>
class Forgetful : public quillbrook_core::StrategyProtocol {
public:
    explicit Forgetful(quillbrook_core::Algorithm&) {}
    quillbrook_core::Task<void> initialize() override { co_return; }
    quillbrook_core::Task<void> next() override { ++steps_; }
private:
    int steps_ = 0;
};
QUILLBROOK_STRATEGY(Forgetful)
)");
    const auto build = dir.path() / "forgetful-build";
    run_or_throw({"cmake", "-S", sources.string(), "-B", build.string(), "-DCMAKE_BUILD_TYPE=Release",
                  "-DCMAKE_PREFIX_PATH=" + prefix.string()},
                 dir.path() / "configure.log");
    // The build must fail, and its log must name -Werror=return-type. That shows the failure comes
    // from the flag the installed target adds.
    EXPECT_NE(run_program({"cmake", "--build", build.string()}, dir.path() / "build.log"), 0);
    EXPECT_NE(read_text_file(dir.path() / "build.log").find("-Werror=return-type"), std::string::npos)
        << read_text_file(dir.path() / "build.log");
}
