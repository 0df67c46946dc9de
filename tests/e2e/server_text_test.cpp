// Every text a visitor or an operator writes arrives as written, characters outside GBK included: the
// real morvale-server with morvale-cli as the operator and the widget's API as the visitor, each text
// read where the other side reads it and in the store (SQLite, then PostgreSQL) as GB18030 bytes.

#include <httplib.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/temp_dir.h"
#include "core/text_utils.h"
#include "service/json.h"
#include "support/child_process.h"
#include "support/private_postgres.h"
#include "support/server_process.h"
#include "support/until.h"

namespace morvale::test {
namespace {

const std::string kPass = "op01-pass-9";

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A text as typed (UTF-8) and the bytes the store must hold for it: the same text as a narrow literal,
// which this build's compiler encodes in GB18030 on its own, without the program's converter.
struct Written {
    std::string utf8, stored;
};

// The texts of the conversation below: emoji, the yen sign before digits, CJK extension B, a
// combining mark, and plain GBK beside them.
const Written kTitle{U8(u8"¥399 跑鞋👟"), "¥399 跑鞋👟"};
const Written kQuestion{U8(u8"吗？😀👟"), "吗？😀👟"};
const Written kGuestName{U8(u8"小王😀"), "小王😀"};
const Written kVisitorLine{U8(u8"第二行 e\u0301 𠀀"), "第二行 e\u0301 𠀀"};
const Written kOperatorLine{U8(u8"您好👟，¥399 有货"), "您好👟，¥399 有货"};
const Written kFileName{U8(u8"订单发票 😀.pdf"), "订单发票 😀.pdf"};
const Written kLeftName{U8(u8"李😀"), "李😀"};
const Written kLeftText{U8(u8"留言👟 𠀀 ¥399"), "留言👟 𠀀 ¥399"};

// A store's columns as hexadecimal bytes (lower case), one row a line.
class StoreReader {
  public:
    virtual ~StoreReader() = default;
    virtual std::string Hex(const std::string& table, const std::string& column) = 0;
};

class SqliteReader : public StoreReader {
  public:
    explicit SqliteReader(std::string path) : path_(std::move(path)) {}
    std::string Hex(const std::string& table, const std::string& column) override {
        sqlite3* db = nullptr;
        std::string out;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, ("SELECT lower(hex(" + column + ")) FROM " + table).c_str(), -1, &s,
                                   nullptr) == SQLITE_OK) {
                while (sqlite3_step(s) == SQLITE_ROW)
                    out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + std::string("\n");
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return out;
    }

  private:
    std::string path_;
};

class PostgresReader : public StoreReader {
  public:
    explicit PostgresReader(std::string database) : database_(std::move(database)) {}
    std::string Hex(const std::string& table, const std::string& column) override {
        return PrivatePostgres::Get().One(
            "SELECT string_agg(encode(" + column + ", 'hex'), E'\\n') FROM " + table, database_);
    }

  private:
    std::string database_;
};

// "NAME" of "postgresql:///NAME?host=...".
std::string DatabaseName(const std::string& url) {
    const std::size_t start = url.find("///") + 3;
    return url.substr(start, url.find('?') - start);
}

// Every string of the visitor's inbox, one a line (UTF-8, whatever escapes the JSON used).
std::string InboxTexts(WidgetVisitor& visitor) {
    std::string out;
    const auto inbox = service::ParseJson(visitor.Inbox());
    if (!inbox || !inbox->contains("events")) return out;
    for (const auto& entry : (*inbox)["events"])
        for (const auto& [key, value] : entry.items())
            if (value.is_string()) out += key + "=" + value.get<std::string>() + "\n";
    return out;
}

// The JSON text of a value as morvale-cli prints it (UTF-8, not escaped).
std::string Quoted(const std::string& key, const std::string& utf8) {
    return "\"" + key + "\":" + service::DumpJson(service::Json(utf8));
}

// The store holds each text in GB18030, character for character.
void ExpectStored(StoreReader& reader) {
    struct Place {
        const Written& text;
        const char* table;
        const char* column;
    } places[] = {
        {kTitle, "pages", "title"},           {kGuestName, "visitors", "guest_name"},
        {kQuestion, "chats", "question"},     {kVisitorLine, "lines", "html"},
        {kOperatorLine, "lines", "html"},     {kFileName, "files", "name"},
        {kFileName, "lines", "html"},         {kLeftName, "left_messages", "name"},
        {kLeftText, "left_messages", "text"}, {kOperatorLine, "inbox", "entry"},
    };
    for (const Place& p : places) {
        std::string hex;
        EXPECT_TRUE(Until([&] {
            hex = reader.Hex(p.table, p.column);
            return hex.find(HexLower(p.text.stored)) != std::string::npos;
        })) << p.table
            << "." << p.column << " lacks " << p.text.utf8 << ":\n"
            << hex;
    }
}

void TextsArriveAsWritten(const ServerStoreArgs& store, StoreReader& reader) {
    ASSERT_TRUE(InitServerData(store, "demo", {{"op01", kPass}}));
    ServerProcess server(store);
    ASSERT_GT(server.port, 0) << server.ErrText();
    Cli cli = OperatorCli(server.BaseUrl(), kPass);
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"}), "") << cli.ErrText();
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");

    // The page title, as the visitor arrives.
    service::Json arrival{{"site", "demo"}, {"url", "http://127.0.0.2:8081/shoes"}, {"title", kTitle.utf8}};
    WidgetVisitor visitor(server.port, service::DumpJson(arrival));
    ASSERT_TRUE(visitor.Arrive());
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAdd\"", Quoted("pageTitle", kTitle.utf8)}), "");

    // A left message; the operator reads it on the operator pages (GBK HTML).
    const service::Json left{
        {"name", kLeftName.utf8}, {"contact", "li@example.com"}, {"text", kLeftText.utf8}};
    ASSERT_NE(visitor.Post("message", service::DumpJson(left)), "");
    const std::string leftPage = GbkToUtf8(AdminPage(server.port, "/setting/leavemsg.php"));
    EXPECT_NE(leftPage.find(kLeftName.utf8), std::string::npos) << leftPage;
    EXPECT_NE(leftPage.find(kLeftText.utf8), std::string::npos) << leftPage;

    // The opening question and the guest name.
    const service::Json call{{"question", kQuestion.utf8}, {"name", kGuestName.utf8}};
    ASSERT_NE(visitor.Post("call", service::DumpJson(call)), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorCall\"", Quoted("question", kQuestion.utf8),
                           Quoted("guestName", kGuestName.utf8)}),
              "")
        << cli.ErrText();
    cli.Send("accept " + visitor.vid);
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"vid\":\"" + visitor.vid + "\"", "\"state\":5"}),
              "");

    // A chat line each way.
    ASSERT_NE(visitor.Post("send", service::DumpJson(service::Json{{"text", kVisitorLine.utf8}})), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorMsg\"", kVisitorLine.utf8}), "");
    cli.Send("send " + visitor.vid + " <div>" + kOperatorLine.utf8 + "</div>");

    // A file, its name percent-encoded in UTF-8 as the widget sends it.
    httplib::Client http("127.0.0.1", server.port);
    const httplib::Headers headers{{"Origin", "http://127.0.0.1:" + std::to_string(server.port)},
                                   {"X-Visitor-Token", visitor.token},
                                   {"X-File-Name", UrlEncode(kFileName.utf8)}};
    const auto upload = http.Post("/w/api/upload", headers, "%PDF-1.4 test", "application/octet-stream");
    ASSERT_TRUE(upload && upload->status == 200) << (upload ? upload->body : "no answer");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorMsg\"", ">" + kFileName.utf8 + "</a>"}), "");

    // The visitor's side shows its own question, line and file, and the operator's line.
    std::string inbox;
    EXPECT_TRUE(Until([&] {
        inbox = InboxTexts(visitor);
        return inbox.find(kOperatorLine.utf8) != std::string::npos;
    })) << inbox;
    for (const Written* w : {&kQuestion, &kVisitorLine, &kFileName, &kOperatorLine})
        EXPECT_NE(inbox.find(w->utf8), std::string::npos) << w->utf8 << " not in the inbox:\n" << inbox;

    ExpectStored(reader);

    cli.Send("quit");
    EXPECT_EQ(cli.Wait(), 0);
}

// And `migrate` copies the SQLite store's bytes into PostgreSQL as they are.
TEST(ServerText, EveryTextArrivesAsWrittenOnSqliteAndMigratesAsItIs) {
    TempDir dir;
    SqliteReader reader(dir / "data/morvale.db");
    TextsArriveAsWritten(dir / "data", reader);
    if (HasFatalFailure()) return;
    const std::string url = PrivatePostgres::Get().NewDatabase();
    ASSERT_EQ(ServerCommand({"migrate", "--data", dir / "data", "--to", url}), 0);
    PostgresReader migrated(DatabaseName(url));
    ExpectStored(migrated);
}

TEST(ServerText, EveryTextArrivesAsWrittenOnPostgresql) {
    const std::string url = PrivatePostgres::Get().NewDatabase();
    PostgresReader reader(DatabaseName(url));
    TextsArriveAsWritten(ServerStoreArgs::Postgres(url), reader);
}

}  // namespace
}  // namespace morvale::test
