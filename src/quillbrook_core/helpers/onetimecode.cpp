/*
 * Produces six-digit TOTP codes with liboath. The library is initialised once per process before
 * the key is decoded from base32 and the code generated.
 */
#include "quillbrook_core/helpers/onetimecode.hpp"

#include "quillbrook_core/common/errors.hpp"

#include <liboath/oath.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace quillbrook_core {

namespace {

void init_oath() {
    static std::once_flag once;
    // If oath_init throws, call_once leaves the flag unset, so the next call tries the
    // initialisation again.
    std::call_once(once, [] {
        if (const int rc = oath_init(); rc != OATH_OK) throw Error(oath_strerror(rc));
    });
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::string onetimecode(std::string_view totp_key) { return onetimecode(totp_key, std::time(nullptr)); }

std::string onetimecode(std::string_view totp_key, std::time_t at) {
    init_oath();
    char* raw = nullptr;
    std::size_t raw_length = 0;
    // The key never appears in a message: only liboath's description of the fault.
    if (const int rc = oath_base32_decode(totp_key.data(), totp_key.size(), &raw, &raw_length); rc != OATH_OK)
        throw Error(std::string("Invalid one-time-code key: ") + oath_strerror(rc));
    // Owning the decoded buffer here frees it on every later path, including the empty-key throw.
    std::unique_ptr<char, FreeDeleter> secret(raw);
    if (raw_length == 0) throw Error("Invalid one-time-code key: empty");

    // Six digits plus the terminating null byte.
    char code[7] = {};
    if (const int rc = oath_totp_generate(secret.get(), raw_length, at, OATH_TOTP_DEFAULT_TIME_STEP_SIZE,
                                          OATH_TOTP_DEFAULT_START_TIME, 6, code);
        rc != OATH_OK)
        throw Error(oath_strerror(rc));
    return code;
}

}  // namespace quillbrook_core
