#pragma once
// JSON and text that come from outside (service replies, feed frames, users' documents). JSON is
// parsed with a fixed bound on nesting, and a failure names where the text broke, never the text:
// a reply may carry a token or a password. Outside text quoted in an error or a log line is cut
// short and kept on one line.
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

// Outside text for an error or a log line: at most 300 characters (then "..."), never cut inside
// a UTF-8 character, with control characters escaped ("\n", "\r", "\t", else "\xNN") so it
// stays one line.
std::string outside_line(std::string_view text);

// An outside value (a reply's "message") the same way: its text as outside_line gives it.
std::string outside_text(const Record& value);

}  // namespace quillbrook_core
