#include "service/seams.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace morvale::service {

std::string RandomSessionIds::NewId() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    while (id.size() < 26) {
        std::uint8_t bytes[64];
        ssize_t n = getrandom(bytes, sizeof bytes, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        // 252 = 7 * 36: bytes above it are dropped so that every character is equally likely.
        for (ssize_t i = 0; i < n && id.size() < 26; ++i)
            if (bytes[i] < 252) id += kChars[bytes[i] % 36];
    }
    return id;
}

}  // namespace morvale::service
