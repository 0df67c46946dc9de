#pragma once

// The widget's per-visitor token: "<vid>.<secret>", the secret 32 bytes from OpenSSL's CSPRNG in
// hex. The vid only picks the record; what proves the visitor is the secret, of which the service
// keeps nothing but its SHA-256 and which it compares in constant time. Also the random bytes other
// secrets of the service (form tokens, file ids) are made of.

#include <optional>
#include <string>
#include <string_view>

namespace morvale::service {

struct VisitorSecret {
    std::string secret;      // handed to the visitor once, inside its token
    std::string secretHash;  // kept by the service (hex SHA-256 of the secret)
};

// n bytes from the CSPRNG as 2n hex digits; aborts when the CSPRNG fails (nothing safe can follow).
std::string RandomHex(std::size_t bytes);

VisitorSecret NewVisitorSecret();
std::string VisitorToken(const std::string& vid, const std::string& secret);

struct TokenParts {
    std::string vid, secret;
};
// None for text that is no token of the right shape.
std::optional<TokenParts> SplitVisitorToken(std::string_view token);

// Hex SHA-256.
std::string Sha256Hex(std::string_view bytes);

// Whether the secret hashes to secretHash; constant time in the secret's content.
bool SecretMatches(std::string_view secret, std::string_view secretHash);

// Equal texts, in time that depends on their lengths only.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace morvale::service
