/*
 * Pins the error helpers. KeyError quotes its key. guarded returns the callable's value, or
 * rethrows an ordinary exception as a plain Error that keeps only the message. Interrupted and an
 * aborted asio operation pass through guarded unchanged. ensure raises AssertionError carrying the
 * given text.
 */
#include "quillbrook_core/common/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

using namespace quillbrook_core;

TEST(Errors, KeyErrorQuotesTheKey) {
    EXPECT_STREQ(KeyError("tags").what(), "'tags'");
    EXPECT_STREQ(NotImplementedError().what(), "");
}

TEST(Errors, GuardedKeepsMessageAndLosesKind) {
    try {
        guarded([]() -> int { throw KeyError("id"); });
        // Reached only if guarded returned instead of throwing.
        FAIL();
    } catch (const KeyError&) {
        // This handler comes before the Error one, so an exception still of kind KeyError lands
        // here and fails the test.
        FAIL() << "kind must be lost";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'id'");
    }
    EXPECT_EQ(guarded([] { return 7; }), 7);
}

TEST(Errors, GuardedPassesCancellationUnchanged) {
    EXPECT_THROW(guarded([] { throw Interrupted(); }), Interrupted);
    try {
        guarded([] { throw boost::system::system_error(boost::asio::error::operation_aborted); });
        FAIL();
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
    }
    // Other system errors are ordinary failures.
    EXPECT_THROW(guarded([] { throw boost::system::system_error(boost::asio::error::connection_refused); }), Error);
}

TEST(Errors, EnsureRaisesAssertionWithText) {
    EXPECT_NO_THROW(ensure(true, "x"));
    try {
        ensure(false, "strategy must not be None");
        FAIL();
    } catch (const AssertionError& e) {
        EXPECT_STREQ(e.what(), "strategy must not be None");
    }
}
