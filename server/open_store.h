#pragma once

// Which store a command works on: the SQLite store in a data folder (--data DIR, the default), or a
// PostgreSQL database (--store postgresql://...).

#include <memory>
#include <string>

#include "server/server_store.h"

namespace morvale::server {

struct StoreLocation {
    std::string dataDir;  // SQLite: DIR/morvale.db and DIR/files/
    std::string url;      // PostgreSQL: the database's URL (may hold a password: never printed)

    bool postgres() const { return !url.empty(); }
};

// Opens the store (making it when `create`) and brings its layout up to date. Throws StoreError.
std::unique_ptr<ServerStore> OpenStore(const StoreLocation& where, bool create = false);

}  // namespace morvale::server
