/*
 * A non-empty url opens PostgreSQL, otherwise SQLite in dataDir; create goes to either.
 */
#include "server/open_store.h"

#include "server/postgres_store.h"
#include "server/sqlite_store.h"

namespace morvale::server {

std::unique_ptr<ServerStore> OpenStore(const StoreLocation& where, bool create) {
    if (where.postgres()) return std::make_unique<PostgresStore>(where.url, create);
    return std::make_unique<SqliteStore>(where.dataDir, create);
}

}  // namespace morvale::server
