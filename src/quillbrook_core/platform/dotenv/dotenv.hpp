#pragma once
// Environment files in the dotenv format: KEY=VALUE lines, optional `export`, comments,
// single- and double-quoted values (which may span lines).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook_core {

// The assignments of a dotenv text, in file order. A line that cannot be parsed is skipped
// with a warning naming its number (never its text: values may be secrets).
std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text,
                                                              const std::string& source_name);

// Loads the file into the process environment. With `override_existing`, a variable of the
// file replaces one already set. A missing file is a notice, not an error: returns false.
// A file that exists but cannot be read, or a name or value holding a NUL byte, raises an
// Error naming the file, and then nothing is set.
bool load_dotenv(const std::filesystem::path& path, bool override_existing = true);

}  // namespace quillbrook_core
