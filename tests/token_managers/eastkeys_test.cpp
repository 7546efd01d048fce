/*
 * Tests AngelOneTokenManager's sign-in against an AngelOneLoginStandIn server that counts and
 * records requests and can be told to answer a path with a fixed reply. Each test gets its own
 * TempHome, so the day's token file under "eastkeys" is absent unless a test writes it. The
 * constructor either adopts that file's content or logs in once and writes the JWT there. A failed
 * login writes nothing. get_ws_client logs in again on every call and leaves the stored token and
 * the file as they were.
 */
#include "quillbrook_core/token_managers/eastkeys.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/platform/angelone/smart_websocket_v2.hpp"
#include "support/angelone_login_standin.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

using namespace quillbrook_core;
using quillbrook_test::AngelOneAccount;
using quillbrook_test::AngelOneLoginStandIn;
using quillbrook_test::read_text;
using quillbrook_test::TempHome;
using quillbrook_test::write_text;
namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// api_secret and redirect_url are constants rather than account fields; only the other four come
// from the account.
AngelOneTokenManager::Credentials credentials_of(const AngelOneAccount& a) {
    return {.client_id = a.client_id,
            .totp_key = a.totp_key,
            .mpin = a.mpin,
            .api_key = a.api_key,
            .api_secret = "unused-secret",
            .redirect_url = "https://example.test/cb"};
}

class AngelOneSignIn : public ::testing::Test {
protected:
    TempHome home;
    AngelOneAccount account;
    // broker is built from account, so account must be declared first; members are initialised in
    // declaration order.
    AngelOneLoginStandIn broker{account};
    // The path the manager uses for today's token file of this client id, inside the temporary
    // home.
    fs::path today() const { return home.token_file("eastkeys", account.client_id); }
};

}  // namespace

TEST_F(AngelOneSignIn, FirstSignInLogsInOnceAndKeepsTheJwt) {
    CaptureStdout();
    // Capturing stdout shows that a successful login prints nothing.
    AngelOneTokenManager manager(credentials_of(account), broker.url());  // the stand-in checks headers, PIN and code
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(broker.count(AngelOneLoginStandIn::LOGIN), 1u);
    // jwt(n) is the token of the n-th login, so jwt(1) shows that the first login's token is kept
    // and written.
    EXPECT_EQ(manager.token, AngelOneLoginStandIn::jwt(1));
    EXPECT_EQ(read_text(today()), AngelOneLoginStandIn::jwt(1));
    EXPECT_TRUE(manager.http_client);
}

TEST_F(AngelOneSignIn, ABaseUrlEndingInASlashReachesTheSameLogin) {
    // The trailing slash must not change the login path: the server still counts exactly one LOGIN
    // request.
    AngelOneTokenManager manager(credentials_of(account), broker.url() + "/");
    EXPECT_EQ(broker.count(AngelOneLoginStandIn::LOGIN), 1u);
    EXPECT_EQ(manager.token, AngelOneLoginStandIn::jwt(1));
}

TEST_F(AngelOneSignIn, TheDaysFileIsAdoptedWithoutALogin) {
    // Writing the file before construction means no request of any kind is sent, not just no
    // login.
    write_text(today(), "cached-jwt");
    AngelOneTokenManager manager(credentials_of(account), broker.url());
    EXPECT_TRUE(broker.requests().empty());
    EXPECT_EQ(manager.token, "cached-jwt");
    EXPECT_TRUE(manager.http_client);
}

TEST_F(AngelOneSignIn, FailedLoginsSurfaceTheBrokersMessageAndWriteNoFile) {
    const struct {
        const char* name;
        std::string mpin, totp_key, reply;  // empty: the account's own / the stand-in's checks
        std::string message;
    } cases[] = {
        {"wrong PIN", "0000", "", "", "Invalid PIN"},
        {"wrong one-time code", "", "JBSWY3DPEHPK3PXP", "", "Invalid totp"},
        {"reply without data", "", "", R"({"status":true,"message":"SUCCESS"})", "'data'"},
        {"data without jwtToken", "", "", R"({"status":true,"data":{"feedToken":"f"}})", "'jwtToken'"},
        {"jwtToken not text", "", "", R"({"status":true,"data":{"jwtToken":42}})", "'jwtToken' has the wrong type: number"},
    };
    // Each case gets a fresh server so that counts and overridden replies do not carry over; a 200
    // reply checks the parser's messages, e.g. a jwtToken of 42 gives "'jwtToken' has the wrong
    // type: number".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AngelOneLoginStandIn fresh(account);
        if (!c.reply.empty()) fresh.answer(AngelOneLoginStandIn::LOGIN, 200, c.reply);
        AngelOneAccount sent = account;
        if (!c.mpin.empty()) sent.mpin = c.mpin;
        if (!c.totp_key.empty()) sent.totp_key = c.totp_key;
        try {
            AngelOneTokenManager manager(credentials_of(sent), fresh.url());
            ADD_FAILURE() << "signed in";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // All cases share the fixture's home, so this also ensures a file left by one case cannot
        // make a later case adopt it.
        EXPECT_FALSE(fs::exists(today()));
    }
}

TEST_F(AngelOneSignIn, NoRestClientIsReportedOnStandardOutput) {
    // With the day's file the sign-in completes without a client.
    write_text(today(), "cached-jwt");
    CaptureStdout();
    // "not a url" cannot form a client: a line is printed and http_client stays empty, yet with
    // the cached file the constructor still succeeds.
    AngelOneTokenManager cached(credentials_of(account), "not a url");
    EXPECT_EQ(GetCapturedStdout(), "Invalid Angel One URL: not a url\n");
    EXPECT_FALSE(cached.http_client);
    EXPECT_EQ(cached.token, "cached-jwt");

    // Without it the login cannot run: an error, and no file.
    fs::remove(today());
    CaptureStdout();
    // Without the file a login needs the URL, so the constructor throws after printing the same
    // line.
    EXPECT_THROW(AngelOneTokenManager(credentials_of(account), "not a url"), Error);
    EXPECT_EQ(GetCapturedStdout(), "Invalid Angel One URL: not a url\n");
    EXPECT_FALSE(fs::exists(today()));
}

TEST_F(AngelOneSignIn, EveryLiveFeedClientComesFromAFreshLogin) {
    AngelOneTokenManager manager(credentials_of(account), broker.url());
    // Each get_ws_client call is one more login: the constructor made login 1, these two make
    // logins 2 and 3, so the first client carries jwt(2) and feed(2) and the second carries
    // jwt(3).
    const auto first = manager.get_ws_client();
    const auto second = manager.get_ws_client();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(broker.count(AngelOneLoginStandIn::LOGIN), 3u);
    EXPECT_EQ(first->auth_token(), AngelOneLoginStandIn::jwt(2));
    EXPECT_EQ(first->feed_token(), AngelOneLoginStandIn::feed(2));
    EXPECT_EQ(second->auth_token(), AngelOneLoginStandIn::jwt(3));
    EXPECT_EQ(second->api_key(), account.api_key);
    EXPECT_EQ(second->client_code(), account.client_id);
    EXPECT_EQ(manager.token, AngelOneLoginStandIn::jwt(1));
    EXPECT_EQ(read_text(today()), AngelOneLoginStandIn::jwt(1));

    // After the login is made to refuse, get_ws_client returns nullptr instead of throwing and
    // prints the broker's message.
    broker.answer(AngelOneLoginStandIn::LOGIN, 200, R"({"status":false,"message":"Invalid totp","errorcode":"AB1050"})");
    CaptureStdout();
    EXPECT_EQ(manager.get_ws_client(), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "Invalid totp\n");
}
