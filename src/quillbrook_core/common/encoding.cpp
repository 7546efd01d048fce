/*
 * Wraps OpenSSL's one-shot Base64 and SHA-256 calls so that each returns a std::string.
 */
#include "quillbrook_core/common/encoding.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace quillbrook_core {

std::string base64_encode(std::string_view text) {
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes: 4 input bytes give 4*2+1 = 9.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Drops the NUL, since n counts only the encoded characters.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        // The high nibble goes first, so the byte 0x3a gives "3a".
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

}  // namespace quillbrook_core
