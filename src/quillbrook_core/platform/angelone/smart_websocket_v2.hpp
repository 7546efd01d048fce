/*
 * Holds the four credentials of one SmartAPI login for the live feed. The constructor takes them
 * by value and moves them in, and the accessors return references to the stored copies.
 */
#pragma once
// Angel One SmartAPI live-feed client of one login; built, not connected.
#include <string>

namespace quillbrook_core {

class SmartWebSocketV2 {
public:
    SmartWebSocketV2(std::string auth_token, std::string api_key, std::string client_code, std::string feed_token)
        : auth_token_(std::move(auth_token)),
          api_key_(std::move(api_key)),
          client_code_(std::move(client_code)),
          feed_token_(std::move(feed_token)) {}

    const std::string& auth_token() const { return auth_token_; }
    const std::string& api_key() const { return api_key_; }
    const std::string& client_code() const { return client_code_; }
    const std::string& feed_token() const { return feed_token_; }

private:
    std::string auth_token_;
    std::string api_key_;
    std::string client_code_;
    std::string feed_token_;
};

}  // namespace quillbrook_core
