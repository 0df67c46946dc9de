#pragma once

// `morvale-server serve`: the service itself, on the store in the data folder.

#include <string>

#include "server/admin_input.h"

namespace morvale::server {

struct ServeOptions {
    std::string dataDir;
    ListenAddress listen{"127.0.0.1", 8848};
    std::string publicUrl;  // normalised; empty: the one the store keeps
};

// Opens (and upgrades) the store, keeps a given public address in it, and serves until stopped.
// Messages go to standard error; the result is the program's exit status.
int RunServe(const ServeOptions& options);

}  // namespace morvale::server
