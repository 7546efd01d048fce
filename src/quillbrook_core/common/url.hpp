#pragma once
// Joining a configured base URL and a path.
#include <string>
#include <string_view>

namespace quillbrook_core {

// `base` and `path` with exactly one "/" between them, whether or not the base ends in "/" or
// the path starts with one: "https://h" or "https://h/" with "/api" give "https://h/api".
std::string join_url(std::string_view base, std::string_view path);

}  // namespace quillbrook_core
