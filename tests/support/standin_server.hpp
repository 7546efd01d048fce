#pragma once
// A local HTTP server on 127.0.0.1 for tests: records every request and can be told to answer one
// path with a fixed status and body instead of its usual reply.
#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillbrook_test {

struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;

    std::string header(const std::string& name) const;
};

class StandInServer {
public:
    StandInServer();
    virtual ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string url() const;

    // From now on `path` is answered with `status` and the JSON text `body`.
    void answer(const std::string& path, int status, std::string body);

    std::vector<SeenRequest> requests() const;
    std::size_t count(const std::string& path) const;

protected:
    httplib::Server& server() { return server_; }
    // Binds to a free port on 127.0.0.1 and serves on a thread; call after the handlers are set.
    void start();
    static void reply(httplib::Response& res, int status, const std::string& json);

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::map<std::string, std::pair<int, std::string>> fixed_;
};

// The one-time code of `totp_key` now or in the step before (a code may cross a step boundary in flight).
bool current_code(const std::string& totp_key, const std::string& code);

}  // namespace quillbrook_test
