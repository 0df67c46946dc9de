/*
 * Makes and checks the widget's visitor tokens: RandomHex draws CSPRNG bytes as lowercase hex,
 * NewVisitorSecret pairs a fresh secret with its SHA-256 hex, SplitVisitorToken checks a token's
 * shape before any record is looked up, and SecretMatches hashes a presented secret and compares
 * it with the kept hash through CRYPTO_memcmp.
 */
#include "service/visitor_tokens.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <vector>

#include "core/text_utils.h"

namespace morvale::service {

namespace {
constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kMaxVid = 32;
}  // namespace

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) std::abort();
    return HexLower(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return HexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

VisitorSecret NewVisitorSecret() {
    std::string secret = RandomHex(kSecretBytes);
    std::string hash = Sha256Hex(secret);
    return {std::move(secret), std::move(hash)};
}

std::string VisitorToken(const std::string& vid, const std::string& secret) { return vid + "." + secret; }

std::optional<TokenParts> SplitVisitorToken(std::string_view token) {
    const std::size_t dot = token.find('.');
    // The vid is the 1 to kMaxVid characters before the first dot: ".abc…" or a 33-character vid
    // is no token.
    if (dot == std::string_view::npos || dot == 0 || dot > kMaxVid) return std::nullopt;
    const std::string_view vid = token.substr(0, dot), secret = token.substr(dot + 1);
    // A secret from RandomHex(kSecretBytes) is exactly 64 lowercase hex digits; any other length
    // cannot be one.
    if (secret.size() != kSecretBytes * 2) return std::nullopt;
    for (char c : vid)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    for (char c : secret)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return TokenParts{std::string(vid), std::string(secret)};
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// An empty kept hash never matches, so a record without one accepts no secret at all.
bool SecretMatches(std::string_view secret, std::string_view secretHash) {
    return !secretHash.empty() && ConstantTimeEquals(Sha256Hex(secret), secretHash);
}

}  // namespace morvale::service
