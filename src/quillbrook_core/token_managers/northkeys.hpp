#pragma once
// Fyers sign-in: the headless login chain and token exchange, cached per account and day, and the
// account's REST and live-feed clients built on the token.
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/platform/fyers/fyers_hosts.hpp"
#include "quillbrook_core/token_managers/keyringcore.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quillbrook_core {

class FyersModel;
class FyersDataSocket;

class FyersTokenManager : public BaseTokenManager {
public:
    struct Credentials {
        std::string username;      // Fyers user id; names the token folder
        std::string totp_key;      // base32 key of the one-time codes
        std::string pin;
        std::string client_id;     // app id and app type joined by "-"
        std::string secret_key;
        std::string redirect_url;
    };

    // Signs in before returning; every failure leaves the constructor.
    explicit FyersTokenManager(Credentials credentials, FyersHosts hosts = {});
    ~FyersTokenManager() override;

    std::string get_token() override;
    void set_token(const std::string& token) override;

    Record login_otp();
    Record verify_otp(const std::string& request_key);
    Record verify_pin(const std::string& request_key);
    std::string get_auth_code(const std::string& access_token);

    std::string username;
    std::string totp_key;
    std::string pin;
    std::string client_id;
    std::string secret_key;
    std::string redirect_url;
    std::shared_ptr<FyersDataSocket> ws_client;
    std::shared_ptr<FyersModel> http_client;
    std::optional<std::string> ws_access_token;
    std::optional<std::string> http_access_token;
    std::string app_id;
    std::string app_type;

    const std::string AUTH_URL;
    const std::string API_URL;
    const std::string URL_SEND_LOGIN_OTP_V2;
    const std::string URL_VERIFY_TOTP;
    const std::string URL_VERIFY_PIN_V2;
    const std::string URL_TOKEN;

private:
    FyersHosts hosts_;
};

}  // namespace quillbrook_core
