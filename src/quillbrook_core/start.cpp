#include "quillbrook_core/start.hpp"

#include "quillbrook_core/common/logger.hpp"

namespace quillbrook_core {

bool start() {
    logger().debug("the strategy engine is not built yet");
    return false;
}

}  // namespace quillbrook_core
