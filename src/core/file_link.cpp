/*
 * Makes and checks signed links to kept files. KeptFileId takes the id out of a "/files/<id>"
 * path, and FileLinkMac computes an HMAC-SHA256 over a fixed label, the id and the end time, keyed
 * with the sign-in id. FileLinkQuery puts the operator, the end time and that MAC into a query,
 * and WithFileLinkQuery appends the query to an address whose path names a kept file.
 * FileLinkMacValid recomputes the MAC and compares it in constant time.
 */
#include "core/file_link.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/text_utils.h"

namespace morvale {

std::optional<std::string> KeptFileId(std::string_view path) {
    constexpr std::string_view kFolder = "/files/";
    if (!path.starts_with(kFolder)) return std::nullopt;
    std::string_view id = path.substr(kFolder.size());
    // The id ends at the next slash or at the end of the path: "/files/ab12/x.png" and
    // "/files/ab12" both give "ab12", while "/files//x" gives an empty id and so none.
    id = id.substr(0, id.find('/'));
    if (id.empty() || id.size() > 64) return std::nullopt;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return std::nullopt;
    return std::string(id);
}

std::string FileLinkMac(std::string_view fileId, std::string_view sessionId, std::int64_t expires) {
    const std::string message = "morvale-file-link\n" + std::string(fileId) + "\n" + std::to_string(expires);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), sessionId.data(), static_cast<int>(sessionId.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size);
    return HexLower(std::string_view(reinterpret_cast<const char*>(mac), size));
}

std::string FileLinkQuery(std::string_view fileId, std::string_view opid, std::string_view sessionId,
                          std::int64_t expires) {
    return "op=" + UrlEncode(opid) + "&exp=" + std::to_string(expires) +
           "&sig=" + FileLinkMac(fileId, sessionId, expires);
}

std::string WithFileLinkQuery(std::string_view url, std::string_view opid, std::string_view sessionId,
                              std::int64_t expires) {
    std::string_view path = url;
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (url.size() < scheme.size()) continue;
        std::string lower(url.substr(0, scheme.size()));
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == scheme) {
            const std::size_t slash = url.find('/', scheme.size());
            path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
        }
    }
    const std::optional<std::string> id = KeptFileId(path);
    // An address that already holds a query or a fragment is returned unchanged rather than given
    // a second "?".
    if (!id || url.find_first_of("?#") != std::string_view::npos) return std::string(url);
    return std::string(url) + "?" + FileLinkQuery(*id, opid, sessionId, expires);
}

bool FileLinkMacValid(std::string_view fileId, std::string_view sessionId, std::int64_t expires,
                      std::string_view sig) {
    if (sessionId.empty()) return false;
    const std::string expected = FileLinkMac(fileId, sessionId, expires);
    return sig.size() == expected.size() && CRYPTO_memcmp(sig.data(), expected.data(), sig.size()) == 0;
}

}  // namespace morvale
