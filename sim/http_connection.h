#pragma once

// The socket under an httplib request, for what httplib has no call for: dropping a connection
// without a reply, and noticing a client that gave up waiting.

namespace httplib {
struct Request;
}  // namespace httplib

namespace morvale::sim {

// Ends the connection that carries req without a reply, so that the peer sees a close with nothing
// received. httplib's later write fails quietly.
void AbortConnection(const httplib::Request& req);

// Whether the client of req has closed its side (it gave up waiting). Such a request is not carried
// out: whatever its reply would take from a session's queue would be lost with it.
bool ClientGone(const httplib::Request& req);

}  // namespace morvale::sim
