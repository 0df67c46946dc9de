/*
 * Signs an installer description. The installer is hashed with SHA-256; app name, version, file
 * name, byte size and the lowercase hex digest are joined into newline-terminated lines; that text
 * is signed with the private key read from a PEM file, and the signature comes back as lowercase
 * hex. Any failure, whether hashing, opening or parsing the key, or signing, yields an empty
 * string instead.
 */
#include "update_signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "core/text_utils.h"

namespace morvale::sim {
namespace {

std::string ToHex(const unsigned char* data, size_t size) {
    return HexLower(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace

std::string SignInstaller(const std::string& keyPath, const std::string& appName, const std::string& version,
                          const std::string& fileName, const std::string& installer) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(installer.data(), installer.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) return {};
    // The same lines the workbench rebuilds: name, version, file name, size, SHA-256.
    const std::string text = appName + "\n" + version + "\n" + fileName + "\n" + std::to_string(installer.size()) +
                             "\n" + ToHex(digest, digestLength) + "\n";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(keyPath.c_str(), "r"), &std::fclose);
    if (!file) return {};
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                       &EVP_PKEY_free);
    if (!key) return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // 64 bytes is the Ed25519 signature size. The null digest in EVP_DigestSignInit and the
    // one-shot EVP_DigestSign are what OpenSSL needs for Ed25519, and a key whose signatures need
    // more room makes the sign call fail.
    unsigned char signature[64];
    size_t signatureLength = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &signatureLength, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1)
        return {};
    return ToHex(signature, signatureLength);
}

}  // namespace morvale::sim
