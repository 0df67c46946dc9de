// The history kept by morvale-cli run against the real stand-in service, read back with
// morvale-cli history; and a run killed in the middle of a chat getting its text back.

#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/temp_dir.h"
#include "support/child_process.h"
#include "support/until.h"

namespace morvale::test {
namespace {

// Reinterprets a u8 literal's char8_t bytes as char, so UTF-8 text compares directly with the
// program's std::string output.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Returns the first string value of the named key, or empty when the key is absent; a value
// holding a double quote does not match and also gives empty.
std::string Field(const std::string& json, const std::string& name) {
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) return m[1];
    return {};
}

// status is -1 when popen fails or the command did not exit normally.
struct Finished {
    int status;
    std::string out;
    std::string err;
};

// morvale-cli history ... on the given home, run to its end with all its output read.
Finished History(const std::string& home, std::vector<std::string> args) {
    // Single-quotes each word for the shell and turns each ' into '\'' so it cannot end the
    // quoting; it's becomes 'it'\''s'.
    auto quoted = [](const std::string& a) { return "'" + std::regex_replace(a, std::regex("'"), "'\\''") + "'"; };
    // MORVALE_HOME is set only for this command, pointing it at the same home the run under test
    // writes to.
    std::string command = "MORVALE_HOME=" + quoted(home) + " " + quoted(MORVALE_CLI) + " history";
    for (const std::string& a : args) command += " " + quoted(a);
    const std::string errFile = home + "/history-command.err";
    // Standard error goes to a file inside home, and standard input is /dev/null so the command
    // can never wait for input.
    command += " 2>" + quoted(errFile) + " </dev/null";
    Finished f{-1, {}, {}};
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return f;
    char buffer[4096];
    // Standard output is read to its end before pclose, which waits for the command and returns
    // its wait status.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) f.out.append(buffer, n);
    const int status = pclose(out);
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    // The error file is read after the command ends, then removed so it does not stay in home.
    f.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::remove(errFile.c_str());
    return f;
}

TEST(CliHistory, ChatIsFoundAgainAndARunKilledMidChatGetsItsTextBack) {
    TempDir home;
    ChildProcess::Options options;
    // Both Cli runs get this environment, so the second one finds the first one's store.
    options.env = {{"MORVALE_HOME", home.path()}};
    Sim sim;
    ASSERT_GT(sim.port, 0);
    const std::vector<std::string> signIn{"--site", "demo", "--user", "op01", "--pass", "123456",
                                          "--base-url", sim.BaseUrl()};
    std::string vid;
    {
        Cli cli(signIn, options);
        // The visitor-all callback marks a finished sign-in; the service's visitor events come
        // only after it.
        ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");
        vid = Field(sim.Control("visitor/arrive",
                                U8(u8R"({"site":"demo","area":"上海","guest_id":"g-77","guest_name":"老李"})")),
                    "vid");
        ASSERT_FALSE(vid.empty());
        ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + U8(u8R"(","question":"在吗"})")), "");
        ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorCall\""}), "");
        cli.Send("accept " + vid);
        ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"state\":5"}), "");
        ASSERT_NE(sim.Control("visitor/send", R"({"vid":")" + vid + U8(u8R"(","msg":"我想查询订单物流"})")), "");
        ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorMsg\""}), "");
        cli.Send("send " + vid + U8(u8" 正在帮您查快递单号 \"SF-1\""));

        // Written while the chat goes on, so a search made beside the run finds both sides.
        Finished found;
        // Retried because the store is written while the run goes on; each search is a separate
        // process reading that store.
        EXPECT_TRUE(Until([&] {
            found = History(home.path(), {"search", U8(u8"快递单号"), "--site", "demo", "--user", "op01"});
            return found.out.find(U8(u8"老李")) != std::string::npos;
        })) << found.out << found.err;
        EXPECT_EQ(found.status, 0);
        // The site given in upper case still finds the chat; --json output carries the text and
        // area fields checked below.
        found = History(home.path(), {"search", U8(u8"物流"), "--site", "DEMO", "--user", "op01", "--json"});
        EXPECT_NE(found.out.find(U8(u8"\"text\":\"我想查询订单物流\"")), std::string::npos) << found.out;
        EXPECT_NE(found.out.find(U8(u8"\"area\":\"上海\"")), std::string::npos);
        // The first "id": number in the JSON output names the conversation passed to show.
        const std::string id = [&] {
            std::smatch m;
            return std::regex_search(found.out, m, std::regex("\"id\":([0-9]+)")) ? std::string(m[1]) : "";
        }();
        ASSERT_FALSE(id.empty());
        const Finished shown = History(home.path(), {"show", id, "--site", "demo", "--user", "op01"});
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.out.find(U8(u8"在吗")), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(U8(u8"正在帮您查快递单号 \"SF-1\"")), std::string::npos);
        // Quotes typed into a search are text.
        found = History(home.path(), {"search", "\"SF-1\"", "--site", "demo", "--user", "op01"});
        EXPECT_NE(found.out.find(U8(u8"老李")), std::string::npos) << found.out;
        // A --since date far in the future leaves nothing to list, so the output is empty.
        EXPECT_EQ(History(home.path(), {"search", "SF-1", "--since", "2999-01-01", "--site", "demo", "--user", "op01"}).out,
                  "");

        // SIGKILL gives the run no chance to close the chat or sign out; the second run has to
        // recover from that.
        cli.Signal(SIGKILL);
        cli.Wait();
    }

    // Signed in again: the service's list brings the chat back, the store its text.
    Cli again(signIn, options);
    ASSERT_NE(again.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");
    again.Send("visitors");
    const std::string listed = again.WaitFor({"\"visitors\":["});
    // The visitor's message comes back in the listing, together with the line marking text
    // recovered from this machine.
    EXPECT_NE(listed.find(U8(u8"我想查询订单物流")), std::string::npos) << listed;
    EXPECT_NE(listed.find(U8(u8"恢复自本机的对话记录")), std::string::npos) << listed;
    again.Send("quit");
    EXPECT_EQ(again.Wait(), 0);
    // ... and nothing is stored twice.
    const Finished shown = History(home.path(), {"search", U8(u8"物流"), "--site", "demo", "--user", "op01"});
    const std::string line = U8(u8"我想查询订单物流");
    // Exactly one match: restoring the chat after the kill did not write its text into the store a
    // second time.
    EXPECT_EQ(Count(shown.out, line), 1u) << shown.out;
}

TEST(CliHistory, KeepingNoDaysMakesNoStore) {
    TempDir home;
    // The settings file uses CRLF line endings, and HistoryDays=0 keeps no days of history.
    std::ofstream(home / "morvale-cli.ini") << "[workbench]\r\nHistoryDays=0\r\n";
    ChildProcess::Options options;
    options.env = {{"MORVALE_HOME", home.path()}};
    Sim sim;
    ASSERT_GT(sim.port, 0);
    Cli cli({"--site", "demo", "--user", "op01", "--pass", "123456", "--base-url", sim.BaseUrl()}, options);
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");
    const std::string vid = Field(sim.Control("visitor/arrive", R"({"site":"demo"})"), "vid");
    ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + R"(","question":"hi"})"), "");
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorCall\""}), "");
    cli.Send("accept " + vid);
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"state\":5"}), "");
    cli.Send("send " + vid + " hello");
    cli.Send("quit");
    EXPECT_EQ(cli.Wait(), 0);
    // With no days kept, no history directory is made even after a whole chat.
    EXPECT_FALSE(std::filesystem::exists(home / "history"));
}

TEST(CliHistory, BadArgumentsAndMissingStoreAreClearErrors) {
    TempDir home;
    // Usage errors exit 2; an operator with no store exits 1. Each case checks its reason on
    // standard error.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{}, 2, "search or show expected"},
        {{"search", "--site", "demo", "--user", "op01"}, 2, "search needs WORDS"},
        {{"search", "x"}, 2, "--site and --user are required"},
        {{"show", "abc", "--site", "demo", "--user", "op01"}, 2, "conversation ID"},
        {{"search", "x", "--since", "yesterday", "--site", "demo", "--user", "op01"}, 2, "yyyy-mm-dd"},
        {{"search", "x", "--limit", "0", "--site", "demo", "--user", "op01"}, 2, "--limit"},
        {{"search", "x", "--frobnicate", "--site", "demo", "--user", "op01"}, 2, "unexpected option"},
        {{"search", "x", "--site", "demo", "--user", "nobody"}, 1, "no history kept"},
    };
    for (const auto& c : cases) {
        const Finished f = History(home.path(), c.args);
        EXPECT_EQ(f.status, c.status) << f.err;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    }
    // Looking did not make a store.
    EXPECT_FALSE(std::filesystem::exists(home / "history"));
}

}  // namespace
}  // namespace morvale::test
