#pragma once

// Signed updates: an installer is run only when the update description carries a valid Ed25519
// signature, made with the deployment's private key, over the text UpdateSignedText names. The
// public key is built into the program (CMake cache option MORVALE_UPDATE_PUBLIC_KEY).

#include <cstdint>
#include <optional>
#include <string>

namespace morvale {

// The built-in public key: 64 hexadecimal digits (the raw 32-byte Ed25519 key).
std::string BuiltInUpdateKey();

// What the signature covers: the program name, the offered version, the installer's file name, its
// size and the SHA-256 of its bytes (lower-case hex), one per line. Binding the version and name keeps
// an old signed installer from being offered again under a newer version.
std::string UpdateSignedText(const std::string& appName, const std::string& version, const std::string& fileName,
                             std::uint64_t size, const std::string& sha256Hex);

// The SHA-256 of a file's bytes as lower-case hex, or nothing when it cannot be read.
std::optional<std::string> FileSha256Hex(const std::string& path);

// True when signatureHex (128 hex digits) is a valid signature of text by publicKeyHex.
bool VerifyUpdateSignature(const std::string& publicKeyHex, const std::string& text, const std::string& signatureHex);

// Checks the installer file against the signature of the description; on failure *why says what was
// wrong (for the log).
bool VerifyInstaller(const std::string& publicKeyHex, const std::string& appName, const std::string& version,
                     const std::string& fileName, const std::string& path, const std::string& signatureHex,
                     std::string* why);

}  // namespace morvale
