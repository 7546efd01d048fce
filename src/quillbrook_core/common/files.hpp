#pragma once
// Whole-file reads and crash-safe writes for the caches the system keeps on disk.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

// The file to read does not exist; any other read failure is a plain Error.
class FileNotFoundError : public Error {
public:
    using Error::Error;
    ~FileNotFoundError() override;
};

// The whole content of `path`. FileNotFoundError when it does not exist.
std::string read_text_file(const std::filesystem::path& path);

// The lines of a text, without their '\n'; a final newline ends the last line.
std::vector<std::string_view> split_lines(std::string_view text);

// Writes `content` to a temporary file beside `path`, flushes it and renames it over `path`,
// so a reader sees either the old file or the complete new one. Error (naming the path) on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write |
                                                                std::filesystem::perms::group_read |
                                                                std::filesystem::perms::others_read);

}  // namespace quillbrook_core
