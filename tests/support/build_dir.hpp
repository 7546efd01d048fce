#pragma once
// The build tree the tests run from (QB_TEST_BUILD_DIR, else the working folder).
#include <cstdlib>
#include <filesystem>

namespace quillbrook_test {

inline std::filesystem::path build_dir() {
    const char* dir = std::getenv("QB_TEST_BUILD_DIR");
    return dir != nullptr ? dir : ".";
}

}  // namespace quillbrook_test
