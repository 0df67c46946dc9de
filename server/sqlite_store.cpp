/*
 * Keeps the service's state in one SQLite file in WAL mode, and uploaded files under FilesDir(),
 * one folder per site. Every public method holds mu_ for its whole run, so the one connection,
 * opened without SQLite's own mutex, is used by one thread at a time. Statements are prepared once
 * and cached; Rows resets a cached statement when its reading ends so it can be bound again. Reads
 * that must agree and writes that must happen together run in a transaction or savepoint that is
 * rolled back on any throw. The constructor brings the file's layout up to kStoreSchemaVersion
 * before anything else runs.
 */
#include "server/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/store_schema.h"

namespace morvale::server {

using service::BlockRow;
using service::ChatRow;
using service::EventRow;
using service::FileRow;
using service::GuestNameRow;
using service::InboxRow;
using service::LeftMessageRow;
using service::LineRow;
using service::OperatorRow;
using service::PageRow;
using service::SessionRow;
using service::SiteRow;
using service::StoreOutcome;
using service::StoreSnapshot;
using service::VisitorRow;

namespace {

// Builds its message from errno, so it must be called before any other call that may change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes all of `bytes` to fd, then to the disk.
bool WriteAll(int fd, std::string_view bytes) {
    // write() may take only part of the bytes; the loop goes on from where it stopped and retries
    // a write cut short by a signal. A write of zero bytes counts as failure, so the loop cannot
    // spin.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Success means the bytes reached the disk, not only the page cache.
    return ::fsync(fd) == 0;
}

// A folder with mode 0700, made when missing; false when it cannot be made.
bool MakeDir(const std::string& dir) { return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

// Wraps one prepared statement: binders return the statement so calls chain, Step moves through
// rows, and Col and ColInt read the current row. path_ refers to the store's own path and is used
// only in messages, so a Statement must not outlive its store.
class SqliteStore::Statement {
  public:
    // Errors in the SQL surface here, at the first use of a cached statement or at each use of an
    // uncached one, as a StoreError naming the file.
    Statement(sqlite3* db, const std::string& path, const char* sql) : db_(db), path_(path) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(path_ + ": prepare: " + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Text(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the
        // statement runs. The length is passed, so embedded NUL bytes are kept.
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Protocol text: its bytes exactly, whatever their encoding.
    Statement& Bytes(int i, const std::string& bytes) {
        // Bound as a BLOB, so SQLite never treats the bytes as text in some encoding.
        sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Int(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // True while there is a row; a failure resets the statement and throws.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        // Any code other than a row or done is an error. The statement is reset before the throw,
        // so a cached statement is usable the next time.
        if (rc != SQLITE_DONE) {
            const std::string why = sqlite3_errmsg(db_);
            Reset();
            throw StoreError(path_ + ": " + why);
        }
        return false;
    }
    // For statements that return no rows: one step, then a reset so a cached statement is ready
    // for the next call.
    void Run() {
        Step();
        Reset();
    }
    void Reset() {
        sqlite3_reset(stmt_);
        // Bindings are cleared too, so a later use cannot pick up a value bound for this one.
        sqlite3_clear_bindings(stmt_);
    }
    std::string Col(int i) {
        // Reads the column as raw bytes whatever its stored type, so TEXT and BLOB columns both
        // come back byte for byte; NULL gives an empty string.
        const void* data = sqlite3_column_blob(stmt_, i);
        const int size = sqlite3_column_bytes(stmt_, i);
        return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
    }
    std::int64_t ColInt(int i) { return sqlite3_column_int64(stmt_, i); }

  private:
    sqlite3* db_;
    const std::string& path_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Resets a cached statement however the reading ends.
class SqliteStore::Rows {
  public:
    explicit Rows(Statement& s) : s_(s) {}
    // Resets on every way out of a scope, a throw or an early return included, so a cached
    // statement is never left halfway through its rows or holding its read open.
    ~Rows() { s_.Reset(); }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    // Gives the statement's methods through Rows, as in s->Step().
    Statement* operator->() { return &s_; }

  private:
    Statement& s_;
};

// Opens the store in dataDir; with create, it first makes the folder and an empty database file.
// Without create, a missing file is refused rather than having SQLite make one.
SqliteStore::SqliteStore(std::string dataDir, bool create, FileCaps caps)
    : dataDir_(std::move(dataDir)), path_(DatabasePath(dataDir_)), caps_(caps) {
    struct stat st {};
    if (!create && ::stat(path_.c_str(), &st) != 0)
        throw StoreError("no store in " + dataDir_ + " (morvale-server init makes one)");
    if (create) {
        if (!MakeDir(dataDir_)) throw StoreError(Errno("cannot make " + dataDir_));
        // Created by hand so that it never exists, even for a moment, with wider permissions; SQLite
        // gives its -wal and -shm files the database's mode.
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw StoreError(Errno("cannot open " + path_));
        ::close(fd);
    }
    // NOMUTEX: the connection does no locking of its own, and mu_ serialises its use. READWRITE
    // without CREATE means SQLite never makes the file itself, which is why the create branch
    // above makes it.
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        // Without a handle the open failed for lack of memory; with one, the handle carries the
        // message and must still be closed.
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open " + path_ + ": " + why);
    }
    try {
        // Another process (an admin command beside the running service) waits for a writer's commit
        // instead of failing at once; each write is short.
        sqlite3_busy_timeout(db_, 5000);
        // WAL lets readers, such as an admin command or a backup, go on while the service writes.
        // NORMAL syncs at checkpoints rather than at each commit in this mode. SQLite's foreign
        // keys are off by default and must be turned on per connection.
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("PRAGMA foreign_keys=ON");
        // Runs without mu_: no other thread can reach the store before the constructor returns.
        Migrate();
    } catch (...) {
        // A destructor does not run when a constructor throws, so the connection is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

SqliteStore::~SqliteStore() {
    cache_.clear();  // statements go before their connection
    sqlite3_close(db_);
}

// Prepares a statement the first time its key is used and keeps it for the store's life. Callers
// must reset it when done, which Run and Rows do.
SqliteStore::Statement& SqliteStore::Cached(const char* sql) {
    std::unique_ptr<Statement>& s = cache_[sql];
    if (!s) s = std::make_unique<Statement>(db_, path_, sql);
    return *s;
}

// Throws with the connection's latest SQLite message.
void SqliteStore::Fail(const std::string& what) {
    throw StoreError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void SqliteStore::Exec(const char* sql) {
    char* error = nullptr;
    // sqlite3_exec runs every statement in the string. Its error text is allocated by SQLite and
    // is freed here once it has been copied.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw StoreError(path_ + ": " + why);
    }
}

int SqliteStore::schemaVersion() {
    std::lock_guard lock(mu_);
    // A fresh statement rather than a cached one; user_version is 0 on a file that was never
    // migrated.
    Statement s(db_, path_, "PRAGMA user_version");
    return s.Step() ? static_cast<int>(s.ColInt(0)) : 0;
}

// Runs kStoreMigrations[v] to go from version v to v+1. A file at version 2 runs steps 2 and 3 and
// is then marked 4; a new file at version 0 runs all four.
void SqliteStore::Migrate() {
    // One transaction: a step that fails leaves the file as it was, at its old version.
    Exec("BEGIN IMMEDIATE");
    try {
        Statement read(db_, path_, "PRAGMA user_version");
        const int version = read.Step() ? static_cast<int>(read.ColInt(0)) : 0;
        read.Reset();
        // A newer file is refused rather than opened, since this program does not know its tables.
        if (version > kStoreSchemaVersion) {
            throw StoreError(path_ + ": made by a newer morvale-server (store version " +
                             std::to_string(version) + ", this program knows up to " +
                             std::to_string(kStoreSchemaVersion) + "); run that version or restore a backup");
        }
        for (int v = version; v < kStoreSchemaVersion; ++v) Exec(kStoreMigrations[v]);
        // The version is written only when steps ran, so an up-to-date file sees no write.
        if (version != kStoreSchemaVersion)
            Exec(("PRAGMA user_version=" + std::to_string(kStoreSchemaVersion)).c_str());
        Exec("COMMIT");
    } catch (...) {
        // The ROLLBACK's own result is ignored: the first error is the one rethrown.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Reads everything the service starts from into one snapshot, table by table. Each statement is
// made and finalised in its own block rather than cached.
StoreSnapshot SqliteStore::Load() {
    std::lock_guard lock(mu_);
    StoreSnapshot out;
    // One read transaction: the parts agree with each other even while another process writes.
    Exec("BEGIN");
    try {
        {
            Statement s(db_, path_, kLoadSites);
            while (s.Step()) out.sites.push_back({s.Col(0), s.Col(1), SplitLines(s.Col(2)), s.ColInt(3)});
        }
        {
            Statement s(db_, path_, kLoadOperators);
            while (s.Step())
                out.operators.push_back(
                    {s.Col(0), s.Col(1), s.Col(2), s.Col(3), s.Col(4), s.ColInt(5) != 0, s.ColInt(6) != 0});
        }
        {
            Statement s(db_, path_, kLoadSessions);
            while (s.Step())
                out.sessions.push_back(
                    {s.Col(0), s.Col(1), s.Col(2), s.Col(3), s.ColInt(4), s.ColInt(5), s.ColInt(6)});
        }
        {
            Statement s(db_, path_, kLoadEvents);
            while (s.Step())
                out.events.push_back(
                    {s.Col(0), s.ColInt(1), s.ColInt(2), static_cast<int>(s.ColInt(3)), s.Col(4)});
        }
        {
            Statement s(db_, path_, kLoadVisitors);
            while (s.Step()) {
                // The last field is not read from the store: every loaded visitor starts with it
                // false.
                VisitorRow v{s.Col(0), s.Col(1), s.Col(2), s.Col(3),     s.Col(4),     s.Col(5), s.Col(6),
                             s.Col(7), s.Col(8), s.Col(9), s.ColInt(10), s.ColInt(11), false};
                out.visitors.push_back(std::move(v));
            }
        }
        {
            Statement s(db_, path_, kLoadPages);
            while (s.Step()) out.pages.push_back({s.Col(0), s.Col(1), s.Col(2), s.ColInt(3)});
        }
        {
            Statement s(db_, path_, kLoadChats);
            while (s.Step()) {
                out.chats.push_back({s.Col(0), s.Col(1), s.Col(2), s.Col(3), s.Col(4), s.Col(5), s.Col(6),
                                     static_cast<int>(s.ColInt(7)), s.ColInt(8), s.ColInt(9), s.ColInt(10)});
            }
        }
        {
            Statement s(db_, path_, kLoadLines);
            while (s.Step()) out.lines.push_back({s.Col(0), s.ColInt(1), s.ColInt(2), s.Col(3)});
        }
        {
            Statement s(db_, path_, kLoadInbox);
            while (s.Step()) out.inbox.push_back({s.Col(0), s.ColInt(1), s.Col(2)});
        }
        {
            Statement s(db_, path_, kLoadBlocks);
            while (s.Step()) out.blocks.push_back({s.Col(0), s.Col(1), s.Col(2), s.Col(3), s.ColInt(4)});
        }
        {
            Statement s(db_, path_, kLoadUnreadLeftMessages);
            while (s.Step())
                out.unreadLeftMessages.push_back({s.ColInt(0), s.Col(1), s.Col(2), s.Col(3), s.Col(4),
                                                  s.Col(5), s.ColInt(6), s.ColInt(7) != 0});
        }
        {
            Statement s(db_, path_, kLoadCounters);
            // The counters live in one row; without it the snapshot keeps its default counters.
            if (s.Step()) {
                out.lastVisitor = s.ColInt(0);
                out.lastChat = s.ColInt(1);
                out.lastCall = s.ColInt(2);
                out.lastGuest = s.ColInt(3);
                out.lastFile = s.ColInt(4);
            }
        }
        // COMMIT only ends the read transaction; nothing was written.
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return out;
}

std::optional<service::SitesAndOperators> SqliteStore::SitesIfChanged(std::int64_t& mark) {
    std::lock_guard lock(mu_);
    {
        Rows version(Cached("PRAGMA data_version"));
        const std::int64_t now = version->Step() ? version->ColInt(0) : 0;
        if (now == mark) return std::nullopt;
        mark = now;
    }
    service::SitesAndOperators out;
    // One read transaction, so that every operator's site is among the sites.
    Exec("BEGIN");
    try {
        {
            Rows s(Cached(kLoadSites));
            while (s->Step()) out.sites.push_back({s->Col(0), s->Col(1), SplitLines(s->Col(2)), s->ColInt(3)});
        }
        {
            Rows s(Cached(kLoadOperators));
            while (s->Step())
                out.operators.push_back(
                    {s->Col(0), s->Col(1), s->Col(2), s->Col(3), s->Col(4), s->ColInt(5) != 0, s->ColInt(6) != 0});
        }
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return out;
}

void SqliteStore::PutSite(const SiteRow& r) {
    // An upsert: a new site gets its created time, while an existing one keeps its own and takes
    // only the new FAQ and origins.
    static const char* const kSql =
        "INSERT INTO sites(site, faq_xml, origins, created) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT(site) DO UPDATE SET faq_xml = excluded.faq_xml, origins = excluded.origins";
    std::lock_guard lock(mu_);
    Cached(kSql).Text(1, r.site).Bytes(2, r.faqXml).Text(3, JoinLines(r.origins)).Int(4, r.created).Run();
}

void SqliteStore::PutSiteFaq(const std::string& site, const std::string& faqXml) {
    std::lock_guard lock(mu_);
    // A missing site changes nothing and raises no error.
    Cached("UPDATE sites SET faq_xml = ?2 WHERE site = ?1").Text(1, site).Bytes(2, faqXml).Run();
}

void SqliteStore::PutOperator(const OperatorRow& r) {
    std::lock_guard lock(mu_);
    WriteOperator(r);
}

// Takes no lock, so AddSite can call it inside its own locked transaction; every caller must
// already hold mu_.
void SqliteStore::WriteOperator(const OperatorRow& r) {
    // Operators are keyed by site and opid: a row with the same pair has its login, name, hash and
    // flags written over.
    static const char* const kSql =
        "INSERT INTO operators(site, opid, login, name, pass_hash, admin, disabled)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(site, opid) DO UPDATE SET login = excluded.login,"
        " name = excluded.name, pass_hash = excluded.pass_hash, admin = excluded.admin, disabled = "
        "excluded.disabled";
    // admin and disabled go in as 0 or 1.
    Cached(kSql)
        .Text(1, r.site)
        .Text(2, r.opid)
        .Text(3, r.login)
        .Bytes(4, r.name)
        .Text(5, r.passHash)
        .Int(6, r.admin)
        .Int(7, r.disabled)
        .Run();
}

// The login is looked up within the given site only; no match gives nullopt.
std::optional<OperatorRow> SqliteStore::FindOperator(const std::string& site, const std::string& login) {
    static const char* const kSql =
        "SELECT site, opid, login, name, pass_hash, admin, disabled FROM operators WHERE site = ?1 AND login "
        "= ?2";
    std::lock_guard lock(mu_);
    Rows s(Cached(kSql).Text(1, site).Text(2, login));
    if (!s->Step()) return std::nullopt;
    return OperatorRow{s->Col(0), s->Col(1),         s->Col(2),        s->Col(3),
                       s->Col(4), s->ColInt(5) != 0, s->ColInt(6) != 0};
}

std::vector<OperatorRow> SqliteStore::Operators(const std::string& site) {
    static const char* const kSql =
        "SELECT site, opid, login, name, pass_hash, admin, disabled FROM operators WHERE site = ?1 ORDER BY "
        "opid";
    std::lock_guard lock(mu_);
    std::vector<OperatorRow> out;
    Rows s(Cached(kSql).Text(1, site));
    while (s->Step())
        out.push_back(
            {s->Col(0), s->Col(1), s->Col(2), s->Col(3), s->Col(4), s->ColInt(5) != 0, s->ColInt(6) != 0});
    return out;
}

// Returns nullopt with nothing written when the site exists; otherwise it returns the new
// administrator's opid.
std::optional<std::string> SqliteStore::AddSite(const SiteRow& site, OperatorRow admin) {
    std::lock_guard lock(mu_);
    // IMMEDIATE: the check and the inserts see no other writer between them.
    Exec("BEGIN IMMEDIATE");
    try {
        {
            Rows exists(Cached("SELECT 1 FROM sites WHERE site = ?1").Text(1, site.site));
            if (exists->Step()) {
                // The early return rolls back the transaction opened above, and Rows still resets
                // the check's statement on the way out.
                Exec("ROLLBACK");
                return std::nullopt;
            }
        }
        {
            // opids are kept as text; CAST makes max compare them as numbers. The next id is one
            // above the highest but never below kFirstOperatorId: an empty store gives 2001, and a
            // highest of 2005 gives 2006.
            Rows last(Cached("SELECT coalesce(max(CAST(opid AS INTEGER)), 0) FROM operators"));
            const std::int64_t number = last->Step() ? last->ColInt(0) : 0;
            admin.opid = std::to_string(std::max(number + 1, kFirstOperatorId));
        }
        // The administrator always belongs to the new site, whatever site the caller set.
        admin.site = site.site;
        Cached("INSERT INTO sites(site, faq_xml, origins, created) VALUES (?1, ?2, ?3, ?4)")
            .Text(1, site.site)
            .Bytes(2, site.faqXml)
            .Text(3, JoinLines(site.origins))
            .Int(4, site.created)
            .Run();
        // Called without taking mu_ again, since it is already held.
        WriteOperator(admin);
        Exec("COMMIT");
    } catch (...) {
        // Any throw after BEGIN undoes both inserts.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return admin.opid;
}

// The same numeric max as AddSite; 0 when there is no operator.
std::int64_t SqliteStore::LastOperatorNumber() {
    std::lock_guard lock(mu_);
    Rows s(Cached("SELECT coalesce(max(CAST(opid AS INTEGER)), 0) FROM operators"));
    return s->Step() ? s->ColInt(0) : 0;
}

std::optional<SiteRow> SqliteStore::FindSite(const std::string& site) {
    static const char* const kSql = "SELECT site, faq_xml, origins, created FROM sites WHERE site = ?1";
    std::lock_guard lock(mu_);
    Rows s(Cached(kSql).Text(1, site));
    if (!s->Step()) return std::nullopt;
    return SiteRow{s->Col(0), s->Col(1), SplitLines(s->Col(2)), s->ColInt(3)};
}

// last_event is raised with max and never lowered, so a session row written late cannot hide
// events that AddEvent already counted.
void SqliteStore::PutSession(const SessionRow& r) {
    static const char* const kSql =
        "INSERT INTO sessions(sid, site, opid, status, login_time, last_seen, last_event)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
        " ON CONFLICT(sid) DO UPDATE SET site = excluded.site, opid = excluded.opid, status = "
        "excluded.status,"
        " login_time = excluded.login_time, last_seen = excluded.last_seen,"
        " last_event = max(last_event, excluded.last_event)";
    std::lock_guard lock(mu_);
    Cached(kSql)
        .Text(1, r.sid)
        .Text(2, r.site)
        .Text(3, r.opid)
        .Text(4, r.status)
        .Int(5, r.loginTime)
        .Int(6, r.lastSeen)
        .Int(7, r.lastEvent)
        .Run();
}

void SqliteStore::DropSession(const std::string& sid) {
    std::lock_guard lock(mu_);
    Cached("DELETE FROM sessions WHERE sid = ?1").Text(1, sid).Run();  // its events go with it
}

// Adds an event and raises its session's last_event, both or neither.
void SqliteStore::AddEvent(const EventRow& r) {
    static const char* const kSql =
        "INSERT INTO events(sid, id, stamp, type, frame) VALUES (?1, ?2, ?3, ?4, ?5)";
    // The session's highest id rises with it (never lowered), in the same transaction.
    static const char* const kRaise = "UPDATE sessions SET last_event = max(last_event, ?2) WHERE sid = ?1";
    std::lock_guard lock(mu_);
    // A savepoint rather than BEGIN, so it works both alone and inside a transaction already open.
    // On a throw, both writes are undone and the savepoint is released.
    Exec("SAVEPOINT add_event");
    try {
        Cached(kSql).Text(1, r.sid).Int(2, r.id).Int(3, r.stamp).Int(4, r.type).Bytes(5, r.frame).Run();
        Cached(kRaise).Text(1, r.sid).Int(2, r.id).Run();
        Exec("RELEASE add_event");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK TO add_event; RELEASE add_event", nullptr, nullptr, nullptr);
        throw;
    }
}

// Deletes the session's events with ids up to and including upTo: upTo 7 removes ids through 7 and
// keeps 8 onward.
void SqliteStore::ConfirmEvents(const std::string& sid, std::int64_t upTo) {
    std::lock_guard lock(mu_);
    Cached("DELETE FROM events WHERE sid = ?1 AND id <= ?2").Text(1, sid).Int(2, upTo).Run();
}

// A full upsert keyed by vid: every column but vid is replaced, and r.left is stored in the gone
// column. Text that comes from the visitor is bound as bytes; ids and hashes are bound as text.
void SqliteStore::PutVisitor(const VisitorRow& r) {
    static const char* const kSql =
        "INSERT INTO visitors(vid, site, token_hash, ip, area, guest_id, guest_name, refer_url, keyname, "
        "keyvalue,"
        " arrive, last_seen, gone) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
        " ON CONFLICT(vid) DO UPDATE SET site = excluded.site, token_hash = excluded.token_hash, ip = "
        "excluded.ip,"
        " area = excluded.area, guest_id = excluded.guest_id, guest_name = excluded.guest_name,"
        " refer_url = excluded.refer_url, keyname = excluded.keyname, keyvalue = excluded.keyvalue,"
        " arrive = excluded.arrive, last_seen = excluded.last_seen, gone = excluded.gone";
    std::lock_guard lock(mu_);
    Cached(kSql)
        .Text(1, r.vid)
        .Text(2, r.site)
        .Text(3, r.tokenHash)
        .Text(4, r.ip)
        .Bytes(5, r.area)
        .Text(6, r.guestId)
        .Bytes(7, r.guestName)
        .Bytes(8, r.referUrl)
        .Bytes(9, r.keyname)
        .Bytes(10, r.keyvalue)
        .Int(11, r.arrive)
        .Int(12, r.lastSeen)
        .Int(13, r.left)
        .Run();
}

void SqliteStore::AddPage(const PageRow& r) {
    static const char* const kSql = "INSERT INTO pages(vid, url, title, time) VALUES (?1, ?2, ?3, ?4)";
    std::lock_guard lock(mu_);
    Cached(kSql).Text(1, r.vid).Bytes(2, r.url).Bytes(3, r.title).Int(4, r.time).Run();
}

// A full upsert keyed by rid; every other column takes the new value.
void SqliteStore::PutChat(const ChatRow& r) {
    static const char* const kSql =
        "INSERT INTO chats(rid, call_id, vid, site, opid, guest_id, question, state, call_time, start_time, "
        "end_time)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(rid) DO UPDATE SET"
        " call_id = excluded.call_id, vid = excluded.vid, site = excluded.site, opid = excluded.opid,"
        " guest_id = excluded.guest_id, question = excluded.question, state = excluded.state,"
        " call_time = excluded.call_time, start_time = excluded.start_time, end_time = excluded.end_time";
    std::lock_guard lock(mu_);
    Cached(kSql)
        .Text(1, r.rid)
        .Text(2, r.callId)
        .Text(3, r.vid)
        .Text(4, r.site)
        .Text(5, r.opid)
        .Text(6, r.guestId)
        .Bytes(7, r.question)
        .Int(8, r.state)
        .Int(9, r.callTime)
        .Int(10, r.startTime)
        .Int(11, r.endTime)
        .Run();
}

// Lines are only appended; ChatLines reads them back in seq order.
void SqliteStore::AddLine(const LineRow& r) {
    static const char* const kSql = "INSERT INTO lines(rid, seq, time, html) VALUES (?1, ?2, ?3, ?4)";
    std::lock_guard lock(mu_);
    Cached(kSql).Text(1, r.rid).Int(2, r.seq).Int(3, r.time).Bytes(4, r.html).Run();
}

// Writes entry n for a visitor, replacing any entry with the same n.
void SqliteStore::AddInboxEntry(const InboxRow& r) {
    static const char* const kSql = "INSERT OR REPLACE INTO inbox(vid, n, entry) VALUES (?1, ?2, ?3)";
    static const char* const kForget = "DELETE FROM inbox WHERE vid = ?1 AND n <= ?2";
    std::lock_guard lock(mu_);
    Cached(kSql).Text(1, r.vid).Int(2, r.n).Bytes(3, r.entry).Run();
    constexpr auto kept = static_cast<std::int64_t>(service::kInboxKept);
    // Every hundredth entry also trims older ones, keeping only the last kInboxKept numbers: at n
    // = 300, every entry with n <= 300 - kInboxKept goes. Nothing is trimmed while n is at most
    // kInboxKept.
    if (r.n % 100 == 0 && r.n > kept) Cached(kForget).Text(1, r.vid).Int(2, r.n - kept).Run();
}

// Entries from n on, n included, in order; trimmed entries are simply absent.
std::vector<InboxRow> SqliteStore::InboxSince(const std::string& vid, std::int64_t n) {
    static const char* const kSql = "SELECT vid, n, entry FROM inbox WHERE vid = ?1 AND n >= ?2 ORDER BY n";
    std::lock_guard lock(mu_);
    std::vector<InboxRow> out;
    Rows s(Cached(kSql).Text(1, vid).Int(2, n));
    while (s->Step()) out.push_back({s->Col(0), s->ColInt(1), s->Col(2)});
    return out;
}

// An upsert of the row alone: unlike AddFile, it writes no bytes and checks no caps.
void SqliteStore::PutFile(const FileRow& r) {
    static const char* const kSql =
        "INSERT INTO files(id, site, name, path, size, time, vid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
        " ON CONFLICT(id) DO UPDATE SET site = excluded.site, name = excluded.name, path = excluded.path,"
        " size = excluded.size, time = excluded.time, vid = excluded.vid";
    std::lock_guard lock(mu_);
    Cached(kSql)
        .Text(1, r.id)
        .Text(2, r.site)
        .Bytes(3, r.name)
        .Text(4, r.path)
        .Int(5, r.size)
        .Int(6, r.time)
        .Text(7, r.vid)
        .Run();
}

std::optional<FileRow> SqliteStore::FindFile(const std::string& id) {
    static const char* const kSql = "SELECT id, site, name, path, size, time, vid FROM files WHERE id = ?1";
    std::lock_guard lock(mu_);
    Rows s(Cached(kSql).Text(1, id));
    if (!s->Step()) return std::nullopt;
    return FileRow{s->Col(0), s->Col(1), s->Col(2), s->Col(3), s->ColInt(4), s->ColInt(5), s->Col(6)};
}

// Stores an upload as SITE/ID under FilesDir() and adds its row, or returns the reason it refused.
// On success it sets row.path and row.size for the caller.
StoreOutcome SqliteStore::AddFile(FileRow& row, std::string_view bytes) {
    // Checked before anything touches the disk, since site and id become parts of the path.
    if (!SafeFileName(row.site) || !SafeFileName(row.id)) return {false, "bad file id"};
    const auto size = static_cast<std::int64_t>(bytes.size());
    // The per-file cap needs no read of the store, so it is checked before the lock is taken.
    if (size > caps_.maxFileBytes)
        return {false, "file larger than " + std::to_string(caps_.maxFileBytes) + " bytes"};

    // Held from the check of the caps to the row's insert, so that two uploads cannot both pass.
    std::lock_guard lock(mu_);
    {
        Rows s(
            Cached("SELECT count(*), coalesce(sum(size), 0) FROM files WHERE site = ?1").Text(1, row.site));
        s->Step();
        // With the default caps, a site holding 9,999 files may add one more, and at 10,000 it is
        // refused. With 1 GiB minus 1 MiB already stored, a 2 MiB file is refused because the sum
        // would pass maxSiteBytes.
        if (s->ColInt(0) >= caps_.maxSiteFiles)
            return {false, "the site keeps " + std::to_string(caps_.maxSiteFiles) + " files already"};
        if (s->ColInt(1) + size > caps_.maxSiteBytes)
            return {false, "the site's files would exceed " + std::to_string(caps_.maxSiteBytes) + " bytes"};
    }
    {
        // The row, not the file on disk, decides whether an id is taken.
        Rows s(Cached("SELECT 1 FROM files WHERE id = ?1").Text(1, row.id));
        if (s->Step()) return {false, "file id " + row.id + " is taken"};
    }
    const std::string siteDir = FilesDir() + "/" + row.site;
    if (!MakeDir(FilesDir()) || !MakeDir(siteDir)) return {false, Errno("cannot make " + siteDir)};
    const std::string target = siteDir + "/" + row.id;
    // Written whole under a temporary name, then given its own: a crash leaves no half file under
    // the id. link() rather than rename(): it never replaces a file already there.
    std::string temp = siteDir + "/.upload-XXXXXX";
    // mkstemp replaces the Xs with a unique name and opens the file exclusively. The leading dot
    // makes it a name SafeFileName rejects, so no id can ever collide with it.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return {false, Errno("cannot write in " + siteDir)};
    const bool written = WriteAll(fd, bytes);
    ::close(fd);
    // link fails with EEXIST when a file already has the id's name.
    bool named = written && ::link(temp.c_str(), target.c_str()) == 0;
    if (written && !named && errno == EEXIST) {
        // A file without a row (the checks above hold the lock): left by a crash between its writing
        // and its row. It is nobody's; the new one takes its place.
        ::unlink(target.c_str());
        // Only one retry; if it fails too, the errno from this link becomes the message.
        named = ::link(temp.c_str(), target.c_str()) == 0;
    }
    // The message is built before unlink, which may change errno.
    const std::string error = named ? std::string() : Errno("cannot write " + target);
    ::unlink(temp.c_str());
    if (!named) return {false, error};
    // The path is relative to FilesDir(), in the SITE/ID form that FileBytes accepts.
    row.path = row.site + "/" + row.id;
    row.size = size;
    // If the row cannot be added, the file is removed again so that no file is left without a row.
    try {
        Cached("INSERT INTO files(id, site, name, path, size, time, vid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
            .Text(1, row.id)
            .Text(2, row.site)
            .Bytes(3, row.name)
            .Text(4, row.path)
            .Int(5, row.size)
            .Int(6, row.time)
            .Text(7, row.vid)
            .Run();
    } catch (const StoreError& e) {
        ::unlink(target.c_str());
        return {false, e.what()};
    }
    return {};
}

// Reads a stored file whole into memory. A bad path, a missing file, a symlink as the file itself
// or a read error all give nullopt.
std::optional<std::string> SqliteStore::FileBytes(const FileRow& row) {
    // The path comes from the store, but is checked as if it did not: SITE/ID and nothing else.
    const std::size_t slash = row.path.find('/');
    if (slash == std::string::npos || !SafeFileName(row.path.substr(0, slash)) ||
        !SafeFileName(row.path.substr(slash + 1)))
        return std::nullopt;
    const int fd = ::open((FilesDir() + "/" + row.path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    // Read in 64 KiB pieces until end of file; an interrupted read is retried.
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Adds a message, or for an existing id updates only its read flag, and returns its id. An id of 0
// is bound as NULL through nullif, so the table chooses the id and RETURNING gives it back.
std::int64_t SqliteStore::AddLeftMessage(const LeftMessageRow& r) {
    static const char* const kSql =
        "INSERT INTO left_messages(id, site, name, contact, text, ip, time, read)"
        " VALUES (nullif(?1, 0), ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
        " ON CONFLICT(id) DO UPDATE SET read = excluded.read RETURNING id";
    std::lock_guard lock(mu_);
    Rows s(Cached(kSql)
               .Int(1, r.id)
               .Text(2, r.site)
               .Bytes(3, r.name)
               .Bytes(4, r.contact)
               .Bytes(5, r.text)
               .Text(6, r.ip)
               .Int(7, r.time)
               .Int(8, r.read));
    // A RETURNING statement yields its row on the first step; no row means no write happened.
    if (!s->Step()) Fail("left message");
    const std::int64_t id = s->ColInt(0);
    // One more step runs the statement to its end before Rows resets it.
    s->Step();
    return id;
}

// Newest first, by id descending.
std::vector<LeftMessageRow> SqliteStore::LeftMessages(const std::string& site) {
    static const char* const kSql =
        "SELECT id, site, name, contact, text, ip, time, read FROM left_messages WHERE site = ?1 ORDER BY id "
        "DESC";
    std::lock_guard lock(mu_);
    std::vector<LeftMessageRow> out;
    Rows s(Cached(kSql).Text(1, site));
    while (s->Step())
        out.push_back({s->ColInt(0), s->Col(1), s->Col(2), s->Col(3), s->Col(4), s->Col(5), s->ColInt(6),
                       s->ColInt(7) != 0});
    return out;
}

// Returns true only when this call turned an unread message of this site to read; a second call,
// the wrong site or an unknown id give false. sqlite3_changes counts the rows changed by the
// connection's last statement, and mu_ keeps any other statement from running in between.
bool SqliteStore::MarkLeftMessageRead(const std::string& site, std::int64_t id) {
    std::lock_guard lock(mu_);
    Cached("UPDATE left_messages SET read = 1 WHERE id = ?1 AND site = ?2 AND read = 0")
        .Int(1, id)
        .Text(2, site)
        .Run();
    return sqlite3_changes(db_) > 0;
}

// One name per site and guest; writing again replaces the name.
void SqliteStore::PutGuestName(const GuestNameRow& r) {
    static const char* const kSql =
        "INSERT INTO guest_names(site, guest_id, name) VALUES (?1, ?2, ?3)"
        " ON CONFLICT(site, guest_id) DO UPDATE SET name = excluded.name";
    std::lock_guard lock(mu_);
    Cached(kSql).Text(1, r.site).Text(2, r.guestId).Bytes(3, r.name).Run();
}

std::optional<std::string> SqliteStore::FindGuestName(const std::string& site, const std::string& guestId) {
    std::lock_guard lock(mu_);
    Rows s(Cached("SELECT name FROM guest_names WHERE site = ?1 AND guest_id = ?2")
               .Text(1, site)
               .Text(2, guestId));
    if (!s->Step()) return std::nullopt;
    return s->Col(0);
}

// One block per site, ip and guest; blocking again only updates who blocked and when.
void SqliteStore::PutBlock(const BlockRow& r) {
    static const char* const kSql =
        "INSERT INTO blocks(site, ip, guest_id, blocked_by, time) VALUES (?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(site, ip, guest_id) DO UPDATE SET blocked_by = excluded.blocked_by, time = "
        "excluded.time";
    std::lock_guard lock(mu_);
    Cached(kSql).Text(1, r.site).Text(2, r.ip).Text(3, r.guestId).Bytes(4, r.by).Int(5, r.time).Run();
}

namespace {
// The chat columns, in the order the ChatRow readers below expect.
constexpr const char* kChatColumns =
    "rid, call_id, vid, site, opid, guest_id, question, state, call_time, start_time, end_time";
}

// Newest calls first, with rid breaking ties between calls made at the same time. limit is bound
// as given; in SQLite a negative LIMIT means no limit.
std::vector<ChatRow> SqliteStore::SiteChats(const std::string& site, int limit) {
    // A static string, so its c_str() is the same on every call and serves as the same cache key.
    static const std::string kSql = std::string("SELECT ") + kChatColumns +
                                    " FROM chats WHERE site = ?1 ORDER BY call_time DESC, rid DESC LIMIT ?2";
    std::lock_guard lock(mu_);
    std::vector<ChatRow> out;
    Rows s(Cached(kSql.c_str()).Text(1, site).Int(2, limit));
    while (s->Step())
        out.push_back({s->Col(0), s->Col(1), s->Col(2), s->Col(3), s->Col(4), s->Col(5), s->Col(6),
                       static_cast<int>(s->ColInt(7)), s->ColInt(8), s->ColInt(9), s->ColInt(10)});
    return out;
}

// Every chat of one guest on a site, newest first, with no limit.
std::vector<ChatRow> SqliteStore::GuestChats(const std::string& site, const std::string& guestId) {
    static const std::string kSql =
        std::string("SELECT ") + kChatColumns +
        " FROM chats WHERE site = ?1 AND guest_id = ?2 ORDER BY call_time DESC, rid DESC";
    std::lock_guard lock(mu_);
    std::vector<ChatRow> out;
    Rows s(Cached(kSql.c_str()).Text(1, site).Text(2, guestId));
    while (s->Step())
        out.push_back({s->Col(0), s->Col(1), s->Col(2), s->Col(3), s->Col(4), s->Col(5), s->Col(6),
                       static_cast<int>(s->ColInt(7)), s->ColInt(8), s->ColInt(9), s->ColInt(10)});
    return out;
}

std::vector<LineRow> SqliteStore::ChatLines(const std::string& rid) {
    static const char* const kSql = "SELECT rid, seq, time, html FROM lines WHERE rid = ?1 ORDER BY seq";
    std::lock_guard lock(mu_);
    std::vector<LineRow> out;
    Rows s(Cached(kSql).Text(1, rid));
    while (s->Step()) out.push_back({s->Col(0), s->ColInt(1), s->ColInt(2), s->Col(3)});
    return out;
}

// Raises the five id counters in their single row (id = 1). With visitor at 50 in the store, a
// write of 48 keeps 50 and a write of 52 makes it 52. If the row is absent, nothing is written.
void SqliteStore::PutCounters(std::int64_t lastVisitor, std::int64_t lastChat, std::int64_t lastCall,
                              std::int64_t lastGuest, std::int64_t lastFile) {
    // Never lowered: a late write of older counters must not hand out ids again.
    static const char* const kSql =
        "UPDATE counters SET visitor = max(visitor, ?1), chat = max(chat, ?2), call = max(call, ?3),"
        " guest = max(guest, ?4), file = max(file, ?5) WHERE id = 1";
    std::lock_guard lock(mu_);
    Cached(kSql)
        .Int(1, lastVisitor)
        .Int(2, lastChat)
        .Int(3, lastCall)
        .Int(4, lastGuest)
        .Int(5, lastFile)
        .Run();
}

// An absent key and a key set to an empty value read alike.
std::string SqliteStore::Setting(const std::string& key) {
    std::lock_guard lock(mu_);
    Rows s(Cached("SELECT value FROM settings WHERE key = ?1").Text(1, key));
    return s->Step() ? s->Col(0) : std::string();
}

void SqliteStore::PutSetting(const std::string& key, const std::string& value) {
    std::lock_guard lock(mu_);
    Cached(
        "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
        "excluded.value")
        .Text(1, key)
        .Text(2, value)
        .Run();
}

// Copies the database into a new file and never overwrites one: the copy is made as file +
// ".part", synced, and only then linked to its final name. It uses its own read-only connection,
// so it needs no store object and no lock.
void SqliteStore::BackupDatabase(const std::string& database, const std::string& file) {
    struct stat st {};
    if (::stat(database.c_str(), &st) != 0) throw StoreError(Errno("cannot read " + database));
    // lstat, so even a symlink at that name counts as existing.
    if (::lstat(file.c_str(), &st) == 0) throw StoreError(file + " exists already: name a new file");
    // A .part left by an earlier try is removed first, because the exclusive open below would fail
    // on it.
    const std::string temp = file + ".part";
    ::unlink(temp.c_str());
    // VACUUM INTO writes into an empty file it finds: made here with the database's mode.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw StoreError(Errno("cannot write " + temp));
    ::close(fd);

    // Its own connection: the copy reads one snapshot of the write-ahead log while the service's
    // connection goes on committing.
    sqlite3* reader = nullptr;
    std::string error;
    if (sqlite3_open_v2(database.c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        error = reader != nullptr ? sqlite3_errmsg(reader) : "out of memory";
    } else {
        // Waits up to five seconds for a writer instead of failing at once.
        sqlite3_busy_timeout(reader, 5000);
        sqlite3_stmt* stmt = nullptr;
        // The first failing call skips the rest and leaves the connection's message;
        // sqlite3_finalize on a null statement does nothing.
        if (sqlite3_prepare_v2(reader, "VACUUM INTO ?1", -1, &stmt, nullptr) != SQLITE_OK ||
            sqlite3_bind_text(stmt, 1, temp.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(stmt) != SQLITE_DONE)
            error = sqlite3_errmsg(reader);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(reader);
    if (error.empty()) {
        const int out = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        // The copy is reopened and synced before it gets its name, so the final name never points
        // at bytes not yet on disk.
        const bool synced = out >= 0 && ::fsync(out) == 0;
        if (out >= 0) ::close(out);
        if (!synced) error = Errno("cannot write " + temp);
    }
    // link() rather than rename(): it fails instead of replacing a file made meanwhile.
    if (error.empty() && ::link(temp.c_str(), file.c_str()) != 0) error = Errno("cannot write " + file);
    ::unlink(temp.c_str());
    // Every failure ends here with one message, and by this point the .part file has already been
    // removed.
    if (!error.empty()) throw StoreError("backup of " + database + " failed: " + error);
}

}  // namespace morvale::server
