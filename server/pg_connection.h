#pragma once

// One libpq connection, as the PostgreSQL store and `migrate` use it: statements prepared once per
// connection and run with their values as parameters (never written into the SQL), results in binary
// form (bigint, integer and boolean columns as numbers, text and bytea as their bytes), COPY in
// binary form for bulk loads. Not thread-safe: its owner serialises calls.
//
// The connection string may hold a password; it is never put in a message: Describe() gives the
// URL without it. Failures throw StoreError.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/server_store.h"  // StoreError

struct pg_conn;
struct pg_result;

namespace morvale::server {

// Whether `location` names a PostgreSQL database ("postgresql://..." or "postgres://...").
bool IsPostgresUrl(std::string_view location);

// The URL without its password (user, host, port, database and options stay), for messages.
std::string RedactedUrl(const std::string& url);

// A statement's values, in order ($1, $2, ...).
class PgParams {
  public:
    // Text the database keeps as text (identifiers, addresses). Text that is not UTF-8, or holds a
    // NUL, cannot be stored as text: see PgConnection::Query.
    PgParams& Text(std::string value);
    // Bytes kept exactly (bytea): the protocol's GBK texts, file contents.
    PgParams& Bytes(std::string value);
    PgParams& Int(std::int64_t value);
    PgParams& Bool(bool value);

    bool validText() const { return validText_; }

  private:
    friend class PgConnection;
    std::vector<std::string> values_;
    std::vector<int> formats_;  // 0 text, 1 binary
    bool validText_ = true;
};

// The rows of a result.
class PgRows {
  public:
    PgRows() = default;
    explicit PgRows(pg_result* result);
    ~PgRows();
    PgRows(PgRows&& other) noexcept;
    PgRows& operator=(PgRows&& other) noexcept;
    PgRows(const PgRows&) = delete;
    PgRows& operator=(const PgRows&) = delete;

    int size() const;
    std::string Col(int row, int col) const;              // bytes; empty for NULL
    bool IsNull(int row, int col) const;
    std::int64_t ColInt(int row, int col) const;          // bigint, integer, smallint or boolean
    std::int64_t affected() const;                        // rows an INSERT/UPDATE/DELETE touched

  private:
    pg_result* result_ = nullptr;
};

class PgConnection {
  public:
    // Connects (the URL is libpq's); throws StoreError naming the database without its password.
    explicit PgConnection(const std::string& url);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    const std::string& describe() const { return describe_; }

    // Runs SQL without values (transaction control, DDL; several statements allowed).
    void Exec(const char* sql);
    // Runs a statement with values, prepared on first use (the SQL text must be a constant: it is
    // the cache's key). A read whose text values cannot be stored (see PgParams::Text) matches
    // nothing and returns no rows without asking; a write of one throws.
    PgRows Query(const char* sql, const PgParams& params = {});
    PgRows Command(const char* sql, const PgParams& params = {});
    // How many Commands (writes) ran on this connection so far.
    std::uint64_t commands() const { return commands_; }
    // Runs SQL without values once (not prepared), its rows in binary form.
    PgRows Once(const std::string& sql);

    // COPY table(columns) FROM STDIN in binary form: Begin, a Row per row, End (which returns the
    // rows copied). A failure throws; the transaction around it must then be rolled back.
    class Copy {
      public:
        Copy& Text(std::string_view value);
        Copy& Bytes(std::string_view value) { return Text(value); }
        Copy& Null();
        Copy& Int(std::int64_t value);    // bigint
        Copy& Int32(std::int32_t value);  // integer
        Copy& Bool(bool value);
        void EndRow();  // sends the row when enough has gathered

      private:
        friend class PgConnection;
        explicit Copy(PgConnection& c, int columns) : c_(c), columns_(columns) {}
        void StartRow();
        void Flush();
        PgConnection& c_;
        int columns_;
        int inRow_ = -1;
        std::string buffer_;
    };
    Copy BeginCopy(const std::string& sql, int columns);
    std::int64_t EndCopy(Copy& copy);

    // Whether the connection is still usable; when it is not, Reconnect() tries once to open it again.
    bool Healthy() const;
    void Reconnect();
    // Healthy, and not closed by the server meanwhile (a restart, a cut): looks at the socket without
    // a round trip.
    bool Alive();
    // Whether a transaction is open on it (BEGIN without its COMMIT or ROLLBACK yet).
    bool InTransaction() const;

    // The server process serving this connection (what notifications name as their sender).
    int BackendPid() const;

    // After LISTEN: waits up to timeoutMs for a notification from a connection other than the one
    // served by process `ignorePid`; true when one came, its payload (and those of any others that
    // came) added to `payloads`. Throws StoreError when the connection is lost.
    bool WaitForNotification(int timeoutMs, int ignorePid, std::vector<std::string>& payloads);

  private:
    PgRows Run(const char* sql, const PgParams& params);
    [[noreturn]] void Fail(const std::string& what, pg_result* result = nullptr);

    pg_conn* conn_ = nullptr;
    std::string describe_;
    std::unordered_map<const char*, std::string> prepared_;  // SQL text -> statement name
    std::uint64_t commands_ = 0;
};

}  // namespace morvale::server
