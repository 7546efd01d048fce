// Every reader of outside JSON fed what an attacker or a broken service might send: a truncated
// reply around a token, nesting far past the bound, a number out of range. Each fails naming
// the call, the status and the place; no message and no log line holds the token, and nothing
// crashes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/platform/fyers/fyers_data_socket.hpp"
#include "quillbrook_core/platform/fyers/fyers_model.hpp"
#include "quillbrook_core/token_managers/eastkeys.hpp"
#include "quillbrook_core/token_managers/northkeys.hpp"
#include "quillbrook_core/token_managers/westkeys.hpp"
#include "support/angelone_login_standin.hpp"
#include "support/error_of.hpp"
#include "support/fyers_login_standin.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/shoonya_login_standin.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"

using namespace quillbrook_core;
using namespace quillbrook_test;

namespace {

// Planted in every malformed body; the exact expected messages and the final log scan together
// show that it is never echoed back.
const std::string kSecret = "LOGIN-TOKEN-5ecret";

// Answers only what it is told to.
struct FixedReplies : StandInServer {
    // Starts serving on construction, so url() is ready before answer() sets any reply.
    FixedReplies() { start(); }
};

// Yields depth opening brackets followed by as many closing ones, e.g. nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Pairs a label with a call that feeds one body to one reply step, and with the prefix that the
// failure message must start with.
struct Reader {
    std::string name;
    // Makes the call with `body` as the reply of the step under test.
    std::function<void(const std::string& body)> call;
    std::string source;  // how the failure names the reply
};

TEST(OutsideReplies, NoReaderQuotesItsInputOrCrashesOnIt) {
    TempHome home;
    ScratchDir dir;
    const FyersAccount fyers;
    const AngelOneAccount angel;
    const ShoonyaAccount shoonya;
    auto fyers_step = [&](const char* path, int status) {
        // path and status are copied because this outer lambda returns before the call runs; fyers
        // is captured by reference and lives for the whole test.
        return [&, path, status](const std::string& body) {
            FyersLoginStandIn broker(fyers);
            broker.answer(path, status, body);
            FyersTokenManager({.username = fyers.username,
                               .totp_key = fyers.totp_key,
                               .pin = fyers.pin,
                               .client_id = fyers.client_id,
                               .secret_key = fyers.secret_key,
                               .redirect_url = fyers.redirect_url},
                              broker.hosts());
        };
    };
    const std::vector<Reader> readers = {
        {"Fyers login, step 1", fyers_step(FyersLoginStandIn::SEND_OTP, 200),
         "Fyers send_login_otp_v2 reply (HTTP status 200)"},
        {"Fyers login, step 2", fyers_step(FyersLoginStandIn::VERIFY_OTP, 200),
         "Fyers verify_otp reply (HTTP status 200)"},
        {"Fyers login, step 3", fyers_step(FyersLoginStandIn::VERIFY_PIN, 401), "Fyers verify_pin_v2 reply (HTTP status 401)"},
        {"Fyers token call", fyers_step(FyersLoginStandIn::TOKEN, 308), "Fyers token reply (HTTP status 308)"},
        {"Fyers token exchange", fyers_step(FyersLoginStandIn::VALIDATE, 200),
         "Fyers token exchange reply (HTTP status 200)"},
        {"Angel One login",
         [&](const std::string& body) {
             AngelOneLoginStandIn broker(angel);
             broker.answer(AngelOneLoginStandIn::LOGIN, 200, body);
             AngelOneTokenManager({.client_id = angel.client_id,
                                   .totp_key = angel.totp_key,
                                   .mpin = angel.mpin,
                                   .api_key = angel.api_key,
                                   .api_secret = "unused",
                                   .redirect_url = "https://example.test/cb"},
                                  broker.url());
         },
         "Angel One login reply (HTTP status 200)"},
        {"Shoonya login",
         [&](const std::string& body) {
             ShoonyaLoginStandIn broker(shoonya);
             broker.answer(ShoonyaLoginStandIn::LOGIN, 200, body);
             ShoonyaTokenManager({.user_id = shoonya.user_id,
                                  .password = shoonya.password,
                                  .totp_key = shoonya.totp_key,
                                  .vendor_code = shoonya.vendor_code,
                                  .api_secret = shoonya.api_secret,
                                  .imei = shoonya.imei},
                                 broker.url());
         },
         "Shoonya login reply (HTTP status 200)"},
        {"feed symbol-token call",
         [&](const std::string& body) {
             FixedReplies service;
             service.answer("/data/symbol-token", 200, body);
             FyersHosts hosts;
             hosts.api = service.url();
             // Subscribing makes the feed query the symbol-token service, whose reply is the body
             // under test.
             FyersDataSocket feed("APPID01-100:token", false, true, hosts);
             feed.subscribe({"NSE:SBIN-EQ"}, "SymbolUpdate");
         },
         "Fyers symbol-token reply (HTTP status 200)"},
        {"market data call",
         [&](const std::string& body) {
             FixedReplies service;
             service.answer("/data/quotes", 200, body);
             FyersModel("APPID01-100", "token", service.url()).quotes({{"symbols", "NSE:SBIN-EQ"}});
         },
         "Fyers /data/quotes reply (HTTP status 200)"},
        {"store loader", [&](const std::string& body) { Api::load_document((dir / "store.db").string(), body); },
         "document"},
    };
    // Each failure is the suffix added to reader.source. Columns count from 1: the first body is
    // 25 characters of JSON plus the 18-character token, and it ends there, so the error falls at
    // column 44, one past the end.
    const struct {
        const char* name;
        std::string body;
        std::string failure;
    } bodies[] = {
        {"cut inside the token", R"({"s":"ok","request_key":")" + kSecret, " is not valid JSON (line 1, column 44)"},
        {"cut after the token", "{\"s\":\"ok\",\n\"access_token\":\"" + kSecret + "\",\"data\":",
         " is not valid JSON (line 2, column 44)"},
        {"nested 100,000 deep", R"({"message":")" + kSecret + R"(","data":)" + nested(100000) + "}",
         " is nested deeper than 64 levels (line 1, column 103)"},
        {"number out of range", R"({")" + kSecret + R"(":1e999})", " holds a number out of range (line 1, column 27)"},
    };

    // Collects log lines from every reader and body so that the scan at the end covers all of
    // them.
    LogCapture log;
    for (const auto& reader : readers) {
        for (const auto& body : bodies) {
            SCOPED_TRACE(reader.name + ", " + body.name);
            // Each reader receives every body, giving 9 by 4 cases. A message must match exactly,
            // so any quoted input would make it differ.
            const std::string message = error_of([&] { reader.call(body.body); });
            EXPECT_EQ(message, reader.source + body.failure);
        }
    }
    // Even lines logged on the way to a failure must not hold the planted token.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

}  // namespace
