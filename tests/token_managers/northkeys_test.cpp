/*
 * Tests FyersTokenManager's sign-in against FyersLoginStandIn, which records each request's path
 * and headers and can be told to answer a path with a given status and body. A first sign-in sends
 * five calls in a fixed order (send OTP, verify OTP, verify PIN, token, validate). It then writes
 * the access token to the day's file under "northkeys" for the username and builds an HTTP client
 * and a websocket client from it. The websocket token is the whole client id, a colon, and the
 * access token. When today's file exists, its content is used unchanged and nothing is sent.
 * Failures surface the broker's message as a generic Error, leave no file and must carry no
 * secret.
 */
#include "quillbrook_core/token_managers/northkeys.hpp"

#include "quillbrook_core/common/encoding.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/helpers/onetimecode.hpp"
#include "quillbrook_core/platform/fyers/fyers_data_socket.hpp"
#include "quillbrook_core/platform/fyers/fyers_model.hpp"
#include "support/fyers_login_standin.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

using namespace quillbrook_core;
using quillbrook_test::FyersAccount;
using quillbrook_test::FyersLoginStandIn;
using quillbrook_test::read_text;
using quillbrook_test::TempHome;
using quillbrook_test::write_text;
namespace fs = std::filesystem;

namespace {

// Every credential comes from the account, so a case changes one field on a copy to make exactly
// one step fail.
FyersTokenManager::Credentials credentials_of(const FyersAccount& a) {
    return {.username = a.username,
            .totp_key = a.totp_key,
            .pin = a.pin,
            .client_id = a.client_id,
            .secret_key = a.secret_key,
            .redirect_url = a.redirect_url};
}

// Secrets that must never reach an error message.
void expect_no_secret(const std::string& message, const FyersAccount& a) {
    // Checks the PIN both in clear and base64-encoded, the TOTP key, the one-time code derived
    // from it, the secret key and "login-token"; none may appear anywhere in the message.
    for (const std::string& secret :
         {a.pin, base64_encode(a.pin), a.totp_key, onetimecode(a.totp_key), a.secret_key, std::string("login-token")})
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

class FyersSignIn : public ::testing::Test {
protected:
    TempHome home;
    FyersAccount account;
    // Day files are keyed by username, "XA12345" by default; tests that vary the user pass it
    // here.
    fs::path today(const std::string& user = "XA12345") const { return home.token_file("northkeys", user); }
};

}  // namespace

TEST_F(FyersSignIn, FirstSignInRunsTheChainAndBuildsBothClients) {
    FyersLoginStandIn broker(account);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Capturing both streams shows that the sign-in writes nothing to stdout or stderr.
    FyersTokenManager manager(credentials_of(account), broker.hosts());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing is logged

    std::vector<std::string> paths;
    for (const auto& r : broker.requests()) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{FyersLoginStandIn::SEND_OTP, FyersLoginStandIn::VERIFY_OTP,
                                               FyersLoginStandIn::VERIFY_PIN, FyersLoginStandIn::TOKEN,
                                               FyersLoginStandIn::VALIDATE}));
    const std::string token = FyersLoginStandIn::access_token(1);
    EXPECT_EQ(read_text(today()), token);
    EXPECT_EQ(manager.http_access_token, token);
    // The websocket token joins client id and access token with a colon, e.g. "APPID01-100:"
    // followed by access_token(1).
    EXPECT_EQ(manager.ws_access_token, "APPID01-100:" + token);
    ASSERT_TRUE(manager.http_client && manager.ws_client);
    EXPECT_EQ(manager.http_client->client_id(), "APPID01-100");
    EXPECT_EQ(manager.http_client->token(), token);
    EXPECT_EQ(manager.http_client->api_url(), broker.url());
    EXPECT_EQ(manager.ws_client->access_token(), "APPID01-100:" + token);
    EXPECT_FALSE(manager.ws_client->litemode());
    EXPECT_TRUE(manager.ws_client->reconnect());
}

TEST_F(FyersSignIn, HostsEndingInASlashGiveTheSamePaths) {
    FyersLoginStandIn broker(account);
    FyersHosts hosts = broker.hosts();
    // Trailing slashes on both hosts must still give the same five request paths.
    hosts.login += "/";
    hosts.api += "/";
    FyersTokenManager manager(credentials_of(account), hosts);
    std::vector<std::string> paths;
    for (const auto& r : broker.requests()) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{FyersLoginStandIn::SEND_OTP, FyersLoginStandIn::VERIFY_OTP,
                                               FyersLoginStandIn::VERIFY_PIN, FyersLoginStandIn::TOKEN,
                                               FyersLoginStandIn::VALIDATE}));
    EXPECT_EQ(manager.http_access_token, FyersLoginStandIn::access_token(1));
}

TEST_F(FyersSignIn, ADataAccountAndATradingAccountOfOneUserShareTheDaysFile) {
    FyersLoginStandIn broker(account);
    FyersTokenManager data_account(credentials_of(account), broker.hosts());
    // Requests counted after the first sign-in; the second constructor adds none because it reads
    // the file the first one wrote.
    const auto sent = broker.requests().size();
    FyersTokenManager trading_account(credentials_of(account), broker.hosts());
    EXPECT_EQ(broker.requests().size(), sent);  // the second sends nothing
    EXPECT_EQ(trading_account.http_access_token, data_account.http_access_token);
}

TEST_F(FyersSignIn, TheDaysFileIsAdoptedUnchangedWithoutAnyCall) {
    // The content, including its trailing newline, reaches the client and the websocket token as
    // written, with no trimming.
    write_text(today(), "cached token\n");
    FyersLoginStandIn broker(account);
    FyersTokenManager manager(credentials_of(account), broker.hosts());
    EXPECT_TRUE(broker.requests().empty());
    EXPECT_EQ(manager.http_client->token(), "cached token\n");
    EXPECT_EQ(manager.ws_access_token, "APPID01-100:cached token\n");
}

TEST_F(FyersSignIn, ClientIdPiecesGoToTheTokenCallWhileTheClientsGetItWhole) {
    const struct {
        const char* client_id;
        const char* app_id;
        // The client id is split at its first dash: "APPID01-100-X" gives app id "APPID01" and
        // type "100", and "APPID01-" gives an empty type, while both clients still get the whole
        // id.
        const char* app_type;
    } cases[] = {{"APPID01-100", "APPID01", "100"}, {"APPID01-100-X", "APPID01", "100"}, {"APPID01-", "APPID01", ""}};
    int user = 0;
    for (const auto& c : cases) {
        FyersAccount a = account;
        a.client_id = c.client_id;
        // A distinct username per case gives each its own day file, so no case adopts the previous
        // one's token.
        a.username = "XA" + std::to_string(++user);
        FyersLoginStandIn broker(a);  // checks appType and the app-id hash of the whole client id
        FyersTokenManager manager(credentials_of(a), broker.hosts());
        EXPECT_EQ(manager.app_id, c.app_id);
        EXPECT_EQ(manager.app_type, c.app_type);
        EXPECT_EQ(manager.http_client->client_id(), c.client_id);
        EXPECT_EQ(manager.ws_access_token->substr(0, std::string(c.client_id).size() + 1), std::string(c.client_id) + ":");
    }
}

TEST_F(FyersSignIn, AClientIdWithoutDashFailsBeforeAnythingIsSentOrMade) {
    // With no dash, splitting the client id raises IndexError before any request is sent or any
    // folder is made.
    account.client_id = "APPID01";
    FyersLoginStandIn broker(account);
    EXPECT_THROW(FyersTokenManager(credentials_of(account), broker.hosts()), IndexError);
    EXPECT_TRUE(broker.requests().empty());
    EXPECT_FALSE(fs::exists(home.path() / "quillbrook"));
}

TEST_F(FyersSignIn, TheAuthCodeIsTheFirstFormDecodedValue) {
    const std::string base = "https://example.test/callback?s=ok&auth_code=";
    // The auth code is read after form decoding, where "+" becomes a blank and "%2F" a slash, and
    // when auth_code appears twice only the first value counts.
    for (const std::string& url : {base + "auth+code%2F1%2B2&state=None",                  // "+" is a blank
                                  base + "auth%20code%2F1%2B2&auth_code=second&state=None"}) {  // first wins
        // A fresh home per URL keeps the first iteration's file from skipping the chain in the
        // second.
        TempHome fresh;
        FyersLoginStandIn broker(account);
        // The token call is answered with 308 and a JSON body whose Url carries the code under
        // test.
        broker.answer(FyersLoginStandIn::TOKEN, 308, Record{{"s", "ok"}, {"Url", url}}.dump());
        FyersTokenManager manager(credentials_of(account), broker.hosts());  // the exchange checks the code
        EXPECT_EQ(manager.http_access_token, FyersLoginStandIn::access_token(1)) << url;
    }
}

TEST_F(FyersSignIn, EveryFailedStepSurfacesTheBrokersMessageAndWritesNoFile) {
    using S = FyersLoginStandIn;
    // One Url lacks auth_code and the other has it empty; both must end with "Error getting
    // auth_code".
    const std::string no_code = Record{{"Url", "https://example.test/callback?s=ok&state=None"}}.dump();
    const std::string empty_code = Record{{"Url", "https://example.test/callback?auth_code=&state=None"}}.dump();
    const struct {
        const char* name;
        std::string pin, totp_key, secret_key;  // empty: the account's own
        const char* path;                       // answered with `status` and `body` instead
        int status;
        std::string body;
        std::string message;  // exact, or a prefix when it ends in "*"
    } cases[] = {
        {"wrong PIN", "9999", "", "", nullptr, 0, "", "Incorrect PIN"},
        {"wrong one-time code", "", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "", nullptr, 0, "", "Invalid or expired OTP"},
        {"expired request key", "", "", "", S::VERIFY_OTP, 400,
         R"({"s":"error","code":-1002,"message":"Request key expired"})", "Request key expired"},
        {"refused exchange", "", "", "wrong-secret", nullptr, 0, "", "Invalid app id hash"},
        {"token call answered 200", "", "", "", S::TOKEN, 200, R"({"s":"ok","message":"use the v3 token call"})",
         "use the v3 token call"},
        {"failure without message", "", "", "", S::SEND_OTP, 500, R"({"s":"error"})", "'message'"},
        {"body that is not JSON", "", "", "", S::VERIFY_PIN, 200, "<html>busy</html>",
         "Fyers verify_pin_v2 reply (HTTP status 200) is not valid JSON (line 1, column 1)"},
        {"no request key", "", "", "", S::SEND_OTP, 200, R"({"s":"ok"})", "'request_key'"},
        {"no data", "", "", "", S::VERIFY_PIN, 200, R"({"s":"ok"})", "'data'"},
        {"no Url", "", "", "", S::TOKEN, 308, R"({"s":"ok"})", "'Url'"},
        {"no auth code", "", "", "", S::TOKEN, 308, no_code, "Error getting auth_code"},
        {"empty auth code", "", "", "", S::TOKEN, 308, empty_code, "Error getting auth_code"},
        {"exchange without token", "", "", "", S::VALIDATE, 200, R"({"s":"ok","code":200})", "'access_token'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FyersLoginStandIn broker(account);
        // Only the named step's answer is replaced; the other steps keep the server's normal
        // replies.
        if (c.path != nullptr) broker.answer(c.path, c.status, c.body);
        FyersAccount sent = account;
        if (!c.pin.empty()) sent.pin = c.pin;
        if (!c.totp_key.empty()) sent.totp_key = c.totp_key;
        if (!c.secret_key.empty()) sent.secret_key = c.secret_key;
        try {
            FyersTokenManager manager(credentials_of(sent), broker.hosts());
            ADD_FAILURE() << "signed in";
        } catch (const IndexError&) {
            ADD_FAILURE() << "kind must be generic";
        } catch (const Error& e) {
            const std::string message = e.what();
            // rfind(prefix, 0) == 0 is a starts-with test for a message that ends in "*".
            if (c.message.back() == '*')
                EXPECT_EQ(message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << message;
            else
                EXPECT_EQ(message, c.message);
            // Checked against the values actually sent in this case, e.g. the wrong PIN "9999"
            // must not leak either.
            expect_no_secret(message, sent);
        }
        EXPECT_FALSE(fs::exists(today()));
    }
}

TEST_F(FyersSignIn, NoConnectionFailsWithTheClientsMessage) {
    // The server is destroyed at the end of the block, so its hosts refuse connections and the
    // HTTP client's error ends the sign-in.
    FyersHosts closed;
    {
        FyersLoginStandIn gone(account);
        closed = gone.hosts();
    }
    EXPECT_THROW(FyersTokenManager(credentials_of(account), closed), Error);
    EXPECT_FALSE(fs::exists(today()));
}

TEST_F(FyersSignIn, ASecondAccountsChainCarriesTheCookiesOfTheFirst) {
    FyersLoginStandIn broker(account);
    FyersTokenManager first(credentials_of(account), broker.hosts());
    FyersAccount other = account;
    other.username = "XB67890";
    FyersLoginStandIn second_broker(other);
    // The second server serves both the login and the API host.
    FyersTokenManager second(credentials_of(other), {second_broker.url(), second_broker.url()});
    const auto seen = second_broker.requests();
    ASSERT_FALSE(seen.empty());
    // The second server's first request carries the first server's cookie, so cookies persist from
    // one manager instance to the next.
    EXPECT_NE(seen.front().header("Cookie").find(broker.cookie()), std::string::npos);
}
