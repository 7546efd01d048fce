/*
 * Gives the error kinds their out-of-line destructors and supplies helpers for guarded code. The
 * helpers tell cancellation apart from ordinary failures and turn any other failure into a generic
 * Error that keeps the same message.
 */
#include "quillbrook_core/common/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace quillbrook_core {

Error::~Error() = default;
KeyError::KeyError(std::string_view key) : Error("'" + std::string(key) + "'") {}
KeyError::KeyError(std::int64_t key) : Error(std::to_string(key)) {}
KeyError::~KeyError() = default;
TypeError::~TypeError() = default;
IndexError::~IndexError() = default;
ZeroDivisionError::~ZeroDivisionError() = default;
NotImplementedError::~NotImplementedError() = default;
AssertionError::~AssertionError() = default;
Interrupted::~Interrupted() = default;

void ensure(bool condition, const std::string& message) {
    if (!condition) throw AssertionError(message);
}

bool is_cancellation(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    // Rethrows the pointer so the catch clauses can test its dynamic type.
    try {
        std::rethrow_exception(error);
    } catch (const Interrupted&) {
        return true;
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string error_message(const std::exception_ptr& error) {
    // A null pointer gives an empty message.
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code().message();  // what() adds the source location of the throw
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void rethrow_generic(const std::exception_ptr& error) {
    // Cancellation keeps its type and passes on unchanged. Anything else loses its kind: a
    // KeyError("tags") becomes Error("'tags'").
    if (is_cancellation(error)) std::rethrow_exception(error);
    throw Error(error_message(error));
}

}  // namespace quillbrook_core
