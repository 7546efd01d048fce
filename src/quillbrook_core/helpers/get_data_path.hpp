#pragma once
// The data folder of a run's calendar caches.
#include <filesystem>

#include "quillbrook_core/common/host_time.hpp"

namespace quillbrook_core {

// `<data folder>/<year of now>`, created when missing: each calendar year gets its own
// trading-day and expiry caches, built over the year before, that year and the year after, so a
// cache never outlives the range it was built for.
// The data folder is `data_folder` when not empty, else QUILLBROOK_DATA_DIR when set,
// else "data" in the working folder.
std::filesystem::path get_data_path(LocalSeconds now, const std::filesystem::path& data_folder = {});

}  // namespace quillbrook_core
