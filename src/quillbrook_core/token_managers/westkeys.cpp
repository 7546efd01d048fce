/*
 * Signs in to the broker's REST service with the password and a one-time code, and keeps the
 * session token in the base class's per-day file. set_token hands the token back to the client so
 * that later calls run under that session. The client is built in the initialiser list, before
 * initialize needs it.
 */
#include "quillbrook_core/token_managers/westkeys.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/url.hpp"
#include "quillbrook_core/helpers/onetimecode.hpp"

namespace quillbrook_core {

namespace {

// The live-feed endpoint lies on the REST host: https -> wss, http -> ws.
std::string websocket_base(const std::string& api_url) {
    if (api_url.rfind("https://", 0) == 0) return "wss://" + api_url.substr(8);
    if (api_url.rfind("http://", 0) == 0) return "ws://" + api_url.substr(7);
    return api_url;
}

}  // namespace

ShoonyaTokenManager::ShoonyaTokenManager(Credentials credentials, const std::string& api_url)
    : user_id(std::move(credentials.user_id)),
      password(std::move(credentials.password)),
      totp_key(std::move(credentials.totp_key)),
      vendor_code(std::move(credentials.vendor_code)),
      api_secret(std::move(credentials.api_secret)),
      imei(std::move(credentials.imei)),
      api(std::make_unique<NorenApi>(join_url(api_url, "/NorenWClientTP/"), join_url(websocket_base(api_url), "/NorenWSTP/"))) {
    set_access_token_file_name("westkeys", user_id);
    initialize();
}

ShoonyaTokenManager::~ShoonyaTokenManager() = default;

std::string ShoonyaTokenManager::get_token() {
    return guarded([&] {
        const NorenApi::LoginArgs args{.userid = user_id,
                                       .password = password,
                                       .twoFA = onetimecode(totp_key),
                                       .vendor_code = vendor_code,
                                       .api_secret = api_secret,
                                       .imei = imei};
        return require_as<std::string>(api->login(args), "susertoken");
    });
}

void ShoonyaTokenManager::set_token(const std::string& value) {
    // The token is stored before the client is told, so the member holds it even if set_session
    // throws.
    token = value;
    guarded([&] { api->set_session(user_id, password, *token); });
}

}  // namespace quillbrook_core
