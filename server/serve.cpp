#include "server/serve.h"

#include <cstdio>

#include "server/sqlite_store.h"

namespace morvale::server {

int RunServe(const ServeOptions& options) {
    try {
        SqliteStore store(options.dataDir);
        if (!options.publicUrl.empty()) store.PutSetting("public_url", options.publicUrl);
    } catch (const StoreError& e) {
        std::fprintf(stderr, "morvale-server: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "morvale-server: serve: this build has the store and the admin commands but not yet the "
                 "service's HTTP side; nothing is served\n");
    return 1;
}

}  // namespace morvale::server
