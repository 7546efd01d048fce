#pragma once
// Angel One sign-in through the SmartAPI client, cached per account and day.
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/platform/angelone/smart_connect.hpp"
#include "quillbrook_core/token_managers/keyringcore.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quillbrook_core {

class SmartWebSocketV2;

class AngelOneTokenManager : public BaseTokenManager {
public:
    struct Credentials {
        std::string client_id;  // names the token folder
        std::string totp_key;
        std::string mpin;
        std::string api_key;
        std::string api_secret;
        std::string redirect_url;
    };

    // Signs in before returning; `root` is the SmartAPI service URL.
    explicit AngelOneTokenManager(Credentials credentials, std::string root = ANGELONE_URL);
    ~AngelOneTokenManager() override;

    std::string get_token() override;
    void set_token(const std::string& token) override;

    // The REST client, or none (its error text goes to standard output).
    std::shared_ptr<SmartConnect> get_http_client();
    // One fresh login; the reply unchanged.
    Record get_session();
    // A live-feed client from a fresh login, or none (the error text goes to standard output).
    std::shared_ptr<SmartWebSocketV2> get_ws_client();

    std::optional<std::string> token;
    std::string client_id;
    std::string totp_key;
    std::string mpin;
    std::string api_key;
    std::string api_secret;
    std::string redirect_url;
    std::shared_ptr<SmartConnect> http_client;

private:
    std::string root_;
};

}  // namespace quillbrook_core
