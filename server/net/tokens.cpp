/*
 * Makes random tokens with libsodium, encoded as unpadded base64url, and compares texts with
 * sodium_memcmp after a length check.
 */
#include "tokens.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace morvale::server {

namespace {

void EnsureSodium() {
    // The static runs sodium_init once; a failure is remembered, so every later call throws as
    // well.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium cannot start (no system random source)");
}

}  // namespace

std::string RandomToken(std::size_t bytes) {
    if (bytes < 16) throw std::invalid_argument("a token needs at least 16 random bytes");
    EnsureSodium();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string text(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(raw.data(), raw.size());
    // The encoded-length macro counts a terminating NUL; trimming there leaves 43 characters for
    // 32 bytes.
    text.resize(text.find('\0'));
    return text;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace morvale::server
