#include "support/fyers_login_standin.hpp"

#include "quillbrook_core/common/encoding.hpp"

#include <nlohmann/json.hpp>

namespace quillbrook_test {

namespace {

using nlohmann::json;

// Fixed request keys link consecutive steps; a step whose request carries any other key gets the
// -1002 error.
constexpr const char* OTP_KEY = "rk-after-login";
constexpr const char* PIN_KEY = "rk-after-otp";
constexpr const char* LOGIN_TOKEN = "login-token";

// Broker-style error body; each handler pairs it with an HTTP status of its own.
std::string error(int code, const std::string& message) {
    return json{{"s", "error"}, {"code", code}, {"message", message}}.dump();
}

// Parses without throwing: a malformed body yields nlohmann's discarded value instead of an
// exception.
json body_of(const httplib::Request& req) { return json::parse(req.body, nullptr, false); }

}  // namespace

FyersLoginStandIn::FyersLoginStandIn(FyersAccount account) : account_(std::move(account)) {
    static std::atomic<int> instances{0};
    cookie_ = "fy_session=standin-" + std::to_string(++instances);

    server().Post(SEND_OTP, [this](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        // Whole-object equality: the body must hold exactly the base64-encoded ID and app_id "2",
        // with no extra keys.
        if (body != json{{"fy_id", quillbrook_core::base64_encode(account_.username)}, {"app_id", "2"}})
            return reply(res, 400, error(-1001, "Invalid Fyers ID"));
        res.set_header("Set-Cookie", cookie_ + "; Path=/");
        reply(res, 200, json{{"s", "ok"}, {"code", 200}, {"request_key", OTP_KEY}}.dump());
    });
    server().Post(VERIFY_OTP, [this](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        if (body.value("request_key", "") != OTP_KEY) return reply(res, 400, error(-1002, "Request key expired"));
        const json otp = body.value("otp", json());
        // The OTP must be a JSON string, so a number such as 123456 is refused before any code
        // check.
        if (!otp.is_string() || !current_code(account_.totp_key, otp.get<std::string>()))
            return reply(res, 400, error(-1004, "Invalid or expired OTP"));
        reply(res, 200, json{{"s", "ok"}, {"code", 200}, {"request_key", PIN_KEY}}.dump());
    });
    server().Post(VERIFY_PIN, [this](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        if (body.value("request_key", "") != PIN_KEY) return reply(res, 400, error(-1002, "Request key expired"));
        // After the key check the full body must also match, so a wrong identity_type and a wrong
        // PIN both give 401 -1006.
        if (body != json{{"request_key", PIN_KEY},
                         {"identity_type", "pin"},
                         {"identifier", quillbrook_core::base64_encode(account_.pin)}})
            return reply(res, 401, error(-1006, "Incorrect PIN"));
        reply(res, 200, json{{"s", "ok"}, {"code", 200}, {"data", {{"access_token", LOGIN_TOKEN}}}}.dump());
    });
    server().Post(TOKEN, [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("authorization") != std::string("Bearer ") + LOGIN_TOKEN)
            return reply(res, 401, error(-16, "Invalid login token"));
        // The content type is compared as exact text, charset included.
        if (req.get_header_value("content-type") != "application/json; charset=UTF-8")
            return reply(res, 415, error(-50, "Unsupported content type"));
        // client_id splits at dashes: for "APPID01-100" app_id is "APPID01", and appType is "100"
        // because the second find returns npos and substr takes the rest.
        const auto dash = account_.client_id.find('-');
        const json expected = {
            {"fyers_id", account_.username},
            {"app_id", account_.client_id.substr(0, dash)},
            {"appType", account_.client_id.substr(dash + 1, account_.client_id.find('-', dash + 1) - dash - 1)},
            {"redirect_uri", account_.redirect_url},
            {"code_challenge", ""},
            {"state", "None"},
            {"scope", ""},
            {"nonce", ""},
            {"response_type", "code"},
            {"create_cookie", true},
        };
        if (body_of(req) != expected) return reply(res, 400, error(-51, "Invalid token request"));
        // AUTH_CODE is percent-encoded into the query so its space, slash and plus survive the
        // redirect; state=None echoes the body's state.
        const std::string url = account_.redirect_url + "?s=ok&code=200&auth_code=" +
                                httplib::detail::encode_query_param(AUTH_CODE) + "&state=None";
        res.set_header("Location", url);
        reply(res, 308, json{{"s", "ok"}, {"code", 308}, {"message", ""}, {"Url", url}}.dump());
    });
    server().Post(VALIDATE, [this](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        // The hash is the SHA-256 hex of "client_id:secret_key". It is checked before the full
        // body, so a wrong hash reports -371 rather than -413.
        const std::string hash = quillbrook_core::sha256_hex(account_.client_id + ":" + account_.secret_key);
        if (body.value("appIdHash", "") != hash) return reply(res, 400, error(-371, "Invalid app id hash"));
        if (body != json{{"grant_type", "authorization_code"}, {"appIdHash", hash}, {"code", AUTH_CODE}})
            return reply(res, 400, error(-413, "Auth code expired"));
        // Only successful exchanges advance the counter, which starts at 1: the first gives
        // fyers-token-1 and the second fyers-token-2.
        reply(res, 200, json{{"s", "ok"}, {"code", 200}, {"message", ""},
                             {"access_token", access_token(++exchanges_)}, {"refresh_token", "refresh"}}
                            .dump());
    });
    // Called last, so every route is registered before the server starts.
    start();
}

}  // namespace quillbrook_test
