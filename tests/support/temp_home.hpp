#pragma once
// A fresh home folder for one test: HOME points at it until the object goes away.
#include <filesystem>
#include <string>

namespace quillbrook_test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // <home>/quillbrook/<kind>/data/<account>/<local date of `days_ago` days before today>
    std::filesystem::path token_file(const std::string& kind, const std::string& account, int days_ago = 0) const;

private:
    std::filesystem::path path_;
    std::string saved_home_;
    bool had_home_ = false;
};

// Whole content of a file.
std::string read_text(const std::filesystem::path& file);
// Writes `text` to `file`, creating its folders.
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace quillbrook_test
