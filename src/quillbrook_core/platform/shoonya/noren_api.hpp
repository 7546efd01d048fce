#pragma once
// Shoonya (Noren OMS) REST client: login and the adoption of a user token.
#include "quillbrook_core/common/record.hpp"

#include <optional>
#include <string>

namespace quillbrook_core {

inline constexpr const char* SHOONYA_URL = "https://api.shoonya.com";

class NorenApi {
public:
    // `host`: the REST endpoint; `websocket`: the live-feed endpoint.
    NorenApi(std::string host, std::string websocket);

    struct LoginArgs {
        std::string userid;
        std::string password;
        std::string twoFA;  // current one-time code
        std::string vendor_code;
        std::string api_secret;
        std::string imei;
    };

    // QuickAuth login; the reply holds "susertoken". A refused login fails with the broker's message.
    Record login(const LoginArgs& args);

    // Adopts a user token for later calls; sends nothing.
    void set_session(const std::string& userid, const std::string& password, const std::string& usertoken);

    const std::string& host() const { return host_; }
    const std::string& websocket() const { return websocket_; }
    const std::optional<std::string>& usertoken() const { return usertoken_; }

private:
    std::string host_;
    std::string websocket_;
    std::optional<std::string> userid_;
    std::optional<std::string> password_;
    std::optional<std::string> usertoken_;
};

}  // namespace quillbrook_core
