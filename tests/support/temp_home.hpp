#pragma once
// A fresh home folder for one test: HOME points at it until the object goes away.
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

#include <filesystem>
#include <string>

namespace quillbrook_test {

class TempHome {
public:
    const std::filesystem::path& path() const { return dir_.path(); }

    // <home>/quillbrook/<kind>/data/<account>/<local date of `days_ago` days before today>
    std::filesystem::path token_file(const std::string& kind, const std::string& account, int days_ago = 0) const;

private:
    ScratchDir dir_;
    ScopedEnv home_{"HOME", dir_.path().string()};
};

// Whole content of a file.
std::string read_text(const std::filesystem::path& file);
// Writes `text` to `file`, creating its folders.
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace quillbrook_test
