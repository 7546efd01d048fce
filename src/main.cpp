/*
 * Prints the argument help and exits 0 when the arguments ask for it; otherwise records the
 * process arguments and returns 0 if start succeeds, 1 if not.
 */
#include <iostream>
#include <string>
#include <vector>

#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/process_args.hpp"
#include "quillbrook_core/start.hpp"

int main(int argc, char** argv) {
    if (quillbrook_core::ArgsManager::asks_for_help(std::vector<std::string>(argv + 1, argv + argc))) {
        std::cout << quillbrook_core::ArgsManager::help();
        return 0;
    }
    quillbrook_core::set_process_arguments(argc, argv);
    return quillbrook_core::start() ? 0 : 1;
}
