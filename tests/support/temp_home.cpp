#include "support/temp_home.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillbrook_test {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qb-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary home");
    path_ = pattern;
    if (const char* home = std::getenv("HOME")) {
        had_home_ = true;
        saved_home_ = home;
    }
    ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
    if (had_home_) ::setenv("HOME", saved_home_.c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempHome::token_file(const std::string& kind, const std::string& account, int days_ago) const {
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400;
    std::tm local{};
    localtime_r(&when, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return path_ / "quillbrook" / kind / "data" / account / date;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace quillbrook_test
