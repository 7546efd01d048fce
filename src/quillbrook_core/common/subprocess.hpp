#pragma once
// Runs an outside program (cmake, git) from an argument vector: no shell reads the arguments.
#include <filesystem>
#include <string>
#include <vector>

namespace quillbrook_core {

// Runs `arguments[0]`, found on PATH, with the arguments as given and the process's environment;
// its input is empty and its output and errors go to `log_file` (replaced). Blocks until it ends
// and returns its exit status (128 + the signal's number when a signal ended it). Error when the
// program cannot be started.
int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& log_file);

// The last `count` lines of a log, for error messages; empty when it cannot be read.
std::string log_tail(const std::filesystem::path& log_file, std::size_t count);

}  // namespace quillbrook_core
