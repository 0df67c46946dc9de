#pragma once

// `morvale-server serve`: the service itself, on its store (a data folder, or a PostgreSQL database).

#include <string>
#include <vector>

#include "server/admin_input.h"
#include "server/open_store.h"

namespace morvale::server {

struct ServeOptions {
    StoreLocation store;
    ListenAddress listen{"127.0.0.1", 8850};
    std::string publicUrl;  // normalised; empty: the one the store keeps
    // Reverse proxies whose X-Forwarded-For and X-Forwarded-Proto are believed (exact addresses).
    std::vector<std::string> trustedProxies;
    // Whether whoever reaches the service may register a new site with its administrator.
    bool allowRegistration = false;
    // One node of several on the same PostgreSQL store: the live state goes through the store. Every
    // node of a store runs so, or one process serves it alone: the store refuses a mix.
    bool node = false;
    // A visitor away from its conversation may come back to it for this long; a waiting visitor is
    // offered the left-message form after offerMessageAfterS (see service::ServiceOptions).
    int visitorAwayS = 30 * 60;
    int offerMessageAfterS = 120;
};

// Opens (and upgrades) the store, keeps a given public address in it, and serves until SIGINT or
// SIGTERM, then answers the requests it holds and ends. Messages go to standard error (the first
// names the address it serves on); the result is the program's exit status.
int RunServe(const ServeOptions& options);

}  // namespace morvale::server
