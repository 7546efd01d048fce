/*
 * Checks base64_encode against the standard test vectors, including both padding lengths and the
 * empty text, and checks that sha256_hex gives lower-case hex digests for a short text and the
 * empty text.
 */
#include "quillbrook_core/common/encoding.hpp"

#include <gtest/gtest.h>

using namespace quillbrook_core;

TEST(Encoding, Base64OfTheStandardsVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"XA12345", "WEExMjM0NQ=="},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(base64_encode(text), encoded) << text;
}

TEST(Encoding, Sha256HexIsLowerCase) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
