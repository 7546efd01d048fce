#pragma once
// Fyers live-feed client of one account; built from "<client_id>:<access token>".
#include <string>

namespace quillbrook_core {

class FyersDataSocket {
public:
    FyersDataSocket(std::string access_token, bool litemode, bool reconnect)
        : access_token_(std::move(access_token)), litemode_(litemode), reconnect_(reconnect) {}

    const std::string& access_token() const { return access_token_; }
    bool litemode() const { return litemode_; }
    bool reconnect() const { return reconnect_; }

private:
    std::string access_token_;
    bool litemode_;
    bool reconnect_;
};

}  // namespace quillbrook_core
