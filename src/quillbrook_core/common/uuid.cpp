#include "quillbrook_core/common/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace quillbrook_core {

std::string uuid4_text() {
    // The generator is not thread-safe: one per thread (in practice only the loop thread draws).
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

}  // namespace quillbrook_core
