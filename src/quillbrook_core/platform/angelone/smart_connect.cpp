/*
 * Signs in to Angel One's SmartAPI over HTTP. The constructor checks the root URL once.
 * generateSession posts the credentials as JSON to the login path under that root and, when the
 * login is accepted, stores the reply's feed token in the object. getfeedToken reads that stored
 * token back, so it only succeeds after a generateSession call on the same object has stored one.
 */
#include "quillbrook_core/platform/angelone/smart_connect.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/outside_json.hpp"
#include "quillbrook_core/common/url.hpp"
#include "quillbrook_core/platform/http/session.hpp"

namespace quillbrook_core {

SmartConnect::SmartConnect(std::string api_key, std::string root) : api_key_(std::move(api_key)), root_(std::move(root)) {
    // A malformed root fails here, at construction, before any request is made.
    check_service_url(root_, "Angel One URL");
}

Record SmartConnect::generateSession(const std::string& client_code, const std::string& password,
                                     const std::string& totp) {
    const Record body = {{"clientcode", client_code}, {"password", password}, {"totp", totp}};
    const HttpHeaders headers = {
        {"Content-Type", "application/json"},   {"Accept", "application/json"},
        {"X-UserType", "USER"},                 {"X-SourceID", "WEB"},
        {"X-ClientLocalIP", "127.0.0.1"},       {"X-ClientPublicIP", "127.0.0.1"},
        {"X-MACAddress", "00:00:00:00:00:00"},  {"X-PrivateKey", api_key_},
    };
    const HttpResponse response =
        http_session().post_json(join_url(root_, "/rest/auth/angelbroking/user/v1/loginByPassword"), body, headers);
    Record reply = read_json_reply(response, "Angel One login");
    // The HTTP status and the body's "status" field must both agree: a 200 reply whose status
    // field is not true still counts as refused.
    const bool accepted = response.status == 200 && value_or_null(reply, "status") == true;
    if (!accepted) {
        // When the reply carries a "message", that text is used in place of the generic status
        // text.
        if (reply.is_object() && reply.contains("message")) throw Error(outside_text(reply["message"]));
        throw Error("Angel One login refused with status " + std::to_string(response.status));
    }
    const Record data = value_or_null(reply, "data");
    // A reply without a string feedToken leaves any token from an earlier login in place.
    if (data.is_object() && data.contains("feedToken") && data["feedToken"].is_string())
        feed_token_ = data["feedToken"].get<std::string>();
    return reply;
}

std::string SmartConnect::getfeedToken() const {
    if (!feed_token_) throw Error("No feed token: log in first");
    return *feed_token_;
}

}  // namespace quillbrook_core
