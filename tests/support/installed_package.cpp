/*
 * Finds the build and source trees through the QB_TEST_BUILD_DIR and QB_TEST_SOURCE_DIR
 * environment variables, installs the built package with cmake, and copies the README's code
 * blocks into a strategy folder. Every failure is thrown as std::runtime_error.
 */
#include "support/installed_package.hpp"

#include <cstdlib>
#include <stdexcept>

#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/subprocess.hpp"

namespace quillbrook_test {

namespace {
// Only an unset variable throws; an empty value is returned as an empty path.
std::filesystem::path from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set (run the tests through ctest)");
    return value;
}
}  // namespace

void run_or_throw(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    const int status = quillbrook_core::run_program(arguments, log);
    // The message names the program, its exit status and the last 30 lines of its log.
    if (status != 0) {
        throw std::runtime_error(arguments[0] + " exited with " + std::to_string(status) + ":\n" +
                                 quillbrook_core::log_tail(log, 30));
    }
}

void install_core_package(const std::filesystem::path& prefix) {
    // The install log is written inside the prefix, so the directory must exist before cmake runs.
    std::filesystem::create_directories(prefix);
    run_or_throw({"cmake", "--install", from_environment("QB_TEST_BUILD_DIR").string(), "--prefix", prefix.string()},
                 prefix / "install.log");
}

std::filesystem::path sample_strategy_sources() {
    return from_environment("QB_TEST_SOURCE_DIR") / "tests" / "fixtures" / "sample_strategy";
}

void write_readme_strategy(const std::filesystem::path& folder) {
    const std::string readme = quillbrook_core::read_text_file(from_environment("QB_TEST_SOURCE_DIR") / "README.md");
    const auto block = [&](const std::string& language) {
        const std::string fence = "\n```" + language + "\n";
        const auto start = readme.find(fence);
        // A second search starting one past the first match finds any repeat, so the fence must
        // occur exactly once.
        if (start == std::string::npos || readme.find(fence, start + 1) != std::string::npos)
            throw std::runtime_error("the README must hold exactly one ```" + language + " block");
        const auto body = start + fence.size();
        const auto end = readme.find("\n```\n", body);
        if (end == std::string::npos) throw std::runtime_error("the README's ```" + language + " block is not closed");
        // The closing fence's leading newline is kept, e.g. a body "abc\n```\n" yields "abc\n".
        return readme.substr(body, end + 1 - body);
    };
    std::filesystem::create_directories(folder);
    quillbrook_core::write_file_atomically(folder / "CMakeLists.txt", block("cmake"));
    quillbrook_core::write_file_atomically(folder / "strategy.cpp", block("cpp"));
}

}  // namespace quillbrook_test
