#pragma once
// Fyers live-feed client of one account; built from "<client_id>:<access token>". It runs on a
// thread of its own, started by `connect` and joined by `close_connection` (or the
// destructor), and hands each decoded message to `On_message` there, one at a time; a handler
// failure is logged and the feed goes on. With `reconnect`, a lost feed is reopened until it is
// closed, waiting `backoff` between attempts; each loss and each recovery is logged.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quillbrook_core/common/backoff.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/platform/fyers/fyers_hosts.hpp"

namespace quillbrook_core {

namespace fyers {
struct FeedUpdate;
}

class FyersDataSocket {
public:
    // `hosts.socket` is the feed, `hosts.api` serves the symbol-token call.
    FyersDataSocket(std::string access_token, bool litemode, bool reconnect, FyersHosts hosts = {},
                    Backoff backoff = {});
    ~FyersDataSocket();
    FyersDataSocket(const FyersDataSocket&) = delete;
    FyersDataSocket& operator=(const FyersDataSocket&) = delete;

    const std::string& access_token() const;
    bool litemode() const;
    bool reconnect() const;
    // How many times the feed has been opened and authenticated (reconnections count).
    std::uint64_t connections() const;

    // The message callback; read when `connect` is called.
    std::function<void(const Record&)> On_message;
    // The same messages as decoded updates, with no record built for them (the gateway's
    // road); read when `connect` is called. Each callback that is set receives every message.
    std::function<void(const fyers::FeedUpdate&)> On_update;

    // Opens the socket, authenticates and sets the mode; returns once authenticated, raises
    // the failure otherwise. Subscriptions made before are sent now.
    void connect();
    // Converts the symbols to feed topics (one symbol-token call) and subscribes them; they are
    // kept and subscribed again after a reconnect. Only "SymbolUpdate"; an unknown symbol fails
    // the whole call.
    void subscribe(const std::vector<std::string>& symbols, const std::string& data_type);
    // Closes the socket, ends reconnecting and joins the feed thread. Nothing reopens it.
    void close_connection();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillbrook_core
