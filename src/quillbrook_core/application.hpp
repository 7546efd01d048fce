#pragma once
// Holds the run: builds its Algorithm, then boots and runs it.
#include <memory>

#include "quillbrook_core/common/async.hpp"

namespace quillbrook_core {

class Algorithm;

class Application {
public:
    // Builds the Algorithm (blocking, possibly until the market opens); catches nothing.
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Awaits the run's boot, then its run; catches nothing.
    Task<void> start();

    std::unique_ptr<Algorithm> algorithm;
};

}  // namespace quillbrook_core
