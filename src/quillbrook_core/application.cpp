/*
 * Owns the run's Algorithm, built at construction, and starts it by awaiting its boot and then its
 * run.
 */
#include "quillbrook_core/application.hpp"

#include "quillbrook_core/algorithm.hpp"

namespace quillbrook_core {

Application::Application() : algorithm(std::make_unique<Algorithm>()) {}

Application::~Application() = default;

Task<void> Application::start() {
    co_await algorithm->boot();
    co_await algorithm->run();
}

}  // namespace quillbrook_core
