#include "support/notification_sink.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/websocket_server.hpp"

namespace quillbrook_test {

// Guarded by mutex except refuse and server; changed wakes the waiters after each recorded
// connection or frame.
struct NotificationSink::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<SinkFrame> frames;
    std::vector<std::string> targets;
    // Holding the sessions keeps them reachable by close_connections after their handshake.
    std::vector<SessionPtr> sessions;
    // Atomic because accept reads it without taking the mutex.
    std::atomic<bool> refuse{false};
    std::unique_ptr<WebSocketServer> server;
};

NotificationSink::NotificationSink() : impl_(std::make_shared<Impl>()) {
    // The handlers capture this raw pointer, not impl_, so they do not add another owner to Impl.
    Impl* impl = impl_.get();
    ServerHandlers handlers;
    handlers.accept = [impl](const std::string&) { return !impl->refuse.load(); };
    handlers.on_open = [impl](const SessionPtr& session) {
        std::lock_guard lock(impl->mutex);
        impl->targets.push_back(session->target());
        impl->sessions.push_back(session);
        impl->changed.notify_all();
    };
    handlers.on_frame = [impl](const SessionPtr& session, bool binary, const std::string& payload) {
        std::lock_guard lock(impl->mutex);
        // The steady_clock arrival time lets a test measure the spacing between frames.
        impl->frames.push_back({session->target(), binary, payload, std::chrono::steady_clock::now()});
        impl->changed.notify_all();
    };
    impl->server = std::make_unique<WebSocketServer>(std::move(handlers));
}

NotificationSink::~NotificationSink() {
    // Stops the server before the sessions and the server are released, because the handlers still
    // point into Impl.
    impl_->server->stop();
    impl_->sessions.clear();
    impl_->server.reset();
}

std::string NotificationSink::url() const { return impl_->server->url(); }

void NotificationSink::refuse(bool refuse) { impl_->refuse = refuse; }

void NotificationSink::close_connections() {
    std::lock_guard lock(impl_->mutex);
    for (auto& session : impl_->sessions) session->close();
}

void NotificationSink::stall(bool stall) { impl_->server->stall(stall); }

std::vector<SinkFrame> NotificationSink::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::vector<std::string> NotificationSink::targets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

bool NotificationSink::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The predicate is checked under the lock before any wait, so a count already reached, or
    // zero, returns true at once; false means the timeout passed first.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

bool NotificationSink::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->targets.size() >= count; });
}

}  // namespace quillbrook_test
