#pragma once
// Shoonya sign-in through the Noren client, cached per account and day.
#include "quillbrook_core/platform/shoonya/noren_api.hpp"
#include "quillbrook_core/token_managers/keyringcore.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quillbrook_core {

class ShoonyaTokenManager : public BaseTokenManager {
public:
    struct Credentials {
        std::string user_id;  // names the token folder
        std::string password;
        std::string totp_key;
        std::string vendor_code;
        std::string api_secret;
        std::string imei;
    };

    // Signs in before returning; `api_url` is the broker's API host, the same for both endpoints.
    explicit ShoonyaTokenManager(Credentials credentials, const std::string& api_url = SHOONYA_URL);
    ~ShoonyaTokenManager() override;

    std::string get_token() override;
    void set_token(const std::string& token) override;

    std::optional<std::string> token;
    std::string user_id;
    std::string password;
    std::string totp_key;
    std::string vendor_code;
    std::string api_secret;
    std::string imei;
    std::unique_ptr<NorenApi> api;
};

}  // namespace quillbrook_core
