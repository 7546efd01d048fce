/*
 * Builds dated token-file paths under the test's temporary home, and reads or writes a whole file,
 * throwing std::runtime_error when a file cannot be opened, read or written.
 */
#include "support/temp_home.hpp"

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillbrook_test {

std::filesystem::path TempHome::token_file(const std::string& kind, const std::string& account, int days_ago) const {
    // Steps back whole 86400-second days from now, then takes the date in local time, so days_ago
    // 1 gives yesterday's local date.
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400;
    std::tm local{};
    localtime_r(&when, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return path() / "quillbrook" / kind / "data" / account / date;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    // Parent folders are created first, so a token path under a fresh home can be written
    // directly.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
    // The stream is checked after writing, so both a failed open and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace quillbrook_test
