#pragma once
// Blocking HTTP over libcurl. Every session of the process shares one cookie store, so a cookie
// set by any reply travels with every later call. Redirects are never followed; certificate
// checks are always on.
#include "quillbrook_core/common/record.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbrook_core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string body;
};

class HttpSession {
public:
    explicit HttpSession(std::chrono::seconds timeout = std::chrono::seconds(60));

    // One call; `body` may be empty. Fails with the URL and the client's message when no reply
    // arrives. A header given with an empty value is not sent, not even the client's own default
    // of that name (a POST body otherwise goes out as a form).
    HttpResponse request(std::string_view method, const std::string& url, const HttpHeaders& headers,
                         const std::string& body) const;

    // POST of a JSON body; "Content-Type: application/json" unless `headers` name another.
    HttpResponse post_json(const std::string& url, const Record& body, const HttpHeaders& headers = {}) const;

private:
    std::chrono::seconds timeout_;
};

// The JSON body of a reply. `call` names the call in a failure, with the HTTP status and where
// the body broke, never the body: "Fyers verify_otp reply (HTTP status 200) is not valid JSON
// (line 1, column 17)". Nesting beyond max_json_depth is refused.
Record read_json_reply(const HttpResponse& response, std::string_view call);

// The session every broker client of the process uses.
HttpSession& http_session();

// Refuses a service base URL that is not an absolute http(s) URL; `what` names the setting.
void check_service_url(std::string_view url, std::string_view what);

}  // namespace quillbrook_core
