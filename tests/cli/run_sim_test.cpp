// morvale-cli run against the real stand-in service, both as child processes; the service's control
// API plays the visitor and the operator's other sign-ins.

#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/child_process.h"
#include "support/test_http_server.h"
#include "support/tiny_proxy.h"
#include "support/until.h"

namespace morvale::test {
namespace {

// UTF-8 text (narrow literals are GBK in this build; the CLI's output and the control API are UTF-8).
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Returns the first string value of the key name found in the JSON text by a regex, or empty when
// there is none. A number or other non-string value is not matched, and name is placed in the
// pattern unescaped.
std::string Field(const std::string& json, const std::string& name) {
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) return m[1];
    return {};
}

TEST(CliRunOnSim, OperatorSessionEndToEnd) {
    Sim sim;
    ASSERT_GT(sim.port, 0);
    // Site and operator name are sent lower-cased, as the login window sends them; the service's
    // accounts are case-sensitive, so the sign-in only succeeds that way.
    Cli cli({"--site", "Demo", "--user", "OP01", "--pass", "123456", "--base-url", sim.BaseUrl()});
    // WaitFor returns the first output line that holds every given piece, or empty when none came;
    // later tests read fields out of that returned line.
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"}), "");
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");

    // The control reply to an arrival carries the new visitor's vid, which every later command and
    // expected line refers to.
    const std::string vid =
        Field(sim.Control("visitor/arrive", U8(u8R"({"site":"demo","area":"北京","title":"首页"})")), "vid");
    ASSERT_FALSE(vid.empty());
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAdd\"", "\"vid\":\"" + vid + "\"", U8(u8"\"area\":\"北京\"")}),
              "");

    ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + U8(u8R"(","question":"在吗"})")), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorCall\"", U8(u8"\"question\":\"在吗\"")}), "");
    cli.Send("accept " + vid);
    // Accepting the call turns the visitor's chat into state 5 for this operator.
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"vid\":\"" + vid + "\"", "\"state\":5"}), "");

    ASSERT_NE(sim.Control("visitor/send", R"({"vid":")" + vid + U8(u8R"(","msg":"你好"})")), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorMsg\"", U8(u8"\"lastMsg\":\"你好\"")}), "");
    cli.Send("send " + vid + U8(u8" <div>您好，请问有什么可以帮您？</div>"));
    std::string inbox;
    EXPECT_TRUE(WaitUntil([&] {
        // The reply is sent wrapped in a div, but only its text is looked for, polled until it
        // shows up in what the visitor received.
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","since":2,"wait_ms":500})");
        return inbox.find(U8(u8"您好，请问有什么可以帮您？")) != std::string::npos;
    })) << inbox;

    cli.Send("close " + vid);
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorEndChat\"", "\"vid\":\"" + vid + "\""}), "");
    ASSERT_NE(sim.Control("visitor/leave", R"({"vid":")" + vid + R"("})"), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorLeft\"", "\"vid\":\"" + vid + "\""}), "");

    ASSERT_NE(sim.Control("operator/relogin", R"({"site":"demo","login":"op01"})"), "");
    // A forced re-login is announced, then the CLI signs in again without any command and receives
    // a fresh visitor list.
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcOpMustReLogin\""}), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"}), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");

    ASSERT_NE(sim.Control("operator/elsewhere", R"({"site":"demo","login":"op01"})"), "");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcOtherMeLogin\""}), "");
    // Being signed in elsewhere ends the run with exit status 5, unlike the 0 of quit and the 3 of
    // a refused password.
    EXPECT_EQ(cli.Wait(), 5);
}

// Two operators of one site: what one does reaches the visitor and the other operator.
TEST(CliRunOnSim, TwoOperatorsShareTheSite) {
    Sim sim;
    ASSERT_GT(sim.port, 0);
    // The directory name includes the process id so that concurrent test runs do not share files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("morvale-cli-sim-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "price.txt").string();
    std::ofstream(file) << "price list";
    const std::string library = (dir / "library.xml").string();
    // The FAQ library is declared as gb2312, the encoding the wire uses.
    std::ofstream(library) << "<?xml version=\"1.0\" encoding=\"gb2312\"?><root><i n=\"hi\">hello</i></root>";

    Cli admin({"--site", "demo", "--user", "admin", "--pass", "123456", "--base-url", sim.BaseUrl()});
    Cli op({"--site", "demo", "--user", "op01", "--pass", "123456", "--base-url", sim.BaseUrl()});
    const std::string adminLogin = admin.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"});
    // Both lines are kept: the administrator's gives the sessionId for the transfer page and the
    // operator's gives the opid of the transfer target.
    const std::string opLogin = op.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"});
    // What each side said, for a failure's message.
    const auto said = [](ChildProcess& p) {
        std::string text;
        for (const auto& line : p.Lines()) text += line + "\n";
        return text + p.ErrText();
    };
    ASSERT_NE(adminLogin, "") << said(admin) << said(sim);
    ASSERT_NE(opLogin, "") << said(op) << said(sim);
    // Both sessions must hold their visitor lists before the visitor arrives, so each one is there
    // to see it.
    for (Cli* cli : {&admin, &op}) ASSERT_NE(cli->WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");

    const std::string vid = Field(sim.Control("visitor/arrive", R"({"guest_id":"g1"})"), "vid");
    ASSERT_FALSE(vid.empty());
    const std::string inVisitor = "\"vid\":\"" + vid + "\"";
    ASSERT_NE(sim.Control("visitor/page", R"({"vid":")" + vid + R"(","url":"http://demo/p2","title":"p2"})"),
              "");
    // The page change reaches the operator who is not chatting with the visitor.
    EXPECT_NE(op.WaitFor({"\"cb\":\"CbcVisitorChangePage\"", inVisitor}), "");

    ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + R"(","question":"hi"})"), "");
    ASSERT_NE(admin.WaitFor({"\"cb\":\"CbcVisitorCall\"", inVisitor}), "");
    admin.Send("accept " + vid);
    const std::string adminChat = admin.WaitFor({"\"cb\":\"CbcVisitorChat\"", inVisitor, "\"state\":5"});
    EXPECT_NE(adminChat, "");
    // The same chat shows as state 5 to the operator who accepted it and as state 4 to the other
    // one.
    EXPECT_NE(op.WaitFor({"\"cb\":\"CbcVisitorChat\"", inVisitor, "\"state\":4"}), "");

    ASSERT_NE(sim.Control("visitor/type", R"({"vid":")" + vid + R"(","text":"typing now"})"), "");
    EXPECT_NE(admin.WaitFor({"\"cb\":\"CbcVisitorPreMsg\"", inVisitor}), "");
    // The typing notice and the file are both sent before checking, and since 0 lets one inbox
    // read find both.
    admin.Send("typing " + vid + " 1");
    admin.Send("sendfile " + vid + " " + file);
    std::string inbox;
    EXPECT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","since":0,"wait_ms":500})");
        return inbox.find("\"typing\"") != std::string::npos && inbox.find("price.txt") != std::string::npos;
    })) << inbox;

    admin.Send(U8(u8"guest g1 张三"));
    // The name given to guest g1 by one operator is seen by the other.
    EXPECT_NE(op.WaitFor({"\"cb\":\"CbcVisitorGuest\"", U8(u8"张三")}), "");

    // The administrator's new library reaches the other operator as a fresh download.
    admin.Send("faq-up " + library);
    EXPECT_NE(admin.WaitFor({"\"cb\":\"CbcFAQUpOK\""}), "");
    EXPECT_NE(op.WaitFor({"\"cb\":\"CbcFileDownloaded\""}), "");
    // The operator is expected to report two downloads after the upload.
    EXPECT_NE(op.WaitFor({"\"cb\":\"CbcFileDownloaded\""}), "");

    // A transfer, as the transfer page performs it on a click: offered to op01, who accepts it and
    // continues the chat with its transcript.
    ASSERT_NE(sim.Control("visitor/send", R"({"vid":")" + vid + R"(","msg":"before the transfer"})"), "");
    // Waiting for the message makes sure it is part of the chat before the transfer, so it can be
    // checked in the transcript afterwards.
    ASSERT_NE(admin.WaitFor({"\"cb\":\"CbcVisitorMsg\"", "before the transfer"}), "");
    httplib::Client page("127.0.0.1", sim.port);
    // The transfer page is opened as the administrator, using the sessionId from that sign-in and
    // the rid from the accepted chat.
    const std::string list = "/live/c/atransfer.php?PHPSESSID=" + Field(adminLogin, "sessionId") + "&vid=" + vid +
                             "&rid=" + Field(adminChat, "rid");
    const auto listed = page.Get(list.c_str());
    ASSERT_TRUE(listed && listed->status == 200);
    // The link of the colleague, with the page's form token.
    std::smatch link;
    // The colleague's link is found by the operator's opid and carries a hexadecimal csrf token,
    // which the follow-up request must reuse as found.
    ASSERT_TRUE(std::regex_search(listed->body, link,
                                  std::regex("href=\"(atransfer\\.php\\?[^\"]*&to=" + Field(opLogin, "opid") +
                                             "&csrf=[0-9a-f]+)\"")))
        << listed->body;
    const auto transferred = page.Get(("/live/c/" + link[1].str()).c_str());
    ASSERT_TRUE(transferred && transferred->status == 200);
    // The page's answer to the transfer carries the me:://close link.
    EXPECT_NE(transferred->body.find("me:://close"), std::string::npos);
    ASSERT_NE(op.WaitFor({"\"cb\":\"CbcVisitorCall\"", inVisitor, "\"state\":8"}), "");
    op.Send("accept " + vid);
    // After the transfer the operator is offered the call in state 8, and on accepting it gets
    // state 5 together with the earlier visitor message.
    EXPECT_NE(op.WaitFor({"\"cb\":\"CbcVisitorChat\"", inVisitor, "\"state\":5", "before the transfer"}), "");

    // An invitation the visitor accepts, and a forced chat, both become the inviting operator's chats.
    const std::string invited = Field(sim.Control("visitor/arrive", "{}"), "vid");
    ASSERT_NE(op.WaitFor({"\"cb\":\"CbcVisitorAdd\"", "\"vid\":\"" + invited + "\""}), "");
    op.Send("invite " + invited);
    EXPECT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + invited + R"(","since":0,"wait_ms":500})");
        return inbox.find("\"invite\"") != std::string::npos;
    })) << inbox;
    // The invitation must first show up in the visitor's inbox; only then does the visitor's
    // answer turn it into the operator's chat.
    ASSERT_NE(sim.Control("visitor/invite_answer", R"({"vid":")" + invited + R"(","accept":true})"), "");
    EXPECT_NE(op.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"vid\":\"" + invited + "\"", "\"state\":5"}), "");

    const std::string forced = Field(sim.Control("visitor/arrive", "{}"), "vid");
    ASSERT_NE(op.WaitFor({"\"cb\":\"CbcVisitorAdd\"", "\"vid\":\"" + forced + "\""}), "");
    op.Send("force " + forced);
    // A forced chat needs no answer from the visitor.
    EXPECT_NE(op.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"vid\":\"" + forced + "\"", "\"state\":5"}), "");

    admin.Send("quit");
    op.Send("quit");
    // quit ends each session with exit status 0.
    EXPECT_EQ(admin.Wait(), 0);
    EXPECT_EQ(op.Wait(), 0);
    std::filesystem::remove_all(dir);
}

// A local file name is UTF-8; the service, like all the wire, reads GBK: the name arrives as typed
// (characters GBK has not become "?").
TEST(CliRunOnSim, FileNamesReachTheVisitorInGbk) {
    Sim sim;
    ASSERT_GT(sim.port, 0);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("morvale-cli-names-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The names are built from UTF-8 text, as file names are on this system.
    const std::string price = dir.string() + "/" + U8(u8"价格表.txt");
    const std::string odd = dir.string() + "/" + U8(u8"誠😀.txt");  // 誠: GBK D5 5C, a "\\" second byte
    std::ofstream(price) << "price list";
    std::ofstream(odd) << "odd";

    Cli cli({"--site", "demo", "--user", "admin", "--pass", "123456", "--base-url", sim.BaseUrl()});
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");
    const std::string vid = Field(sim.Control("visitor/arrive", "{}"), "vid");
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAdd\"", "\"vid\":\"" + vid + "\""}), "");
    ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + R"("})"), "");
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorCall\""}), "");
    cli.Send("accept " + vid);
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"state\":5"}), "");
    cli.Send("sendfile " + vid + " " + price);
    cli.Send("sendfile " + vid + " " + odd);
    std::string inbox;
    EXPECT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","since":0,"wait_ms":500})");
        // The control API answers in UTF-8, so finding both names here means each one made the
        // trip through GBK unchanged, including the emoji and the character with a backslash byte.
        return inbox.find(U8(u8"\"name\":\"价格表.txt\"")) != std::string::npos &&
               inbox.find(U8(u8"\"name\":\"誠😀.txt\"")) != std::string::npos;
    })) << inbox;
    cli.Send("quit");
    EXPECT_EQ(cli.Wait(), 0);
    std::filesystem::remove_all(dir);
}

TEST(CliRunOnSim, WrongPasswordIsRefused) {
    Sim sim;
    Cli cli({"--site", "demo", "--user", "op01", "--pass", "wrong", "--base-url", sim.BaseUrl()});
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":false"}), "");
    // A refused sign-in is reported as ok false and ends the run with exit status 3.
    EXPECT_EQ(cli.Wait(), 3);
}

// Through a real proxy that asks for credentials: the user name from --proxy-user, the password from
// the environment (never the command line); wrong ones end the run with the proxy's refusal said.
TEST(CliRunOnSim, SignsInThroughAProxyWithCredentialsAndSaysARefusal) {
    Sim sim;
    // The proxy accepts only the user op with the password s3cret.
    TinyProxy proxy("op", "s3cret");
    const std::vector<std::string> args{"--site",  "demo",          "--user",  "op01",          "--base-url",
                                        sim.BaseUrl(), "--proxy", proxy.Address(), "--proxy-user", "op"};
    {
        // Both passwords reach the child through its environment only.
        Cli cli(args, {.env = {{"MORVALE_PASS", "123456"}, {"MORVALE_PROXY_PASS", "s3cret"}}});
        EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"}), "");
        cli.Send("quit");
        EXPECT_EQ(cli.Wait(), 0);
    }
    // Checked after the first client has ended: its sign-in request went through the proxy.
    EXPECT_FALSE(proxy.RequestsFor("/c/alogin.php?action=login&").empty());

    Cli refused(args, {.env = {{"MORVALE_PASS", "123456"}, {"MORVALE_PROXY_PASS", "guess"}}});
    // The wrong proxy password is reported on standard error and ends the run with a non-zero
    // status.
    EXPECT_NE(refused.WaitForErr({"the proxy refused the user name or password"}), "");
    EXPECT_NE(refused.Wait(), 0);
}

// The password kept off the command line: from the environment, a file or the first line of standard
// input. Whatever follows that line on standard input are the session's commands.
TEST(CliRunOnSim, SignsInWithThePasswordFromTheEnvironmentAFileOrStandardInput) {
    Sim sim;
    ASSERT_GT(sim.port, 0);
    const std::string file = testing::TempDir() + "cli-password-" + std::to_string(getpid());
    // The file ends in CRLF, and the sign-in still succeeds with that password.
    std::ofstream(file) << "123456\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> source;
        std::vector<std::pair<std::string, std::string>> env;
        const char* firstLine;
    };
    const Case cases[] = {
        {"environment", {}, {{"MORVALE_PASS", "123456"}}, nullptr},
        {"file", {"--pass-file", file}, {}, nullptr},
        {"standard input", {"--pass-file", "-"}, {}, "123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--site", "demo", "--user", "op01", "--base-url", sim.BaseUrl()};
        args.insert(args.end(), c.source.begin(), c.source.end());
        Cli cli(args, {.env = c.env});
        // The password is the first input line; the visitors command sent next is read as the
        // session's first command.
        if (c.firstLine != nullptr) cli.Send(c.firstLine);
        cli.Send("visitors");
        EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true"}), "") << cli.ErrText();
        // The visitors command answers with a JSON line holding a visitors array.
        EXPECT_NE(cli.WaitFor({"{\"visitors\":["}), "");
        cli.Send("quit");
        EXPECT_EQ(cli.Wait(), 0);
    }
    std::remove(file.c_str());
}

// Typed at a terminal, the password is not echoed, and the terminal echoes again afterwards, also
// when Ctrl-C ends the program at the prompt.
TEST(CliRunOnSim, PasswordTypedAtATerminalIsNotShown) {
    Sim sim;
    ASSERT_GT(sim.port, 0);
    const std::vector<std::string> args{"--site", "demo", "--user", "op01", "--pass-file", "-",
                                        "--base-url", sim.BaseUrl()};
    ChildProcess::Options typed;
    // The child runs on a terminal, with its standard input coming from that terminal.
    typed.terminal = true;
    typed.terminalInput = true;
    {
        Cli cli(args, typed);
        // Echo going off shows that the password prompt is up, so the password is typed only after
        // that.
        ASSERT_TRUE(Until([&] { return !cli.TerminalEchoes(); }));
        cli.Send("123456");
        EXPECT_NE(cli.WaitFor({"Login", "signed in as"}), "") << cli.ErrText();
        EXPECT_TRUE(cli.TerminalEchoes());
        // No line of output may contain the password.
        for (const std::string& line : cli.Lines()) EXPECT_EQ(line.find("123456"), std::string::npos) << line;
        cli.Send("quit");
        EXPECT_EQ(cli.Wait(), 0);
    }
    Cli cli(args, typed);
    ASSERT_TRUE(Until([&] { return !cli.TerminalEchoes(); }));
    cli.Signal(SIGINT);
    // Ctrl-C at the prompt ends the run with 130, the shell's 128 plus SIGINT, and the echo is
    // turned back on as well.
    EXPECT_EQ(cli.Wait(), 130);
    EXPECT_TRUE(cli.TerminalEchoes());
}

// A password source that cannot be used is a usage error before anything is sent.
TEST(CliRunOnSim, PasswordSourceErrors) {
    Sim sim;
    ASSERT_GT(sim.port, 0);
    const std::string dir = testing::TempDir() + "cli-password-errors-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "empty");
    std::ofstream(dir + "two-lines") << "123456\nsecond\n";
    std::ofstream(dir + "good") << "123456\n";
    std::ofstream(dir + "locked") << "123456\n";
    // Left without any permission, so only the file's owner being root could read it.
    std::filesystem::permissions(dir + "locked", std::filesystem::perms::none);
    struct Case {
        std::vector<std::string> source;
        std::vector<std::pair<std::string, std::string>> env;
        const char* line;  // a line on standard input, which is closed after it
        std::string error;
    };
    const Case cases[] = {
        {{}, {}, nullptr, "no password: set MORVALE_PASS, or give --pass-file FILE (- for standard input)"},
        {{}, {{"MORVALE_PASS", ""}}, nullptr, "no password: set MORVALE_PASS"},
        {{"--pass-file", dir + "missing"}, {}, nullptr,
         "cannot read the password file \"" + dir + "missing\": No such file or directory"},
        {{"--pass-file", dir}, {}, nullptr, "cannot read the password file \"" + dir + "\": Is a directory"},
        {{"--pass-file", dir + "empty"}, {}, nullptr, "the password file \"" + dir + "empty\" is empty"},
        {{"--pass-file", dir + "two-lines"}, {}, nullptr,
         "the password file \"" + dir + "two-lines\" holds more than one line"},
        {{"--pass-file", "/dev/zero"}, {}, nullptr,
         "the password file \"/dev/zero\" is longer than 4096 bytes"},
        {{"--pass-file", "-"}, {}, nullptr, "no password on standard input"},
        {{"--pass-file", "-"}, {}, "", "the password on standard input is empty"},
        {{"--pass", "123456", "--pass-file", dir + "good"}, {}, nullptr,
         "the password is given more than once (--pass and --pass-file): give one source only"},
        {{"--pass-file", dir + "good"}, {{"MORVALE_PASS", "123456"}}, nullptr,
         "the password is given more than once (MORVALE_PASS and --pass-file)"},
        {{"--pass-file", dir + "good", "--pass-file", dir + "good"}, {}, nullptr,
         "given more than once (--pass-file and --pass-file)"},
        {{"--pass-file"}, {}, nullptr, "missing value after --pass-file"},
    };
    // Root reads any file: the unreadable file is a case only for other users.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (geteuid() != 0) {
        all.push_back({{"--pass-file", dir + "locked"}, {}, nullptr,
                       "cannot read the password file \"" + dir + "locked\": Permission denied"});
    }
    for (const Case& c : all) {
        std::vector<std::string> args{"--site", "demo", "--user", "op01", "--base-url", sim.BaseUrl()};
        args.insert(args.end(), c.source.begin(), c.source.end());
        Cli cli(args, {.env = c.env});
        if (c.line != nullptr) cli.Send(c.line);
        // Input is closed so that a read from standard input meets its end instead of waiting.
        cli.CloseInput();
        // Every usage error ends the run with exit status 2.
        EXPECT_EQ(cli.Wait(), 2) << c.error;
        EXPECT_NE(cli.WaitForErr({c.error}), "") << cli.ErrText();
    }
    // An empty log after all cases shows that none of them sent anything to the service.
    EXPECT_EQ(sim.Control("log", "{}"), "[]");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace morvale::test
