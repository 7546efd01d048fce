#pragma once

namespace quillbrook_core {

// Runs one algorithm run to its end. Failures are logged; the result says whether the run succeeded.
bool start();

}  // namespace quillbrook_core
