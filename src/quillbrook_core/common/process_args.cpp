/*
 * Keeps the command line in a function-local static vector: set_process_arguments replaces its
 * contents and process_arguments returns it, empty until set.
 */
#include "quillbrook_core/common/process_args.hpp"

namespace quillbrook_core {

namespace {
std::vector<std::string>& storage() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void set_process_arguments(int argc, const char* const* argv) {
    storage().assign(argv, argv + argc);
}

const std::vector<std::string>& process_arguments() { return storage(); }

}  // namespace quillbrook_core
