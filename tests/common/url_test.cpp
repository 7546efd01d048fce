/*
 * Checks that join_url puts exactly one slash between base and path. It drops any slashes the base
 * ends with or the path starts with, and adds one when neither has it. A trailing slash on the
 * path is kept.
 */
#include "quillbrook_core/common/url.hpp"

#include <gtest/gtest.h>

using quillbrook_core::join_url;

TEST(JoinUrl, OneSlashBetweenTheBaseAndThePathWhateverEitherHolds) {
    const struct {
        const char* base;
        const char* path;
        const char* joined;
    } cases[] = {
        {"https://api-t2.fyers.in", "/vagator/v2", "https://api-t2.fyers.in/vagator/v2"},
        {"https://api-t2.fyers.in/", "/vagator/v2", "https://api-t2.fyers.in/vagator/v2"},
        {"https://api-t2.fyers.in//", "/vagator/v2", "https://api-t2.fyers.in/vagator/v2"},
        {"https://api.shoonya.com/", "NorenWClientTP/", "https://api.shoonya.com/NorenWClientTP/"},
        {"https://h/NorenWClientTP/", "QuickAuth", "https://h/NorenWClientTP/QuickAuth"},
        {"ws://127.0.0.1:9000/base/", "/chats/run-key", "ws://127.0.0.1:9000/base/chats/run-key"},
        {"http://127.0.0.1:8080", "api/v3/funds", "http://127.0.0.1:8080/api/v3/funds"},
    };
    // The scheme's slashes, a host's port and a base's own path are left alone; only the join
    // point changes.
    for (const auto& c : cases) EXPECT_EQ(join_url(c.base, c.path), c.joined) << c.base << " + " << c.path;
}
