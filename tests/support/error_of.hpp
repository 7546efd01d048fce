#pragma once
// The message of whatever `f` throws, or "no error".
#include <exception>
#include <string>

namespace quillbrook_test {

template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace quillbrook_test
