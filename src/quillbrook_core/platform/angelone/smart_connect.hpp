#pragma once
// Angel One SmartAPI REST client: the sign-in calls.
#include "quillbrook_core/common/record.hpp"

#include <optional>
#include <string>

namespace quillbrook_core {

inline constexpr const char* ANGELONE_URL = "https://apiconnect.angelone.in";

class SmartConnect {
public:
    // Fails when `root` is not an absolute http(s) URL.
    explicit SmartConnect(std::string api_key, std::string root = ANGELONE_URL);

    // Logs in with the client code, the PIN and the current one-time code; the reply's "data" holds
    // "jwtToken", "refreshToken" and "feedToken". A refused login fails with the broker's message.
    Record generateSession(const std::string& client_code, const std::string& password, const std::string& totp);

    // The feed token of the last login.
    std::string getfeedToken() const;

    const std::string& root() const { return root_; }

private:
    std::string api_key_;
    std::string root_;
    std::optional<std::string> feed_token_;
};

}  // namespace quillbrook_core
