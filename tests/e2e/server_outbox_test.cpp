// The operator's lines through an outage of the real service: morvale-server is killed while the
// operator (morvale-cli) writes, and started again; every line arrives once, in the order typed, at
// the visitor (the widget's inbox) and in the store (the history page). A file past the service's own
// limit, which the sign-in reply names, is refused before anything is sent.

#include <signal.h>

#include <fstream>
#include <regex>
#include <string>

#include "core/temp_dir.h"
#include "support/child_process.h"
#include "support/server_process.h"
#include "support/until.h"

namespace morvale::test {
namespace {

const std::string kPass = "op01-pass-9";

std::string OutText(Cli& cli) {
    std::string text;
    for (const auto& line : cli.Lines()) text += line + "\n";
    return text;
}

// Where each text occurs in `text`, in order.
std::vector<std::size_t> Occurrences(const std::string& text, const std::string& what) {
    std::vector<std::size_t> at;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        at.push_back(pos);
    return at;
}

// Each line once, and in order.
void ExpectOnceInOrder(const std::string& text, const std::vector<std::string>& lines, const char* where) {
    std::size_t last = 0;
    for (const std::string& line : lines) {
        const std::vector<std::size_t> at = Occurrences(text, line);
        ASSERT_EQ(at.size(), 1u) << line << " in " << where << ": " << text;
        EXPECT_GT(at[0], last) << line << " out of order in " << where;
        last = at[0];
    }
}

TEST(ServerOutbox, LinesWrittenDuringAnOutageArriveOnceInOrderAndAnOversizedFileIsRefusedUpFront) {
    TempDir dir;
    const std::string data = dir / "data";
    ASSERT_TRUE(InitServerData(data, "demo", {{"op01", kPass}}));
    auto server = std::make_unique<ServerProcess>(data);
    const int port = server->port;
    ASSERT_GT(port, 0);

    Cli cli = OperatorCli(server->BaseUrl(), kPass);
    // The sign-in reply names the service's limit on a file (10 MiB).
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"}), "") << cli.ErrText();
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");
    WidgetVisitor visitor(port, R"({"site":"demo","url":"http://127.0.0.2:8081/shoes","title":"Shoes"})");
    ASSERT_TRUE(visitor.Arrive());
    ASSERT_NE(visitor.Post("call", R"({"question":"where is my order?"})"), "");
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorCall\""}), "");
    cli.Send("accept " + visitor.vid);
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"state\":5"}), "");
    cli.Send("send " + visitor.vid + " <div>line-before</div>");
    ASSERT_TRUE(Until([&] { return visitor.Inbox().find("line-before") != std::string::npos; }));

    // A 12 MB file is refused before any byte goes out, naming the limit; the visitor gets nothing.
    const std::string big = dir / "big-12MB.zip";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(12 * 1000 * 1000 - 1);
        out.put('x');
    }
    cli.Send("sendfile " + visitor.vid + " " + big);
    EXPECT_NE(cli.WaitFor({"\"error\"", "big-12MB.zip", "10 MB"}), "") << OutText(cli);

    // The service goes away while the operator writes.
    server->Signal(SIGKILL);
    EXPECT_EQ(server->Wait(), 128 + SIGKILL);
    server.reset();
    const std::vector<std::string> lines = {"outage-line-1", "outage-line-2", "outage-line-3"};
    for (const std::string& line : lines) cli.Send("send " + visitor.vid + " <div>" + line + "</div>");
    // The first line's request is given up: it waits in the outbox with the others, nothing failed.
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcMsgQueued\""}, std::chrono::seconds(60)), "") << OutText(cli);
    EXPECT_EQ(OutText(cli).find("CbcMsgSendFailed"), std::string::npos) << OutText(cli);

    server = std::make_unique<ServerProcess>(data, std::vector<std::string>{}, port);
    ASSERT_EQ(server->port, port) << server->ErrText();
    cli.Send("send " + visitor.vid + " <div>line-after</div>");

    std::vector<std::string> all = lines;
    all.insert(all.begin(), "line-before");
    all.push_back("line-after");
    std::string inbox;
    ASSERT_TRUE(Until(
        [&] {
            inbox = visitor.Inbox();
            return inbox.find("line-after") != std::string::npos;
        },
        std::chrono::seconds(90)))
        << OutText(cli) << cli.ErrText();
    ExpectOnceInOrder(inbox, all, "the visitor's inbox");
    EXPECT_EQ(inbox.find("big-12MB"), std::string::npos);

    const std::string list = AdminPage(port, "/setting/chat_msglist.php");
    std::smatch rid;
    ASSERT_TRUE(std::regex_search(list, rid, std::regex("rid=(R[0-9]+)"))) << list;
    ExpectOnceInOrder(AdminPage(port, "/setting/chat_msglist.php", "&rid=" + rid[1].str()), all, "the store");

    cli.Send("quit");
    EXPECT_EQ(cli.Wait(), 0);
}

}  // namespace
}  // namespace morvale::test
