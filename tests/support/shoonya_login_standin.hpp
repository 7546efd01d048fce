#pragma once
// Stand-in for Shoonya's QuickAuth login: reads the raw "jData=<json>" body, checks the hashed
// password and app key and the one-time code, and answers as the broker does ("stat"/"emsg").
#include "support/standin_server.hpp"

#include <atomic>
#include <string>

namespace quillbrook_test {

struct ShoonyaAccount {
    std::string user_id = "FA12345";
    std::string password = "s3cret-pass";
    std::string totp_key = "ONUG633OPFQS25DPORYC223FPEWTEMDC";
    std::string vendor_code = "FA12345_U";
    std::string api_secret = "shoonya-api-secret";
    std::string imei = "abc1234";
};

class ShoonyaLoginStandIn : public StandInServer {
public:
    static constexpr const char* LOGIN = "/NorenWClientTP/QuickAuth";

    explicit ShoonyaLoginStandIn(ShoonyaAccount account = {});

    // The n-th accepted login hands out "susertoken-<n>".
    static std::string token(int n) { return "susertoken-" + std::to_string(n); }

private:
    ShoonyaAccount account_;
    std::atomic<int> logins_{0};
};

}  // namespace quillbrook_test
