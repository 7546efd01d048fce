/*
 * Serves the broker's password login at LOGIN and checks each request in a fixed order: the API
 * key, then the four fixed headers, then the client code, PIN and one-time code from the JSON
 * body. Each failure is answered with a JSON body built by refused. An accepted login gets tokens
 * numbered by logins_.
 */
#include "support/angelone_login_standin.hpp"

#include <nlohmann/json.hpp>

namespace quillbrook_test {

namespace {

using nlohmann::json;

std::string refused(const std::string& message, const std::string& code) {
    return json{{"status", false}, {"message", message}, {"errorcode", code}, {"data", nullptr}}.dump();
}

}  // namespace

AngelOneLoginStandIn::AngelOneLoginStandIn(AngelOneAccount account) : account_(std::move(account)) {
    server().Post(LOGIN, [this](const httplib::Request& req, httplib::Response& res) {
        // The key is checked before the headers. A request with a wrong key and wrong headers
        // therefore gets the key refusal with HTTP 200, not the 400.
        if (req.get_header_value("X-PrivateKey") != account_.api_key)
            return reply(res, 200, refused("Invalid API Key", "AG8004"));
        if (req.get_header_value("Content-Type") != "application/json" ||
            req.get_header_value("Accept") != "application/json" || req.get_header_value("X-UserType") != "USER" ||
            req.get_header_value("X-SourceID") != "WEB")
            return reply(res, 400, refused("Invalid request headers", "AG8001"));
        const json body = json::parse(req.body, nullptr, false);
        if (body.value("clientcode", "") != account_.client_id) return reply(res, 200, refused("Invalid clientcode", "AB1007"));
        if (body.value("password", "") != account_.mpin) return reply(res, 200, refused("Invalid PIN", "AB1050"));
        if (!current_code(account_.totp_key, body.value("totp", ""))) return reply(res, 200, refused("Invalid totp", "AB1050"));
        // The atomic pre-increment gives each accepted login its own number, even when handlers
        // run at once. The first accepted login gets jwt-1, refresh-1 and feed-1.
        const int n = ++logins_;
        reply(res, 200,
              json{{"status", true},
                   {"message", "SUCCESS"},
                   {"errorcode", ""},
                   {"data", {{"jwtToken", jwt(n)}, {"refreshToken", "refresh-" + std::to_string(n)}, {"feedToken", feed(n)}}}}
                  .dump());
    });
    start();
}

}  // namespace quillbrook_test
