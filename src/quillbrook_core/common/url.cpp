/*
 * Strips every trailing slash from the base and every leading slash from the path, then joins them
 * with one slash; an empty path leaves a trailing slash.
 */
#include "quillbrook_core/common/url.hpp"

namespace quillbrook_core {

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string joined(base);
    joined += '/';
    joined += path;
    return joined;
}

}  // namespace quillbrook_core
