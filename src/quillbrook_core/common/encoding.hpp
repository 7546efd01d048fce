#pragma once
// Encodings the broker sign-ins send.
#include <string>
#include <string_view>

namespace quillbrook_core {

// Standard Base64 (RFC 4648 alphabet, "=" padding) of the bytes of `text`.
std::string base64_encode(std::string_view text);

// Lower-case hex SHA-256 of the bytes of `text`.
std::string sha256_hex(std::string_view text);

}  // namespace quillbrook_core
