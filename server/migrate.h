#pragma once

// `morvale-server migrate`: the SQLite store of a data folder copied into an empty PostgreSQL store,
// uploaded files' bytes included. All of it in one transaction of the database: a copy that fails
// (or is stopped) leaves the database empty, so it can simply run again. The source is read in one
// snapshot; the rows of every table are counted on both sides before the commit.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace morvale::server {

struct MigrateReport {
    std::vector<std::pair<std::string, std::int64_t>> tables;  // each table's rows, as copied and counted
    std::int64_t missingFiles = 0;  // file rows whose bytes were not in the data folder (copied without)
};

// Throws StoreError: no store in `dataDir`, no connection, a target that is not empty, counts that
// differ, a row PostgreSQL refuses.
MigrateReport MigrateToPostgres(const std::string& dataDir, const std::string& url);

}  // namespace morvale::server
