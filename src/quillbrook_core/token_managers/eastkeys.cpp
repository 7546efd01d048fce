/*
 * Signs in to the broker's REST service with a one-time code computed from the stored key, and
 * keeps the resulting token in the per-day file that the base class manages. The constructor
 * builds the REST client, then fixes the token folder from the client id, then lets the base class
 * either adopt today's file or log in afresh. get_token and get_ws_client each perform a new login
 * instead of reusing the cached token.
 */
#include "quillbrook_core/token_managers/eastkeys.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/helpers/onetimecode.hpp"
#include "quillbrook_core/platform/angelone/smart_websocket_v2.hpp"

#include <iostream>

namespace quillbrook_core {

namespace {

// The access token sits inside the reply's data record, not at its top level.
std::string jwt_token(const Record& reply) { return require_as<std::string>(require(reply, "data"), "jwtToken"); }

}  // namespace

AngelOneTokenManager::AngelOneTokenManager(Credentials credentials, std::string root)
    : client_id(std::move(credentials.client_id)),
      totp_key(std::move(credentials.totp_key)),
      mpin(std::move(credentials.mpin)),
      api_key(std::move(credentials.api_key)),
      api_secret(std::move(credentials.api_secret)),
      redirect_url(std::move(credentials.redirect_url)),
      root_(std::move(root)) {
    // Must come before initialize, because a fresh login needs the client. A failed construction
    // leaves the client null, so get_session throws instead.
    http_client = get_http_client();
    set_access_token_file_name("eastkeys", client_id);
    initialize();
}

AngelOneTokenManager::~AngelOneTokenManager() = default;

std::shared_ptr<SmartConnect> AngelOneTokenManager::get_http_client() {
    try {
        return std::make_shared<SmartConnect>(api_key, root_);
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n" << std::flush;
        return nullptr;
    }
}

Record AngelOneTokenManager::get_session() {
    if (!http_client) throw Error("Angel One REST client is not available");
    const std::string code = onetimecode(totp_key);
    return http_client->generateSession(client_id, mpin, code);
}

std::string AngelOneTokenManager::get_token() { return jwt_token(get_session()); }

void AngelOneTokenManager::set_token(const std::string& value) { token = value; }

std::shared_ptr<SmartWebSocketV2> AngelOneTokenManager::get_ws_client() {
    try {
        const std::string access_token = jwt_token(get_session());
        const std::string feed_token = http_client->getfeedToken();
        return std::make_shared<SmartWebSocketV2>(access_token, api_key, client_id, feed_token);
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n" << std::flush;
        return nullptr;
    }
}

}  // namespace quillbrook_core
