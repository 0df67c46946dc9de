// morvale-cli run as a separate process against a scripted loopback service.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/gbk.h"
#include "support/child_process.h"
#include "support/test_http_server.h"

namespace morvale::test {
namespace {

using namespace std::chrono_literals;

// Builds one wire frame: byte 0x02, the decimal type, 0x05, a fixed "1", 0x05, the payload's byte
// length, 0x05, the payload and byte 0x03, with the fields joined by 0x06. Frame(110, {"v2",
// "1700001000"}) has a payload of 2 + 1 + 10 = 13 bytes.
std::string Frame(int type, std::vector<std::string> fields) {
    std::string payload;
    for (std::size_t i = 0; i < fields.size(); ++i) payload += (i ? "\x06" : "") + fields[i];
    return "\x02" + std::to_string(type) +
           "\x05"
           "1\x05" +
           std::to_string(payload.size()) + "\x05" + payload + "\x03";
}

// The service: an edition prefix that names the real server, the real server below "/real", and a
// queue of events handed out by the push subscription.
class Service {
    // Declared before the server, so that the server (and its handler threads) stops first.
    std::mutex mutex_;
    // changed_ wakes a sub.php handler waiting in Answer when Push adds frames; events_ holds the
    // pushed frames not yet handed out.
    std::condition_variable changed_;
    std::string events_;

  public:
    // Atomic because the test thread sets these flags while the server's handler threads read
    // them.
    std::atomic<bool> refuseLogin{false};
    std::atomic<int> failLogins{0};  // that many login requests get HTTP 500
    std::atomic<bool> failSend{false};
    std::atomic<bool> unknownSite{false};
    std::atomic<bool> holdOffline{false};  // the sign-out is never answered
    // Counts only successful logins; the session id is "sess" plus this count, so the first
    // sign-in gets sess1 and the next one sess2.
    std::atomic<int> logins{0};
    // Every real login attempt is timed, failed ones too; readers must hold loginMutex.
    std::vector<std::chrono::steady_clock::time_point> loginTimes;
    std::mutex loginMutex;
    TestHttpServer http;

    Service() {
        // The handler captures this; the member order makes http stop before the mutex and queue
        // it uses are destroyed.
        http.SetHandler([this](const RecordedRequest& r) { return Answer(r); });
    }

    // The CLI is given the edition URL; its alogin reply names RealUrl, where every later request
    // goes.
    std::string EditionUrl() const { return http.BaseUrl() + "/ed"; }
    std::string RealUrl() const { return http.BaseUrl() + "/real"; }

    // Frames are appended under the lock and the waiters are notified after it is released, so a
    // pending sub.php poll returns them.
    void Push(const std::string& frames) {
        {
            std::lock_guard lock(mutex_);
            events_ += frames;
        }
        changed_.notify_all();
    }

    // Targets of the requests received for a path (below /real), in order.
    std::vector<std::string> Targets(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& r : http.Requests()) {
            if (r.path == "/real" + path) out.push_back(r.target);
        }
        return out;
    }

  private:
    // Dispatches on path, in order. The held sign-out is matched on its full target before any
    // general rule, and any request not listed gets "ok".
    ScriptedReply Answer(const RecordedRequest& r) {
        if (r.path == "/ed/c/alogin.php")
            return ScriptedReply::Body(Frame(103, {unknownSite ? "0" : RealUrl()}));
        if (r.target == "/real/c/asetstatus.php?action=offline" && holdOffline)
            return ScriptedReply::Silent();
        if (r.path == "/real/c/alogin.php") {
            {
                std::lock_guard lock(loginMutex);
                // The time is recorded before the failure check, so failed attempts show up in
                // loginTimes too.
                loginTimes.push_back(std::chrono::steady_clock::now());
            }
            if (failLogins > 0) {
                --failLogins;
                return ScriptedReply::Body("busy", 500);
            }
            // A refused login still returns a frame of type 104, with "0" first and the reason
            // second.
            if (refuseLogin) return ScriptedReply::Body(Frame(104, {"0", "密码错误", ""}));
            const int n = ++logins;
            return ScriptedReply::Body(Frame(104, {"1", "sess" + std::to_string(n), "asp1", "demo", "op1",
                                                   "op01", "Alice", "1", "/faq/op01.xml", "2", "50"}));
        }
        if (r.path == "/real/sub.php") {
            std::unique_lock lock(mutex_);
            // Long poll: waits up to 300 ms for frames. After the swap events_ holds "ok", so the
            // clear is needed, or "ok" would go out as an event on the next poll.
            changed_.wait_for(lock, 300ms, [this] { return !events_.empty(); });
            std::string body = "ok";
            if (!events_.empty()) body.swap(events_);
            events_.clear();
            return ScriptedReply::Body(body);
        }
        if (r.path == "/real/c/avisitorlist.php") {
            return ScriptedReply::Body(Frame(119, {"<?xml version=\"1.0\" encoding=\"gb2312\"?><vs><v "
                                                   "a=\"v1\" b=\"1700000000\" c=\"\" d=\"1.2.3.4\" "
                                                   "e=\"北京\" f=\"http://s/\" g=\"首页\"/></vs>"}));
        }
        if (r.path == "/real/faq/op01.xml") {
            return ScriptedReply::Body(
                "<?xml version=\"1.0\" encoding=\"gb2312\"?><root><i n=\"hi\">您好</i></root>");
        }
        if (r.path == "/real/c/aaccept.php") {
            return ScriptedReply::Body(
                Frame(109, {"v2", "1700000500", "r1", "op1", "op01", "Alice", "", "", ""}));
        }
        // A 500 with an empty body makes the send fail while failSend is set.
        if (r.path == "/real/c/asendmsg.php" && failSend) return ScriptedReply::Body("", 500);
        if (r.path == "/real/c/aclose.php") return ScriptedReply::Body(Frame(115, {"v2", "1700000900"}));
        // Every command is answered with a body: an empty reply counts as a failed request.
        return ScriptedReply::Body("ok");
    }
};

// The password "12 34" contains a space, so the login target shows how it is encoded (%20).
std::vector<std::string> Args(const Service& s) {
    return {"--site", "demo", "--user", "op01", "--pass", "12 34", "--base-url", s.EditionUrl()};
}

// The test's literals are converted from GBK to UTF-8 here, so they compare with the CLI's UTF-8
// output.
std::string U8(const char* gbk) { return GbkToUtf8(gbk); }

// Signs in and waits for what the session does right after: the visitor list and the library.
void SignIn(Cli& cli) {
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcLoginServer\"", "\"ok\":true"}), "");
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":true", "\"sessionId\":\"sess1\""}), "");
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");
    ASSERT_NE(cli.WaitFor({"CbcFileDownloaded"}), "");
}

TEST(CliRun, ChatFromRequestToEnd) {
    Service s;
    Cli cli(Args(s));
    SignIn(cli);
    // The login query carries the percent-encoded password and the build's MORVALE_VERSION_TEXT.
    EXPECT_EQ(s.Targets("/c/alogin.php"),
              std::vector<std::string>{
                  "/real/c/alogin.php?action=login&site=demo&user=op01&pass=12%2034&app=morvale&ver=" +
                  std::string(MORVALE_VERSION_TEXT) + "&hide=0"});
    EXPECT_EQ(s.http.RequestsFor("/ed/c/alogin.php").at(0).target,
              "/ed/c/alogin.php?action=loginserver&site=demo");

    cli.Send("visitors");
    // Before any push the list has v1 alone, in state 1, with no pages and no chat.
    EXPECT_NE(cli.WaitFor({"{\"visitors\":[{\"state\":1", "\"vid\":\"v1\"", U8("\"area\":\"北京\""),
                           "\"pages\":[]", "\"chat\":null"}),
              "");

    // Frame 106 adds visitor v2; its title T and URL become its first page.
    s.Push(Frame(106, {"v2", "5.6.7.8", "1700000000", "", "", "上海", "T", "http://s/p", "", "", ""}));
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAdd\"", "\"vid\":\"v2\"", "\"pages\":[{\"title\":\"T\""}), "");
    // Writing to a visitor that is not chatting with this operator is refused locally.
    cli.Send("send v2 <div>x</div>");
    EXPECT_NE(cli.WaitFor({U8("{\"error\":\"未与您对话，不能发消息\"}")}), "");
    // Frame 108 puts v2 into state 7 with its question; its c1 and r1 fields are used by later
    // requests.
    s.Push(Frame(108, {"1", "", "v2", "c1", "g2", "r1", "1700000300", "", "多少钱"}));
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorCall\"", "\"state\":7", U8("\"question\":\"多少钱\"")}), "");

    cli.Send("accept v2");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"state\":5"}), "");
    // The accept request takes aspid asp1 and opid op1 from the login reply, and rid r1 from the
    // call frame.
    EXPECT_EQ(s.Targets("/c/aaccept.php"),
              std::vector<std::string>{
                  "/real/c/aaccept.php?action=accept&aspid=asp1&rid=r1&user=op01&opid=op1&site=demo"});

    s.Push(Frame(112, {"v2", "1700000600", "1", "a<b"}));
    // The incoming "a<b" is HTML-escaped in lastMsg, and the unread count becomes 1.
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorMsg\"", "\"newMsgCount\":1", "\"lastMsg\":\"a&lt;b\""}), "");
    cli.Send("typing v2 1");
    cli.Send(U8("send v2 <div>你好 a</div>"));
    // An unknown visitor id gives an error and sends no request.
    cli.Send("send v9 hi");
    EXPECT_NE(cli.WaitFor({"{\"error\":\"unknown visitor v9\"}"}), "");
    // Sending runs in the background, so the test waits for the request to arrive.
    ASSERT_TRUE(WaitUntil([&] { return !s.Targets("/c/asendmsg.php").empty(); }));
    // The message's key is its own (random): its shape is checked.
    EXPECT_TRUE(
        std::regex_match(s.Targets("/c/asendmsg.php")[0],
                         std::regex("/real/c/asendmsg\\.php\\?vid=v2&rid=r1&msg=%3Cdiv%3E%C4%E3%BA%C3%20a"
                                    "%3C/div%3E&key=[0-9a-f]{32}")))
        << s.Targets("/c/asendmsg.php")[0];
    // The typing request carries c1 from the call frame as sessionid, with an empty sid.
    EXPECT_EQ(s.Targets("/cadmin/istyping.php"),
              std::vector<std::string>{"/real/cadmin/istyping.php?sid=&sessionid=c1&istyping=1"});

    cli.Send("close v2");
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorEndChat\"", "\"state\":2"}), "");
    // After close, v2 is no longer chatting, so a further send is refused.
    cli.Send("send v2 <div>late</div>");
    EXPECT_NE(cli.WaitFor({"\"error\""}), "");
    cli.Send("bogus");
    EXPECT_NE(cli.WaitFor({"{\"error\":\"unknown command bogus\"}"}), "");

    // Frame 110 marks v2 as left: it stays in the list in state 0.
    s.Push(Frame(110, {"v2", "1700001000"}));
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorLeft\"", "\"visitors\":[{\"state\":0", "\"vid\":\"v2\""}), "");
    // status busy, then end of input: the service sees busy followed by offline.
    cli.Send("status busy");
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 0);
    // The end of input signs the operator out before the program ends.
    EXPECT_EQ(s.Targets("/c/asetstatus.php"),
              (std::vector<std::string>{"/real/c/asetstatus.php?action=busy",
                                        "/real/c/asetstatus.php?action=offline"}));
    // Only the one accepted send reached the service; the v9 send and the late send never did.
    EXPECT_EQ(s.Targets("/c/asendmsg.php").size(), 1u);
}

// Why a sign-in failed is said on standard error in plain words, as well as in the callbacks.
TEST(CliRun, RefusedSignIn) {
    Service s;
    s.refuseLogin = true;
    Cli cli(Args(s));
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"ok\":false", U8("\"errorText\":\"密码错误\"")}), "");
    // A refused sign-in ends with status 3, like an unknown site. An unreachable service gives 4,
    // usage errors 2 and a sign-in elsewhere 5.
    EXPECT_EQ(cli.Wait(), 3);
    EXPECT_NE(cli.ErrText().find(U8("morvale-cli run: sign-in refused: 密码错误")), std::string::npos)
        << cli.ErrText();
}

TEST(CliRun, UnknownSite) {
    Service s;
    s.unknownSite = true;
    Cli cli(Args(s));
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcLoginServer\"", "\"ok\":false"}), "");
    EXPECT_EQ(cli.Wait(), 3);
    EXPECT_NE(cli.ErrText().find("morvale-cli run: unknown site \"demo\""), std::string::npos)
        << cli.ErrText();
}

TEST(CliRun, SignInTimesOut) {
    // No one listens on UnusedPort, so connecting is refused. The 60 s limit leaves room for the
    // sign-in's own retries.
    const std::string url = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/ed";
    Cli cli({"--site", "demo", "--user", "op01", "--pass", "x", "--base-url", url});
    EXPECT_NE(cli.WaitFor({"{\"cb\":\"CbcLoginServer\",\"code\":6,\"status\":1}"}, 60s), "");
    EXPECT_EQ(cli.Wait(), 4);
    EXPECT_NE(cli.ErrText().find("morvale-cli run: cannot reach " + url + " (connection refused)"),
              std::string::npos)
        << cli.ErrText();
}

TEST(CliRun, Usage) {
    // Without --user and --pass the arguments are a usage error.
    Cli cli({"--site", "demo"});
    EXPECT_EQ(cli.Wait(), 2);
}

// A command with an argument missing or one too many is refused with its usage, and sends nothing.
TEST(CliRun, CommandsWithMissingOrExtraArgumentsAreUsageErrors) {
    Service s;
    Cli cli(Args(s));
    SignIn(cli);
    const std::pair<const char*, const char*> cases[] = {
        {"accept", "accept VID"},
        {"accept v1 v2", "accept VID"},
        {"invite", "invite VID"},
        {"close v1 now", "close VID"},
        {"send v1", "send VID HTML"},
        {"typing v1", "typing VID 0|1"},
        {"typing v1 1 2", "typing VID 0|1"},
        {"sendfile v1", "sendfile VID PATH"},
        {"guest v1", "guest VID NAME"},
        {"status", "status online|busy|away|hide|offline"},
        {"status busy now", "status online|busy|away|hide|offline"},
        {"visitors all", "visitors"},
        {"faq-refresh now", "faq-refresh"},
        {"faq-up", "faq-up PATH"},
        {"help me", "help"},
        {"quit now", "quit"},
    };
    // Requests counted after sign-in. After that, only sub.php polls and /real/c/a.php requests
    // may appear, so none of the refused commands reached the service.
    const std::size_t before = s.http.RequestCount();
    for (const auto& [command, usage] : cases) {
        cli.Send(command);
        EXPECT_NE(cli.WaitFor({std::string("{\"error\":\"usage: ") + usage + "\"}"}), "") << command;
    }
    cli.Send("visitors");  // still running: the "quit now" above did not end it
    EXPECT_NE(cli.WaitFor({"{\"visitors\":["}), "");
    // The prompt lists what it understands.
    cli.Send("help");
    EXPECT_NE(cli.WaitFor({"{\"commands\":[\"accept VID\",", "\"typing VID 0|1\"", "\"quit\"]}"}), "");
    const std::vector<RecordedRequest> requests = s.http.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        EXPECT_TRUE(requests[i].path == "/real/sub.php" || requests[i].path == "/real/c/a.php")
            << requests[i].target;
    }
}

// The note goes to the visitor's guest id when it has one, else to its visitor id; a text that is no
// visitor of the list is taken as a guest id.
TEST(CliRun, GuestNamesGoToTheGuestIdWhenThereIsOne) {
    Service s;
    Cli cli(Args(s));
    SignIn(cli);
    // v2 arrives with guest id g2, which the guest command must prefer over v2.
    s.Push(Frame(106, {"v2", "5.6.7.8", "1700000000", "g2", "", "", "", "", "", "", ""}));
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAdd\"", "\"vid\":\"v2\""}), "");
    // The name may contain spaces: everything after the id is sent as one name, percent-encoded.
    cli.Send(U8("guest v2 张 三"));
    cli.Send("guest v1 Li");
    cli.Send("guest g77 Wu");
    // The three notes go out asynchronously; the test waits for all three before comparing their
    // order.
    ASSERT_TRUE(WaitUntil([&] { return s.Targets("/c/asetguest.php").size() == 3; }));
    EXPECT_EQ(s.Targets("/c/asetguest.php"),
              (std::vector<std::string>{"/real/c/asetguest.php?guestid=g2&name=%D5%C5%20%C8%FD",
                                        "/real/c/asetguest.php?guestid=v1&name=Li",
                                        "/real/c/asetguest.php?guestid=g77&name=Wu"}));
}

// Quitting signs the operator out first; Ctrl-C does too, but waits for the sign-out at most a second.
TEST(CliRun, QuitAndCtrlCSignOutBeforeEnding) {
    {
        Service s;
        Cli cli(Args(s));
        SignIn(cli);
        cli.Send("quit");
        EXPECT_EQ(cli.Wait(), 0);
        EXPECT_EQ(s.Targets("/c/asetstatus.php"),
                  std::vector<std::string>{"/real/c/asetstatus.php?action=offline"});
    }
    Service s;
    // holdOffline leaves the sign-out request unanswered, so only the Ctrl-C time limit can end
    // the run.
    s.holdOffline = true;
    s.http.SetDefault(ScriptedReply::Body("ok"));
    Cli cli(Args(s));
    SignIn(cli);
    cli.Signal(SIGINT);
    // SIGINT starts the sign-out; the test waits until the offline request has arrived.
    ASSERT_TRUE(WaitUntil([&] { return !s.Targets("/c/asetstatus.php").empty(); }));
    // A quit would wait ten seconds for the unanswered sign-out; Ctrl-C ends within about one.
    EXPECT_EQ(cli.Wait(4s), 0);
    EXPECT_EQ(s.Targets("/c/asetstatus.php"),
              std::vector<std::string>{"/real/c/asetstatus.php?action=offline"});
    s.http.ReleaseSilent();
}

TEST(CliRun, UploadsThatCannotBeSentAreRefusedAtOnce) {
    Service s;
    Cli cli(Args(s));
    SignIn(cli);
    // An add frame followed by a chat frame starts a chat with v2 without an accept command.
    s.Push(Frame(106, {"v2", "5.6.7.8", "1700000000", "", "", "", "", "", "", "", ""}) +
           Frame(109, {"v2", "1700000500", "r1", "op1", "op01", "Alice", "", "", ""}));
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\""}), "");
    // A FIFO is not a regular file, and opening one for reading blocks until a writer appears; the
    // refusal must come without that wait.
    const std::string fifo = testing::TempDir() + "cli_upload_fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cli.Send("sendfile v2 " + fifo);
    EXPECT_NE(cli.WaitFor({"{\"error\":\"Cannot send \\\"" + fifo + "\\\": not a regular file\"}"}), "");
    cli.Send("sendfile v2 /dev/zero");
    EXPECT_NE(cli.WaitFor({"{\"error\":\"Cannot send \\\"/dev/zero\\\": not a regular file\"}"}), "");
    // The library upload refuses the same FIFO.
    cli.Send("faq-up " + fifo);
    EXPECT_NE(cli.WaitFor({"not a regular file"}), "");
    cli.Send("visitors");
    EXPECT_NE(cli.WaitFor({"{\"visitors\":["}), "");
    // None of the refused uploads sent a request to the service.
    EXPECT_TRUE(s.Targets("/c/asendfile.php").empty());
    EXPECT_TRUE(s.Targets("/c/acannedxml.php").empty());
    unlink(fifo.c_str());
}

// The limit is the settings file's net/MaxUploadMB when the file sets one and the service names none.
TEST(CliRun, TheUploadLimitComesFromTheSettings) {
    Service s;
    const std::string home = testing::TempDir() + "cli_upload_limit_home";
    // A fresh home holding only the settings file and the large file.
    mkdir(home.c_str(), 0700);
    {
        std::FILE* ini = std::fopen((home + "/morvale-cli.ini").c_str(), "w");
        ASSERT_NE(ini, nullptr);
        std::fputs("[net]\r\nMaxUploadMB = 1\r\n", ini);
        std::fclose(ini);
    }
    const std::string big = home + "/big.bin";
    std::fclose(std::fopen(big.c_str(), "w"));
    // truncate makes a 2 MiB file, over the 1 MB limit, without writing its bytes.
    ASSERT_EQ(truncate(big.c_str(), 2 * 1048576), 0);
    // Not at a terminal, so output is JSON lines; MORVALE_HOME points the CLI at the settings
    // written above.
    Cli cli(Args(s), {.terminal = false, .env = {{"MORVALE_HOME", home}}});
    SignIn(cli);
    s.Push(Frame(106, {"v2", "5.6.7.8", "1700000000", "", "", "", "", "", "", "", ""}) +
           Frame(109, {"v2", "1700000500", "r1", "op1", "op01", "Alice", "", "", ""}));
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\""}), "");
    cli.Send("sendfile v2 " + big);
    // The size check refuses the file before any upload request is made.
    EXPECT_NE(cli.WaitFor({U8("太大，未发送：可发送的文件最大为 1 MB")}), "");
    EXPECT_TRUE(s.Targets("/c/asendfile.php").empty());
    unlink(big.c_str());
}

// At a terminal each callback is one short line for a person, the visitor list a small table;
// --json keeps the JSON lines there too.
TEST(CliRun, ReadableLinesAtATerminal) {
    Service s;
    Cli cli(Args(s), {.terminal = true, .env = {}});
    // Each readable line starts with hh:mm:ss followed by two spaces.
    const std::regex time("^[0-9]{2}:[0-9]{2}:[0-9]{2}  ");
    const std::string login = cli.WaitFor({"  Login  signed in as Alice"});
    EXPECT_TRUE(std::regex_search(login, time)) << login;
    EXPECT_NE(cli.WaitFor({"  VisitorAll"}), "");
    EXPECT_NE(cli.WaitFor({"1 visitor:"}), "");
    EXPECT_NE(cli.WaitFor({U8("  v1 1.2.3.4 北京  browsing  首页")}), "");
    s.Push(Frame(106, {"v2", "5.6.7.8", "1700000000", "", "", "上海", "T", "http://s/p", "", "", ""}) +
           Frame(109, {"v2", "1700000500", "r1", "op1", "op01", "Alice", "", "", ""}) +
           Frame(112, {"v2", "1700000600", "1", "a<b"}));
    EXPECT_NE(cli.WaitFor({U8("  VisitorAdd  v2 5.6.7.8 上海  T")}), "");
    const std::string message = cli.WaitFor({U8("  VisitorMsg  v2 5.6.7.8 上海  a<b")});
    EXPECT_NE(message, "");
    // The message is unread: said on its line and in the visitor list.
    EXPECT_NE(message.find("a<b  (1 unread)"), std::string::npos) << message;
    cli.Send("visitors");
    EXPECT_NE(cli.WaitFor({U8("  v2 5.6.7.8 上海  chatting with you  1 unread  T")}), "");
    cli.Send("bogus");
    EXPECT_NE(cli.WaitFor({"error: unknown command bogus"}), "");
    cli.Send("help");
    EXPECT_NE(cli.WaitFor({"status online|busy|away|hide|offline"}), "");
    // In terminal mode, no line written so far holds a JSON object.
    for (const auto& line : cli.Lines()) EXPECT_EQ(line.find("{\""), std::string::npos) << line;
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 0);

    std::vector<std::string> args = Args(s);
    args.push_back("--json");
    // Still at a terminal, --json brings the JSON lines back.
    Cli json(args, {.terminal = true, .env = {}});
    EXPECT_NE(json.WaitFor({"{\"cb\":\"CbcLogin\"", "\"ok\":true"}), "");
}

// A message the service does not answer waits in the outbox (no failure) and goes out again, with
// the same key, once the service answers another request.
TEST(CliRun, AFailedSendWaitsAndGoesOutAgainWithItsKey) {
    Service s;
    s.failSend = true;
    Cli cli(Args(s));
    SignIn(cli);
    s.Push(Frame(106, {"v2", "5.6.7.8", "1700000000", "", "", "", "", "", "", "", ""}) +
           Frame(109, {"v2", "1700000500", "r1", "op1", "op01", "Alice", "", "", ""}));
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorChat\""}), "");
    cli.Send("send v2 <div>hello</div>");
    // 40 s leaves time for the failed tries before the message is reported as queued.
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcMsgQueued\"", "\"vid\":\"v2\""}, 40s), "");
    s.failSend = false;
    // Any answered request shows the service is back and makes the queued message go out again.
    cli.Send("status online");  // answered: the service is back
    EXPECT_NE(cli.WaitFor({"\"cb\":\"CbcMsgSent\"", "\"vid\":\"v2\""}, 20s), "");
    const std::vector<std::string> tries = s.Targets("/c/asendmsg.php");
    ASSERT_GT(tries.size(), 1u);
    // Every try, the failed ones and the one that succeeded, carries the same key.
    for (const std::string& t : tries) EXPECT_EQ(t, tries[0]) << "every try carries the same key";
    for (const auto& line : cli.Lines()) EXPECT_EQ(line.find("CbcMsgSendFailed"), std::string::npos) << line;
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 0);
}

TEST(CliRun, SignsInAgainAfterALostSignInWithItsWait) {
    Service s;
    Cli cli(Args(s));
    SignIn(cli);
    const std::size_t lists = s.Targets("/c/avisitorlist.php").size();
    // Ten failures use up the first re-login round. loginTimes then holds 12 entries: the first
    // sign-in, ten failures and one success.
    s.failLogins = 10;  // the first re-login times out after its ten tries
    // Frame 6, with no fields, makes the run report CbcOpMustReLogin and sign in again.
    s.Push(Frame(6, {}));
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcOpMustReLogin\""}), "");
    ASSERT_NE(cli.WaitFor({"{\"cb\":\"CbcLogin\",\"code\":7,\"status\":1}"}, 40s), "");
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcLogin\"", "\"sessionId\":\"sess2\""}, 40s), "");
    {
        std::lock_guard lock(s.loginMutex);
        ASSERT_EQ(s.loginTimes.size(), 12u);
        // Entries 10 and 11 are the last failure and the success; the gap between them must be at
        // least nine seconds.
        EXPECT_GE(s.loginTimes[11] - s.loginTimes[10], 9s);  // the first wait is ten seconds
    }
    ASSERT_NE(cli.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");
    // A successful re-login fetches the visitor list exactly once more.
    EXPECT_EQ(s.Targets("/c/avisitorlist.php").size(), lists + 1);
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 0);
}

TEST(CliRun, EndsWhenSignedInElsewhere) {
    Service s;
    Cli cli(Args(s));
    SignIn(cli);
    // The first frame names this run's own session, sess1, and the second another session; after
    // the CbcOtherMeLogin callback the run exits with status 5.
    s.Push(Frame(125, {"op1", "sess1", "4000000000"}) + Frame(125, {"op1", "other", "4000000000"}));
    EXPECT_NE(cli.WaitFor({"{\"cb\":\"CbcOtherMeLogin\",\"code\":8,\"status\":0}"}), "");
    EXPECT_EQ(cli.Wait(), 5);
}

}  // namespace
}  // namespace morvale::test
