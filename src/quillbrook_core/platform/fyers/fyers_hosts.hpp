#pragma once
// Base URLs of the Fyers services (settings); the defaults are the broker's public hosts.
#include <string>

namespace quillbrook_core {

struct FyersHosts {
    std::string login = "https://api-t2.fyers.in";  // login service ("/vagator/v2/...")
    std::string api = "https://api-t1.fyers.in";    // API service ("/api/v2/token", "/api/v3/...", "/data/...")
    std::string socket = "wss://socket.fyers.in/hsm/v1-5/prod";  // live feed (data socket)
};

}  // namespace quillbrook_core
