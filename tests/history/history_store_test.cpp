/*
 * Checks HistoryStore, the SQLite file of past chats. Conversations and lines are added between
 * Begin and Commit, and text is found through literal search. The tests also cover filters,
 * drafts, retention, file modes, and upgrading files whose user_version is older, while newer
 * files are refused. Further tests cover the day count and file name from HistoryLocation, and the
 * export names and transcript parsing from HistoryText. The store holds GBK, so test text passes
 * through G. The fixture stores two chats: "old" (guest g1, own) and "new" (guest g2), two lines
 * each.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_config.h"
#include "core/gbk.h"
#include "core/temp_dir.h"
#include "history/history_location.h"
#include "history/history_store.h"
#include "history/history_text.h"
#include "session/transcript.h"

namespace morvale {
namespace {

// Test texts are written as UTF-8; the store takes and gives GBK, as the model.
std::string G(const char8_t* utf8) { return Utf8ToGbk(reinterpret_cast<const char*>(utf8), GbkFallback::Question); }

ConversationRecord Chat(const std::string& key, DateTime start, const std::string& guest = "g1", bool mine = true) {
    ConversationRecord r;
    r.key = key;
    r.vid = "v-" + key;
    r.guestId = guest;
    r.guestName = G(u8"张三");
    r.area = G(u8"北京");
    r.startTime = start;
    r.opLogin = "op01";
    r.opName = G(u8"小王");
    r.mine = mine;
    return r;
}

// The same text is used as plain and, wrapped in <p>, as html; the kind defaults to a visitor
// message.
LineRecord Line(const std::string& plain, DateTime time, LineKind kind = LineKind::VisitorMessage) {
    return {kind, G(u8"张三"), time, "<p>" + plain + "</p>", plain};
}

class HistoryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store_.Begin();
        // Times are DateTime numbers. The whole part 46000 versus 46010 orders the chats, and the
        // fractions order lines within each chat.
        store_.UpsertConversation(Chat("old", 46000));
        store_.AddLine("old", Line(G(u8"我想退货，订单号 A-1024"), 46000.1));
        store_.AddLine("old", Line("Price is 50% OFF \"today\" only", 46000.2, LineKind::OwnMessage));
        store_.UpsertConversation(Chat("new", 46010, "g2", false));
        store_.AddLine("new", Line(G(u8"发票怎么开？退货也行吗"), 46010.1));
        // This line holds LIKE's wildcard and full-text query operators, so the search cases can
        // show that they are matched as plain text.
        store_.AddLine("new", Line("a_b NEAR(x y) OR z* col:1 ^start", 46010.2));
        store_.Commit();
    }

    std::vector<std::string> Keys(SearchFilter filter) {
        std::vector<std::string> keys;
        for (const SearchHit& hit : store_.Search(filter)) keys.push_back(hit.conversation.info.key);
        return keys;
    }
    std::vector<std::string> Keys(const std::string& words) {
        SearchFilter f;
        f.words = words;
        return Keys(f);
    }

    test::TempDir dir_;
    // The file sits in a subdirectory "h" that the store itself creates; FileIsPrivate checks its
    // mode.
    HistoryStore store_{dir_ / "h/site_40op.sqlite"};
};

TEST_F(HistoryStoreTest, FindsTypedTextLiterallyNewestFirst) {
    using Keys_ = std::vector<std::string>;
    // Results come newest first by start time, so a word in both chats gives {"new", "old"}.
    const struct {
        std::string words;
        Keys_ keys;
    } cases[] = {
        {G(u8"退货"), {"new", "old"}},           // two characters: LIKE
        {G(u8"票"), {"new"}},                   // one character
        {G(u8"订单号"), {"old"}},               // three: the trigram index
        {G(u8"怎么开？退"), {"new"}},           // across punctuation
        {G(u8"单号 A-10"), {"old"}},            // mixed Chinese and ASCII, with a blank
        {"price", {"old"}},                     // ASCII, either case
        {"50%", {"old"}},                       // LIKE's own wildcard is a character
        {"%", {"old"}},
        {"_", {"new"}},
        {"\"today\"", {"old"}},                 // quotes are text
        {"\"tod", {"old"}},                     // ... even unbalanced
        {"NEAR(x y)", {"new"}},                 // query syntax is text
        {"OR z*", {"new"}},
        {"col:1", {"new"}},
        {"^start", {"new"}},
        {"z* AND", {}},
        {G(u8"退款"), {}},
        {"ab", {}},                             // "a_b" does not match "ab"
    };
    // The words are printed as UTF-8 so a failing case is readable.
    for (const auto& c : cases) EXPECT_EQ(Keys(c.words), c.keys) << GbkToUtf8(c.words);
}

TEST_F(HistoryStoreTest, ResultsHoldTheMatchingLinesAndTheConversation) {
    SearchFilter f;
    f.words = G(u8"退货");
    const std::vector<SearchHit> hits = store_.Search(f);
    // Being newest first, hits[1] is "old". A hit carries only its matching lines (one of two),
    // while Conversation(id) loads every line. An unknown id yields an empty optional.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].conversation.info.guestName, G(u8"张三"));
    EXPECT_EQ(hits[1].conversation.info.area, G(u8"北京"));
    ASSERT_EQ(hits[1].matches.size(), 1u);
    EXPECT_EQ(hits[1].matches[0].plain, G(u8"我想退货，订单号 A-1024"));

    const auto whole = store_.Conversation(hits[1].conversation.id);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->lines.size(), 2u);
    EXPECT_EQ(whole->lines[1].kind, LineKind::OwnMessage);
    EXPECT_FALSE(store_.Conversation(9999));
}

TEST_F(HistoryStoreTest, FiltersByDateGuestAndOwnChats) {
    SearchFilter f;
    f.words = G(u8"退货");
    // 46005 falls between the two start times, so since keeps only "new" and until only "old".
    // Setting a field back to 0 or empty turns that filter off.
    f.since = 46005;
    EXPECT_EQ(Keys(f), std::vector<std::string>{"new"});
    f.since = 0;
    f.until = 46005;
    EXPECT_EQ(Keys(f), std::vector<std::string>{"old"});
    f.until = 0;
    // guestOrVisitor matches either the guest id or the visitor id.
    f.guestOrVisitor = "g2";
    EXPECT_EQ(Keys(f), std::vector<std::string>{"new"});
    f.guestOrVisitor = "v-old";
    EXPECT_EQ(Keys(f), std::vector<std::string>{"old"});
    f.guestOrVisitor.clear();
    f.onlyMine = true;
    EXPECT_EQ(Keys(f), std::vector<std::string>{"old"});
    // Nothing typed: the latest conversations.
    EXPECT_EQ(Keys(""), (std::vector<std::string>{"new", "old"}));
}

// This upsert sets only key, question and opName. The empty and zero fields leave the stored guest
// name and start time as they were, while the set fields replace or fill in.
TEST_F(HistoryStoreTest, LaterFactsFillInAndNeverBlankOut) {
    store_.Begin();
    ConversationRecord later;
    later.key = "old";
    later.question = G(u8"退货");
    later.opName = G(u8"小李");
    store_.UpsertConversation(later);
    store_.EndConversation("old", 46000.5);
    store_.AddTransfer("old", 46000.3, G(u8"小李"));
    store_.Commit();
    const auto c = store_.ConversationByKey("old");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->info.guestName, G(u8"张三"));
    EXPECT_EQ(c->info.question, G(u8"退货"));
    EXPECT_EQ(c->info.opName, G(u8"小李"));
    EXPECT_DOUBLE_EQ(c->info.startTime, 46000);
    EXPECT_DOUBLE_EQ(c->info.endTime, 46000.5);
    ASSERT_EQ(c->transfers.size(), 1u);
    EXPECT_NE(c->transfers[0].find(G(u8"小李")), std::string::npos);
}

TEST_F(HistoryStoreTest, GuestsEarlierChats) {
    store_.Begin();
    store_.UpsertConversation(Chat("third", 46020, "g1"));
    store_.Commit();
    // These are g1's chats other than "third", with their lines, at most 5. An empty guest id
    // counts none, rather than matching every chat without a guest.
    const auto earlier = store_.GuestConversations("g1", "third", 5);
    ASSERT_EQ(earlier.size(), 1u);
    EXPECT_EQ(earlier[0].info.key, "old");
    EXPECT_EQ(earlier[0].lines.size(), 2u);
    EXPECT_EQ(store_.GuestConversationCount("g1", "third"), 1);
    EXPECT_EQ(store_.GuestConversationCount("", ""), 0);
}

TEST_F(HistoryStoreTest, RetentionAndClearingRemoveLinesFromTheIndexToo) {
    store_.Begin();
    // RemoveBefore returns the number of chats removed. Here only "old" (start 46000) goes, and
    // searching for a word it alone held must then find nothing.
    EXPECT_EQ(store_.RemoveBefore(46005), 1);
    store_.Commit();
    EXPECT_EQ(Keys(G(u8"订单号")), std::vector<std::string>{});
    EXPECT_EQ(Keys(G(u8"退货")), std::vector<std::string>{"new"});
    // The two lines counted are those of "new".
    EXPECT_EQ(store_.LineCount(), 2);
    store_.Clear();
    EXPECT_EQ(Keys(G(u8"发票怎")), std::vector<std::string>{});
    EXPECT_EQ(store_.LineCount(), 0);
}

// Unsent text per chat: kept across a reopening, replaced, removed when emptied, by retention
// (by when it was saved) and by clearing; never found by a search.
TEST_F(HistoryStoreTest, DraftsOutliveTheConnectionUntilSentOrOld) {
    store_.Begin();
    // Saving again under a key replaces its draft, and saving empty text deletes it, so "gone" is
    // not listed. Drafts come back sorted by key.
    store_.SaveDraft("old", G(u8"<P>订单号 B-77</P>"), 46000.5);
    store_.SaveDraft("new", "<P>first</P>", 46010.5);
    store_.SaveDraft("new", "<P>second</P>", 46010.6);
    store_.SaveDraft("gone", "<P>x</P>", 46010.7);
    store_.SaveDraft("gone", "", 46010.8);
    store_.Commit();
    using Drafts = std::vector<std::pair<std::string, std::string>>;
    {
        HistoryStore again(dir_ / "h/site_40op.sqlite");
        EXPECT_EQ(again.Drafts(), (Drafts{{"new", "<P>second</P>"}, {"old", G(u8"<P>订单号 B-77</P>")}}));
    }
    EXPECT_EQ(Keys("B-77"), std::vector<std::string>{});
    store_.Begin();
    // Retention goes by each draft's saved time: old's at 46000.5 goes, new's at 46010.6 stays.
    store_.RemoveBefore(46005);
    store_.Commit();
    EXPECT_EQ(store_.Drafts(), (Drafts{{"new", "<P>second</P>"}}));
    store_.Clear();
    EXPECT_EQ(store_.Drafts(), Drafts{});
}

TEST_F(HistoryStoreTest, FileIsPrivate) {
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "h/site_40op.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ / "h").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Opening a missing file with false as the second argument throws rather than creating the
    // file.
    EXPECT_THROW(HistoryStore(dir_ / "missing.sqlite", false), HistoryError);
}

// The tables as the first version of the program made them, without the search index.
const char* const kFirstLayout =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE conversations(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
    " vid TEXT NOT NULL DEFAULT '', guest_id TEXT NOT NULL DEFAULT '', guest_name TEXT NOT NULL DEFAULT '',"
    " area TEXT NOT NULL DEFAULT '', page_url TEXT NOT NULL DEFAULT '', refer_url TEXT NOT NULL DEFAULT '',"
    " key_name TEXT NOT NULL DEFAULT '', key_value TEXT NOT NULL DEFAULT '', question TEXT NOT NULL DEFAULT '',"
    " start_time REAL NOT NULL DEFAULT 0, end_time REAL NOT NULL DEFAULT 0,"
    " op_login TEXT NOT NULL DEFAULT '', op_name TEXT NOT NULL DEFAULT '', mine INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX conversations_guest ON conversations(guest_id, start_time);"
    "CREATE INDEX conversations_start ON conversations(start_time);"
    "CREATE TABLE messages(id INTEGER PRIMARY KEY,"
    " conversation INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
    " kind INTEGER NOT NULL, sender TEXT NOT NULL DEFAULT '', time REAL NOT NULL DEFAULT 0,"
    " html TEXT NOT NULL, plain TEXT NOT NULL);"
    "CREATE INDEX messages_conversation ON messages(conversation, id);"
    "CREATE TABLE transfers(id INTEGER PRIMARY KEY,"
    " conversation INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
    " time REAL NOT NULL, op_name TEXT NOT NULL);"
    "CREATE INDEX transfers_conversation ON transfers(conversation);";

// What the second version added: the search index reading the lines' text, and the compact lines.
const char* const kSecondLayoutSteps =
    "CREATE VIRTUAL TABLE message_text USING fts5(plain, content='messages', content_rowid='id',"
    " tokenize='trigram', detail='none', columnsize=0);"
    "CREATE TRIGGER messages_indexed AFTER INSERT ON messages BEGIN"
    " INSERT INTO message_text(rowid, plain) VALUES (new.id, new.plain); END;"
    "CREATE TRIGGER messages_unindexed AFTER DELETE ON messages BEGIN"
    " INSERT INTO message_text(message_text, rowid, plain) VALUES ('delete', old.id, old.plain); END;"
    "ALTER TABLE messages ADD COLUMN framed INTEGER NOT NULL DEFAULT 0;";

// Opens its own raw SQLite connection and runs the whole script. It closes before asserting, so a
// failure leaves no open handle. The ASSERTs return only from this helper, so the calling test
// carries on.
void WriteFile(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string why = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

// The number the query gives, read from the file by a connection of its own.
int Count(const std::string& path, const char* sql) {
    // Returns -1 if the file cannot be opened or the query gives no row; otherwise it returns the
    // first column of the last row.
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_exec(db, sql, [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
        }, &n, nullptr);
    }
    sqlite3_close(db);
    return n;
}

// A file written by the first version of the program: the tables without the search index.
TEST(HistoryMigration, FirstVersionFileGainsTheSearchIndex) {
    test::TempDir dir;
    const std::string path = dir / "v1.sqlite";
    const std::string zhang = GbkToUtf8(G(u8"张三")), text = GbkToUtf8(G(u8"请问快递几天到"));
    WriteFile(path, std::string(kFirstLayout) +
                        "INSERT INTO conversations(key, guest_id, guest_name, start_time) VALUES ('r1', 'g1', '" +
                        zhang + "', 46000);"
                        "INSERT INTO messages(conversation, kind, sender, time, html, plain)"
                        " VALUES (1, 0, '" + zhang + "', 46000.1, '<p>" + text + "</p>', '" + text + "');"
                        "PRAGMA user_version=1;");

    HistoryStore store(path);
    EXPECT_EQ(store.schemaVersion(), kHistorySchemaVersion);
    SearchFilter f;
    f.words = G(u8"快递几天");
    const auto hits = store.Search(f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].conversation.info.guestName, G(u8"张三"));
    // ... and lines added after the migration are indexed as they come.
    store.Begin();
    store.AddLine("r1", Line(G(u8"明天发货"), 46000.2));
    store.Commit();
    f.words = G(u8"明天发货");
    EXPECT_EQ(store.Search(f).size(), 1u);
}

// A file of the second version, two chats' lines interleaved as they were written: each chat keeps
// exactly its own lines, in order, and retention removes them with their transfers.
TEST(HistoryMigration, SecondVersionFileKeepsEachChatsLines) {
    test::TempDir dir;
    const std::string path = dir / "v2.sqlite";
    // Inserting the lines interleaved makes the ids of chats a and b alternate. Each chat must
    // still get back only its own lines, in insertion order.
    WriteFile(path, std::string(kFirstLayout) + kSecondLayoutSteps +
                        "INSERT INTO conversations(key, guest_id, start_time) VALUES ('a', 'g1', 46000), ('b', 'g2', 46001);"
                        "INSERT INTO messages(conversation, kind, sender, time, html, plain) VALUES"
                        " (1, 0, 'x', 46000.1, '<p>a one</p>', 'a one'), (2, 0, 'y', 46001.1, '<p>b one</p>', 'b one'),"
                        " (1, 1, 'op', 46000.2, '<p>a two</p>', 'a two'), (2, 1, 'op', 46001.2, '<p>b two</p>', 'b two'),"
                        " (1, 0, 'x', 46000.3, '<p>a three</p>', 'a three');"
                        "INSERT INTO transfers(conversation, time, op_name) VALUES (1, 46000.2, 'op2'), (2, 46001.2, 'op3');"
                        "PRAGMA user_version=2;");

    auto plains = [](const std::optional<StoredConversation>& c) {
        std::vector<std::string> out;
        for (const LineRecord& line : c->lines) out.push_back(line.plain);
        return out;
    };
    {
        HistoryStore store(path);
        EXPECT_EQ(store.schemaVersion(), kHistorySchemaVersion);
        EXPECT_EQ(plains(store.ConversationByKey("a")), (std::vector<std::string>{"a one", "a two", "a three"}));
        EXPECT_EQ(plains(store.ConversationByKey("b")), (std::vector<std::string>{"b one", "b two"}));
        const std::optional<StoredConversation> a = store.ConversationByKey("a");
        EXPECT_EQ(a->lines[1].html, "<p>a two</p>");
        EXPECT_EQ(a->lines[0].sender, "x");
        EXPECT_EQ(a->lines[1].sender, "op");
        store.Begin();
        store.AddLine("b", Line("b three", 46001.3));
        store.UpsertConversation(Chat("c", 46002));
        store.AddLine("c", Line("c one", 46002.1));
        LineRecord four = Line("a four", 46000.4);
        four.sender = "x2";
        store.AddLine("a", four);
        store.Commit();
    }
    // A fresh store on the same file must see what the previous one committed.
    HistoryStore store(path);  // as opened again later
    EXPECT_EQ(plains(store.ConversationByKey("a")), (std::vector<std::string>{"a one", "a two", "a three", "a four"}));
    EXPECT_EQ(store.ConversationByKey("a")->lines[3].sender, "x2");
    EXPECT_EQ(plains(store.ConversationByKey("b")), (std::vector<std::string>{"b one", "b two", "b three"}));
    EXPECT_EQ(plains(store.ConversationByKey("c")), (std::vector<std::string>{"c one"}));
    // Line defaults the sender to the G name, so "b three" and "c one" share one writer.
    EXPECT_EQ(store.ConversationByKey("c")->lines[0].sender, G(u8"张三"));

    store.Begin();
    // Only "a" starts before 46000.5. The remaining four lines are b's three and c's one, and a's
    // transfer goes with it.
    EXPECT_EQ(store.RemoveBefore(46000.5), 1);
    store.Commit();
    EXPECT_FALSE(store.ConversationByKey("a"));
    EXPECT_EQ(store.LineCount(), 4);
    EXPECT_EQ(store.ConversationByKey("b")->transfers.size(), 1u);
    SearchFilter f;
    f.words = "a four";
    EXPECT_TRUE(store.Search(f).empty());
    f.words = "b three";
    EXPECT_EQ(store.Search(f).size(), 1u);
    // Nothing of the removed chat stays behind, not even its visitor's name.
    EXPECT_EQ(Count(path, "SELECT count(*) FROM transfers"), 1);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM writers WHERE name = 'x2'"), 0);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM writers"), 1);  // the writer of "b three" and "c one"
}

TEST(HistoryMigration, FileOfANewerVersionIsRefusedUntouched) {
    test::TempDir dir;
    const std::string path = dir / "v9.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=9", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // user_version 9 is above any version the store handles, so the constructor throws.
    EXPECT_THROW(HistoryStore{path}, HistoryError);
}

TEST(HistoryLocation, DaysToKeep) {
    const struct {
        const char* settings;
        int days;
    } cases[] = {
        {"", kDefaultHistoryDays},
        {"[workbench]\r\nHistoryDays=30\r\n", 30},
        {"[workbench]\r\nHistoryDays=0\r\n", 0},
        {"[workbench]\r\nHistoryDays=-5\r\n", 0},
        {"[workbench]\r\nHistoryDays=\r\n", kDefaultHistoryDays},
    };
    for (const auto& c : cases) {
        TFileConfig config;
        config.Parse(c.settings);
        EXPECT_EQ(HistoryDays(config), c.days) << c.settings;
    }
}

TEST(HistoryLocation, AnyNamesMakeOneSafeFileName) {
    test::TempDir dir;
    // MORVALE_HOME decides where the history directory goes.
    test::ScopedEnv home("MORVALE_HOME", dir.path());
    EXPECT_EQ(HistoryFilePath("demo", "op01"), dir / "history/demo_40op01.sqlite");
    // Site and login are joined by "_40". Characters that could escape the directory, such as the
    // leading '.' and every '/', become '_' plus their hex code (2e, 2f).
    EXPECT_EQ(HistoryFilePath("../x", "a/b"), dir / "history/_2e._2fx_40a_2fb.sqlite");
    // Underscores inside the names are escaped too, so the join cannot be ambiguous.
    EXPECT_NE(HistoryFilePath("a_40b", "c"), HistoryFilePath("a", "b_40c"));
}

// The export suggests the visitor and the chat's day as the file's name, whatever the name holds.
TEST(HistoryText, ExportFileNameNamesTheVisitorAndTheDay) {
    const DateTime day = *TextToDateTime("2026-12-14 09:30:00");
    const struct {
        const char* why;
        std::string visitor, file;
    } cases[] = {
        {"address", G(u8"访客[10.4.0.1]"), G(u8"访客[10.4.0.1]_2026-12-14.html")},
        {"guest name", G(u8"张三[北京]"), G(u8"张三[北京]_2026-12-14.html")},
        {"separators and controls", "a/b\\c:d*e?\"f<g>h|i\tj", "a_b_c_d_e__f_g_h_i_j_2026-12-14.html"},
        {"second byte 0x5C kept", G(u8"俓[1]"), G(u8"俓[1]_2026-12-14.html")},
        {"nothing", "", "chat_2026-12-14.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportFileName(c.visitor, day), c.file) << c.why;
}

// Lines are stored without their frame where it can be made again: what is read back is the line
// byte for byte (text brought back after a restart must match what the transcript holds).
TEST(HistoryText, StoredLinesComeBackByteForByte) {
    test::TempDir dir;
    HistoryStore store(dir / "lines.sqlite");
    Visitor visitor;
    visitor.guestName = G(u8"老<李>");
    visitor.area = "&";
    const DateTime at = *TextToDateTime("2026-12-01 10:00:00");
    const std::vector<std::string> lines = {
        VisitorMessageFragment(visitor, G(u8"在吗 a&lt;b"), at),
        VisitorMessageFragment(visitor, G(u8"<b>粗体</b> &amp; <img src=x>"), at + 0.1),
        OwnMessageFragment(G(u8"小王"), G(u8"<p>您好</p>"), at + 0.2),
        NoticeFragment(G(u8"对话已结束"), at + 0.3),
        FailedSendFragment(G(u8"<div>没发出去</div>")),
        "<b>x &lt; y</b>",
        "",
    };
    ConversationRecord chat;
    chat.key = "r";
    store.UpsertConversation(chat);
    // Each fragment is converted with fallback time 1 and stored. Its html must come back equal,
    // escapes included, even for unknown markup and the empty line.
    for (const std::string& line : lines) store.AddLine("r", LineFromTranscript(line, 1));
    const auto back = store.ConversationByKey("r");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->lines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(back->lines[i].html, lines[i]) << i;
}

TEST(HistoryText, TranscriptLinesAreTakenApart) {
    const DateTime at = *TextToDateTime("2026-12-01 10:00:00");
    // A known fragment is split into kind, sender and time, with entities decoded in plain.
    const LineRecord own = LineFromTranscript(OwnMessageFragment(G(u8"小王"), G(u8"您好 &amp; 欢迎"), at), 1);
    EXPECT_EQ(own.kind, LineKind::OwnMessage);
    EXPECT_EQ(own.sender, G(u8"小王"));
    EXPECT_DOUBLE_EQ(own.time, at);
    EXPECT_EQ(own.plain, G(u8"您好 & 欢迎"));
    const LineRecord notice = LineFromTranscript(NoticeFragment(G(u8"对话已结束"), at), 1);
    EXPECT_EQ(notice.kind, LineKind::Notice);
    EXPECT_EQ(notice.plain, G(u8"对话已结束"));
    // A line in no known markup is kept whole, its text still searchable.
    const LineRecord odd = LineFromTranscript("<b>x &lt; y</b>", 5);
    EXPECT_EQ(odd.kind, LineKind::Notice);
    EXPECT_EQ(odd.plain, "x < y");
    EXPECT_EQ(odd.html, "<b>x &lt; y</b>");
    EXPECT_DOUBLE_EQ(odd.time, 5);
}

}  // namespace
}  // namespace morvale
