// The stores on real files and a real PostgreSQL: the behaviour both must share runs on each (a typed
// suite), then what only the SQLite store has (files on disk, query plans, its backup) and what only
// the PostgreSQL store has (several connections on one database, a lost connection).

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "core/temp_dir.h"
#include "server/migrate.h"
#include "server/pg_connection.h"
#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "server/store_schema.h"
#include "support/private_postgres.h"

namespace morvale::server {
namespace {

using namespace morvale::service;

// Bytes that are no valid UTF-8 (GBK, a stray byte, a NUL) must come back exactly.
const std::string kGbkName = "\xD0\xA1\xCD\xF5";  // a two-character GBK name
const std::string kOddBytes = std::string("a\x80\xFF", 3) + std::string(1, '\0') + "z";

// A raw connection to a file, for what the store does not offer: building old files, reading plans.
class RawDb {
  public:
    explicit RawDb(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
    }
    // The first column of every row, as text.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(s, sqlite3_column_count(s) - 1);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(s);
        return out;
    }
    std::string One(const std::string& sql) {
        const auto rows = Column(sql);
        return rows.empty() ? std::string() : rows.front();
    }

  private:
    sqlite3* db_ = nullptr;
};

ChatRow Chat(const std::string& rid, int state, std::time_t callTime, const std::string& guest = "g1") {
    return {rid,
            "c" + rid,
            "v1",
            "shop",
            "2001",
            guest,
            kGbkName,
            state,
            callTime,
            callTime + 1,
            state == 2 ? callTime + 60 : 0};
}

// The two stores, each as a test opens it: Open makes or opens the store of the test, Raw runs SQL
// behind its back (to build old layouts), One reads a value that way.
struct SqliteKind {
    test::TempDir dir;
    std::string data = dir / "data";

    std::unique_ptr<ServerStore> Open(bool create = false, FileCaps caps = {}) {
        return std::make_unique<SqliteStore>(data, create, caps);
    }
    void Raw(const std::string& sql) { RawDb(SqliteStore::DatabasePath(data)).Exec(sql); }
    std::string One(const std::string& sql) { return RawDb(SqliteStore::DatabasePath(data)).One(sql); }
    const char* const* Migrations() { return kStoreMigrations; }
    void SetVersion(int version) { Raw("PRAGMA user_version=" + std::to_string(version)); }
    std::string Version() { return One("PRAGMA user_version"); }
    void MakeEmpty() { std::filesystem::create_directories(data); }
};

struct PostgresKind {
    std::string url = test::PrivatePostgres::Get().NewDatabase();
    std::string database = url.substr(url.find(":///") + 4, url.find('?') - url.find(":///") - 4);

    std::unique_ptr<ServerStore> Open(bool create = false, FileCaps caps = {}) {
        return std::make_unique<PostgresStore>(url, create, caps);
    }
    void Raw(const std::string& sql) { test::PrivatePostgres::Get().Run(sql, database); }
    std::string One(const std::string& sql) { return test::PrivatePostgres::Get().One(sql, database); }
    const char* const* Migrations() { return kPgStoreMigrations; }
    void SetVersion(int version) { Raw("UPDATE morvale_schema SET version = " + std::to_string(version)); }
    std::string Version() { return One("SELECT version FROM morvale_schema"); }
    void MakeEmpty() { Raw("CREATE TABLE morvale_schema(version integer NOT NULL); INSERT INTO morvale_schema VALUES (0)"); }
};

template <class Kind>
class StoreTest : public testing::Test {
  protected:
    Kind kind;
};

struct KindNames {
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, SqliteKind> ? "Sqlite" : "Postgres";
    }
};
using Kinds = testing::Types<SqliteKind, PostgresKind>;
TYPED_TEST_SUITE(StoreTest, Kinds, KindNames);

TYPED_TEST(StoreTest, EveryRowComesBackThroughLoadOrTheHistoryQueries) {
    {
        auto opened = this->kind.Open(true);
        ServerStore& store = *opened;
        store.PutSite({"shop", kOddBytes, {"https://shop.example", "http://localhost:8080"}, 100});
        store.PutSite({"shop", "<root/>", {"https://shop.example"}, 999});  // an update keeps `created`
        store.PutSiteFaq("shop", "<root><c/></root>");  // and the library alone the origins
        store.PutOperator({"shop", "2001", "anna", kGbkName, "$argon2id$x", true, false});
        store.PutOperator({"shop", "2002", "bo", "Bo", "", false, true});

        store.PutSession({"s1", "shop", "2001", "online", 10, 20});
        store.PutSession({"s2", "shop", "2002", "away", 11, 21});
        for (int id = 1; id <= 4; ++id)
            store.AddEvent({"s1", id, 30 + id, 100 + id, kOddBytes + std::to_string(id)});
        store.AddEvent({"s2", 1, 40, 7, "gone with its session"});
        store.ConfirmEvents("s1", 2);
        store.DropSession("s2");
        store.PutSession({"s3", "shop", "2002", "online", 12, 22});
        store.AddEvent({"s3", 7, 41, 7, "confirmed"});
        store.ConfirmEvents("s3", 7);
        store.PutSession({"s3", "shop", "2002", "busy", 12, 23, 3});  // an older count never lowers it

        store.PutVisitor({"v1", "shop", "hash1", "127.0.0.1", kGbkName, "g1", kGbkName, "http://r/?q=x", "q",
                          kOddBytes, 50, 60, false});
        store.PutVisitor({"v2", "shop", "hash2", "127.0.0.2", "", "g2", "", "", "", "", 51, 61, true});
        store.AddPage({"v1", "https://shop.example/a", kGbkName, 52});
        store.AddPage({"v1", "https://shop.example/b", "B", 53});
        store.AddPage({"v2", "https://shop.example/c", "C", 54});

        store.PutChat(Chat("r1", 0, 70));
        store.PutChat(Chat("r1", 1, 70));  // calling, then active
        store.PutChat(Chat("r2", 2, 80));  // ended
        store.PutChat(Chat("r3", 1, 90, "g2"));
        store.AddLine({"r1", 1, 71, kOddBytes});
        store.AddLine({"r1", 2, 72, "<p>two</p>"});
        store.AddLine({"r2", 1, 81, "ended line"});
        // A busy visitor's inbox keeps its newest entries; one who left is not loaded.
        for (int n = 1; n <= 600; ++n) store.AddInboxEntry({"v1", n, kOddBytes + std::to_string(n)});
        store.AddInboxEntry({"v2", 1, "left with its visitor"});

        store.PutBlock({"shop", "10.0.0.9", "g9", kGbkName, 95});
        store.PutCounters(5, 6, 7, 8, 9);
        store.PutCounters(4, 7, 6, 8, 8);  // never lowered

        EXPECT_EQ(store.AddLeftMessage({0, "shop", kGbkName, "me@x", kOddBytes, "127.0.0.1", 96, false}), 1);
        EXPECT_EQ(store.AddLeftMessage({0, "shop", "B", "b@x", "later", "127.0.0.1", 97, true}), 2);
        EXPECT_EQ(store.AddLeftMessage({0, "other", "C", "c@x", "elsewhere", "127.0.0.1", 98, false}), 3);
        EXPECT_EQ(store.AddLeftMessage({0, "shop", "D", "d@x", "read soon", "127.0.0.1", 99, false}), 4);
        EXPECT_FALSE(store.MarkLeftMessageRead("shop", 3));  // another site's
        EXPECT_FALSE(store.MarkLeftMessageRead("shop", 2));  // read already
        EXPECT_TRUE(store.MarkLeftMessageRead("shop", 4));
        store.PutGuestName({"shop", "g1", "Ann"});
        store.PutGuestName({"shop", "g1", kGbkName});
        store.PutSetting("public_url", "https://chat.example");
    }

    auto opened = this->kind.Open();
    ServerStore& store = *opened;
    const StoreSnapshot s = store.Load();
    ASSERT_EQ(s.sites.size(), 1u);
    EXPECT_EQ(s.sites[0].faqXml, "<root><c/></root>");
    EXPECT_EQ(s.sites[0].origins, std::vector<std::string>{"https://shop.example"});
    EXPECT_EQ(s.sites[0].created, 100);

    ASSERT_EQ(s.operators.size(), 2u);
    EXPECT_EQ(s.operators[0].name, kGbkName);
    EXPECT_EQ(s.operators[0].passHash, "$argon2id$x");
    EXPECT_TRUE(s.operators[0].admin);
    EXPECT_TRUE(s.operators[1].disabled);
    ASSERT_TRUE(store.FindOperator("shop", "bo"));
    EXPECT_EQ(store.FindOperator("shop", "bo")->opid, "2002");
    EXPECT_FALSE(store.FindOperator("other", "bo"));

    ASSERT_EQ(s.sessions.size(), 2u);
    EXPECT_EQ(s.sessions[0].status, "online");
    EXPECT_EQ(s.sessions[0].lastSeen, 20);
    EXPECT_EQ(s.sessions[0].lastEvent, 4);
    EXPECT_EQ(s.sessions[1].lastEvent, 7);  // every event confirmed: the count stays
    ASSERT_EQ(s.events.size(), 2u);         // 1 and 2 confirmed, s2's dropped with it
    EXPECT_EQ(s.events[0].id, 3);
    EXPECT_EQ(s.events[0].type, 103);
    EXPECT_EQ(s.events[0].frame, kOddBytes + "3");
    EXPECT_EQ(s.events[1].id, 4);

    ASSERT_EQ(s.visitors.size(), 1u);  // v2 has left
    EXPECT_EQ(s.visitors[0].vid, "v1");
    EXPECT_EQ(s.visitors[0].keyvalue, kOddBytes);
    EXPECT_EQ(s.visitors[0].area, kGbkName);
    ASSERT_EQ(s.pages.size(), 2u);
    EXPECT_EQ(s.pages[0].title, kGbkName);
    EXPECT_EQ(s.pages[1].url, "https://shop.example/b");

    ASSERT_EQ(s.chats.size(), 2u);  // r2 has ended
    EXPECT_EQ(s.chats[0].rid, "r1");
    EXPECT_EQ(s.chats[0].state, 1);
    EXPECT_EQ(s.chats[0].question, kGbkName);
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[0].html, kOddBytes);
    EXPECT_EQ(s.lines[1].seq, 2);
    ASSERT_GE(s.inbox.size(), kInboxKept);
    for (const InboxRow& row : s.inbox) EXPECT_EQ(row.vid, "v1");
    EXPECT_EQ(s.inbox.back().n, 600);
    EXPECT_EQ(s.inbox.back().entry, kOddBytes + "600");
    EXPECT_LE(s.inbox.back().n - s.inbox.front().n + 1, static_cast<std::int64_t>(kInboxKept) + 100);
    const std::vector<InboxRow> since = store.InboxSince("v1", 599);
    ASSERT_EQ(since.size(), 2u);
    EXPECT_EQ(since[0].n, 599);
    EXPECT_TRUE(store.InboxSince("v9", 1).empty());

    ASSERT_EQ(s.blocks.size(), 1u);
    EXPECT_EQ(s.blocks[0].by, kGbkName);
    ASSERT_EQ(s.unreadLeftMessages.size(), 2u);  // of every site, in id order
    EXPECT_EQ(s.unreadLeftMessages[0].id, 1);
    EXPECT_EQ(s.unreadLeftMessages[1].site, "other");
    EXPECT_EQ(store.FindGuestName("shop", "g1"), kGbkName);
    EXPECT_FALSE(store.FindGuestName("other", "g1"));
    EXPECT_EQ(s.lastVisitor, 5);
    EXPECT_EQ(s.lastChat, 7);
    EXPECT_EQ(s.lastCall, 7);
    EXPECT_EQ(s.lastGuest, 8);
    EXPECT_EQ(s.lastFile, 9);

    // The history pages read ended chats too, newest first.
    const auto chats = store.SiteChats("shop", 10);
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_EQ(chats[0].rid, "r3");
    EXPECT_EQ(chats[2].rid, "r1");
    EXPECT_EQ(store.SiteChats("shop", 1).size(), 1u);
    const auto guest = store.GuestChats("shop", "g1");
    ASSERT_EQ(guest.size(), 2u);
    EXPECT_EQ(guest[0].rid, "r2");
    EXPECT_EQ(guest[0].endTime, 140);
    ASSERT_EQ(store.ChatLines("r2").size(), 1u);
    EXPECT_EQ(store.ChatLines("r2")[0].html, "ended line");

    const auto left = store.LeftMessages("shop");
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].id, 4);  // newest first
    EXPECT_TRUE(left[0].read);
    EXPECT_EQ(left[2].text, kOddBytes);
    EXPECT_EQ(left[2].name, kGbkName);
    EXPECT_FALSE(left[2].read);
    EXPECT_EQ(store.LeftMessages("other").size(), 1u);
    EXPECT_TRUE(store.LeftMessages("none").empty());
    EXPECT_EQ(store.Setting("public_url"), "https://chat.example");
    EXPECT_EQ(store.Setting("unset"), "");
    ASSERT_TRUE(store.FindSite("shop"));
    EXPECT_FALSE(store.FindSite("other"));
    EXPECT_EQ(store.Operators("shop").size(), 2u);
}

TYPED_TEST(StoreTest, WritesThatBreakTheLayoutAreRefused) {
    auto opened = this->kind.Open(true);
    ServerStore& store = *opened;
    store.PutChat(Chat("r1", 1, 70));
    store.AddLine({"r1", 1, 71, "one"});
    EXPECT_THROW(store.AddLine({"r1", 1, 72, "the same line again"}), StoreError);
    EXPECT_THROW(store.AddLine({"nochat", 1, 72, "a line of no chat"}), StoreError);
    EXPECT_THROW(store.AddPage({"novisitor", "u", "t", 1}), StoreError);
    EXPECT_THROW(store.PutOperator({"nosite", "1", "x", "x", "", false, false}), StoreError);
    EXPECT_EQ(store.ChatLines("r1").size(), 1u);  // the store stays usable after a refusal
    store.AddLine({"r1", 2, 73, "two"});
    EXPECT_EQ(store.ChatLines("r1").size(), 2u);
}

// What a running service asks every second: sites and operators come back when another connection
// (an admin command) changed the store, and nothing does while only the service itself writes.
TYPED_TEST(StoreTest, SitesComeBackWhenAnotherConnectionChangedThem) {
    const std::unique_ptr<ServerStore> opened = this->kind.Open(true);
    ServerStore& store = *opened;
    ASSERT_TRUE(store.AddSite({"shop", "<root/>", {"https://a.example"}, 5}, {"", "ignored", "boss", kGbkName, "h", true, false}));
    std::int64_t mark = 0;
    auto first = store.SitesIfChanged(mark);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->sites.size(), 1u);
    EXPECT_EQ(first->sites[0].origins, std::vector<std::string>{"https://a.example"});
    ASSERT_EQ(first->operators.size(), 1u);
    EXPECT_EQ(first->operators[0].opid, std::to_string(kFirstOperatorId));
    EXPECT_EQ(first->operators[0].name, kGbkName);
    EXPECT_FALSE(store.SitesIfChanged(mark));
    store.PutSiteFaq("shop", "<root>mine</root>");  // the service's own writes
    store.PutChat(Chat("r1", 1, 70));
    EXPECT_FALSE(store.SitesIfChanged(mark));

    {
        const std::unique_ptr<ServerStore> admin = this->kind.Open();  // as an admin command opens it
        SiteRow row = *admin->FindSite("shop");
        row.origins = {"https://b.example", "http://c.example:8080"};
        admin->PutSite(row);
        ASSERT_TRUE(admin->AddSite({"other", "<root/>", {}, 6}, {"", "", "anna", "anna", "h", true, false}));
        EXPECT_FALSE(admin->AddSite({"shop", "<root/>", {}, 7}, {"", "", "thief", "thief", "h", true, false}));
    }
    auto changed = store.SitesIfChanged(mark);
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->sites.size(), 2u);
    EXPECT_EQ(changed->sites[1].site, "shop");
    EXPECT_EQ(changed->sites[1].origins, (std::vector<std::string>{"https://b.example", "http://c.example:8080"}));
    EXPECT_EQ(changed->sites[1].faqXml, "<root>mine</root>");
    ASSERT_EQ(changed->operators.size(), 2u);  // the refused site's administrator is not among them
    EXPECT_EQ(changed->operators[0].login, "anna");
    EXPECT_EQ(changed->operators[0].opid, std::to_string(kFirstOperatorId + 1));
    EXPECT_FALSE(store.SitesIfChanged(mark));
}

TYPED_TEST(StoreTest, FilesAreKeptWithinTheCaps) {
    FileCaps caps;
    caps.maxFileBytes = 10;
    caps.maxSiteFiles = 3;
    caps.maxSiteBytes = 24;
    auto opened = this->kind.Open(true, caps);
    ServerStore& store = *opened;
    store.PutSite({"shop", "", {}, 1});

    FileRow a{"f1", "shop", kGbkName, "", 0, 5, "v1"};
    ASSERT_TRUE(store.AddFile(a, kOddBytes).ok);
    EXPECT_EQ(a.path, "shop/f1");
    EXPECT_EQ(a.size, static_cast<std::int64_t>(kOddBytes.size()));
    const auto found = store.FindFile("f1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, kGbkName);
    EXPECT_EQ(found->vid, "v1");  // whose it is: a visitor fetches only its own
    EXPECT_EQ(store.FileBytes(*found), kOddBytes);
    EXPECT_FALSE(store.FindFile("nofile"));

    struct Case {
        const char* name;
        FileRow row;
        std::string bytes;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"over the file size",
         {"f2", "shop", "n", "", 0, 6, ""},
         std::string(11, 'x'),
         false,
         "larger than 10"},
        {"a path for an id", {"../f3", "shop", "n", "", 0, 6, ""}, "x", false, "bad file id"},
        {"a path for a site", {"f3", "..", "n", "", 0, 6, ""}, "x", false, "bad file id"},
        {"within the caps", {"f3", "shop", "n", "", 0, 6, ""}, std::string(10, 'x'), true, ""},
        {"over the site's bytes",
         {"f4", "shop", "n", "", 0, 6, ""},
         std::string(10, 'x'),
         false,
         "exceed 24"},
        {"the same id again", {"f3", "shop", "n", "", 0, 6, ""}, "x", false, "is taken"},
        {"within the bytes", {"f4", "shop", "n", "", 0, 6, ""}, std::string(9, 'x'), true, ""},
        {"over the site's count", {"f5", "shop", "n", "", 0, 6, ""}, "x", false, "3 files"},
        {"another site's own caps", {"f5", "other", "n", "", 0, 6, ""}, "x", true, ""},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        const StoreOutcome outcome = store.AddFile(c.row, c.bytes);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    }
    EXPECT_FALSE(store.FindFile("f2"));
    // What was kept, a later opening (another node) reads.
    opened.reset();
    auto again = this->kind.Open();
    ASSERT_TRUE(again->FindFile("f3"));
    EXPECT_EQ(again->FileBytes(*again->FindFile("f3")), std::string(10, 'x'));
    EXPECT_EQ(again->FileBytes(*again->FindFile("f1")), kOddBytes);
}

TEST(SqliteStoreTest, FilesLieOnDiskAndNothingIsLeftOfARefusedOne) {
    test::TempDir dir;
    const std::string data = dir / "data";
    FileCaps caps;
    caps.maxFileBytes = 10;
    SqliteStore store(data, true, caps);
    FileRow a{"f1", "shop", kGbkName, "", 0, 5, "v1"};
    ASSERT_TRUE(store.AddFile(a, kOddBytes).ok);
    EXPECT_EQ(test::ReadFile(data + "/files/shop/f1"), kOddBytes);
    FileRow big{"f2", "shop", "n", "", 0, 6, ""};
    EXPECT_FALSE(store.AddFile(big, std::string(11, 'x')).ok);
    FileRow taken{"f1", "shop", "n", "", 0, 6, ""};
    EXPECT_FALSE(store.AddFile(taken, "x").ok);
    // Refused files leave nothing behind: no half-written temporary, no file under a refused id.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/files/shop"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"f1"}));
    EXPECT_EQ(test::ReadFile(data + "/files/shop/f1"), kOddBytes);
    // A file left without its row by a crash does not block its id.
    SqliteStore other(dir / "data2", true);
    std::filesystem::create_directories(dir / "data2/files/shop");
    test::WriteFile(dir / "data2/files/shop/f9", "orphan");
    FileRow orphaned{"f9", "shop", "n", "", 0, 7, ""};
    ASSERT_TRUE(other.AddFile(orphaned, "new").ok);
    EXPECT_EQ(other.FileBytes(orphaned), "new");
    // A row whose path leaves the files folder is not read.
    EXPECT_FALSE(store.FileBytes({"x", "shop", "n", "../morvale.db", 1, 1, ""}));
    EXPECT_FALSE(store.FileBytes({"x", "shop", "n", "shop/../../morvale.db", 1, 1, ""}));
}

TYPED_TEST(StoreTest, AMissingStoreIsNotMade) {
    EXPECT_THROW(this->kind.Open(), StoreError);
    EXPECT_THROW(this->kind.Open(), StoreError);  // the failed opening made nothing
    auto made = this->kind.Open(true);
    EXPECT_EQ(made->schemaVersion(), kStoreSchemaVersion);
    made.reset();
    EXPECT_EQ(this->kind.Open()->schemaVersion(), kStoreSchemaVersion);
}

TEST(SqliteStoreTest, ANewStoreIsPrivateAndAMissingOneIsNotMade) {
    test::TempDir dir;
    const std::string data = dir / "data";
    EXPECT_THROW(SqliteStore store(data), StoreError);
    EXPECT_FALSE(std::filesystem::exists(data));
    { SqliteStore store(data, true); }
    struct stat st {};
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(SqliteStore::DatabasePath(data).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file that is no database is refused with its name.
    std::filesystem::create_directories(dir / "junk");
    test::WriteFile(dir / "junk/morvale.db", std::string(4096, 'x'));
    try {
        SqliteStore junk(dir / "junk");
        ADD_FAILURE() << "a file of junk opened as a store";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("morvale.db"), std::string::npos) << e.what();
    }
}

// A line is acknowledged once AddLine returned; the writer is then killed with no chance to flush
// or close anything. Every acknowledged line must be there when the store is opened again.
TYPED_TEST(StoreTest, AcknowledgedLinesSurviveKill9) {
    this->kind.Open(true)->PutChat(Chat("r1", 1, 70));
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(acks[0]);
        auto store = this->kind.Open();
        for (std::int64_t seq = 1;; ++seq) {
            store->AddLine({"r1", seq, seq, "line " + std::to_string(seq)});
            if (write(acks[1], &seq, sizeof seq) != sizeof seq) _exit(1);
        }
    }
    close(acks[1]);
    std::int64_t acked = 0;
    while (acked < 300) ASSERT_EQ(read(acks[0], &acked, sizeof acked), static_cast<ssize_t>(sizeof acked));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The child may have acknowledged more while it was being killed: read what it managed to say.
    for (std::int64_t seq = 0; read(acks[0], &seq, sizeof seq) == sizeof seq;) acked = seq;
    close(acks[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto lines = this->kind.Open()->Load().lines;
    ASSERT_GE(static_cast<std::int64_t>(lines.size()), acked);
    for (std::int64_t seq = 1; seq <= acked; ++seq) {
        EXPECT_EQ(lines[static_cast<std::size_t>(seq - 1)].seq, seq);
        EXPECT_EQ(lines[static_cast<std::size_t>(seq - 1)].html, "line " + std::to_string(seq));
    }
}

// A version 1 store, as the first release wrote it, with rows in it.
template <class Kind>
void MakeVersion1(Kind& kind) {
    kind.MakeEmpty();
    kind.Raw(kind.Migrations()[0]);
    const bool pg = std::is_same_v<Kind, PostgresKind>;
    // Bytes as each store keeps them: a blob literal for SQLite, bytea for PostgreSQL.
    const auto b = [&](const std::string& text) { return pg ? "'" + text + "'::bytea" : "'" + text + "'"; };
    const std::string no = pg ? "false" : "0";
    kind.Raw("INSERT INTO sites VALUES ('shop', " + b("<root/>") + ", 'https://shop.example', 5)");
    kind.Raw("INSERT INTO chats VALUES ('r1', 'c1', 'v1', 'shop', '2001', 'g1', " + b("q") + ", 1, 70, 71, 0)");
    kind.Raw("INSERT INTO lines VALUES ('r1', 1, 71, " + b("kept") + ")");
    kind.Raw("INSERT INTO sessions VALUES ('s1', 'shop', '2001', 'online', 10, 20)");
    kind.Raw("INSERT INTO files VALUES ('f1', 'shop', " + b("a.txt") + ", 'shop/f1', 3, 30" + (pg ? ", NULL)" : ")"));
    kind.Raw("INSERT INTO left_messages VALUES (1, 'shop', " + b("n") + ", " + b("c") + ", " + b("t") +
             ", '127.0.0.1', 40, " + no + ")");
    // PostgreSQL's ids come from a sequence, which the store's own inserts moved on.
    if (pg) kind.Raw("SELECT setval(pg_get_serial_sequence('left_messages', 'id'), 1)");
    kind.SetVersion(1);
}

TYPED_TEST(StoreTest, AnOlderStoreIsUpgradedKeepingItsRows) {
    MakeVersion1(this->kind);
    auto opened = this->kind.Open();
    ServerStore& store = *opened;
    EXPECT_EQ(store.schemaVersion(), kStoreSchemaVersion);
    const StoreSnapshot s = store.Load();
    ASSERT_EQ(s.sites.size(), 1u);
    EXPECT_EQ(s.sites[0].origins, std::vector<std::string>{"https://shop.example"});
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].html, "kept");
    store.PutSetting("public_url", "https://chat.example");  // what version 2 added
    EXPECT_EQ(store.Setting("public_url"), "https://chat.example");
    // Version 3: old rows get the new columns' defaults; the new table and index work.
    ASSERT_EQ(s.sessions.size(), 1u);
    EXPECT_EQ(s.sessions[0].lastEvent, 0);
    ASSERT_TRUE(store.FindFile("f1"));
    EXPECT_EQ(store.FindFile("f1")->vid, "");
    ASSERT_EQ(s.unreadLeftMessages.size(), 1u);
    store.PutGuestName({"shop", "g1", "Ann"});
    EXPECT_EQ(store.FindGuestName("shop", "g1"), "Ann");
    store.AddEvent({"s1", 5, 50, 1, "f"});
    EXPECT_EQ(store.Load().sessions[0].lastEvent, 5);
    // A left message of the old store keeps its id; new ones go on above it.
    EXPECT_EQ(store.AddLeftMessage({0, "shop", "n", "c", "new", "127.0.0.1", 41, false}), 2);
}

TYPED_TEST(StoreTest, AnUpgradeThatFailsLeavesTheStoreAsItWas) {
    MakeVersion1(this->kind);
    // Something in the way of the next step: its CREATE TABLE fails.
    this->kind.Raw("CREATE TABLE settings(x integer)");
    EXPECT_THROW(this->kind.Open(), StoreError);
    EXPECT_EQ(this->kind.Version(), "1");
    EXPECT_EQ(this->kind.One("SELECT count(*) FROM lines"), "1");
}

TYPED_TEST(StoreTest, AStoreOfANewerProgramIsRefusedUntouched) {
    this->kind.Open(true);
    const std::string newer = std::to_string(kStoreSchemaVersion + 1);
    this->kind.SetVersion(kStoreSchemaVersion + 1);
    try {
        this->kind.Open();
        ADD_FAILURE() << "a newer store opened";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("newer morvale-server (store version " + newer), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(this->kind.Open(true), StoreError);  // nor is it made again
    EXPECT_EQ(this->kind.Version(), newer);
}

// A start reads what is running through indexes and keys, never a whole table that grows with the
// history: it scans only the small tables (sites, operators, sign-ins with their unconfirmed events,
// blocks) and the partial indexes of the running chats, present visitors and unread messages; lines and pages
// are looked up by key.
TEST(SqliteStoreTest, StartUpReadsNoGrowingTableWhole) {
    test::TempDir dir;
    const std::string data = dir / "data";
    { SqliteStore store(data, true); }
    RawDb db(SqliteStore::DatabasePath(data));
    db.Exec("ANALYZE");
    const std::vector<std::string> allowedScans = {"SCAN sites",
                                                   "SCAN operators",
                                                   "SCAN sessions",
                                                   "SCAN events",
                                                   "SCAN blocks",
                                                   "SCAN counters",
                                                   "SCAN left_messages USING INDEX left_messages_unread",
                                                   "SCAN chats USING INDEX chats_running",
                                                   "SCAN visitors USING INDEX visitors_present"};
    for (const char* query : kLoadQueries) {
        SCOPED_TRACE(query);
        for (const std::string& step : db.Column(std::string("EXPLAIN QUERY PLAN ") + query)) {
            if (step.rfind("SCAN ", 0) != 0) continue;
            const bool allowed =
                std::any_of(allowedScans.begin(), allowedScans.end(),
                            [&](const std::string& a) { return step == a || step.rfind(a + " ", 0) == 0; });
            EXPECT_TRUE(allowed) << step;
        }
    }
}

TEST(SqliteStoreTest, ABackupWhileWritingIsAConsistentCopy) {
    test::TempDir dir;
    const std::string data = dir / "data";
    SqliteStore store(data, true);
    store.PutSite({"shop", "<root/>", {}, 1});
    store.PutChat(Chat("r1", 1, 70));
    std::atomic<std::int64_t> written{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::int64_t seq = 1; !stop; ++seq) {
            store.AddLine({"r1", seq, seq, std::string(200, 'x')});
            written = seq;
        }
    });
    while (written < 200) std::this_thread::yield();
    const std::int64_t before = written;
    const std::string copy = dir / "copy.db";
    store.Backup(copy);
    const std::int64_t after = written;
    stop = true;
    writer.join();

    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(copy + ".part"));
    RawDb db(copy);
    EXPECT_EQ(db.One("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.One("PRAGMA foreign_key_check"), "");
    EXPECT_EQ(db.One("PRAGMA user_version"), std::to_string(kStoreSchemaVersion));
    // The copy holds an unbroken run of lines from the first: every line acknowledged before the
    // backup began, none torn.
    const std::int64_t lines = std::stoll(db.One("SELECT count(*) FROM lines"));
    EXPECT_GE(lines, before);
    EXPECT_LE(lines, after + 1);
    EXPECT_EQ(db.One("SELECT max(seq) FROM lines"), std::to_string(lines));
    // The copy opens as a store of its own.
    std::filesystem::create_directories(dir / "restored");
    std::filesystem::copy_file(copy, SqliteStore::DatabasePath(dir / "restored"));
    EXPECT_EQ(SqliteStore(dir / "restored").ChatLines("r1").size(), static_cast<std::size_t>(lines));

    // An existing file is never overwritten.
    EXPECT_THROW(store.Backup(copy), StoreError);
    EXPECT_EQ(RawDb(copy).One("PRAGMA integrity_check"), "ok");
}

// Nodes of the service share one database: what one writes the others read, and nodes that start
// together on an empty database make its layout once.
TEST(PostgresStoreTest, StoresOnOneDatabaseShareItsRowsAndStartTogether) {
    const std::string url = test::PrivatePostgres::Get().NewDatabase();
    std::vector<std::unique_ptr<PostgresStore>> nodes(4);
    std::vector<std::thread> starts;
    std::atomic<int> failed{0};
    for (auto& node : nodes)
        starts.emplace_back([&] {
            try {
                node = std::make_unique<PostgresStore>(url, true);
            } catch (const StoreError& e) {
                ++failed;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : starts) t.join();
    ASSERT_EQ(failed, 0);
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return n->created(); }), 1);

    PostgresStore& a = *nodes[0];
    PostgresStore& b = *nodes[1];
    a.PutSite({"shop", "<root/>", {}, 1});
    a.PutOperator({"shop", "2001", "anna", kGbkName, "$argon2id$x", true, false});
    FileRow file{"f1", "shop", "n", "", 0, 5, "v1"};
    ASSERT_TRUE(a.AddFile(file, kOddBytes).ok);
    ASSERT_TRUE(b.FindOperator("shop", "anna"));
    EXPECT_EQ(b.FindOperator("shop", "anna")->name, kGbkName);
    ASSERT_TRUE(b.FindFile("f1"));
    EXPECT_EQ(b.FileBytes(*b.FindFile("f1")), kOddBytes);
    EXPECT_EQ(a.AddLeftMessage({0, "shop", "n", "c", "one", "127.0.0.1", 1, false}), 1);
    EXPECT_EQ(b.AddLeftMessage({0, "shop", "n", "c", "two", "127.0.0.1", 2, false}), 2);
    EXPECT_EQ(b.Load().unreadLeftMessages.size(), 2u);
}

// The database drops the connection (restarted, or an administrator ended it): the call under way
// fails, the next one works on a new connection.
TEST(PostgresStoreTest, ALostConnectionIsOpenedAgain) {
    const std::string url = test::PrivatePostgres::Get().NewDatabase();
    PostgresStore store(url, true);
    store.PutSite({"shop", "<root/>", {}, 1});
    const std::string database = url.substr(url.find(":///") + 4, url.find('?') - url.find(":///") - 4);
    test::PrivatePostgres::Get().Run(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database + "'");
    try {
        store.FindSite("shop");
    } catch (const StoreError&) {
        // The call that found the connection gone.
    }
    ASSERT_TRUE(store.FindSite("shop"));
    store.PutOperator({"shop", "2001", "anna", "A", "", false, false});  // prepared statements again
    EXPECT_TRUE(store.FindOperator("shop", "anna"));
}

// Identifiers are text columns, which hold UTF-8 without NUL: a lookup of other bytes finds nothing
// and a write of them is refused, and the store goes on.
TEST(PostgresStoreTest, TextThatCannotBeStoredAsTextIsFoundNowhereAndRefused) {
    PostgresStore store(test::PrivatePostgres::Get().NewDatabase(), true);
    store.PutSite({"shop", "<root/>", {}, 1});
    for (const std::string& odd : {kGbkName, kOddBytes, std::string("a\0b", 3)}) {
        EXPECT_FALSE(store.FindOperator("shop", odd));
        EXPECT_FALSE(store.FindGuestName("shop", odd));
        EXPECT_TRUE(store.GuestChats("shop", odd).empty());
        EXPECT_THROW(store.PutGuestName({"shop", odd, "n"}), StoreError);
    }
    store.PutGuestName({"shop", "g1", kOddBytes});  // bytes are fine where the protocol's texts go
    EXPECT_EQ(store.FindGuestName("shop", "g1"), kOddBytes);
}

// The URL may hold a password: messages name the database without it.
TEST(PostgresStoreTest, MessagesNeverShowThePassword) {
    EXPECT_EQ(RedactedUrl("postgresql://anna:s3cret-pw@db.example:5433/chat?sslmode=require"),
              "postgresql://anna@db.example:5433/chat");
    EXPECT_EQ(RedactedUrl("postgres://anna:s3cret-pw@/chat?host=/run/pg"), "postgresql://anna@/chat?host=/run/pg");
    EXPECT_EQ(RedactedUrl("postgresql:///chat?password=s3cret-pw&host=/run/pg"), "postgresql:///chat?host=/run/pg");
    EXPECT_EQ(RedactedUrl("postgresql://anna:s3cret-pw@[::1"), "postgresql://(a URL libpq cannot read)");
    try {
        PostgresStore store("postgresql://anna:s3cret-pw@127.0.0.1:1/chat?connect_timeout=5");
        ADD_FAILURE() << "connected to nothing";
    } catch (const StoreError& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cret-pw"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("postgresql://anna@127.0.0.1:1/chat"), std::string::npos) << e.what();
    }
}

// `migrate`: a SQLite store with rows in every table and files on disk, copied into PostgreSQL; what
// the service reads from either is the same.
TEST(MigrateTest, EveryRowAndFileReachesPostgresqlAndNothingOnFailure) {
    test::TempDir dir;
    const std::string data = dir / "data";
    {
        SqliteStore store(data, true);
        store.PutSite({"shop", kOddBytes, {"https://shop.example", "http://127.0.0.2:8081"}, 100});
        store.PutOperator({"shop", "2001", "anna", kGbkName, "$argon2id$x", true, false});
        store.PutSession({"s1", "shop", "2001", "online", 10, 20});
        store.AddEvent({"s1", 7, 31, 101, kOddBytes});
        store.PutVisitor({"v1", "shop", "hash1", "127.0.0.1", kGbkName, "g1", kGbkName, "http://r/?q=x", "q",
                          kOddBytes, 50, 60, false});
        store.PutVisitor({"v2", "shop", "hash2", "127.0.0.2", "", "g\xB2", "", "", "", "", 51, 61, true});
        store.AddPage({"v1", "https://shop.example/a", kGbkName, 52});
        store.PutChat(Chat("r1", 1, 70));
        store.PutChat(Chat("r2", 2, 80));
        for (int seq = 1; seq <= 50; ++seq) store.AddLine({"r1", seq, 70 + seq, kOddBytes + std::to_string(seq)});
        store.AddLine({"r2", 1, 81, "ended"});
        store.AddInboxEntry({"v1", 1, kOddBytes});
        FileRow file{"f1", "shop", kGbkName, "", 0, 5, "v1"};
        ASSERT_TRUE(store.AddFile(file, kOddBytes).ok);
        FileRow lost{"f2", "shop", "gone.txt", "", 0, 6, "v1"};
        ASSERT_TRUE(store.AddFile(lost, "soon gone").ok);
        EXPECT_EQ(store.AddLeftMessage({0, "shop", kGbkName, "me@x", kOddBytes, "127.0.0.1", 96, false}), 1);
        EXPECT_EQ(store.AddLeftMessage({0, "shop", "B", "b@x", "read", "127.0.0.1", 97, true}), 2);
        store.PutBlock({"shop", "10.0.0.9", "g9", kGbkName, 95});
        store.PutGuestName({"shop", "g1", kGbkName});
        store.PutSetting("public_url", "https://chat.example");
        store.PutCounters(5, 6, 7, 8, 9);
    }
    std::filesystem::remove(data + "/files/shop/f2");
    const std::string url = test::PrivatePostgres::Get().NewDatabase();

    // A guest id that is no UTF-8 cannot be PostgreSQL text: the copy fails as a whole and leaves the
    // database empty, so that it can run again once the row is put right.
    try {
        MigrateToPostgres(data, url);
        ADD_FAILURE() << "a guest id of bytes was copied";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("UTF8"), std::string::npos) << e.what();
    }
    EXPECT_EQ(PostgresStore(url).Load().sites.size(), 0u);
    RawDb(SqliteStore::DatabasePath(data)).Exec("UPDATE visitors SET guest_id = 'g2' WHERE vid = 'v2'");

    const MigrateReport report = MigrateToPostgres(data, url);
    EXPECT_EQ(report.missingFiles, 1);
    std::map<std::string, std::int64_t> rows(report.tables.begin(), report.tables.end());
    EXPECT_EQ(rows.size(), 14u);  // every table but the counters' one row
    EXPECT_EQ(rows["lines"], 51);
    EXPECT_EQ(rows["inbox"], 1);
    EXPECT_EQ(rows["visitors"], 2);
    EXPECT_EQ(rows["files"], 2);
    EXPECT_EQ(rows["left_messages"], 2);
    EXPECT_EQ(rows["settings"], 1);

    SqliteStore from(data);
    PostgresStore to(url);
    const StoreSnapshot a = from.Load(), b = to.Load();
    ASSERT_EQ(b.sites.size(), 1u);
    EXPECT_EQ(b.sites[0].faqXml, kOddBytes);
    EXPECT_EQ(b.sites[0].origins, a.sites[0].origins);
    ASSERT_EQ(b.operators.size(), 1u);
    EXPECT_EQ(b.operators[0].name, kGbkName);
    EXPECT_TRUE(b.operators[0].admin);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(b.events[0].frame, kOddBytes);
    EXPECT_EQ(b.sessions[0].lastEvent, 7);
    ASSERT_EQ(b.visitors.size(), 1u);
    EXPECT_EQ(b.visitors[0].keyvalue, kOddBytes);
    EXPECT_EQ(b.pages.size(), 1u);
    ASSERT_EQ(b.lines.size(), 50u);
    EXPECT_EQ(b.lines[49].html, kOddBytes + "50");
    ASSERT_EQ(b.inbox.size(), 1u);
    EXPECT_EQ(b.inbox[0].entry, kOddBytes);
    EXPECT_EQ(b.blocks.size(), 1u);
    EXPECT_EQ(b.unreadLeftMessages.size(), 1u);
    EXPECT_EQ(b.lastVisitor, 5);
    EXPECT_EQ(b.lastFile, 9);
    EXPECT_EQ(to.ChatLines("r2").size(), 1u);
    EXPECT_EQ(to.FindGuestName("shop", "g1"), kGbkName);
    EXPECT_EQ(to.Setting("public_url"), "https://chat.example");
    EXPECT_EQ(to.FileBytes(*to.FindFile("f1")), kOddBytes);
    EXPECT_FALSE(to.FileBytes(*to.FindFile("f2")));  // copied without the bytes it no longer had
    EXPECT_EQ(to.LeftMessages("shop").size(), 2u);
    // New ids go on above the copied ones.
    EXPECT_EQ(to.AddLeftMessage({0, "shop", "C", "c@x", "new", "127.0.0.1", 98, false}), 3);

    // Into a store that has rows: refused, nothing written.
    try {
        MigrateToPostgres(data, url);
        ADD_FAILURE() << "copied into a store with rows";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("holds a store already"), std::string::npos) << e.what();
    }
    EXPECT_EQ(to.Load().lines.size(), 50u);
}

}  // namespace
}  // namespace morvale::server
