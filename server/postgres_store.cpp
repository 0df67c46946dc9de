/*
 * Keeps the server's rows in PostgreSQL. Ordinary calls take mu_ and run on conn_, which is
 * reopened when it died between calls; the thread holding the nodes' turn is routed to turn_
 * instead, so its writes join the turn's transaction. Nodes take turns with BeginTurn, a
 * transaction under a global advisory lock that returns the node_state records newer than a change
 * id. EndTurn upserts the turn's records, wakes the other nodes with pg_notify and commits, and
 * WaitForOthers listens on a separate connection. The constructor runs Migrate to reach
 * kStoreSchemaVersion, and ClaimServing holds a session lock on its own connection that keeps lone
 * servers and nodes apart.
 */
#include "server/postgres_store.h"

#include "server/pg_connection.h"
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

// Advisory locks of the store: upgrading the layout, and one site's files (the caps' check and the
// insert, across nodes).
constexpr const char* kLockSchema = "SELECT pg_advisory_xact_lock(7170432614532064101)";
// hashtextextended folds 'morvale files ' plus the site name into a 64-bit key, so each site gets
// its own transaction-scoped lock and uploads to different sites do not wait for each other.
constexpr const char* kLockSiteFiles = "SELECT pg_advisory_xact_lock(hashtextextended('morvale files ' || $1, 0))";

// Rolls back an open transaction unless it was committed. Inside a transaction already open (a
// node's turn) it is a savepoint of that one: it commits with the turn.
class Transaction {
  public:
    // nested_ is fixed at construction. If a transaction was already open (a turn), this one
    // becomes the savepoint store_call; `begin` lets callers choose an isolation level and is
    // ignored when nested.
    Transaction(PgConnection& c, const char* begin = "BEGIN") : c_(c), nested_(c.InTransaction()) {
        c_.Exec(nested_ ? "SAVEPOINT store_call" : begin);
    }
    // An object still open at destruction, after an early return or an exception, undoes its work.
    // Outside a turn the whole transaction is rolled back. Inside one only the savepoint's part
    // is, and the savepoint is then released, leaving the turn's transaction usable.
    ~Transaction() {
        if (open_) {
            try {
                c_.Exec(nested_ ? "ROLLBACK TO SAVEPOINT store_call; RELEASE SAVEPOINT store_call" : "ROLLBACK");
            } catch (const StoreError&) {
                // The connection is gone: so is the transaction.
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // open_ turns false only after the commit statement succeeds; if it throws, the destructor
    // still attempts the rollback.
    void Commit() {
        c_.Exec(nested_ ? "RELEASE SAVEPOINT store_call" : "COMMIT");
        open_ = false;
    }

  private:
    PgConnection& c_;
    const bool nested_;
    bool open_ = true;
};

// This order must match ChatAt's column indexes and the order of ChatRow's fields.
constexpr const char* kChatColumns =
    "rid, call_id, vid, site, opid, guest_id, question, state, call_time, start_time, end_time";

// Columns 7 to 10 are numbers read with ColInt, and state is narrowed to int; the rest are taken
// as bytes.
ChatRow ChatAt(const PgRows& r, int i) {
    return {r.Col(i, 0), r.Col(i, 1), r.Col(i, 2), r.Col(i, 3),  r.Col(i, 4),
            r.Col(i, 5), r.Col(i, 6), static_cast<int>(r.ColInt(i, 7)), r.ColInt(i, 8),
            r.ColInt(i, 9), r.ColInt(i, 10)};
}

// admin and disabled are boolean columns, which arrive as one-byte numbers and are turned into
// bool.
OperatorRow OperatorAt(const PgRows& r, int i) {
    return {r.Col(i, 0), r.Col(i, 1), r.Col(i, 2), r.Col(i, 3), r.Col(i, 4), r.ColInt(i, 5) != 0,
            r.ColInt(i, 6) != 0};
}

// origins is a single text column holding the list joined by lines: JoinLines on write, SplitLines
// here.
std::vector<SiteRow> AllSites(PgConnection& c) {
    std::vector<SiteRow> out;
    const PgRows r = c.Query("SELECT site, faq_xml, origins, created FROM sites ORDER BY site");
    for (int i = 0; i < r.size(); ++i) out.push_back({r.Col(i, 0), r.Col(i, 1), SplitLines(r.Col(i, 2)), r.ColInt(i, 3)});
    return out;
}

std::vector<OperatorRow> AllOperators(PgConnection& c) {
    std::vector<OperatorRow> out;
    const PgRows r =
        c.Query("SELECT site, opid, login, name, pass_hash, admin, disabled FROM operators ORDER BY site, opid");
    for (int i = 0; i < r.size(); ++i) out.push_back(OperatorAt(r, i));
    return out;
}

// An operator's row, made or replaced.
void WriteOperator(PgConnection& c, const OperatorRow& r) {
    // An upsert on (site, opid): an existing operator keeps its key and takes every other field.
    // Only name goes as bytes; pass_hash and login must be valid UTF-8.
    c.Command(
        "INSERT INTO operators(site, opid, login, name, pass_hash, admin, disabled)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT(site, opid) DO UPDATE SET login = excluded.login,"
        " name = excluded.name, pass_hash = excluded.pass_hash, admin = excluded.admin,"
        " disabled = excluded.disabled",
        PgParams()
            .Text(r.site)
            .Text(r.opid)
            .Text(r.login)
            .Bytes(r.name)
            .Text(r.passHash)
            .Bool(r.admin)
            .Bool(r.disabled));
}

// The settings row that counts changes to sites and operators, for the services that watch them.
constexpr const char* kSitesChangedKey = "sites_changed";

// Serialises the making of sites (the check, and the next operator id) across every process.
constexpr std::int64_t kAddSiteLock = 0x6d76'5369'7465;  // "mvSite"

}  // namespace

// Connects and migrates before returning, so a constructed store is at the current layout;
// `create` decides whether a missing store may be made.
PostgresStore::PostgresStore(const std::string& url, bool create, FileCaps caps)
    : url_(url), caps_(caps), conn_(std::make_unique<PgConnection>(url)) {
    Migrate(create);
}

PostgresStore::~PostgresStore() = default;

std::string PostgresStore::Describe() const { return conn_->describe(); }

PgConnection& PostgresStore::Conn() {
    // The thread holding the nodes' turn writes in the turn's transaction, on the turn's connection.
    if (turnThread_.load() == std::this_thread::get_id()) {
        // Inside a turn the connection is never reopened: a reconnect would lose the turn's
        // transaction and the writes in it, so the call fails instead.
        if (!turn_->Healthy()) throw StoreError(turn_->describe() + ": the connection was lost during a turn");
        return *turn_;
    }
    // Outside a turn, Alive catches a connection the server closed since the last call, and
    // Reconnect reopens it or throws.
    if (!conn_->Alive()) conn_->Reconnect();
    return *conn_;
}

// ---- the live state the nodes share ----

namespace {

// One turn at a time across every node.
constexpr const char* kBeginTurn = "BEGIN; SELECT pg_advisory_xact_lock(7170432614532064102)";

// Made at the first turn: the nodes' live state is not part of the store's versioned layout (a start on
// a store without it takes the state from the tables, as one node does).
constexpr const char* kStateTables =
    "CREATE TABLE IF NOT EXISTS node_state(kind text NOT NULL, key text NOT NULL, body bytea NOT NULL,"
    " change bigint NOT NULL, over_since timestamptz, PRIMARY KEY(kind, key));"
    "CREATE INDEX IF NOT EXISTS node_state_by_change ON node_state(change);"
    "CREATE INDEX IF NOT EXISTS node_state_over ON node_state(over_since) WHERE over_since IS NOT NULL;"
    "CREATE SEQUENCE IF NOT EXISTS node_state_change";

// A text[] or bytea[] value in the text form of arrays: {"a","b"}; bytes as \x and hex digits.
std::string ArrayOf(const std::vector<std::string>& items, bool bytes) {
    // Example: text items a"b and c give {"a\"b","c"}, and a bytes item 0x01 0xff gives
    // {"\\x01ff"}. There the doubled backslash is an escape inside the array literal, which leaves
    // \x01ff for the bytea parser; an empty list gives {}.
    static const char* digits = "0123456789abcdef";
    std::string out = "{";
    for (const std::string& item : items) {
        // A comma goes before each element but the first, since until then out holds only "{".
        if (out.size() > 1) out += ',';
        out += '"';
        if (bytes) {
            out += "\\\\x";
            for (unsigned char c : item) out += std::string{digits[c >> 4], digits[c & 15]};
        } else {
            for (char c : item) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
        }
        out += '"';
    }
    return out + "}";
}

}  // namespace

// The lock is session-level, so it lasts as long as claim_'s connection. Nodes take the shared
// mode, which many sessions can hold together, and a lone server takes it exclusive, which
// excludes all others. pg_try_* answers false at once instead of waiting, and ColInt reads that
// one-byte boolean as 0.
void PostgresStore::ClaimServing(bool asNode) {
    // One lock for the whole store: nodes hold it shared, a process serving alone holds it alone.
    constexpr const char* kAlone = "SELECT pg_try_advisory_lock(7170432614532064103)";
    constexpr const char* kAsNode = "SELECT pg_try_advisory_lock_shared(7170432614532064103)";
    auto c = std::make_unique<PgConnection>(url_);
    if (c->Query(asNode ? kAsNode : kAlone).ColInt(0, 0) == 0) {
        throw StoreError(asNode ? c->describe() + " is served by a morvale-server without --node: stop it first"
                                : c->describe() + " is served by another morvale-server already" +
                                      " (two on one store must both be nodes: serve --node)");
    }
    // Stored only on success; a refused connection is closed when `c` goes out of scope.
    claim_ = std::move(c);
}

// turn_ is opened on first use and reopened when the server closed it. The node_state objects are
// created once per process under the schema lock, so this never overlaps a Migrate or another node
// doing the same.
PgConnection& PostgresStore::TurnConn() {
    if (!turn_)
        turn_ = std::make_unique<PgConnection>(url_);
    else if (!turn_->Alive())
        turn_->Reconnect();
    if (!stateTablesMade_) {
        Transaction t(*turn_);
        turn_->Exec(kLockSchema);
        turn_->Exec(kStateTables);
        t.Commit();
        stateTablesMade_ = true;
    }
    return *turn_;
}

namespace {

constexpr const char* kChangedSince =
    "SELECT kind, key, body, change FROM node_state WHERE change > $1 ORDER BY change";

std::vector<service::StateLog::Record> RecordsOf(const PgRows& r) {
    std::vector<service::StateLog::Record> out;
    for (int i = 0; i < r.size(); ++i) out.push_back({r.Col(i, 0), r.Col(i, 1), r.Col(i, 2), r.ColInt(i, 3)});
    return out;
}

}  // namespace

template <typename Call>
auto PostgresStore::BetweenTurns(Call call) {
    // At most two tries. A StoreError on a connection that is still Healthy is the statement's own
    // failure and is rethrown at once. On a broken connection the loop runs again, TurnConn finds
    // Alive false and reconnects, and a second failure of any kind is rethrown.
    for (int attempt = 0;; ++attempt) {
        PgConnection& c = TurnConn();
        try {
            return call(c);
        } catch (const StoreError&) {
            // A connection cut since the last turn shows only now: open it again, once.
            if (attempt > 0 || c.Healthy()) throw;
        }
    }
}

// Runs on the turn connection outside any turn, so it takes neither lock nor transaction. Each
// record carries its change id, which the caller passes back next time to get only newer records.
std::vector<service::StateLog::Record> PostgresStore::ChangedSince(std::int64_t change) {
    // Turns commit in the order of their change ids (each holds the lock until its commit): what is
    // committed is a prefix of them, which a reader takes without the lock.
    return BetweenTurns([change](PgConnection& c) { return RecordsOf(c.Query(kChangedSince, PgParams().Int(change))); });
}

std::vector<service::StateLog::Record> PostgresStore::BeginTurn(std::int64_t change) {
    BetweenTurns([](PgConnection& c) {
        // kBeginTurn waits for the global transaction-scoped lock; once it returns, this thread
        // holds the turn until EndTurn or AbortTurn.
        c.Exec(kBeginTurn);
        return 0;
    });
    // These three are set only after BEGIN succeeded. turnPid_ lets WaitForOthers skip this node's
    // own notifications, turnCommands_ is the write count EndTurn compares against, and
    // turnThread_ routes Conn() to turn_ for this thread.
    turnPid_ = turn_->BackendPid();
    turnCommands_ = turn_->commands();
    turnThread_ = std::this_thread::get_id();
    // Read under the lock, the records include every earlier turn's commit. If the read fails, the
    // turn is rolled back and the thread released before the rethrow.
    try {
        return RecordsOf(turn_->Query(kChangedSince, PgParams().Int(change)));
    } catch (...) {
        AbortTurn();
        throw;
    }
}

std::int64_t PostgresStore::EndTurn(const std::vector<Record>& records, const std::vector<std::string>& wakes) {
    std::int64_t last = 0;
    try {
        // Only what the store's own writes hold must reach the disk before the answer; a turn that
        // changed nothing else (a delivery's mark, a subscription's ticket) commits without waiting for it.
        const bool durable = turn_->commands() != turnCommands_;
        // unnest pairs the four arrays by position, so kinds, keys, bodies and over flags must be
        // pushed in the same order.
        if (!records.empty()) {
            std::vector<std::string> kinds, keys, bodies, over;
            for (const Record& r : records) {
                kinds.push_back(r.kind);
                keys.push_back(r.key);
                bodies.push_back(r.body);
                // "t" and "f" are boolean's text forms inside the array literal that $4 is cast
                // from.
                over.push_back(r.over ? "t" : "f");
            }
            // A NOTIFY payload holds under 8,000 bytes: past that, the others look at everything.
            std::string wakeList;
            for (const std::string& w : wakes) wakeList += (wakeList.empty() ? "" : ",") + w;
            // "*" replaces a list too long for one payload; WaitForOthers passes it on as a single
            // wake.
            if (wakeList.size() > 7000) wakeList = "*";
            // One statement: the records, and the wake-up of the other nodes (sent at the commit).
            const PgRows kept = turn_->Query(
                "WITH up AS (INSERT INTO node_state(kind, key, body, change, over_since)"
                " SELECT k, key, b, nextval('node_state_change'), CASE WHEN o THEN now() END"
                " FROM unnest($1::text[], $2::text[], $3::bytea[], $4::boolean[]) AS t(k, key, b, o)"
                " ON CONFLICT(kind, key) DO UPDATE SET body = excluded.body, change = excluded.change,"
                " over_since = CASE WHEN excluded.over_since IS NULL THEN NULL"
                " ELSE coalesce(node_state.over_since, excluded.over_since) END RETURNING change)"
                " SELECT max(change), pg_notify('morvale_turns', $5) FROM up",
                PgParams()
                    .Text(ArrayOf(kinds, false))
                    .Text(ArrayOf(keys, false))
                    .Text(ArrayOf(bodies, true))
                    .Text(ArrayOf(over, false))
                    .Text(wakeList));
            // Every inserted or updated record takes a fresh value from node_state_change, and
            // max(change) is returned as the turn's last change. over_since keeps the earliest
            // time a record was marked over and is cleared when it is not over: a record marked
            // over in one turn and again a minute later keeps the first time.
            last = kept.ColInt(0, 0);
        }
        // Now and then, the records over for a while go: every node took them in long since.
        if (++turnsSincePrune_ >= 10000) {
            // After 10,000 turns, records whose over_since is more than ten minutes old are
            // deleted. This Command comes after `durable` was computed, so it does not make the
            // commit wait.
            turnsSincePrune_ = 0;
            turn_->Command("DELETE FROM node_state WHERE over_since < now() - interval '10 minutes'");
        }
        // With synchronous_commit off for this transaction only, COMMIT returns before its log
        // reaches disk. That is chosen when commands() is unchanged since BeginTurn, that is, when
        // the turn wrote no store rows.
        turn_->Exec(durable ? "COMMIT" : "SET LOCAL synchronous_commit TO OFF; COMMIT");
    } catch (...) {
        AbortTurn();
        throw;
    }
    // The thread is released only after a successful commit; on any failure AbortTurn releases it.
    turnThread_ = std::thread::id();
    return last;
}

// noexcept, since it runs inside catch blocks. It clears turnThread_ first, so later calls on this
// thread go back to conn_ even if the rollback fails. A connection that is no longer Healthy is
// left alone, because its transaction ended with it.
void PostgresStore::AbortTurn() noexcept {
    turnThread_ = std::thread::id();
    try {
        if (turn_->Healthy()) turn_->Exec("ROLLBACK");
    } catch (const StoreError&) {
        // The connection is gone: so is the turn.
    }
}

bool PostgresStore::WaitForOthers(std::chrono::milliseconds timeout, std::vector<std::string>& wakes) {
    // The listening connection is separate from turn_ and conn_, so LISTEN is never inside a
    // turn's transaction. It is reopened, with a fresh LISTEN, whenever it is missing or no longer
    // Healthy.
    if (!listen_ || !listen_->Healthy()) {
        listen_.reset();
        auto c = std::make_unique<PgConnection>(url_);
        c->Exec("LISTEN morvale_turns");
        listen_ = std::move(c);
    }
    std::vector<std::string> payloads;
    const bool any = listen_->WaitForNotification(static_cast<int>(timeout.count()), turnPid_.load(), payloads);
    // Each payload is a comma-separated list: "a,b" yields "a" and "b", "*" yields "*", and an
    // empty payload yields nothing. The return value still says whether a notification came from
    // another node at all.
    for (const std::string& p : payloads) {
        std::size_t from = 0;
        for (std::size_t comma; (comma = p.find(',', from)) != std::string::npos; from = comma + 1)
            wakes.push_back(p.substr(from, comma - from));
        if (from < p.size()) wakes.push_back(p.substr(from));
    }
    return any;
}

// Runs on conn_ from the constructor. With `create` false, a missing morvale_schema table throws;
// with true, the table is made at version 0 and every step then runs. Each v from the stored
// version to kStoreSchemaVersion - 1 runs kPgStoreMigrations[v]: a store at version 3 with
// kStoreSchemaVersion 5 runs steps 3 and 4.
void PostgresStore::Migrate(bool create) {
    PgConnection& c = *conn_;
    // One transaction: a step that fails leaves the store as it was, at its old version. Nodes that
    // start together wait for each other here.
    Transaction t(c);
    c.Exec(kLockSchema);
    const bool exists = c.Query("SELECT to_regclass('morvale_schema') IS NOT NULL").ColInt(0, 0) != 0;
    if (!exists) {
        if (!create)
            throw StoreError("no store in " + c.describe() + " (morvale-server init --store URL makes one)");
        c.Exec("CREATE TABLE morvale_schema(version integer NOT NULL); INSERT INTO morvale_schema VALUES (0)");
        created_ = true;
    }
    const PgRows read = c.Query("SELECT version FROM morvale_schema");
    // A table with no row, or with several, reads as version 0.
    const int version = read.size() == 1 ? static_cast<int>(read.ColInt(0, 0)) : 0;
    if (version > kStoreSchemaVersion) {
        throw StoreError(c.describe() + ": made by a newer morvale-server (store version " +
                         std::to_string(version) + ", this program knows up to " +
                         std::to_string(kStoreSchemaVersion) + "); run that version or restore a backup");
    }
    if (version == kStoreSchemaVersion) return;  // nothing to write: rolled back
    for (int v = version; v < kStoreSchemaVersion; ++v) c.Exec(kPgStoreMigrations[v]);
    // The version is written in the same transaction as the steps, so it can never be ahead of the
    // layout it describes.
    c.Command("UPDATE morvale_schema SET version = $1", PgParams().Int(kStoreSchemaVersion));
    t.Commit();
}

// Reads the version as stored now, 0 when there is not exactly one row.
int PostgresStore::schemaVersion() {
    std::lock_guard lock(mu_);
    const PgRows r = Conn().Query("SELECT version FROM morvale_schema");
    return r.size() == 1 ? static_cast<int>(r.ColInt(0, 0)) : 0;
}

// Reads the whole live state under one snapshot: sites and operators, sessions and their
// unconfirmed events, visitors not gone with their pages and inbox entries, chats whose state is
// not 2 with their lines, blocks, unread left messages and the id counters. Each visitor is built
// with its last field false, since gone ones are filtered out.
StoreSnapshot PostgresStore::Load() {
    std::lock_guard lock(mu_);
    PgConnection& c = Conn();
    StoreSnapshot out;
    // One snapshot: the parts agree with each other while other nodes write.
    Transaction t(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    out.sites = AllSites(c);
    out.operators = AllOperators(c);
    {
        const PgRows r = c.Query(
            "SELECT sid, site, opid, status, login_time, last_seen, last_event FROM sessions ORDER BY sid");
        for (int i = 0; i < r.size(); ++i)
            out.sessions.push_back({r.Col(i, 0), r.Col(i, 1), r.Col(i, 2), r.Col(i, 3), r.ColInt(i, 4),
                                    r.ColInt(i, 5), r.ColInt(i, 6)});
    }
    {
        const PgRows r = c.Query("SELECT sid, id, stamp, type, frame FROM events ORDER BY sid, id");
        for (int i = 0; i < r.size(); ++i)
            out.events.push_back(
                {r.Col(i, 0), r.ColInt(i, 1), r.ColInt(i, 2), static_cast<int>(r.ColInt(i, 3)), r.Col(i, 4)});
    }
    {
        const PgRows r = c.Query(
            "SELECT vid, site, token_hash, ip, area, guest_id, guest_name, refer_url, keyname, keyvalue,"
            " arrive, last_seen FROM visitors WHERE NOT gone ORDER BY vid");
        for (int i = 0; i < r.size(); ++i)
            out.visitors.push_back({r.Col(i, 0), r.Col(i, 1), r.Col(i, 2), r.Col(i, 3), r.Col(i, 4), r.Col(i, 5),
                                    r.Col(i, 6), r.Col(i, 7), r.Col(i, 8), r.Col(i, 9), r.ColInt(i, 10),
                                    r.ColInt(i, 11), false});
    }
    {
        const PgRows r = c.Query(
            "SELECT pages.vid, pages.url, pages.title, pages.time FROM visitors JOIN pages"
            " ON pages.vid = visitors.vid WHERE NOT visitors.gone ORDER BY pages.vid, pages.id");
        for (int i = 0; i < r.size(); ++i)
            out.pages.push_back({r.Col(i, 0), r.Col(i, 1), r.Col(i, 2), r.ColInt(i, 3)});
    }
    {
        const PgRows r = c.Query(
            "SELECT rid, call_id, vid, site, opid, guest_id, question, state, call_time, start_time,"
            " end_time FROM chats WHERE state <> 2 ORDER BY rid");
        for (int i = 0; i < r.size(); ++i) out.chats.push_back(ChatAt(r, i));
    }
    {
        const PgRows r = c.Query(
            "SELECT lines.rid, lines.seq, lines.time, lines.html FROM chats JOIN lines"
            " ON lines.rid = chats.rid WHERE chats.state <> 2 ORDER BY lines.rid, lines.seq");
        for (int i = 0; i < r.size(); ++i)
            out.lines.push_back({r.Col(i, 0), r.ColInt(i, 1), r.ColInt(i, 2), r.Col(i, 3)});
    }
    {
        const PgRows r = c.Query(
            "SELECT inbox.vid, inbox.n, inbox.entry FROM visitors JOIN inbox ON inbox.vid = visitors.vid"
            " WHERE NOT visitors.gone ORDER BY inbox.vid, inbox.n");
        for (int i = 0; i < r.size(); ++i) out.inbox.push_back({r.Col(i, 0), r.ColInt(i, 1), r.Col(i, 2)});
    }
    {
        const PgRows r =
            c.Query("SELECT site, ip, guest_id, blocked_by, time FROM blocks ORDER BY site, time");
        for (int i = 0; i < r.size(); ++i)
            out.blocks.push_back({r.Col(i, 0), r.Col(i, 1), r.Col(i, 2), r.Col(i, 3), r.ColInt(i, 4)});
    }
    {
        const PgRows r = c.Query(
            "SELECT id, site, name, contact, text, ip, time, read FROM left_messages WHERE NOT read ORDER BY id");
        for (int i = 0; i < r.size(); ++i)
            out.unreadLeftMessages.push_back({r.ColInt(i, 0), r.Col(i, 1), r.Col(i, 2), r.Col(i, 3), r.Col(i, 4),
                                              r.Col(i, 5), r.ColInt(i, 6), r.ColInt(i, 7) != 0});
    }
    {
        const PgRows r = c.Query("SELECT visitor, chat, call, guest, file FROM counters WHERE id = 1");
        // With no counters row the last* fields keep the values StoreSnapshot gives them.
        if (r.size() == 1) {
            out.lastVisitor = r.ColInt(0, 0);
            out.lastChat = r.ColInt(0, 1);
            out.lastCall = r.ColInt(0, 2);
            out.lastGuest = r.ColInt(0, 3);
            out.lastFile = r.ColInt(0, 4);
        }
    }
    // Committing a read-only transaction only ends it; an exception before this point rolls it
    // back through t.
    t.Commit();
    return out;
}

void PostgresStore::PutSite(const SiteRow& r) {
    std::lock_guard lock(mu_);
    // The upsert never changes an existing site's created. CountSitesChanged then bumps the
    // counter SitesIfChanged watches, as a separate statement.
    Conn().Command(
        "INSERT INTO sites(site, faq_xml, origins, created) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT(site) DO UPDATE SET faq_xml = excluded.faq_xml, origins = excluded.origins",
        PgParams().Text(r.site).Bytes(r.faqXml).Text(JoinLines(r.origins)).Int(r.created));
    CountSitesChanged(Conn());
}

void PostgresStore::PutSiteFaq(const std::string& site, const std::string& faqXml) {
    std::lock_guard lock(mu_);
    // Changes faq_xml of an existing site only; an unknown site makes no row.
    Conn().Command("UPDATE sites SET faq_xml = $2 WHERE site = $1", PgParams().Text(site).Bytes(faqXml));
}

void PostgresStore::PutOperator(const OperatorRow& r) {
    std::lock_guard lock(mu_);
    WriteOperator(Conn(), r);
    CountSitesChanged(Conn());
}

std::optional<OperatorRow> PostgresStore::FindOperator(const std::string& site, const std::string& login) {
    std::lock_guard lock(mu_);
    // Matches login exactly as stored, within one site, and takes the first row if several match.
    const PgRows r = Conn().Query(
        "SELECT site, opid, login, name, pass_hash, admin, disabled FROM operators WHERE site = $1 AND login = $2",
        PgParams().Text(site).Text(login));
    if (r.size() == 0) return std::nullopt;
    return OperatorAt(r, 0);
}

void PostgresStore::CountSitesChanged(PgConnection& c) {
    // settings holds text, so the counter is cast to bigint, incremented and cast back: "41"
    // becomes "42", and the first bump inserts "1".
    c.Command(
        "INSERT INTO settings(key, value) VALUES ($1, '1')"
        " ON CONFLICT(key) DO UPDATE SET value = (settings.value::bigint + 1)::text",
        PgParams().Text(kSitesChangedKey));
}

std::optional<service::SitesAndOperators> PostgresStore::SitesIfChanged(std::int64_t& mark) {
    std::lock_guard lock(mu_);
    PgConnection& c = Conn();
    // One snapshot, so that every operator's site is among the sites and the count goes with them.
    Transaction t(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const PgRows count = c.Query("SELECT value::bigint FROM settings WHERE key = $1", PgParams().Text(kSitesChangedKey));
    // now is the stored count plus one, so a store with no counter row gives 1. With a count of 4,
    // now is 5; if mark is already 5, nothing is read and t rolls back; otherwise both lists are
    // read in the same snapshot and mark becomes 5.
    const std::int64_t now = (count.size() == 1 ? count.ColInt(0, 0) : 0) + 1;
    if (now == mark) return std::nullopt;
    service::SitesAndOperators out{AllSites(c), AllOperators(c)};
    t.Commit();
    mark = now;
    return out;
}

std::optional<std::string> PostgresStore::AddSite(const SiteRow& site, OperatorRow admin) {
    std::lock_guard lock(mu_);
    PgConnection& c = Conn();
    Transaction t(c);
    // The transaction lock is taken through Command, so it counts as a write. It keeps two AddSite
    // calls in any processes from both passing the existence check or taking the same opid, and is
    // held until t ends.
    c.Command("SELECT pg_advisory_xact_lock($1)", PgParams().Int(kAddSiteLock));
    // An existing site returns nothing, and t's destructor rolls back and releases the lock.
    if (c.Query("SELECT 1 FROM sites WHERE site = $1", PgParams().Text(site.site)).size() > 0) return std::nullopt;
    // Only opids of 1 to 18 digits are cast, which always fits a bigint; other opids are skipped.
    // Opids "1041", "7" and "x" give 1041, so the admin gets "1042" unless kFirstOperatorId is
    // larger.
    const PgRows last = c.Query(
        "SELECT coalesce(max(CASE WHEN opid ~ '^[0-9]{1,18}$' THEN opid::bigint END), 0) FROM operators");
    admin.opid = std::to_string(std::max(last.ColInt(0, 0) + 1, kFirstOperatorId));
    admin.site = site.site;
    c.Command("INSERT INTO sites(site, faq_xml, origins, created) VALUES ($1, $2, $3, $4)",
              PgParams().Text(site.site).Bytes(site.faqXml).Text(JoinLines(site.origins)).Int(site.created));
    WriteOperator(c, admin);
    CountSitesChanged(c);
    t.Commit();
    return admin.opid;
}

std::vector<OperatorRow> PostgresStore::Operators(const std::string& site) {
    std::lock_guard lock(mu_);
    const PgRows r = Conn().Query(
        "SELECT site, opid, login, name, pass_hash, admin, disabled FROM operators WHERE site = $1 ORDER BY opid",
        PgParams().Text(site));
    std::vector<OperatorRow> out;
    for (int i = 0; i < r.size(); ++i) out.push_back(OperatorAt(r, i));
    return out;
}

std::int64_t PostgresStore::LastOperatorNumber() {
    std::lock_guard lock(mu_);
    // Ids that are no number count as 0, as SQLite's CAST reads them.
    const PgRows r = Conn().Query(
        "SELECT coalesce(max(CASE WHEN opid ~ '^[0-9]{1,18}$' THEN opid::bigint END), 0) FROM operators");
    return r.size() == 1 ? r.ColInt(0, 0) : 0;
}

std::optional<SiteRow> PostgresStore::FindSite(const std::string& site) {
    std::lock_guard lock(mu_);
    const PgRows r =
        Conn().Query("SELECT site, faq_xml, origins, created FROM sites WHERE site = $1", PgParams().Text(site));
    if (r.size() == 0) return std::nullopt;
    // origins is split back into lines as in AllSites.
    return SiteRow{r.Col(0, 0), r.Col(0, 1), SplitLines(r.Col(0, 2)), r.ColInt(0, 3)};
}

void PostgresStore::PutSession(const SessionRow& r) {
    std::lock_guard lock(mu_);
    // last_event takes the larger of the stored and new values, so writing an older row cannot
    // move it back; every other column is replaced.
    Conn().Command(
        "INSERT INTO sessions(sid, site, opid, status, login_time, last_seen, last_event)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7)"
        " ON CONFLICT(sid) DO UPDATE SET site = excluded.site, opid = excluded.opid, status = excluded.status,"
        " login_time = excluded.login_time, last_seen = excluded.last_seen,"
        " last_event = greatest(sessions.last_event, excluded.last_event)",
        PgParams()
            .Text(r.sid)
            .Text(r.site)
            .Text(r.opid)
            .Text(r.status)
            .Int(r.loginTime)
            .Int(r.lastSeen)
            .Int(r.lastEvent));
}

void PostgresStore::DropSession(const std::string& sid) {
    std::lock_guard lock(mu_);
    Conn().Command("DELETE FROM sessions WHERE sid = $1", PgParams().Text(sid));  // its events go with it
}

void PostgresStore::AddEvent(const EventRow& r) {
    std::lock_guard lock(mu_);
    // One statement: the event and the session's highest id (never lowered) together.
    Conn().Command(
        "WITH added AS (INSERT INTO events(sid, id, stamp, type, frame) VALUES ($1, $2, $3, $4, $5) RETURNING id)"
        " UPDATE sessions SET last_event = greatest(last_event, (SELECT id FROM added)) WHERE sid = $1",
        PgParams().Text(r.sid).Int(r.id).Int(r.stamp).Int(r.type).Bytes(r.frame));
}

void PostgresStore::ConfirmEvents(const std::string& sid, std::int64_t upTo) {
    std::lock_guard lock(mu_);
    // Deletes up to and including upTo: confirming 7 removes that session's ids 7 and below and
    // keeps 8 onward.
    Conn().Command("DELETE FROM events WHERE sid = $1 AND id <= $2", PgParams().Text(sid).Int(upTo));
}

void PostgresStore::PutVisitor(const VisitorRow& r) {
    std::lock_guard lock(mu_);
    // Every column is replaced, gone among them; r.left goes into gone, which Load filters on.
    Conn().Command(
        "INSERT INTO visitors(vid, site, token_hash, ip, area, guest_id, guest_name, refer_url, keyname, keyvalue,"
        " arrive, last_seen, gone) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)"
        " ON CONFLICT(vid) DO UPDATE SET site = excluded.site, token_hash = excluded.token_hash, ip = excluded.ip,"
        " area = excluded.area, guest_id = excluded.guest_id, guest_name = excluded.guest_name,"
        " refer_url = excluded.refer_url, keyname = excluded.keyname, keyvalue = excluded.keyvalue,"
        " arrive = excluded.arrive, last_seen = excluded.last_seen, gone = excluded.gone",
        PgParams()
            .Text(r.vid)
            .Text(r.site)
            .Text(r.tokenHash)
            .Text(r.ip)
            .Bytes(r.area)
            .Text(r.guestId)
            .Bytes(r.guestName)
            .Bytes(r.referUrl)
            .Bytes(r.keyname)
            .Bytes(r.keyvalue)
            .Int(r.arrive)
            .Int(r.lastSeen)
            .Bool(r.left));
}

void PostgresStore::AddPage(const PageRow& r) {
    std::lock_guard lock(mu_);
    // No conflict target: each call adds a row, and Load orders a visitor's pages by pages.id.
    Conn().Command("INSERT INTO pages(vid, url, title, time) VALUES ($1, $2, $3, $4)",
                   PgParams().Text(r.vid).Bytes(r.url).Bytes(r.title).Int(r.time));
}

void PostgresStore::PutChat(const ChatRow& r) {
    std::lock_guard lock(mu_);
    // An upsert replacing every column. Chats with state 2 drop out of Load but remain readable
    // through SiteChats and GuestChats.
    Conn().Command(
        "INSERT INTO chats(rid, call_id, vid, site, opid, guest_id, question, state, call_time, start_time, end_time)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT(rid) DO UPDATE SET"
        " call_id = excluded.call_id, vid = excluded.vid, site = excluded.site, opid = excluded.opid,"
        " guest_id = excluded.guest_id, question = excluded.question, state = excluded.state,"
        " call_time = excluded.call_time, start_time = excluded.start_time, end_time = excluded.end_time",
        PgParams()
            .Text(r.rid)
            .Text(r.callId)
            .Text(r.vid)
            .Text(r.site)
            .Text(r.opid)
            .Text(r.guestId)
            .Bytes(r.question)
            .Int(r.state)
            .Int(r.callTime)
            .Int(r.startTime)
            .Int(r.endTime));
}

void PostgresStore::AddLine(const LineRow& r) {
    std::lock_guard lock(mu_);
    // seq orders a chat's lines in Load and ChatLines.
    Conn().Command("INSERT INTO lines(rid, seq, time, html) VALUES ($1, $2, $3, $4)",
                   PgParams().Text(r.rid).Int(r.seq).Int(r.time).Bytes(r.html));
}

void PostgresStore::AddInboxEntry(const service::InboxRow& r) {
    std::lock_guard lock(mu_);
    PgConnection& c = Conn();
    c.Command("INSERT INTO inbox(vid, n, entry) VALUES ($1, $2, $3) ON CONFLICT(vid, n) DO UPDATE SET entry = excluded.entry",
              PgParams().Text(r.vid).Int(r.n).Bytes(r.entry));
    constexpr auto kept = static_cast<std::int64_t>(service::kInboxKept);
    // Trimming happens only when n is a multiple of 100 above kInboxKept: at n = 500 it deletes
    // the entries numbered up to 500 minus kInboxKept, so between trims the table may hold up to
    // 99 more than that.
    if (r.n % 100 == 0 && r.n > kept)
        c.Command("DELETE FROM inbox WHERE vid = $1 AND n <= $2", PgParams().Text(r.vid).Int(r.n - kept));
}

std::vector<service::InboxRow> PostgresStore::InboxSince(const std::string& vid, std::int64_t n) {
    std::lock_guard lock(mu_);
    std::vector<service::InboxRow> out;
    const PgRows r =
        Conn().Query("SELECT vid, n, entry FROM inbox WHERE vid = $1 AND n >= $2 ORDER BY n", PgParams().Text(vid).Int(n));
    for (int i = 0; i < r.size(); ++i) out.push_back({r.Col(i, 0), r.ColInt(i, 1), r.Col(i, 2)});
    return out;
}

void PostgresStore::PutFile(const FileRow& r) {
    std::lock_guard lock(mu_);
    // The row alone: bytes kept by AddFile stay.
    Conn().Command(
        "INSERT INTO files(id, site, name, path, size, time, vid) VALUES ($1, $2, $3, $4, $5, $6, $7)"
        " ON CONFLICT(id) DO UPDATE SET site = excluded.site, name = excluded.name, path = excluded.path,"
        " size = excluded.size, time = excluded.time, vid = excluded.vid",
        PgParams().Text(r.id).Text(r.site).Bytes(r.name).Text(r.path).Int(r.size).Int(r.time).Text(r.vid));
}

std::optional<FileRow> PostgresStore::FindFile(const std::string& id) {
    std::lock_guard lock(mu_);
    const PgRows r =
        Conn().Query("SELECT id, site, name, path, size, time, vid FROM files WHERE id = $1", PgParams().Text(id));
    if (r.size() == 0) return std::nullopt;
    return FileRow{r.Col(0, 0), r.Col(0, 1), r.Col(0, 2), r.Col(0, 3), r.ColInt(0, 4), r.ColInt(0, 5), r.Col(0, 6)};
}

StoreOutcome PostgresStore::AddFile(FileRow& row, std::string_view bytes) {
    // The checks that need no database come first, before mu_ is taken and before any transaction
    // exists.
    if (!SafeFileName(row.site) || !SafeFileName(row.id)) return {false, "bad file id"};
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size > caps_.maxFileBytes)
        return {false, "file larger than " + std::to_string(caps_.maxFileBytes) + " bytes"};

    std::lock_guard lock(mu_);
    PgConnection& c = Conn();
    // The site's lock is held from the check of the caps to the commit, so that two uploads (on any
    // nodes) cannot both pass.
    Transaction t(c);
    c.Query(kLockSiteFiles, PgParams().Text(row.site));
    {
        const PgRows r = c.Query("SELECT count(*), coalesce(sum(size), 0)::bigint FROM files WHERE site = $1",
                                 PgParams().Text(row.site));
        // Under the site's lock: with maxSiteBytes 100 and 90 bytes stored, an 11-byte upload is
        // refused (101 > 100) and a 10-byte one passes.
        if (r.ColInt(0, 0) >= caps_.maxSiteFiles)
            return {false, "the site keeps " + std::to_string(caps_.maxSiteFiles) + " files already"};
        if (r.ColInt(0, 1) + size > caps_.maxSiteBytes)
            return {false, "the site's files would exceed " + std::to_string(caps_.maxSiteBytes) + " bytes"};
    }
    // Each early return here leaves t open, so its destructor rolls back and releases the site's
    // lock.
    if (c.Query("SELECT 1 FROM files WHERE id = $1", PgParams().Text(row.id)).size() > 0)
        return {false, "file id " + row.id + " is taken"};
    const std::string path = row.site + "/" + row.id;
    try {
        c.Command(
            "INSERT INTO files(id, site, name, path, size, time, vid, bytes) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
            PgParams()
                .Text(row.id)
                .Text(row.site)
                .Bytes(row.name)
                .Text(path)
                .Int(size)
                .Int(row.time)
                .Text(row.vid)
                .Bytes(std::string(bytes)));
        // A failing insert or commit becomes a refusal carrying the error text, and t rolls back
        // in its destructor.
        t.Commit();
    } catch (const StoreError& e) {
        return {false, e.what()};
    }
    // row is changed only after the commit succeeded.
    row.path = path;
    row.size = size;
    return {};
}

std::optional<std::string> PostgresStore::FileBytes(const FileRow& row) {
    std::lock_guard lock(mu_);
    // Gives nothing both for an unknown id and for a row whose bytes are NULL, as PutFile alone
    // makes them.
    const PgRows r = Conn().Query("SELECT bytes FROM files WHERE id = $1 AND bytes IS NOT NULL",
                                  PgParams().Text(row.id));
    if (r.size() == 0) return std::nullopt;
    return r.Col(0, 0);
}

std::int64_t PostgresStore::AddLeftMessage(const LeftMessageRow& r) {
    std::lock_guard lock(mu_);
    PgConnection& c = Conn();
    PgParams values;
    values.Text(r.site).Bytes(r.name).Bytes(r.contact).Bytes(r.text).Text(r.ip).Int(r.time).Bool(r.read);
    // id 0 means a new message: the sequence assigns the id and RETURNING hands it back.
    if (r.id == 0) {
        // A new message: its id from the sequence (a clash would fail, never merge two messages).
        const PgRows added = c.Command(
            "INSERT INTO left_messages(site, name, contact, text, ip, time, read)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id",
            values);
        if (added.size() != 1) throw StoreError(c.describe() + ": left message not stored");
        return added.ColInt(0, 0);
    }
    // A given id is upserted, and an existing message takes only the new read flag. The setval
    // that follows moves the sequence to the largest id present, so the next new message gets one
    // above every stored id.
    Transaction t(c);
    c.Command(
        "INSERT INTO left_messages(site, name, contact, text, ip, time, read, id)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT(id) DO UPDATE SET read = excluded.read",
        values.Int(r.id));
    // An id given by the caller: new ones go on above it.
    c.Query("SELECT setval(pg_get_serial_sequence('left_messages', 'id'), (SELECT max(id) FROM left_messages))");
    t.Commit();
    return r.id;
}

std::vector<LeftMessageRow> PostgresStore::LeftMessages(const std::string& site) {
    std::lock_guard lock(mu_);
    // Newest first, by id.
    const PgRows r = Conn().Query(
        "SELECT id, site, name, contact, text, ip, time, read FROM left_messages WHERE site = $1 ORDER BY id DESC",
        PgParams().Text(site));
    std::vector<LeftMessageRow> out;
    for (int i = 0; i < r.size(); ++i)
        out.push_back({r.ColInt(i, 0), r.Col(i, 1), r.Col(i, 2), r.Col(i, 3), r.Col(i, 4), r.Col(i, 5),
                       r.ColInt(i, 6), r.ColInt(i, 7) != 0});
    return out;
}

bool PostgresStore::MarkLeftMessageRead(const std::string& site, std::int64_t id) {
    std::lock_guard lock(mu_);
    // True only when the message exists on that site and was unread; a second call for it returns
    // false.
    return Conn()
               .Command("UPDATE left_messages SET read = true WHERE id = $1 AND site = $2 AND NOT read",
                        PgParams().Int(id).Text(site))
               .affected() > 0;
}

void PostgresStore::PutGuestName(const GuestNameRow& r) {
    std::lock_guard lock(mu_);
    // Keyed on (site, guest_id): naming a guest again replaces the name, which is stored as bytes.
    Conn().Command(
        "INSERT INTO guest_names(site, guest_id, name) VALUES ($1, $2, $3)"
        " ON CONFLICT(site, guest_id) DO UPDATE SET name = excluded.name",
        PgParams().Text(r.site).Text(r.guestId).Bytes(r.name));
}

std::optional<std::string> PostgresStore::FindGuestName(const std::string& site, const std::string& guestId) {
    std::lock_guard lock(mu_);
    const PgRows r = Conn().Query("SELECT name FROM guest_names WHERE site = $1 AND guest_id = $2",
                                  PgParams().Text(site).Text(guestId));
    if (r.size() == 0) return std::nullopt;
    return r.Col(0, 0);
}

void PostgresStore::PutBlock(const BlockRow& r) {
    std::lock_guard lock(mu_);
    // Keyed on (site, ip, guest_id): blocking the same pair again only updates who blocked and
    // when.
    Conn().Command(
        "INSERT INTO blocks(site, ip, guest_id, blocked_by, time) VALUES ($1, $2, $3, $4, $5)"
        " ON CONFLICT(site, ip, guest_id) DO UPDATE SET blocked_by = excluded.blocked_by, time = excluded.time",
        PgParams().Text(r.site).Text(r.ip).Text(r.guestId).Bytes(r.by).Int(r.time));
}

std::vector<ChatRow> PostgresStore::SiteChats(const std::string& site, int limit) {
    // kSql is static so its c_str() keeps one address; Run's cache keys on that address, and a
    // fresh string each call would prepare a new statement each time. Rows come newest call_time
    // first, rid breaking ties, at most `limit` of them.
    static const std::string kSql = std::string("SELECT ") + kChatColumns +
                                    " FROM chats WHERE site = $1 ORDER BY call_time DESC, rid DESC LIMIT $2";
    std::lock_guard lock(mu_);
    const PgRows r = Conn().Query(kSql.c_str(), PgParams().Text(site).Int(limit));
    std::vector<ChatRow> out;
    for (int i = 0; i < r.size(); ++i) out.push_back(ChatAt(r, i));
    return out;
}

std::vector<ChatRow> PostgresStore::GuestChats(const std::string& site, const std::string& guestId) {
    static const std::string kSql = std::string("SELECT ") + kChatColumns +
                                    " FROM chats WHERE site = $1 AND guest_id = $2 ORDER BY call_time DESC, rid DESC";
    std::lock_guard lock(mu_);
    // Same cache reasoning as SiteChats, with no limit on the rows.
    const PgRows r = Conn().Query(kSql.c_str(), PgParams().Text(site).Text(guestId));
    std::vector<ChatRow> out;
    for (int i = 0; i < r.size(); ++i) out.push_back(ChatAt(r, i));
    return out;
}

std::vector<LineRow> PostgresStore::ChatLines(const std::string& rid) {
    std::lock_guard lock(mu_);
    const PgRows r =
        Conn().Query("SELECT rid, seq, time, html FROM lines WHERE rid = $1 ORDER BY seq", PgParams().Text(rid));
    std::vector<LineRow> out;
    for (int i = 0; i < r.size(); ++i) out.push_back({r.Col(i, 0), r.ColInt(i, 1), r.ColInt(i, 2), r.Col(i, 3)});
    return out;
}

void PostgresStore::PutCounters(std::int64_t lastVisitor, std::int64_t lastChat, std::int64_t lastCall,
                                std::int64_t lastGuest, std::int64_t lastFile) {
    // Each counter only rises: a stored visitor 120 and a given 118 leave 120. Only the row with
    // id 1 is updated; without it nothing changes.
    std::lock_guard lock(mu_);
    // Never lowered: a late write of older counters must not hand out ids again.
    Conn().Command(
        "UPDATE counters SET visitor = greatest(visitor, $1), chat = greatest(chat, $2),"
        " call = greatest(call, $3), guest = greatest(guest, $4), file = greatest(file, $5) WHERE id = 1",
        PgParams().Int(lastVisitor).Int(lastChat).Int(lastCall).Int(lastGuest).Int(lastFile));
}

std::string PostgresStore::Setting(const std::string& key) {
    std::lock_guard lock(mu_);
    const PgRows r = Conn().Query("SELECT value FROM settings WHERE key = $1", PgParams().Text(key));
    // An absent key gives an empty string, the same as a stored empty value.
    return r.size() == 0 ? std::string() : r.Col(0, 0);
}

void PostgresStore::PutSetting(const std::string& key, const std::string& value) {
    std::lock_guard lock(mu_);
    // An upsert on key; values are text, so they must be valid UTF-8 or Command throws.
    Conn().Command(
        "INSERT INTO settings(key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        PgParams().Text(key).Text(value));
}

}  // namespace morvale::server
