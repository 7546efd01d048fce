#include "support/installed_package.hpp"

#include <cstdlib>
#include <stdexcept>

#include "quillbrook_core/common/subprocess.hpp"

namespace quillbrook_test {

namespace {
std::filesystem::path from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set (run the tests through ctest)");
    return value;
}
}  // namespace

void run_or_throw(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    const int status = quillbrook_core::run_program(arguments, log);
    if (status != 0) {
        throw std::runtime_error(arguments[0] + " exited with " + std::to_string(status) + ":\n" +
                                 quillbrook_core::log_tail(log, 30));
    }
}

void install_core_package(const std::filesystem::path& prefix) {
    std::filesystem::create_directories(prefix);
    run_or_throw({"cmake", "--install", from_environment("QB_TEST_BUILD_DIR").string(), "--prefix", prefix.string()},
                 prefix / "install.log");
}

std::filesystem::path sample_strategy_sources() {
    return from_environment("QB_TEST_SOURCE_DIR") / "tests" / "fixtures" / "sample_strategy";
}

}  // namespace quillbrook_test
