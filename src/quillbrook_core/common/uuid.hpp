#pragma once
#include <string>

namespace quillbrook_core {

// Text of a fresh random version-4 UUID: 36 characters, lower-case hexadecimal in 8-4-4-4-12 groups.
std::string uuid4_text();

}  // namespace quillbrook_core
