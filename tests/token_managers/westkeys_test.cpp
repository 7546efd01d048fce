/*
 * Tests ShoonyaTokenManager against ShoonyaLoginStandIn, which checks the login request and can be
 * given a fixed reply. A login sends a raw "jData={...}" body with no Content-Type, writes the
 * returned token to the day's file under "westkeys" for the user id, and passes it to the api
 * client as its usertoken. REST and websocket endpoints are derived from the base URL. When
 * today's file exists, no login is made.
 */
#include "quillbrook_core/token_managers/westkeys.hpp"

#include "quillbrook_core/common/encoding.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "support/shoonya_login_standin.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

using namespace quillbrook_core;
using quillbrook_test::read_text;
using quillbrook_test::ShoonyaAccount;
using quillbrook_test::ShoonyaLoginStandIn;
using quillbrook_test::TempHome;
using quillbrook_test::write_text;
namespace fs = std::filesystem;

namespace {

// Every field comes from the account, so a failure case changes one field on a copy.
ShoonyaTokenManager::Credentials credentials_of(const ShoonyaAccount& a) {
    return {.user_id = a.user_id,
            .password = a.password,
            .totp_key = a.totp_key,
            .vendor_code = a.vendor_code,
            .api_secret = a.api_secret,
            .imei = a.imei};
}

class ShoonyaSignIn : public ::testing::Test {
protected:
    TempHome home;
    ShoonyaAccount account;
    fs::path today() const { return home.token_file("westkeys", account.user_id); }
};

}  // namespace

TEST_F(ShoonyaSignIn, FirstSignInLogsInAndHandsTheTokenToTheClient) {
    ShoonyaLoginStandIn broker(account);  // checks the hashed password and app key and the code
    ShoonyaTokenManager manager(credentials_of(account), broker.url());
    EXPECT_EQ(broker.count(ShoonyaLoginStandIn::LOGIN), 1u);
    // rfind with position 0 checks that the login body starts with "jData={".
    EXPECT_EQ(broker.requests().front().body.rfind("jData={", 0), 0u);
    EXPECT_EQ(broker.requests().front().header("Content-Type"), "");  // the raw body, no form type
    EXPECT_EQ(manager.token, ShoonyaLoginStandIn::token(1));
    EXPECT_EQ(manager.api->usertoken(), ShoonyaLoginStandIn::token(1));
    EXPECT_EQ(read_text(today()), ShoonyaLoginStandIn::token(1));
    EXPECT_EQ(manager.api->host(), broker.url() + "/NorenWClientTP/");
    EXPECT_EQ(manager.api->websocket(), "ws" + broker.url().substr(4) + "/NorenWSTP/");
}

TEST_F(ShoonyaSignIn, AHostEndingInASlashGivesTheSameEndpoints) {
    ShoonyaLoginStandIn broker(account);
    // The trailing slash is not doubled into the paths: the endpoints and login count match the
    // plain URL.
    ShoonyaTokenManager manager(credentials_of(account), broker.url() + "/");
    EXPECT_EQ(broker.count(ShoonyaLoginStandIn::LOGIN), 1u);
    EXPECT_EQ(manager.token, ShoonyaLoginStandIn::token(1));
    EXPECT_EQ(manager.api->host(), broker.url() + "/NorenWClientTP/");
    EXPECT_EQ(manager.api->websocket(), "ws" + broker.url().substr(4) + "/NorenWSTP/");
}

TEST_F(ShoonyaSignIn, TheDaysFileGoesToTheClientWithoutALogin) {
    write_text(today(), "cached-token");
    // With no URL the default host is used; the cached file means it is never contacted.
    ShoonyaTokenManager manager(credentials_of(account));  // the public host, never reached
    EXPECT_EQ(manager.token, "cached-token");
    EXPECT_EQ(manager.api->usertoken(), "cached-token");
    EXPECT_EQ(manager.api->host(), "https://api.shoonya.com/NorenWClientTP/");
    EXPECT_EQ(manager.api->websocket(), "wss://api.shoonya.com/NorenWSTP/");
}

TEST_F(ShoonyaSignIn, FailedLoginsSurfaceTheBrokersMessageAndWriteNoFile) {
    const struct {
        const char* name;
        std::string password, totp_key, api_secret, reply;  // empty: the account's own / the stand-in's checks
        std::string message;
    } cases[] = {
        {"wrong password", "wrong", "", "", "", "Invalid Input : Wrong Password"},
        {"wrong one-time code", "", "JBSWY3DPEHPK3PXP", "", "", "Invalid Input : Invalid OTP"},
        {"wrong api secret", "", "", "other", "", "Invalid Input : Invalid Api Key"},
        {"reply without token", "", "", "", R"({"stat":"Ok"})", "'susertoken'"},
        {"reply that is no map", "", "", "", R"(["Ok"])", "Shoonya login refused with status 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShoonyaLoginStandIn broker(account);
        // A non-empty reply replaces the login answer, so the parsing cases bypass the server's
        // own credential checks.
        if (!c.reply.empty()) broker.answer(ShoonyaLoginStandIn::LOGIN, 200, c.reply);
        ShoonyaAccount sent = account;
        if (!c.password.empty()) sent.password = c.password;
        if (!c.totp_key.empty()) sent.totp_key = c.totp_key;
        if (!c.api_secret.empty()) sent.api_secret = c.api_secret;
        try {
            ShoonyaTokenManager manager(credentials_of(sent), broker.url());
            ADD_FAILURE() << "signed in";
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message, c.message);
            // The password actually sent, the wrong one included, must not appear in the message.
            EXPECT_EQ(message.find(sent.password), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(today()));
    }
}
