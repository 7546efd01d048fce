#pragma once
#include <string>
#include <vector>

namespace quillbrook_core {

// The process's command line, recorded by main before start() runs.
void set_process_arguments(int argc, const char* const* argv);
const std::vector<std::string>& process_arguments();

}  // namespace quillbrook_core
