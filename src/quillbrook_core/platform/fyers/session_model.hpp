#pragma once
// Fyers API v3 token exchange: an auth code becomes the day's access token.
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/platform/fyers/fyers_hosts.hpp"

#include <string>

namespace quillbrook_core {

class SessionModel {
public:
    struct Options {
        std::string client_id;  // app id and app type joined by "-"
        std::string secret_key;
        std::string redirect_uri;
        std::string grant_type = "authorization_code";
        std::string response_type = "code";
        std::string api_url = FyersHosts{}.api;
    };

    explicit SessionModel(Options options);

    // The auth code to exchange.
    void set_token(const std::string& auth_code);

    // Exchanges the auth code; the reply record holds "access_token". A refused exchange fails with
    // the broker's message.
    Record generate_token() const;

private:
    Options options_;
    std::string auth_code_;
};

}  // namespace quillbrook_core
