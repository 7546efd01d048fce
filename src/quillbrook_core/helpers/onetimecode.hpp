#pragma once
// Time-based one-time password (RFC 6238: HMAC-SHA-1, 30-second step from the Unix epoch, six digits).
#include <ctime>
#include <string>
#include <string_view>

namespace quillbrook_core {

// The code of the current moment for a base32 (RFC 4648) key. Fails when the key is not base32.
std::string onetimecode(std::string_view totp_key);

// The code at a given moment (Unix seconds).
std::string onetimecode(std::string_view totp_key, std::time_t at);

}  // namespace quillbrook_core
