#pragma once

// Operators' passwords as argon2id hashes (libsodium's crypto_pwhash_str): salted, slow on purpose,
// each string carrying its own parameters, so that raising the cost later still verifies the old
// hashes and tells which to hash again at the next sign-in.

#include <optional>
#include <string>
#include <string_view>

namespace morvale::server {

// The cost of a hash: libsodium's "interactive" limits by default (about 64 MiB and a few tenths of
// a second), which a sign-in can afford.
struct PasswordCost {
    unsigned long long opsLimit;
    std::size_t memLimit;
};
PasswordCost InteractiveCost();

// Longest password taken: longer input is someone testing the hash's cost, not a password.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The hash of `password`; none when it is empty, too long, or the system is out of memory.
std::optional<std::string> HashPassword(std::string_view password, PasswordCost cost = InteractiveCost());

// Whether `password` is the one `hash` was made from; false for a malformed or empty hash (an
// account without a password cannot sign in).
bool VerifyPassword(const std::string& hash, std::string_view password);

// Whether `hash` was made with other limits than `cost` (or is not an argon2id hash at all), so that
// the sign-in that just verified the password should store a new hash of it.
bool NeedsRehash(const std::string& hash, PasswordCost cost = InteractiveCost());

}  // namespace morvale::server
