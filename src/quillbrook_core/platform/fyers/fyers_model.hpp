#pragma once
// Fyers API v3 REST client of one account, built on the day's access token.
#include "quillbrook_core/platform/fyers/fyers_hosts.hpp"

#include <string>

namespace quillbrook_core {

class FyersModel {
public:
    FyersModel(std::string client_id, std::string token, std::string api_url = FyersHosts{}.api)
        : client_id_(std::move(client_id)), token_(std::move(token)), api_url_(std::move(api_url)) {}

    const std::string& client_id() const { return client_id_; }
    const std::string& token() const { return token_; }
    const std::string& api_url() const { return api_url_; }

private:
    std::string client_id_;
    std::string token_;
    std::string api_url_;
};

}  // namespace quillbrook_core
