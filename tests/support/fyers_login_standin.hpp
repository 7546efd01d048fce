#pragma once
// Stand-in for the Fyers login service and token exchange: checks what each step sends and
// answers as the broker does (the token call answers 308 with the auth code in "Url").
#include "support/standin_server.hpp"

#include "quillbrook_core/platform/fyers/fyers_hosts.hpp"

#include <atomic>
#include <string>

namespace quillbrook_test {

struct FyersAccount {
    std::string username = "XA12345";
    std::string totp_key = "JBSWY3DPEHPK3PXP";
    std::string pin = "4321";
    std::string client_id = "APPID01-100";
    std::string secret_key = "app-secret";
    std::string redirect_url = "https://example.test/callback";
};

class FyersLoginStandIn : public StandInServer {
public:
    static constexpr const char* SEND_OTP = "/vagator/v2/send_login_otp_v2";
    static constexpr const char* VERIFY_OTP = "/vagator/v2/verify_otp";
    static constexpr const char* VERIFY_PIN = "/vagator/v2/verify_pin_v2";
    static constexpr const char* TOKEN = "/api/v2/token";
    static constexpr const char* VALIDATE = "/api/v3/validate-authcode";

    explicit FyersLoginStandIn(FyersAccount account = {});

    // Both services on this server.
    quillbrook_core::FyersHosts hosts() const { return {url(), url()}; }

    // The access token the exchange hands out: "fyers-token-<n>" for the n-th exchange.
    static std::string access_token(int n) { return "fyers-token-" + std::to_string(n); }
    // The auth code put in "Url" (percent-encoded there).
    static constexpr const char* AUTH_CODE = "auth code/1+2";
    // The cookie set by the first step's reply: "<name>=<value>".
    std::string cookie() const { return cookie_; }

private:
    FyersAccount account_;
    std::string cookie_;
    std::atomic<int> exchanges_{0};
};

}  // namespace quillbrook_test
