#include "server/migrate.h"

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string_view>

#include "server/pg_connection.h"
#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "server/store_schema.h"

namespace morvale::server {
namespace {

// A table as both stores hold it: its columns and their kinds in PostgreSQL (t text, b bytea,
// i bigint, n integer, f boolean).
struct TableCopy {
    const char* name;
    const char* columns;
    const char* kinds;
};

// Every table but counters (a single row, set apart), in the order that loads each after those its
// rows refer to. files gets its bytes from the data folder as a last column.
constexpr TableCopy kTables[] = {
    {"sites", "site, faq_xml, origins, created", "tbti"},
    {"operators", "site, opid, login, name, pass_hash, admin, disabled", "tttbtff"},
    {"sessions", "sid, site, opid, status, login_time, last_seen, last_event", "ttttiii"},
    {"events", "sid, id, stamp, type, frame", "tiinb"},
    {"visitors",
     "vid, site, token_hash, ip, area, guest_id, guest_name, refer_url, keyname, keyvalue, arrive, last_seen, gone",
     "ttttbtbbbbiif"},
    {"pages", "id, vid, url, title, time", "itbbi"},
    {"chats", "rid, call_id, vid, site, opid, guest_id, question, state, call_time, start_time, end_time",
     "ttttttbniii"},
    {"lines", "rid, seq, time, html", "tiib"},
    {"inbox", "vid, n, entry", "tib"},
    {"files", "id, site, name, path, size, time, vid", "ttbtiit"},
    {"left_messages", "id, site, name, contact, text, ip, time, read", "itbbbtif"},
    {"blocks", "site, ip, guest_id, blocked_by, time", "tttbi"},
    {"guest_names", "site, guest_id, name", "ttb"},
    {"settings", "key, value", "tt"},
};

// A read-only connection to the SQLite file, in one read transaction for the whole copy.
class Source {
  public:
    explicit Source(const std::string& path) : path_(path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            Fail("open");
        sqlite3_busy_timeout(db_, 5000);
        Exec("BEGIN");
        // The snapshot is taken at the first read.
        Count("sites");
    }
    ~Source() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    std::int64_t Count(const std::string& table) {
        sqlite3_stmt* s = Prepare("SELECT count(*) FROM " + table);
        const std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        if (n < 0) Fail("count " + table);
        return n;
    }
    // The statement for the caller to step and finalize.
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail("read");
        return s;
    }
    [[noreturn]] void Fail(const std::string& what) {
        throw StoreError(path_ + ": " + what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
    }

  private:
    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
    }
    std::string path_;
    sqlite3* db_ = nullptr;
};

std::string_view Blob(sqlite3_stmt* s, int i) {
    const void* data = sqlite3_column_blob(s, i);
    return data == nullptr ? std::string_view()
                           : std::string_view(static_cast<const char*>(data),
                                              static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

}  // namespace

MigrateReport MigrateToPostgres(const std::string& dataDir, const std::string& url) {
    // Opening the SQLite store brings its layout up to this program's, which the copy expects; its
    // FileBytes reads the uploaded files as the service would.
    SqliteStore files(dataDir);
    Source source(files.path());
    { PostgresStore target(url, true); }  // the layout, made (or found) in its own transaction

    PgConnection c(url);
    c.Exec("BEGIN");
    try {
        MigrateReport report;
        // Two copies at once into one database would both find it empty: the second waits here,
        // then finds the first one's rows.
        c.Exec("LOCK TABLE sites, counters IN EXCLUSIVE MODE");
        for (const TableCopy& t : kTables) {
            if (c.Once(std::string("SELECT 1 FROM ") + t.name + " LIMIT 1").size() > 0)
                throw StoreError(c.describe() + " holds a store already (its table " + t.name +
                                 " has rows): migrate copies only into an empty database");
        }

        for (const TableCopy& t : kTables) {
            const std::string table = t.name;
            const bool isFiles = table == "files";
            const int columns = static_cast<int>(std::string_view(t.kinds).size());
            sqlite3_stmt* s = source.Prepare("SELECT " + std::string(t.columns) + " FROM " + table);
            std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(s, sqlite3_finalize);
            PgConnection::Copy copy = c.BeginCopy("COPY " + table + "(" + t.columns + (isFiles ? ", bytes" : "") +
                                                      ") FROM STDIN (FORMAT binary)",
                                                  columns + (isFiles ? 1 : 0));
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                for (int i = 0; i < columns; ++i) {
                    switch (t.kinds[i]) {
                        case 'i': copy.Int(sqlite3_column_int64(s, i)); break;
                        case 'n': copy.Int32(static_cast<std::int32_t>(sqlite3_column_int64(s, i))); break;
                        case 'f': copy.Bool(sqlite3_column_int64(s, i) != 0); break;
                        default: copy.Bytes(Blob(s, i)); break;
                    }
                }
                if (isFiles) {
                    service::FileRow row;
                    row.id = std::string(Blob(s, 0));
                    row.path = std::string(Blob(s, 3));
                    const std::optional<std::string> bytes = files.FileBytes(row);
                    if (bytes) {
                        copy.Bytes(*bytes);
                    } else {
                        copy.Null();
                        ++report.missingFiles;
                    }
                }
                copy.EndRow();
            }
            if (rc != SQLITE_DONE) source.Fail("read " + table);
            c.EndCopy(copy);
        }

        // Ids handed out from here on go on above the copied ones.
        for (const char* table : {"pages", "left_messages"}) {
            c.Once(std::string("SELECT setval(pg_get_serial_sequence('") + table + "', 'id'), coalesce(max(id), 1), " +
                   "max(id) IS NOT NULL) FROM " + table);
        }
        {
            sqlite3_stmt* s = source.Prepare("SELECT visitor, chat, call, guest, file FROM counters WHERE id = 1");
            std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(s, sqlite3_finalize);
            if (sqlite3_step(s) == SQLITE_ROW) {
                c.Command("UPDATE counters SET visitor = $1, chat = $2, call = $3, guest = $4, file = $5 WHERE id = 1",
                          PgParams()
                              .Int(sqlite3_column_int64(s, 0))
                              .Int(sqlite3_column_int64(s, 1))
                              .Int(sqlite3_column_int64(s, 2))
                              .Int(sqlite3_column_int64(s, 3))
                              .Int(sqlite3_column_int64(s, 4)));
            }
        }

        // Every table counted on both sides, before anything is committed.
        for (const TableCopy& t : kTables) {
            const std::int64_t from = source.Count(t.name);
            const std::int64_t to = c.Once(std::string("SELECT count(*) FROM ") + t.name).ColInt(0, 0);
            if (from != to)
                throw StoreError(std::string("the copy of table ") + t.name + " has " + std::to_string(to) +
                                 " rows, the data folder " + std::to_string(from) + ": nothing was copied");
            report.tables.emplace_back(t.name, to);
        }
        c.Exec("COMMIT");
        return report;
    } catch (...) {
        try {
            c.Exec("ROLLBACK");
        } catch (const StoreError&) {
            // The connection is gone, and the transaction with it.
        }
        throw;
    }
}

}  // namespace morvale::server
