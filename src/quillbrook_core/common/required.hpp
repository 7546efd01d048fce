#pragma once
// Named arguments that a caller cannot leave out.
#include <concepts>
#include <utility>

namespace quillbrook_core {

// A field of a designated-initialiser argument struct that has no default value: leaving it out
// does not compile.
template <class T>
struct Required {
    template <class U>
        requires std::constructible_from<T, U&&>
    Required(U&& given) : value(std::forward<U>(given)) {}  // NOLINT(google-explicit-constructor)
    T value;
};

}  // namespace quillbrook_core
