#include "history/history_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

#include "core/gbk.h"
#include "history/history_text.h"

namespace morvale {

namespace {

// Each step brings a file from the version before it to its own; a new file runs them all. Version 1
// kept the lines without a search index; version 2 adds it and indexes what version 1 held.
const char* const kMigrations[] = {
    // 1
    "CREATE TABLE conversations("
    " id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
    " vid TEXT NOT NULL DEFAULT '', guest_id TEXT NOT NULL DEFAULT '', guest_name TEXT NOT NULL DEFAULT '',"
    " area TEXT NOT NULL DEFAULT '', page_url TEXT NOT NULL DEFAULT '', refer_url TEXT NOT NULL DEFAULT '',"
    " key_name TEXT NOT NULL DEFAULT '', key_value TEXT NOT NULL DEFAULT '', question TEXT NOT NULL DEFAULT '',"
    " start_time REAL NOT NULL DEFAULT 0, end_time REAL NOT NULL DEFAULT 0,"
    " op_login TEXT NOT NULL DEFAULT '', op_name TEXT NOT NULL DEFAULT '', mine INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX conversations_guest ON conversations(guest_id, start_time);"
    "CREATE INDEX conversations_start ON conversations(start_time);"
    "CREATE TABLE messages("
    " id INTEGER PRIMARY KEY,"
    " conversation INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
    " kind INTEGER NOT NULL, sender TEXT NOT NULL DEFAULT '', time REAL NOT NULL DEFAULT 0,"
    " html TEXT NOT NULL, plain TEXT NOT NULL);"
    "CREATE INDEX messages_conversation ON messages(conversation, id);"
    "CREATE TABLE transfers("
    " id INTEGER PRIMARY KEY,"
    " conversation INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
    " time REAL NOT NULL, op_name TEXT NOT NULL);"
    "CREATE INDEX transfers_conversation ON transfers(conversation);",
    // 2: the index reads the lines' text from the messages table itself (no second copy of it), and
    // keeps no positions (a third of the size): a substring is looked up with LIKE, which the index
    // answers by its trigrams and checks against the text.
    "CREATE VIRTUAL TABLE message_text USING fts5(plain, content='messages', content_rowid='id',"
    " tokenize='trigram', detail='none', columnsize=0);"
    "CREATE TRIGGER messages_indexed AFTER INSERT ON messages BEGIN"
    " INSERT INTO message_text(rowid, plain) VALUES (new.id, new.plain); END;"
    "CREATE TRIGGER messages_unindexed AFTER DELETE ON messages BEGIN"
    " INSERT INTO message_text(message_text, rowid, plain) VALUES ('delete', old.id, old.plain); END;"
    "INSERT INTO message_text(message_text) VALUES ('rebuild');"
    // A line in the transcript's own markup is kept as its message alone, the frame made again when
    // read (see CompactLine); the lines of version 1 are whole.
    "ALTER TABLE messages ADD COLUMN framed INTEGER NOT NULL DEFAULT 0;",
    // 3: a conversation's lines are found between its first and last line's ids (a chat's lines are
    // written close together) instead of through an index of every line, which weighed a sixth of
    // the file. The lines of removed conversations are deleted by the store itself (see
    // RemoveBefore): a cascade would read the whole table for each conversation without that index.
    "ALTER TABLE conversations ADD COLUMN first_line INTEGER;"
    "ALTER TABLE conversations ADD COLUMN last_line INTEGER;"
    "UPDATE conversations SET first_line = (SELECT min(id) FROM messages WHERE conversation = conversations.id),"
    " last_line = (SELECT max(id) FROM messages WHERE conversation = conversations.id);"
    "DROP INDEX messages_conversation;"
    "CREATE TRIGGER messages_spanned AFTER INSERT ON messages BEGIN"
    " UPDATE conversations SET first_line = coalesce(first_line, new.id),"
    " last_line = max(coalesce(last_line, new.id), new.id) WHERE id = new.conversation; END;"
    // ... and a line names its writer by a number in a table of writers: the same few names were
    // most of a short line's fixed part. Lines written before keep the name in their own text column
    // (rewriting every line would hold up the first start for seconds); new ones leave it empty.
    "CREATE TABLE writers(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "ALTER TABLE messages ADD COLUMN writer INTEGER;",
    // 4: what the operator typed for a chat and has not sent, kept across restarts; a draft is no
    // line of the conversation and is not searched.
    "CREATE TABLE drafts(key TEXT PRIMARY KEY, html TEXT NOT NULL, saved REAL NOT NULL) WITHOUT ROWID;",
};
static_assert(std::size(kMigrations) == kHistorySchemaVersion);

std::string ToDb(std::string_view gbk) { return GbkToUtf8(gbk); }
std::string FromDb(const unsigned char* utf8) {
    return utf8 == nullptr ? std::string() : Utf8ToGbk(reinterpret_cast<const char*>(utf8), GbkFallback::Question);
}

// Characters, not bytes: the trigram index needs three characters to look anything up.
std::size_t Utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The pattern the index looks the words up with: its LIKE takes no escape character, so the
// pattern characters typed are widened to "any one character" and the exact LikePattern checks the
// candidates.
std::string IndexPattern(std::string_view utf8) {
    std::string out = "%";
    for (char c : utf8) out += (c == '%' || c == '_') ? '_' : c;
    return out + "%";
}

// The words as a LIKE pattern matching them anywhere, with the pattern characters escaped.
std::string LikePattern(std::string_view utf8) {
    std::string out = "%";
    for (char c : utf8) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

void MakeDirs(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') ::mkdir(dir.substr(0, pos).c_str(), 0700);
    }
}

}  // namespace

class HistoryStore::Statement {
  public:
    Statement(HistoryStore& store, const char* sql) : store_(store) {
        if (sqlite3_prepare_v2(store.db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) store.Fail("prepare");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Text(int i, std::string_view gbk) { return Utf8(i, ToDb(gbk)); }
    Statement& Utf8(int i, const std::string& utf8) {
        sqlite3_bind_text(stmt_, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Real(int i, double v) {
        sqlite3_bind_double(stmt_, i, v);
        return *this;
    }
    Statement& Int(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) {
            const std::string why = sqlite3_errmsg(store_.db_);
            sqlite3_reset(stmt_);
            throw HistoryError(store_.path_ + ": " + why);
        }
        return false;
    }
    void Run() {
        Step();
        Reset();
    }
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string ColText(int i) { return FromDb(sqlite3_column_text(stmt_, i)); }
    double ColReal(int i) { return sqlite3_column_double(stmt_, i); }
    std::int64_t ColInt(int i) { return sqlite3_column_int64(stmt_, i); }

  private:
    HistoryStore& store_;
    sqlite3_stmt* stmt_ = nullptr;
};

HistoryStore::HistoryStore(const std::string& path, bool create) : path_(path) {
    struct stat st {};
    if (!create && ::stat(path.c_str(), &st) != 0) throw HistoryError("no history kept in " + path);
    const std::size_t slash = path.rfind('/');
    if (create && slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    // Created by hand so that it never exists, even for a moment, with wider permissions; SQLite gives
    // its -wal and -shm files the database's mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw HistoryError("cannot open " + path + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("cannot open " + path + ": " + why);
    }
    try {
        // A reader waits for the writer's commit instead of failing; both are short.
        sqlite3_busy_timeout(db_, 5000);
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        // Off (SQLite's default): removing a conversation removes its lines and transfers explicitly.
        Exec("PRAGMA foreign_keys=OFF");
        // The file's pages stay in the system's cache anyway; each connection keeps only a little of
        // its own, so that an open store costs the workbench little memory.
        Exec("PRAGMA cache_size=-1024");
        Migrate();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

HistoryStore::~HistoryStore() {
    cache_.clear();  // statements go before their connection
    sqlite3_close(db_);
}

HistoryStore::Statement& HistoryStore::Cached(const char* sql) {
    std::unique_ptr<Statement>& s = cache_[sql];
    if (!s) s = std::make_unique<Statement>(*this, sql);
    return *s;
}

void HistoryStore::Fail(const std::string& what) {
    throw HistoryError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void HistoryStore::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw HistoryError(path_ + ": " + why);
    }
}

int HistoryStore::schemaVersion() {
    Statement s(*this, "PRAGMA user_version");
    return s.Step() ? static_cast<int>(s.ColInt(0)) : 0;
}

void HistoryStore::Migrate() {
    Exec("BEGIN IMMEDIATE");
    try {
        const int version = schemaVersion();
        if (version > kHistorySchemaVersion)
            throw HistoryError(path_ + ": made by a newer version of the program (layout " +
                               std::to_string(version) + ")");
        for (int v = version; v < kHistorySchemaVersion; ++v) Exec(kMigrations[v]);
        if (version != kHistorySchemaVersion)
            Exec(("PRAGMA user_version=" + std::to_string(kHistorySchemaVersion)).c_str());
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void HistoryStore::Begin() { Exec("BEGIN"); }
void HistoryStore::Commit() { Exec("COMMIT"); }
void HistoryStore::Rollback() {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t HistoryStore::UpsertConversation(const ConversationRecord& r) {
    // A field given later fills in one not known before; an empty one never blanks it out.
    static const char* const kSql =
        "INSERT INTO conversations(key, vid, guest_id, guest_name, area, page_url, refer_url, key_name,"
        " key_value, question, start_time, end_time, op_login, op_name, mine)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"
        " ON CONFLICT(key) DO UPDATE SET"
        " vid = coalesce(nullif(excluded.vid, ''), vid),"
        " guest_id = coalesce(nullif(excluded.guest_id, ''), guest_id),"
        " guest_name = coalesce(nullif(excluded.guest_name, ''), guest_name),"
        " area = coalesce(nullif(excluded.area, ''), area),"
        " page_url = coalesce(nullif(excluded.page_url, ''), page_url),"
        " refer_url = coalesce(nullif(excluded.refer_url, ''), refer_url),"
        " key_name = coalesce(nullif(excluded.key_name, ''), key_name),"
        " key_value = coalesce(nullif(excluded.key_value, ''), key_value),"
        " question = coalesce(nullif(excluded.question, ''), question),"
        " start_time = CASE WHEN start_time = 0 THEN excluded.start_time ELSE start_time END,"
        " end_time = CASE WHEN excluded.end_time = 0 THEN end_time ELSE excluded.end_time END,"
        " op_login = coalesce(nullif(excluded.op_login, ''), op_login),"
        " op_name = coalesce(nullif(excluded.op_name, ''), op_name),"
        " mine = max(mine, excluded.mine)"
        " RETURNING id";
    Statement& s = Cached(kSql);
    s.Text(1, r.key).Text(2, r.vid).Text(3, r.guestId).Text(4, r.guestName).Text(5, r.area);
    s.Text(6, r.pageUrl).Text(7, r.referUrl).Text(8, r.keyName).Text(9, r.keyValue).Text(10, r.question);
    s.Real(11, r.startTime).Real(12, r.endTime).Text(13, r.opLogin).Text(14, r.opName).Int(15, r.mine ? 1 : 0);
    if (!s.Step()) {
        s.Reset();
        Fail("upsert");
    }
    const std::int64_t id = s.ColInt(0);
    s.Step();
    s.Reset();
    return id;
}

void HistoryStore::AddLine(const std::string& key, const LineRecord& line) {
    static const char* const kWriterSql = "INSERT INTO writers(name) VALUES (?1) ON CONFLICT(name) DO NOTHING";
    static const char* const kSql =
        "INSERT INTO messages(conversation, kind, writer, time, html, plain, framed)"
        " SELECT id, ?2, (SELECT id FROM writers WHERE name = ?3), ?4, ?5, ?6, ?7 FROM conversations WHERE key = ?1";
    const std::string sender = ToDb(line.sender);
    if (!sender.empty()) Cached(kWriterSql).Utf8(1, sender).Run();
    const StoredLineHtml stored = CompactLine(line);
    Statement& s = Cached(kSql);
    s.Text(1, key).Int(2, static_cast<int>(line.kind)).Utf8(3, sender).Real(4, line.time);
    s.Text(5, stored.html).Text(6, line.plain).Int(7, static_cast<int>(stored.form)).Run();
}

void HistoryStore::EndConversation(const std::string& key, DateTime endTime) {
    Statement(*this, "UPDATE conversations SET end_time = ?2 WHERE key = ?1").Text(1, key).Real(2, endTime).Run();
}

void HistoryStore::AddTransfer(const std::string& key, DateTime time, std::string_view opName) {
    Statement(*this,
              "INSERT INTO transfers(conversation, time, op_name) SELECT id, ?2, ?3 FROM conversations WHERE key = ?1")
        .Text(1, key)
        .Real(2, time)
        .Text(3, opName)
        .Run();
}

void HistoryStore::SaveDraft(const std::string& key, std::string_view html, DateTime saved) {
    if (html.empty()) {
        Statement(*this, "DELETE FROM drafts WHERE key = ?1").Text(1, key).Run();
        return;
    }
    Statement(*this, "INSERT OR REPLACE INTO drafts(key, html, saved) VALUES (?1, ?2, ?3)")
        .Text(1, key)
        .Text(2, html)
        .Real(3, saved)
        .Run();
}

std::vector<std::pair<std::string, std::string>> HistoryStore::Drafts() {
    std::vector<std::pair<std::string, std::string>> out;
    Statement s(*this, "SELECT key, html FROM drafts ORDER BY key");
    while (s.Step()) out.emplace_back(s.ColText(0), s.ColText(1));
    return out;
}

int HistoryStore::RemoveBefore(DateTime before) {
    // Conversation by conversation, so that each reads only its own span of lines.
    {
        Statement spans(*this, "SELECT id, first_line, last_line FROM conversations WHERE start_time < ?1");
        Statement remove(*this, "DELETE FROM messages WHERE id BETWEEN ?2 AND ?3 AND conversation = ?1");
        spans.Real(1, before);
        while (spans.Step()) {
            remove.Int(1, spans.ColInt(0)).Int(2, spans.ColInt(1)).Int(3, spans.ColInt(2)).Run();
        }
    }
    Statement(*this,
              "DELETE FROM transfers WHERE conversation IN (SELECT id FROM conversations WHERE start_time < ?1)")
        .Real(1, before)
        .Run();
    Statement(*this, "DELETE FROM drafts WHERE saved < ?1").Real(1, before).Run();
    Statement(*this, "DELETE FROM conversations WHERE start_time < ?1").Real(1, before).Run();
    const int removed = sqlite3_changes(db_);
    // The names of visitors whose chats are gone go too (one pass over the lines).
    if (removed > 0) Exec("DELETE FROM writers WHERE id NOT IN (SELECT writer FROM messages WHERE writer IS NOT NULL)");
    return removed;
}

void HistoryStore::Clear() {
    Exec("DELETE FROM transfers; DELETE FROM messages; DELETE FROM conversations; DELETE FROM writers;"
         "DELETE FROM drafts;"
         "INSERT INTO message_text(message_text) VALUES ('rebuild');");
    // The removed text must leave the file too; VACUUM cannot run inside the writer's transaction, so
    // that is ended first and opened again for the jobs after this one.
    const bool inTransaction = sqlite3_get_autocommit(db_) == 0;
    if (inTransaction) Exec("COMMIT");
    Exec("VACUUM");
    if (inTransaction) Exec("BEGIN");
}

namespace {

// A line's columns as ReadLine takes them; lines of the earlier layouts keep their writer's name in
// their own text column.
constexpr const char* kLineColumns =
    "m.kind, coalesce((SELECT name FROM writers WHERE id = m.writer), m.sender), m.time, m.html, m.plain, m.framed";

constexpr const char* kConversationColumns =
    "c.id, c.key, c.vid, c.guest_id, c.guest_name, c.area, c.page_url, c.refer_url, c.key_name, c.key_value,"
    " c.question, c.start_time, c.end_time, c.op_login, c.op_name, c.mine";

}  // namespace

// Reads the kConversationColumns of the current row.
static StoredConversation ReadConversation(auto& s) {
    StoredConversation c;
    c.id = s.ColInt(0);
    ConversationRecord& r = c.info;
    r.key = s.ColText(1);
    r.vid = s.ColText(2);
    r.guestId = s.ColText(3);
    r.guestName = s.ColText(4);
    r.area = s.ColText(5);
    r.pageUrl = s.ColText(6);
    r.referUrl = s.ColText(7);
    r.keyName = s.ColText(8);
    r.keyValue = s.ColText(9);
    r.question = s.ColText(10);
    r.startTime = s.ColReal(11);
    r.endTime = s.ColReal(12);
    r.opLogin = s.ColText(13);
    r.opName = s.ColText(14);
    r.mine = s.ColInt(15) != 0;
    return c;
}

// A line from the columns kind, sender, time, html, plain, framed starting at `first`.
static LineRecord ReadLine(auto& s, int first) {
    LineRecord line{static_cast<LineKind>(s.ColInt(first)), s.ColText(first + 1), s.ColReal(first + 2), {},
                    s.ColText(first + 4)};
    line.html = ExpandLine(line, s.ColText(first + 3), static_cast<LineForm>(s.ColInt(first + 5)));
    return line;
}

std::vector<LineRecord> HistoryStore::Lines(std::int64_t conversation) {
    Statement s(*this, (std::string("SELECT ") + kLineColumns +
                        " FROM conversations c JOIN messages m"
                        " ON m.id BETWEEN c.first_line AND c.last_line AND m.conversation = c.id"
                        " WHERE c.id = ?1 ORDER BY m.id")
                           .c_str());
    s.Int(1, conversation);
    std::vector<LineRecord> lines;
    while (s.Step()) lines.push_back(ReadLine(s, 0));
    return lines;
}

std::vector<std::string> HistoryStore::Transfers(std::int64_t conversation) {
    Statement s(*this, "SELECT time, op_name FROM transfers WHERE conversation = ?1 ORDER BY id");
    s.Int(1, conversation);
    std::vector<std::string> out;
    while (s.Step()) out.push_back(FormatDateTime("yyyy-mm-dd hh:nn:ss", s.ColReal(0)) + " " + s.ColText(1));
    return out;
}

std::optional<StoredConversation> HistoryStore::Conversation(std::int64_t id) {
    Statement s(*this, (std::string("SELECT ") + kConversationColumns + " FROM conversations c WHERE c.id = ?1").c_str());
    s.Int(1, id);
    if (!s.Step()) return std::nullopt;
    StoredConversation c = ReadConversation(s);
    s.Step();
    c.lines = Lines(c.id);
    c.transfers = Transfers(c.id);
    return c;
}

std::optional<StoredConversation> HistoryStore::ConversationByKey(const std::string& key) {
    Statement s(*this, "SELECT id FROM conversations WHERE key = ?1");
    s.Text(1, key);
    if (!s.Step()) return std::nullopt;
    const std::int64_t id = s.ColInt(0);
    s.Step();
    return Conversation(id);
}

std::vector<StoredConversation> HistoryStore::GuestConversations(const std::string& guestId,
                                                                 const std::string& exceptKey, int limit) {
    std::vector<StoredConversation> out;
    if (guestId.empty()) return out;
    std::vector<std::int64_t> ids;
    {
        Statement s(*this,
                    "SELECT id FROM conversations WHERE guest_id = ?1 AND key <> ?2"
                    " ORDER BY start_time DESC, id DESC LIMIT ?3");
        s.Text(1, guestId).Text(2, exceptKey).Int(3, limit);
        while (s.Step()) ids.push_back(s.ColInt(0));
    }
    for (std::int64_t id : ids) {
        if (auto c = Conversation(id)) out.push_back(std::move(*c));
    }
    return out;
}

int HistoryStore::GuestConversationCount(const std::string& guestId, const std::string& exceptKey) {
    if (guestId.empty()) return 0;
    Statement s(*this, "SELECT count(*) FROM conversations WHERE guest_id = ?1 AND key <> ?2");
    s.Text(1, guestId).Text(2, exceptKey);
    return s.Step() ? static_cast<int>(s.ColInt(0)) : 0;
}

std::int64_t HistoryStore::LineCount() {
    Statement s(*this, "SELECT count(*) FROM messages");
    return s.Step() ? s.ColInt(0) : 0;
}

std::vector<SearchHit> HistoryStore::Search(const SearchFilter& f) {
    const std::string words = ToDb(f.words);
    const std::string filters =
        " AND (?2 = 0 OR c.start_time >= ?2) AND (?3 = 0 OR c.start_time < ?3)"
        " AND (?4 = '' OR c.guest_id = ?4 OR c.vid = ?4) AND (?5 = 0 OR c.mine = 1)";
    const int maxConversations = f.maxConversations > 0 ? f.maxConversations : 50;
    auto bindFilters = [&](Statement& s) {
        s.Real(2, f.since).Real(3, f.until).Text(4, f.guestOrVisitor).Int(5, f.onlyMine ? 1 : 0);
    };

    std::vector<SearchHit> hits;
    if (words.empty()) {
        // Nothing typed yet: the latest conversations.
        Statement s(*this, (std::string("SELECT ") + kConversationColumns + " FROM conversations c WHERE 1" +
                            filters + " ORDER BY c.start_time DESC, c.id DESC LIMIT ?6")
                               .c_str());
        bindFilters(s);
        s.Int(6, maxConversations);
        while (s.Step()) hits.push_back({ReadConversation(s), {}});
        return hits;
    }

    // Matching lines, newest first; enough of them to fill the conversations asked for in the usual
    // case, without reading every match of a very common word.
    const std::string lineColumns = std::string("m.conversation, ") + kLineColumns;
    const std::string sql =
        Utf8Length(words) >= 3
            ? "SELECT " + lineColumns +
                  " FROM message_text JOIN messages m ON m.id = message_text.rowid"
                  " JOIN conversations c ON c.id = m.conversation"
                  " WHERE message_text.plain LIKE ?7 AND m.plain LIKE ?1 ESCAPE '\\'" +
                  filters + " ORDER BY message_text.rowid DESC LIMIT ?6"
            : "SELECT " + lineColumns +
                  " FROM messages m JOIN conversations c ON c.id = m.conversation"
                  " WHERE m.plain LIKE ?1 ESCAPE '\\'" +
                  filters + " ORDER BY m.id DESC LIMIT ?6";
    std::map<std::int64_t, std::size_t> hitOf;
    {
        Statement s(*this, sql.c_str());
        s.Utf8(1, LikePattern(words));
        if (Utf8Length(words) >= 3) s.Utf8(7, IndexPattern(words));
        bindFilters(s);
        s.Int(6, static_cast<std::int64_t>(maxConversations) * 20);
        while (s.Step()) {
            const std::int64_t id = s.ColInt(0);
            auto it = hitOf.find(id);
            if (it == hitOf.end()) {
                if (static_cast<int>(hits.size()) >= maxConversations) continue;
                it = hitOf.emplace(id, hits.size()).first;
                hits.emplace_back();
                hits.back().conversation.id = id;
            }
            hits[it->second].matches.insert(hits[it->second].matches.begin(), ReadLine(s, 1));
        }
    }
    Statement info(*this, (std::string("SELECT ") + kConversationColumns + " FROM conversations c WHERE c.id = ?1").c_str());
    for (SearchHit& hit : hits) {
        info.Int(1, hit.conversation.id);
        if (info.Step()) hit.conversation = ReadConversation(info);
        info.Reset();
    }
    return hits;
}

}  // namespace morvale
