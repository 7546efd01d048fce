#pragma once
// Error kinds of the system and the guarded-block helper.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillbrook_core {

// Generic error: what most operations raise ("Invalid order type").
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    ~Error() override;
};

// Message is the missing key in single quotes: 'tags'.
class KeyError : public Error {
public:
    explicit KeyError(std::string_view key);
    // A whole-number key is named bare: 2, not '2'.
    explicit KeyError(std::int64_t key);
    ~KeyError() override;
};

class TypeError : public Error {
public:
    using Error::Error;
    ~TypeError() override;
};

class IndexError : public Error {
public:
    using Error::Error;
    ~IndexError() override;
};

class ZeroDivisionError : public Error {
public:
    explicit ZeroDivisionError(const std::string& message = "division by zero") : Error(message) {}
    ~ZeroDivisionError() override;
};

// Abstract operations' base forms; the message is empty.
class NotImplementedError : public Error {
public:
    NotImplementedError() : Error("") {}
    ~NotImplementedError() override;
};

// A failed check that carries its own text ("strategy must not be None").
class AssertionError : public Error {
public:
    using Error::Error;
    ~AssertionError() override;
};

// A request to end the process (SIGINT/SIGTERM). Passes every guarded block unchanged.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
    ~Interrupted() override;
};

// Throws AssertionError(message) when the condition is false.
void ensure(bool condition, const std::string& message);

// True for cancellation (Asio's operation_aborted) and process interruption: these pass guards unchanged.
bool is_cancellation(const std::exception_ptr& error) noexcept;

// The message of any error ("Connection refused" for a system error, without where it was
// thrown); "unknown error" for non-standard exceptions.
std::string error_message(const std::exception_ptr& error);

// Rethrows cancellation unchanged; anything else becomes Error carrying the same message.
[[noreturn]] void rethrow_generic(const std::exception_ptr& error);

// Guarded block: runs f; any failure is raised again as a generic Error with the same message.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    std::exception_ptr failure;
    try {
        return f();
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

}  // namespace quillbrook_core
