/*
 * Finds the socket under an httplib request by scanning this process's open descriptors and
 * comparing port pairs. It then either shuts that socket down or checks, without blocking, whether
 * its peer has closed.
 */
#include "http_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>

namespace morvale::sim {
namespace {

// The socket that carries req, found by its two ports; -1 when it is gone.
int ConnectionOf(const httplib::Request& req) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = readdir(dir)) {
        // The "." and ".." entries parse as 0 and are skipped along with the standard streams.
        // getpeername fails on anything that is not a connected socket.
        int fd = std::atoi(e->d_name);
        if (fd <= 2) continue;
        sockaddr_storage peer{}, local{};
        socklen_t pl = sizeof peer, ll = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        auto port = [](const sockaddr_storage& a) -> int {
            if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
            if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
            return -1;
        };
        // Only ports are compared, not addresses.
        if (port(peer) == req.remote_port && port(local) == req.local_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

void AbortConnection(const httplib::Request& req) {
    const int fd = ConnectionOf(req);
    // Uses shutdown, not close, so the descriptor stays open for httplib to close itself.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

bool ClientGone(const httplib::Request& req) {
    const int fd = ConnectionOf(req);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // With a zero timeout, nothing ready means the client is still there.
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    char byte = 0;
    // A readable socket whose one-byte peek returns 0 is at end of stream. Pending request bytes
    // count as a present client.
    return (p.revents & POLLIN) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace morvale::sim
