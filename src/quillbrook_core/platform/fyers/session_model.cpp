/*
 * Exchanges the auth code stored by `set_token` for the access token. `generate_token` posts the
 * code, with a hash of the app id and secret, to the validate-authcode endpoint on the process's
 * shared session.
 */
#include "quillbrook_core/platform/fyers/session_model.hpp"

#include "quillbrook_core/common/encoding.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/outside_json.hpp"
#include "quillbrook_core/common/url.hpp"
#include "quillbrook_core/platform/http/session.hpp"

namespace quillbrook_core {

SessionModel::SessionModel(Options options) : options_(std::move(options)) {
    // A malformed base URL fails here, at construction, not on the first exchange.
    check_service_url(options_.api_url, "Fyers API URL");
}

void SessionModel::set_token(const std::string& auth_code) { auth_code_ = auth_code; }

Record SessionModel::generate_token() const {
    Record body = {
        {"grant_type", options_.grant_type},
        {"appIdHash", sha256_hex(options_.client_id + ":" + options_.secret_key)},
        {"code", auth_code_},
    };
    const HttpResponse response = http_session().post_json(join_url(options_.api_url, "/api/v3/validate-authcode"), body);
    Record reply = read_json_reply(response, "Fyers token exchange");
    // The body is parsed first, so a non-JSON reply fails with its status before this check. A
    // JSON reply is refused on any status but 200, or when "s" is "error".
    const bool refused = response.status != 200 || value_or_null(reply, "s") == "error";
    if (refused) {
        if (reply.is_object() && reply.contains("message")) throw Error(outside_text(reply["message"]));
        throw Error("Token exchange refused with status " + std::to_string(response.status));
    }
    return reply;
}

}  // namespace quillbrook_core
