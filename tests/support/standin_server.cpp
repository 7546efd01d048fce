#include "support/standin_server.hpp"

#include "quillbrook_core/helpers/onetimecode.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace quillbrook_test {

std::string SeenRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    // A missing header gives an empty string.
    return it == headers.end() ? std::string() : it->second;
}

StandInServer::StandInServer() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // Matches on the path alone, so a canned answer applies to every method.
        if (auto it = fixed_.find(req.path); it != fixed_.end()) {
            reply(res, it->second.first, it->second.second);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Runs before the reply is written, once the body has been read.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.body, req.headers});
    });
}

StandInServer::~StandInServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void StandInServer::start() {
    // Binding to a free port returns a negative number on failure.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("stand-in server cannot bind to 127.0.0.1");
    // The listening thread uses this object, so the destructor stops the server and joins the
    // thread before members go away.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the loop runs, so a server stopped at once would never end.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string StandInServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StandInServer::answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    // A later call for the same path replaces the earlier answer.
    fixed_[path] = {status, std::move(body)};
}

std::vector<SeenRequest> StandInServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t StandInServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Compares req.path, which carries no query string.
    for (const auto& r : seen_) n += r.path == path ? 1 : 0;
    return n;
}

void StandInServer::reply(httplib::Response& res, int status, const std::string& json) {
    res.status = status;
    // Every reply is labelled application/json.
    res.set_content(json, "application/json");
}

bool current_code(const std::string& totp_key, const std::string& code) {
    const std::time_t now = std::time(nullptr);
    // Accepts the code computed for the current time or for 30 seconds earlier, so a code produced
    // just before a step boundary still passes.
    return code == quillbrook_core::onetimecode(totp_key, now) || code == quillbrook_core::onetimecode(totp_key, now - 30);
}

}  // namespace quillbrook_test
