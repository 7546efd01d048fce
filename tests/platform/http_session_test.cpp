/*
 * Checks HttpSession against an in-process echo server that records every request. Caller headers
 * replace the defaults, an empty header value removes a header, and a 308 is returned rather than
 * followed. Cookies are shared by all sessions of the process, loopback ignores proxy settings,
 * and a dead server raises Error. check_service_url accepts only absolute http or https URLs with
 * a host.
 */
#include "quillbrook_core/platform/http/session.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "support/scoped_env.hpp"
#include "support/standin_server.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace quillbrook_core;
using quillbrook_test::ScopedEnv;
using quillbrook_test::StandInServer;

namespace {

// Echoes what it receives; "/redirect" answers 308 towards "/target"; "/cookie" sets a cookie.
class EchoServer : public StandInServer {
public:
    EchoServer() {
        // Sends the request body back as the reply body, so the reply shows exactly what went on
        // the wire.
        server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            reply(res, 200, req.body);
        });
        server().Post("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Location", "/target");
            // The Url in the body lets the test read where the redirect points without following
            // it.
            reply(res, 308, R"({"Url":"/target?auth_code=x"})");
        });
        server().Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
            // Path=/ makes the cookie apply to every path on the server, so a later POST to /echo
            // must carry it.
            res.set_header("Set-Cookie", "qb_http_test=shared-value; Path=/");
            reply(res, 200, "{}");
        });
        server().Get("/target", [](const httplib::Request&, httplib::Response& res) { reply(res, 200, "{}"); });
        start();
    }
};

}  // namespace

TEST(HttpSession, PostsJsonWithChosenHeaders) {
    EchoServer server;
    // The keys are given b before a, so the echoed body shows that insertion order is kept rather
    // than sorted.
    const Record body = {{"b", 1}, {"a", "two"}};
    const auto plain = HttpSession().post_json(server.url() + "/echo", body, {{"authorization", "Bearer t"}});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, R"({"b":1,"a":"two"})");

    // A lower-case header name still replaces the default Content-Type instead of adding a second
    // one.
    HttpSession().post_json(server.url() + "/echo", body, {{"content-type", "application/json; charset=UTF-8"}});
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(seen[1].headers.count("Content-Type"), 1u);  // the chosen one replaces the default
}

TEST(HttpSession, AnEmptyHeaderIsNotSentNorReplacedByTheClientsDefault) {
    EchoServer server;
    HttpSession().request("POST", server.url() + "/echo", {}, "jData={}");
    // An empty value drops the header, so neither it nor the client's default is sent.
    HttpSession().request("POST", server.url() + "/echo", {{"Content-Type", ""}}, "jData={}");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");  // curl's own default
    EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u);
    EXPECT_EQ(seen[1].body, "jData={}");
}

TEST(HttpSession, Returns308WithoutFollowing) {
    EchoServer server;
    const auto response = HttpSession().post_json(server.url() + "/redirect", Record::object());
    EXPECT_EQ(response.status, 308);
    EXPECT_EQ(Record::parse(response.body)["Url"], "/target?auth_code=x");
    EXPECT_EQ(server.count("/target"), 0u);
}

TEST(HttpSession, EverySessionOfTheProcessSharesOneCookieStore) {
    EchoServer server;
    HttpSession().request("GET", server.url() + "/cookie", {}, "");
    // The cookie set by a fresh session on this thread must be sent by the shared http_session()
    // from another thread.
    std::thread other([&] { http_session().post_json(server.url() + "/echo", Record::object()); });
    other.join();
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].header("Cookie").find("qb_http_test=shared-value"), std::string::npos);
}

TEST(HttpSession, LoopbackBypassesAConfiguredProxy) {
    EchoServer server;
    // The proxy variables point at a local port; the 200 below shows that the loopback request
    // went straight to the server.
    ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:9");
    ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
    EXPECT_EQ(HttpSession().post_json(server.url() + "/echo", Record::object()).status, 200);
}

TEST(HttpSession, NoReplyFailsWithTheClientsMessage) {
    std::string closed_url;
    {
        // The server is destroyed at the end of this block, leaving a URL where nothing answers.
        EchoServer gone;
        closed_url = gone.url();
    }
    try {
        HttpSession().post_json(closed_url + "/echo", Record::object());
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
}

TEST(HttpSession, ServiceUrlsMustBeAbsoluteHttp) {
    EXPECT_NO_THROW(check_service_url("https://api.example.in", "X URL"));
    EXPECT_NO_THROW(check_service_url("http://127.0.0.1:8080", "X URL"));
    // Rejected in turn: empty, no scheme, a non-http scheme, and a scheme with no host.
    for (const char* bad : {"", "api.example.in", "ftp://api.example.in", "https://"})
        EXPECT_THROW(check_service_url(bad, "X URL"), Error) << bad;
}
