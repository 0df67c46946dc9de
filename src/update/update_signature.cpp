/*
 * Checks a downloaded installer against an Ed25519 signature using OpenSSL. VerifyInstaller stats
 * the file, hashes it with FileSha256Hex, builds the signed text with UpdateSignedText and hands
 * it to VerifyUpdateSignature. That function decodes the hex key and signature with FromHex. The
 * build must supply the public key, or compilation stops.
 */
#include "update/update_signature.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/text_utils.h"

#ifndef MORVALE_UPDATE_PUBLIC_KEY
#error "MORVALE_UPDATE_PUBLIC_KEY must be defined by the build"
#endif

namespace morvale {
namespace {

// Returns nothing for odd length or any non-hex digit; either case is accepted. Example: "A1"
// gives one byte, 10*16+1 = 161. An empty string gives an empty vector.
std::optional<std::vector<unsigned char>> FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<unsigned char> out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

// Used for the digest, so a 32-byte SHA-256 becomes 64 lower-case hex digits.
std::string ToHex(const unsigned char* data, size_t size) {
    return HexLower(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace

std::string BuiltInUpdateKey() { return MORVALE_UPDATE_PUBLIC_KEY; }

std::string UpdateSignedText(const std::string& appName, const std::string& version, const std::string& fileName,
                             std::uint64_t size, const std::string& sha256Hex) {
    return appName + "\n" + version + "\n" + fileName + "\n" + std::to_string(size) + "\n" + sha256Hex + "\n";
}

std::optional<std::string> FileSha256Hex(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    // The file and the context are both released by their deleters on every early return.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buf(1 << 16);
    size_t n = 0;
    // Reads in 64 KiB blocks; fread returns 0 both at end of file and on error, so ferror tells
    // the two apart.
    while ((n = std::fread(buf.data(), 1, buf.size(), file.get())) > 0)
        if (EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1) return std::nullopt;
    if (std::ferror(file.get())) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
    return ToHex(digest, len);
}

bool VerifyUpdateSignature(const std::string& publicKeyHex, const std::string& text, const std::string& signatureHex) {
    const auto key = FromHex(publicKeyHex);
    const auto sig = FromHex(signatureHex);
    // An Ed25519 public key is 32 bytes and a signature 64; any other length, or bad hex, is
    // rejected before OpenSSL sees it.
    if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest type is null and the whole text goes to the
    // one-shot EVP_DigestVerify.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Only 1 counts as valid; 0 is a mismatch and negative values are errors.
    return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(text.data()),
                            text.size()) == 1;
}

bool VerifyInstaller(const std::string& publicKeyHex, const std::string& appName, const std::string& version,
                     const std::string& fileName, const std::string& path, const std::string& signatureHex,
                     std::string* why) {
    // why may be null; it is written only on failure, so a caller's preset text survives a
    // success.
    auto fail = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (signatureHex.empty()) return fail("no signature");
    struct stat st {};
    // Directories and other non-regular files fail here; the size that is signed is the one stat
    // reports.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("installer missing");
    const auto digest = FileSha256Hex(path);
    if (!digest) return fail("installer unreadable");
    const std::string text =
        UpdateSignedText(appName, version, fileName, static_cast<std::uint64_t>(st.st_size), *digest);
    if (!VerifyUpdateSignature(publicKeyHex, text, signatureHex)) return fail("signature invalid");
    return true;
}

}  // namespace morvale
