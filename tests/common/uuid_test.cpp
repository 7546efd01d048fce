/*
 * Draws 200 texts from uuid4_text and checks the 8-4-4-4-12 layout of each. Index 14 must be the
 * version digit 4, index 19 one of 8, 9, a or b, and every other digit lower-case hex. No two
 * texts may be equal.
 */
#include "quillbrook_core/common/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace quillbrook_core;

TEST(Uuid4Text, LowerCaseVersionFourTextsThatDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = uuid4_text();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (std::size_t at = 0; at < id.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) continue;
            EXPECT_NE(std::string("0123456789abcdef").find(id[at]), std::string::npos) << id;
        }
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}
