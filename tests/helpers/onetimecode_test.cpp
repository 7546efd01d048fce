/*
 * Tests onetimecode against the time-based one-time password vectors for the key below. It also
 * checks that the 30-second step fixes each code, that a code for the current time has six digits,
 * and that keys which are not base32 are refused.
 */
#include "quillbrook_core/helpers/onetimecode.hpp"

#include "quillbrook_core/common/errors.hpp"

#include <gtest/gtest.h>

using namespace quillbrook_core;

namespace {
// RFC 6238's SHA-1 secret "12345678901234567890" in base32.
constexpr const char* RFC_KEY = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
}  // namespace

TEST(OneTimeCode, MatchesTheStandardsVectors) {
    const struct {
        std::time_t at;
        const char* code;  // last six digits of the standard's eight
    } vectors[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    for (const auto& v : vectors) EXPECT_EQ(onetimecode(RFC_KEY, v.at), v.code) << v.at;
}

TEST(OneTimeCode, OneCodePerThirtySecondStep) {
    EXPECT_EQ(onetimecode(RFC_KEY, 1111111110), onetimecode(RFC_KEY, 1111111119));  // step 37037037 both
    EXPECT_NE(onetimecode(RFC_KEY, 1111111109), onetimecode(RFC_KEY, 1111111111));  // crosses into the next step
    // Without a time argument the code is for the current clock, so only its length can be
    // checked.
    EXPECT_EQ(onetimecode(RFC_KEY).size(), 6u);
}

TEST(OneTimeCode, RefusesKeysThatAreNotBase32WithoutShowingThem) {
    for (const char* key : {"not base32 at all!", "18", ""}) {
        try {
            onetimecode(key, 59);
            ADD_FAILURE() << "accepted '" << key << "'";
        } catch (const Error& e) {
            // The empty key cannot be searched for in a message, so only non-empty keys are
            // checked to be absent from the error text.
            if (*key != '\0') {
                EXPECT_EQ(std::string(e.what()).find(key), std::string::npos);
            }
        }
    }
}
