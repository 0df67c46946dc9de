#pragma once

// Secrets the service hands out: session ids and visitor tokens. They come from the system's
// cryptographic random source and are compared in constant time, so neither guessing nor timing the
// comparison tells an attacker anything.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvale::server {

// `bytes` random bytes as base64url without padding (32 bytes: 256 bits in 43 characters). Throws
// std::invalid_argument below 16 bytes (128 bits).
std::string RandomToken(std::size_t bytes = 32);

// Equal texts; the time taken depends on the lengths only, never on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace morvale::server
