#pragma once
// JSON that comes from outside (service replies, users' documents). It is parsed with a fixed
// bound on nesting, and a failure names where the text broke, never the text: a reply may carry
// a token or a password.
#include <cstddef>
#include <string>
#include <string_view>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

// Deeper nesting is refused: no outside document or reply of this system comes near it.
inline constexpr std::size_t max_json_depth = 64;

// The value of `text`. Error on failure, naming `source` and the line and column:
// "<source> is not valid JSON (line 1, column 17)", "... is nested deeper than 64 levels (...)",
// "... holds a number out of range (...)".
Record parse_outside_json(std::string_view text, std::string_view source);

// An outside value for an error message (a reply's "message"): its text, at most 300 characters.
std::string outside_text(const Record& value);

}  // namespace quillbrook_core
