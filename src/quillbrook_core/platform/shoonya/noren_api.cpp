/*
 * Logs in to Shoonya with one QuickAuth request on the shared session and keeps a user token
 * adopted through `set_session`. `login` returns the reply but stores nothing, so the caller
 * passes its "susertoken" on itself.
 */
#include "quillbrook_core/platform/shoonya/noren_api.hpp"

#include "quillbrook_core/common/encoding.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/outside_json.hpp"
#include "quillbrook_core/common/url.hpp"
#include "quillbrook_core/platform/http/session.hpp"

namespace quillbrook_core {

NorenApi::NorenApi(std::string host, std::string websocket) : host_(std::move(host)), websocket_(std::move(websocket)) {
    // Only the REST host is validated; the feed endpoint is stored as given.
    check_service_url(host_, "Shoonya URL");
}

Record NorenApi::login(const LoginArgs& args) {
    // The password is sent as its SHA-256 hex digest, and the app key as the digest of
    // "<userid>|<api_secret>".
    const Record values = {
        {"source", "API"},
        {"apkversion", "1.0.0"},
        {"uid", args.userid},
        {"pwd", sha256_hex(args.password)},
        {"factor2", args.twoFA},
        {"vc", args.vendor_code},
        {"appkey", sha256_hex(args.userid + "|" + args.api_secret)},
        {"imei", args.imei},
    };
    // The broker reads the raw "jData=<json>" text: the JSON is not form-encoded and no content
    // type is declared.
    const HttpHeaders headers = {{"Content-Type", ""}};
    const HttpResponse response =
        http_session().request("POST", join_url(host_, "QuickAuth"), headers, "jData=" + values.dump());
    Record reply = read_json_reply(response, "Shoonya login");
    // Success needs "stat" to be exactly "Ok". Otherwise the broker's "emsg" is raised when
    // present, else the HTTP status.
    if (value_or_null(reply, "stat") != "Ok") {
        if (reply.is_object() && reply.contains("emsg")) throw Error(outside_text(reply["emsg"]));
        throw Error("Shoonya login refused with status " + std::to_string(response.status));
    }
    return reply;
}

void NorenApi::set_session(const std::string& userid, const std::string& password, const std::string& usertoken) {
    userid_ = userid;
    password_ = password;
    usertoken_ = usertoken;
}

}  // namespace quillbrook_core
