#pragma once
// Fyers API v3 REST client of one account, built on the day's access token.
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/platform/fyers/fyers_hosts.hpp"
#include "quillbrook_core/platform/http/session.hpp"

#include <chrono>
#include <string>

namespace quillbrook_core {

class FyersModel {
public:
    FyersModel(std::string client_id, std::string token, std::string api_url = FyersHosts{}.api,
               std::chrono::seconds timeout = std::chrono::seconds(60))
        : client_id_(std::move(client_id)), token_(std::move(token)), api_url_(std::move(api_url)), session_(timeout) {}

    const std::string& client_id() const { return client_id_; }
    const std::string& token() const { return token_; }
    const std::string& api_url() const { return api_url_; }

    // Account and orders. Each returns the reply's JSON as the service sent it, whatever its "s";
    // a reply that is not JSON fails with its HTTP status, and a call that gets no reply in time
    // fails with the client's message. Nothing is retried.
    Record funds() const;
    // `data` is the order request; sent once to "/api/v3/orders/sync".
    Record place_order(const Record& data) const;
    // `data` holds the query ({"id": "<order id>"}, or nothing for the whole book).
    Record orderbook(const Record& data = Record::object()) const;
    Record positions() const;

    // Market data. `data` holds the query ({"symbols": "NSE:SBIN-EQ"} for quotes; symbol,
    // resolution, date_format, range_from, range_to and cont_flag for history).
    Record quotes(const Record& data) const;
    Record history(const Record& data) const;

private:
    Record call(const char* method, const std::string& path, const Record& query, const Record* body) const;

    std::string client_id_;
    std::string token_;
    std::string api_url_;
    HttpSession session_;
};

}  // namespace quillbrook_core
