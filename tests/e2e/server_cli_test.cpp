// The real service as a site runs it: `morvale-server init` and `operator add` make a data folder,
// `serve` runs on it, morvale-cli signs in as an operator and a visitor talks through the widget's
// API. Then the server is killed with SIGKILL mid-chat and started again on the same folder (or the
// same PostgreSQL database): the operator's session goes on and every line either side was told had
// arrived is still there.

#include <httplib.h>
#include <signal.h>

#include <regex>
#include <string>

#include "core/temp_dir.h"
#include "support/child_process.h"
#include "support/private_postgres.h"
#include "support/server_process.h"
#include "support/until.h"

namespace morvale::test {
namespace {

const std::string kPass = "op01-pass-9";

// UTF-8 text (narrow literals are GBK in this build; the CLI writes UTF-8).
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

Cli SignedInCli(const ServerProcess& server, const std::string& pass) {
    return OperatorCli(server.BaseUrl(), pass);
}

TEST(ServerWithCli, WrongPasswordsAreRefusedThenThrottled) {
    TempDir dir;
    ASSERT_TRUE(InitServerData(dir / "data", "demo", {{"op01", kPass}}));
    ServerProcess server(dir / "data");
    ASSERT_GT(server.port, 0);
    for (int i = 0; i < 5; ++i) {
        Cli cli = SignedInCli(server, "wrong-" + std::to_string(i));
        EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":false"}), "");
        EXPECT_EQ(cli.Wait(), 3);
        EXPECT_NE(cli.ErrText().find(U8(u8"工号或密码错误")), std::string::npos) << cli.ErrText();
    }
    // Past the free failures even the right password waits.
    Cli throttled = SignedInCli(server, kPass);
    EXPECT_EQ(throttled.Wait(), 3);
    EXPECT_NE(throttled.ErrText().find(U8(u8"稍后再试")), std::string::npos) << throttled.ErrText();
    EXPECT_EQ(server.ErrText().find("wrong-0"), std::string::npos);
}

// The chat of the test below, on the store given.
void ChatOutlivesSigkill(const ServerStoreArgs& data) {
    ASSERT_TRUE(InitServerData(data, "demo", {{"op01", kPass}}));
    auto server = std::make_unique<ServerProcess>(data);
    const int port = server->port;
    ASSERT_GT(port, 0);

    Cli cli = SignedInCli(*server, kPass);
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"}), "") << cli.ErrText();
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");

    WidgetVisitor visitor(port, R"({"site":"demo","url":"http://127.0.0.2:8081/shoes","title":"Shoes"})");
    ASSERT_TRUE(visitor.Arrive());
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAdd\"", "\"vid\":\"" + visitor.vid + "\"", "Shoes"}), "");
    ASSERT_NE(visitor.Post("call", R"({"question":"do you ship abroad?"})"), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorCall\"", "do you ship abroad?"}), "");
    cli.Send("accept " + visitor.vid);
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"vid\":\"" + visitor.vid + "\"", "\"state\":5"}), "");

    ASSERT_NE(visitor.Post("send", R"({"text":"visitor-line-1 <b>bold?</b>"})"), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorMsg\"", "visitor-line-1"}), "");
    cli.Send("send " + visitor.vid + " <div>operator-line-1</div>");
    ASSERT_TRUE(Until([&] { return visitor.Inbox().find("operator-line-1") != std::string::npos; }));

    // Killed mid-chat, started again on the same folder and port.
    server->Signal(SIGKILL);
    EXPECT_EQ(server->Wait(), 128 + SIGKILL);
    server.reset();
    server = std::make_unique<ServerProcess>(data, std::vector<std::string>{}, port);
    ASSERT_EQ(server->port, port) << server->ErrText();

    // The operator's session goes on (or signs in again by itself); the visitor's token still holds.
    ASSERT_NE(visitor.Post("send", R"({"text":"visitor-line-2"})"), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorMsg\"", "visitor-line-2"}, std::chrono::seconds(60)), "")
        << cli.ErrText();
    cli.Send("send " + visitor.vid + " <div>operator-line-2</div>");
    ASSERT_TRUE(Until([&] { return visitor.Inbox().find("operator-line-2") != std::string::npos; }));

    // Every acknowledged line, both sides, in the chat's transcript as the site's administrator sees
    // it on the history page.
    const std::string list = AdminPage(port, "/setting/chat_msglist.php");
    std::smatch rid;
    ASSERT_TRUE(std::regex_search(list, rid, std::regex("rid=(R[0-9]+)"))) << list;
    const std::string history = AdminPage(port, "/setting/chat_msglist.php", "&rid=" + rid[1].str());
    for (const char* line : {"visitor-line-1", "operator-line-1", "visitor-line-2", "operator-line-2"})
        EXPECT_NE(history.find(line), std::string::npos) << line << " missing from " << history;
    // What the visitor typed is text there, not markup.
    EXPECT_EQ(history.find("<b>bold?</b>"), std::string::npos) << history;

    cli.Send("quit");
    EXPECT_EQ(cli.Wait(), 0);
}

TEST(ServerWithCli, OperatorAndVisitorChatAndNothingAcknowledgedIsLostToSigkill) {
    TempDir dir;
    ChatOutlivesSigkill(dir / "data");
}

// The same on a PostgreSQL store: `serve --store postgresql://...`, killed, started again.
TEST(ServerWithCli, OnPostgresqlTooNothingAcknowledgedIsLostToSigkill) {
    ChatOutlivesSigkill(ServerStoreArgs::Postgres(PrivatePostgres::Get().NewDatabase()));
}

// With nobody signed in a visitor leaves a message; the server is killed and started again: the
// message is still there and still counted as unread.
TEST(ServerWithCli, ALeftMessageOutlivesSigkill) {
    TempDir dir;
    const std::string data = dir / "data";
    ASSERT_TRUE(InitServerData(data, "demo", {{"op01", kPass}}));
    auto server = std::make_unique<ServerProcess>(data);
    const int port = server->port;
    ASSERT_GT(port, 0);
    WidgetVisitor visitor(port, R"({"site":"demo","url":"http://127.0.0.2:8081/","title":"Home"})");
    ASSERT_TRUE(visitor.Arrive());
    ASSERT_NE(visitor.Post("message", R"({"name":"Li","contact":"li@example.com","text":"left-while-closed"})"), "");

    server->Signal(SIGKILL);
    server->Wait();
    server = std::make_unique<ServerProcess>(data, std::vector<std::string>{}, port);
    ASSERT_EQ(server->port, port) << server->ErrText();

    Cli cli = SignedInCli(*server, kPass);
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"leaveMsgCount\":1"}), "") << cli.ErrText();
    EXPECT_NE(AdminPage(port, "/setting/leavemsg.php").find("left-while-closed"), std::string::npos);
    cli.Send("quit");
    EXPECT_EQ(cli.Wait(), 0);
}

}  // namespace
}  // namespace morvale::test
