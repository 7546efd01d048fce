#pragma once
#include <spdlog/logger.h>

namespace quillbrook_core {

// The process logger: message text only, standard error, debug level and up.
spdlog::logger& logger();

}  // namespace quillbrook_core
