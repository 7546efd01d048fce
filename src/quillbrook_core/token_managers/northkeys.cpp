/*
 * Signs in to the broker without a browser by chaining four HTTP calls, each feeding the next its
 * key. The chain requests a login code, verifies a one-time code computed from the stored key,
 * verifies the PIN, and then asks for an auth code with the resulting bearer token. A session
 * model exchanges that auth code for the access token that the base class caches per day.
 * set_token builds the REST and live-feed clients from that token. The constructor splits
 * client_id before anything else because later requests need app_id and app_type.
 */
#include "quillbrook_core/token_managers/northkeys.hpp"

#include "quillbrook_core/common/encoding.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/outside_json.hpp"
#include "quillbrook_core/common/url.hpp"
#include "quillbrook_core/helpers/onetimecode.hpp"
#include "quillbrook_core/platform/fyers/fyers_data_socket.hpp"
#include "quillbrook_core/platform/fyers/fyers_model.hpp"
#include "quillbrook_core/platform/fyers/session_model.hpp"
#include "quillbrook_core/platform/http/session.hpp"

#include <boost/url/parse.hpp>

#include <vector>

namespace quillbrook_core {

namespace {

// Keeps empty pieces and always returns at least one piece. For example, "a-b" gives {a, b}, "a"
// gives {a}, and "a--b" gives {a, "", b}.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

// Turns a client_id without a "-" into an IndexError with a readable message instead of an
// out-of-range access.
const std::string& piece(const std::vector<std::string>& pieces, std::size_t index) {
    if (index >= pieces.size()) throw IndexError("client_id must be the app id and the app type joined by \"-\"");
    return pieces[index];
}

// The body is read as JSON first; any status but `expected` fails with the reply's "message".
Record read_reply(const HttpResponse& response, long expected, std::string_view call) {
    Record reply = read_json_reply(response, call);
    if (response.status != expected) throw Error(outside_text(require(reply, "message")));
    return reply;
}

}  // namespace

// Members are built in declaration order, so AUTH_URL and API_URL exist before the URLs joined
// onto them. hosts_ is declared last, so it is moved only after the URLs have read from hosts.
FyersTokenManager::FyersTokenManager(Credentials credentials, FyersHosts hosts)
    : username(std::move(credentials.username)),
      totp_key(std::move(credentials.totp_key)),
      pin(std::move(credentials.pin)),
      client_id(std::move(credentials.client_id)),
      secret_key(std::move(credentials.secret_key)),
      redirect_url(std::move(credentials.redirect_url)),
      AUTH_URL(join_url(hosts.login, "/vagator/v2")),
      API_URL(join_url(hosts.api, "/api/v2")),
      URL_SEND_LOGIN_OTP_V2(join_url(AUTH_URL, "/send_login_otp_v2")),
      URL_VERIFY_TOTP(join_url(AUTH_URL, "/verify_otp")),
      URL_VERIFY_PIN_V2(join_url(AUTH_URL, "/verify_pin_v2")),
      URL_TOKEN(join_url(API_URL, "/token")),
      hosts_(std::move(hosts)) {
    // Only the first two pieces are used: "ABC-100-x" gives app_id ABC and app_type 100, while
    // "ABC" alone throws.
    const auto pieces = split(client_id, '-');
    app_id = piece(pieces, 0);
    app_type = piece(pieces, 1);
    set_access_token_file_name("northkeys", username);
    initialize();
}

FyersTokenManager::~FyersTokenManager() = default;

Record FyersTokenManager::login_otp() {
    return guarded([&] {
        const Record body = {{"fy_id", base64_encode(username)}, {"app_id", "2"}};
        return read_reply(http_session().post_json(URL_SEND_LOGIN_OTP_V2, body), 200, "Fyers send_login_otp_v2");
    });
}

Record FyersTokenManager::verify_otp(const std::string& request_key) {
    return guarded([&] {
        const Record body = {{"request_key", request_key}, {"otp", onetimecode(totp_key)}};
        return read_reply(http_session().post_json(URL_VERIFY_TOTP, body), 200, "Fyers verify_otp");
    });
}

Record FyersTokenManager::verify_pin(const std::string& request_key) {
    return guarded([&] {
        const Record body = {{"request_key", request_key}, {"identity_type", "pin"}, {"identifier", base64_encode(pin)}};
        Record reply = read_reply(http_session().post_json(URL_VERIFY_PIN_V2, body), 200, "Fyers verify_pin_v2");
        // Only the data record is returned; get_token reads the intermediate access_token from it.
        return Record(require(reply, "data"));
    });
}

std::string FyersTokenManager::get_auth_code(const std::string& access_token) {
    return guarded([&] {
        const Record body = {
            {"fyers_id", username}, {"app_id", app_id},          {"appType", app_type},
            {"redirect_uri", redirect_url}, {"code_challenge", ""}, {"state", "None"},
            {"scope", ""},          {"nonce", ""},               {"response_type", "code"},
            {"create_cookie", true},
        };
        const HttpHeaders headers = {{"authorization", "Bearer " + access_token},
                                     {"content-type", "application/json; charset=UTF-8"}};
        // This call answers with a 308 redirect status and carries the target in the body's Url
        // field. Any other status fails with the reply's message.
        const Record reply = read_reply(http_session().post_json(URL_TOKEN, body, headers), 308, "Fyers token");
        const std::string url = require_as<std::string>(reply, "Url");
        std::string auth_code;
        // The auth code is a query parameter of the redirect URL. An unparsable URL, a missing
        // parameter and an empty parameter all end in the error below.
        if (auto parsed = boost::urls::parse_uri_reference(url)) {
            for (const auto& param : parsed->params()) {  // form decoding: escapes and "+"
                if (param.key == "auth_code") {
                    auth_code = param.value;
                    break;
                }
            }
        }
        if (auth_code.empty()) throw Error("Error getting auth_code");
        return auth_code;
    });
}

std::string FyersTokenManager::get_token() {
    return guarded([&] {
        // Each step's request_key or token feeds the next step, so the order cannot change, and
        // any failure stops the chain.
        const std::string otp_key = require_as<std::string>(login_otp(), "request_key");
        const std::string pin_key = require_as<std::string>(verify_otp(otp_key), "request_key");
        const std::string login_token = require_as<std::string>(verify_pin(pin_key), "access_token");
        const std::string auth_code = get_auth_code(login_token);

        SessionModel session({.client_id = client_id,
                              .secret_key = secret_key,
                              .redirect_uri = redirect_url,
                              .grant_type = "authorization_code",
                              .response_type = "code",
                              .api_url = hosts_.api});
        // The session model exchanges the auth code, together with the secret key, for the access
        // token returned here.
        session.set_token(auth_code);
        return require_as<std::string>(session.generate_token(), "access_token");
    });
}

void FyersTokenManager::set_token(const std::string& token) {
    http_access_token = token;
    // The live feed wants the token prefixed by the client id and a colon, as in "ABC-100:tok".
    // The REST client takes the bare token.
    ws_access_token = client_id + ":" + token;
    http_client = std::make_shared<FyersModel>(client_id, token, hosts_.api);
    ws_client = std::make_shared<FyersDataSocket>(*ws_access_token, false, true, hosts_);
}

}  // namespace quillbrook_core
