/*
 * Every REST call of the account goes through `call`: it joins the path to the API base, appends
 * the query record as URL parameters, signs the request with an "Authorization:
 * <client_id>:<token>" header and sends it on the client's own session. The public methods differ
 * only in verb, path, and whether the record is the query or the JSON body.
 */
#include "quillbrook_core/platform/fyers/fyers_model.hpp"

#include <boost/url/url.hpp>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/url.hpp"

namespace quillbrook_core {

Record FyersModel::call(const char* method, const std::string& path, const Record& query, const Record* body) const {
    boost::urls::url url(join_url(api_url_, path));
    // Appending through the params view edits `url` in place, after any query the joined URL
    // already carries; an empty query record adds nothing.
    auto params = url.params();  // values are percent-encoded as needed
    for (const auto& [key, value] : query.items()) params.append({key, to_text(value)});
    HttpHeaders headers = {{"Authorization", client_id_ + ":" + token_}};
    // Only a call with a body declares JSON. GET calls pass an empty body, which `request` leaves
    // as a plain GET.
    if (body != nullptr) headers.emplace_back("Content-Type", "application/json");
    const HttpResponse response =
        session_.request(method, std::string(url.buffer()), headers, body != nullptr ? body->dump() : std::string());
    // The error names the call and the status only: the request carries the account's token.
    return read_json_reply(response, "Fyers " + path);
}

Record FyersModel::funds() const { return call("GET", "/api/v3/funds", Record::object(), nullptr); }

Record FyersModel::place_order(const Record& data) const {
    return call("POST", "/api/v3/orders/sync", Record::object(), &data);
}

Record FyersModel::orderbook(const Record& data) const { return call("GET", "/api/v3/orders", data, nullptr); }

Record FyersModel::positions() const { return call("GET", "/api/v3/positions", Record::object(), nullptr); }

Record FyersModel::quotes(const Record& data) const { return call("GET", "/data/quotes", data, nullptr); }

Record FyersModel::history(const Record& data) const { return call("GET", "/data/history", data, nullptr); }

}  // namespace quillbrook_core
