/*
 * Picks the data folder and ensures that folder's yearly subfolder exists.
 */
#include "quillbrook_core/helpers/get_data_path.hpp"

#include <cstdlib>
#include <system_error>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

namespace {
std::filesystem::path data_folder_setting(const std::filesystem::path& given) {
    if (!given.empty()) return given;
    // An empty QUILLBROOK_DATA_DIR counts as unset and falls through to "data".
    if (const char* setting = std::getenv("QUILLBROOK_DATA_DIR"); setting && *setting) return setting;
    return "data";
}
}  // namespace

std::filesystem::path get_data_path(LocalSeconds now, const std::filesystem::path& data_folder) {
    // The year is taken from the local date of `now`, so a run just after local midnight on 1
    // January gets the new year's folder.
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(now)};
    const auto path = data_folder_setting(data_folder) / std::to_string(static_cast<int>(date.year()));
    std::error_code error;
    // An existing folder is not an error here; only a failed creation throws.
    std::filesystem::create_directories(path, error);
    if (error) throw Error("cannot create the data folder " + path.string() + ": " + error.message());
    return path;
}

}  // namespace quillbrook_core
