#pragma once
// The quillbrook_core package installed from this build into a test's own prefix, and the
// sample strategy repository that builds against it.
#include <filesystem>
#include <string>
#include <vector>

namespace quillbrook_test {

// Runs a program (no shell) with its output in `log`; throws with the log's tail unless it exits 0.
void run_or_throw(const std::vector<std::string>& arguments, const std::filesystem::path& log);

// `cmake --install` of the build tree the tests come from into `prefix`.
void install_core_package(const std::filesystem::path& prefix);

// The sources of a strategy repository: find_package(quillbrook_core), one MODULE target "strategy".
std::filesystem::path sample_strategy_sources();

// Writes the strategy repository the README shows (its one `cmake` and one `cpp` block) into
// `folder` as CMakeLists.txt and strategy.cpp.
void write_readme_strategy(const std::filesystem::path& folder);

}  // namespace quillbrook_test
