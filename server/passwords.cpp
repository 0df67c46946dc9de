#include "server/passwords.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace morvale::server {
namespace {

// libsodium picks its fastest code and seeds its generator once; without it nothing is safe to call.
void InitSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();
    });
}

}  // namespace

PasswordCost InteractiveCost() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

std::optional<std::string> HashPassword(std::string_view password, PasswordCost cost) {
    InitSodium();
    if (password.empty() || password.size() > kMaxPasswordBytes) return std::nullopt;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.opsLimit, cost.memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    return std::string(out);
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
    InitSodium();
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || password.size() > kMaxPasswordBytes)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool NeedsRehash(const std::string& hash, PasswordCost cost) {
    InitSodium();
    if (hash.size() >= crypto_pwhash_STRBYTES) return true;
    // Not 0: other limits (1), or no argon2id string (-1), an older argon2i one among them.
    return crypto_pwhash_argon2id_str_needs_rehash(hash.c_str(), cost.opsLimit, cost.memLimit) != 0;
}

}  // namespace morvale::server
