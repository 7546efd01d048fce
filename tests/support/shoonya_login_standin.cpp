/*
 * Registers a POST handler for the QuickAuth path on the inherited server and then starts
 * listening. The handler checks the body in a fixed order: prefix, user, password hash, one-time
 * code, app key and vendor code, then device fields. The first failed check answers HTTP 200 with
 * "Not_Ok" and its message, as the broker does. Each accepted login receives the next numbered
 * token.
 */
#include "support/shoonya_login_standin.hpp"

#include "quillbrook_core/common/encoding.hpp"

#include <nlohmann/json.hpp>

namespace quillbrook_test {

namespace {

using nlohmann::json;

std::string not_ok(const std::string& message) { return json{{"stat", "Not_Ok"}, {"emsg", message}}.dump(); }

}  // namespace

ShoonyaLoginStandIn::ShoonyaLoginStandIn(ShoonyaAccount account) : account_(std::move(account)) {
    server().Post(LOGIN, [this](const httplib::Request& req, httplib::Response& res) {
        const std::string prefix = "jData=";
        // rfind with position 0 tests only whether the body starts with "jData=".
        if (req.body.rfind(prefix, 0) != 0) return reply(res, 200, not_ok("Invalid Input : jData is Missing."));
        // The last argument, false, turns malformed JSON into a discarded value instead of
        // throwing.
        const json data = json::parse(req.body.substr(prefix.size()), nullptr, false);
        using quillbrook_core::sha256_hex;
        if (data.value("uid", "") != account_.user_id) return reply(res, 200, not_ok("Invalid Input : Invalid User"));
        if (data.value("pwd", "") != sha256_hex(account_.password))
            return reply(res, 200, not_ok("Invalid Input : Wrong Password"));
        if (!current_code(account_.totp_key, data.value("factor2", "")))
            return reply(res, 200, not_ok("Invalid Input : Invalid OTP"));
        if (data.value("appkey", "") != sha256_hex(account_.user_id + "|" + account_.api_secret) ||
            data.value("vc", "") != account_.vendor_code)
            return reply(res, 200, not_ok("Invalid Input : Invalid Api Key"));
        if (data.value("imei", "") != account_.imei || data.value("source", "") != "API" ||
            data.value("apkversion", "") != "1.0.0")
            return reply(res, 200, not_ok("Invalid Input : Invalid Request"));
        reply(res, 200,
              json{{"request_time", "09:00:00 17-05-2024"},
                   {"stat", "Ok"},
                   {"susertoken", token(++logins_)},
                   {"actid", account_.user_id},
                   {"uname", "STAND IN"}}
                  .dump());
    });
    // Called last so the route exists before any request can arrive.
    start();
}

}  // namespace quillbrook_test
