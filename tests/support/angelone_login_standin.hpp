#pragma once
// Stand-in for Angel One's SmartAPI login: checks the headers and the body and answers as the
// broker does (HTTP 200 with "status" false and a message on a refused login).
#include "support/standin_server.hpp"

#include <atomic>
#include <string>

namespace quillbrook_test {

struct AngelOneAccount {
    std::string client_id = "A123456";
    std::string totp_key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    std::string mpin = "1234";
    std::string api_key = "angel-api-key";
};

class AngelOneLoginStandIn : public StandInServer {
public:
    static constexpr const char* LOGIN = "/rest/auth/angelbroking/user/v1/loginByPassword";

    explicit AngelOneLoginStandIn(AngelOneAccount account = {});

    // The n-th accepted login hands out "jwt-<n>" and "feed-<n>".
    static std::string jwt(int n) { return "jwt-" + std::to_string(n); }
    static std::string feed(int n) { return "feed-" + std::to_string(n); }

private:
    AngelOneAccount account_;
    std::atomic<int> logins_{0};
};

}  // namespace quillbrook_test
