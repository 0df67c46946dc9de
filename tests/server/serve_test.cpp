// `morvale-server serve` as the real program: what it refuses to start on, what it does not serve,
// and how it signs operators in (store-backed accounts, throttling, the session cookie, shutdown).

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "core/temp_dir.h"
#include "service/widget_routes.h"
#include "service/wire.h"
#include "support/server_process.h"
#include "support/until.h"

namespace morvale::test {
namespace {

const std::string kOpPass = "op01-pass-9";

struct Login {
    int status = 0;
    std::string body, cookie;
};

Login SignIn(int port, const std::string& user, const std::string& pass, const httplib::Headers& headers = {}) {
    httplib::Client http("127.0.0.1", port);
    auto res = http.Post("/morvale/c/alogin.php", headers,
                         "action=login&site=demo&user=" + user + "&pass=" + pass,
                         "application/x-www-form-urlencoded");
    if (!res) return {};
    return {res->status, res->body, res->get_header_value("Set-Cookie")};
}

// Connections to the port that the kernel has set up (client and server ends both count).
int EstablishedTo(int port) {
    std::ifstream tcp("/proc/net/tcp");
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, "%04X", port);
    int n = 0;
    for (std::string line; std::getline(tcp, line);)
        if (line.find(std::string(":") + hexPort + " ") != std::string::npos && line.find(" 01 ") != std::string::npos) ++n;
    return n;
}

bool Accepted(const Login& login) { return !login.cookie.empty(); }

TEST(Serve, RefusesAFolderWithoutAStore) {
    TempDir dir;
    ServerProcess server(dir / "never-initialised");
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.ErrText().find("no store in " + (dir / "never-initialised") + " (morvale-server init makes one)"),
              std::string::npos)
        << server.ErrText();
}

TEST(Serve, HasNoTestRoutesAndNoBuiltInAccounts) {
    TempDir dir;
    ASSERT_TRUE(InitServerData(dir / "data", "demo", {{"op01", kOpPass}}));
    ServerProcess server(dir / "data");
    ASSERT_GT(server.port, 0);
    httplib::Client http("127.0.0.1", server.port);
    for (const char* path : {"/_sim/state", "/_sim/visitor/arrive", "/_sim/config", "/morvale/_sim/state"}) {
        auto get = http.Get(path);
        ASSERT_TRUE(get) << path;
        EXPECT_EQ(get->status, 404) << path;
        auto post = http.Post(path, R"({"site":"demo"})", "application/json");
        ASSERT_TRUE(post) << path;
        EXPECT_EQ(post->status, 404) << path;
    }
    // The stand-in service's demo accounts are not here.
    EXPECT_FALSE(Accepted(SignIn(server.port, "op01", "123456")));
    EXPECT_FALSE(Accepted(SignIn(server.port, "admin", "123456")));
    // Nobody registers a site over the wire.
    auto reg = http.Post("/morvale/c/aregister.php", "action=regsite&site=evil&user=x&pass=12345678&email=a%40b.c",
                         "application/x-www-form-urlencoded");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->body, "\x02" "102\x05" "0\x05" "1\x05" "0\x03");  // registration refused
    EXPECT_FALSE(Accepted(SignIn(server.port, "x", "12345678")));
}

TEST(Serve, SignsInFromTheStoreAndThrottlesGuessing) {
    TempDir dir;
    const std::string data = dir / "data";
    ASSERT_TRUE(InitServerData(data, "demo", {{"op01", kOpPass}}));
    ServerProcess server(data);
    ASSERT_GT(server.port, 0);

    const Login ok = SignIn(server.port, "op01", kOpPass);
    ASSERT_TRUE(Accepted(ok)) << ok.body;
    // 26 of [a-z0-9] from the CSPRNG, in a cookie no page script reads; plain http: not Secure.
    EXPECT_TRUE(std::regex_search(ok.cookie, std::regex("^PHPSESSID=[a-z0-9]{26}; Path=/; HttpOnly; SameSite=Lax$")))
        << ok.cookie;

    // An operator added while the service runs signs in; a disabled one no longer does.
    ASSERT_EQ(ServerCommand({"operator", "add", "--data", data, "demo", "op02", "--name", "Two"}, "op02-pass-9"), 0);
    const Login two = SignIn(server.port, "op02", "op02-pass-9");
    EXPECT_TRUE(Accepted(two));
    const auto keepAlive = [&] {
        httplib::Client http("127.0.0.1", server.port);
        auto res = http.Get("/morvale/c/a.php", {{"Cookie", two.cookie.substr(0, two.cookie.find(';'))}});
        return res ? res->body : std::string("<no answer>");
    };
    const std::string mustSignInAgain = "\x02" + std::to_string(service::kOpMustRelogin) + "\x05";
    EXPECT_EQ(keepAlive().rfind(mustSignInAgain, 0), std::string::npos);
    ASSERT_EQ(ServerCommand({"operator", "disable", "--data", data, "demo", "op02"}), 0);
    EXPECT_FALSE(Accepted(SignIn(server.port, "op02", "op02-pass-9")));
    // ... and the sign-in already open ends at its next keep-alive.
    EXPECT_EQ(keepAlive().rfind(mustSignInAgain, 0), 0u);

    // Wrong passwords: refused as such, then the account is locked for a while, the right password too.
    for (int i = 0; i < 5; ++i) {
        const Login wrong = SignIn(server.port, "op01", "guess" + std::to_string(i));
        EXPECT_EQ(wrong.status, 200);
        EXPECT_NE(wrong.body.find("\xB9\xA4\xBA\xC5\xBB\xF2\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3"), std::string::npos)  // 工号或密码错误
            << wrong.body;
        EXPECT_TRUE(wrong.cookie.empty());
    }
    const Login locked = SignIn(server.port, "op01", kOpPass);
    EXPECT_FALSE(Accepted(locked));
    EXPECT_NE(locked.body.find("\xC9\xD4\xBA\xF3\xD4\xD9\xCA\xD4"), std::string::npos) << locked.body;  // 稍后再试

    // No password that was typed appears in what the service writes.
    const std::string log = server.ErrText();
    for (const std::string& pass : {kOpPass, std::string("guess0"), std::string("op02-pass-9")})
        EXPECT_EQ(log.find(pass), std::string::npos) << log;
}

TEST(Serve, SecureCookieBehindATrustedHttpsProxy) {
    TempDir dir;
    ASSERT_TRUE(InitServerData(dir / "data", "demo", {{"op01", kOpPass}}));
    ServerProcess server(dir / "data", {"--trusted-proxy", "127.0.0.1"});
    ASSERT_GT(server.port, 0);
    const Login ok = SignIn(server.port, "op01", kOpPass, {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-For", "198.51.100.7"}});
    ASSERT_TRUE(Accepted(ok)) << ok.body;
    EXPECT_NE(ok.cookie.find("; Secure"), std::string::npos) << ok.cookie;
}

TEST(Serve, KeepsThePublicAddressForTheEmbedSnippet) {
    TempDir dir;
    ASSERT_TRUE(InitServerData(dir / "data", "demo", {}));
    {
        ServerProcess server(dir / "data", {"--public-url", "https://Chat.Example/live/"});
        ASSERT_GT(server.port, 0);
        EXPECT_NE(server.ErrText().find("public address https://chat.example/live"), std::string::npos)
            << server.ErrText();
    }
    ChildProcess embed(MORVALE_SERVER, {"embed", "--data", dir / "data", "demo"});
    EXPECT_EQ(embed.Wait(), 0);
    EXPECT_EQ(embed.Lines(), std::vector<std::string>{"<script async src=\"https://chat.example/live/w/demo.js\"></script>"});
}

// A visitor's file up to the widget's cap gets through the front to the service, which answers for
// it (here: no visitor behind the token) or, one byte over, says in its own words that the file is
// too large.
TEST(Serve, UploadsUpToTheWidgetsCapReachTheService) {
    TempDir dir;
    ASSERT_TRUE(InitServerData(dir / "data", "demo", {}));
    ServerProcess server(dir / "data");
    ASSERT_GT(server.port, 0);
    const std::size_t cap = service::WidgetLimits{}.maxUpload;
    // A front that refused the body closes while the client still writes it: a failed request, not
    // the end of the test program.
    signal(SIGPIPE, SIG_IGN);
    struct Case {
        std::size_t size;
        int status;
        const char* error;  // the service's
    };
    for (const Case& c : {Case{cap, 403, "\"token\""}, Case{cap + 1, 413, "\"too_large\""}}) {
        httplib::Client http("127.0.0.1", server.port);
        const std::string origin = "http://127.0.0.1:" + std::to_string(server.port);
        auto res = http.Post("/w/api/upload", {{"Origin", origin}, {"X-Visitor-Token", "V1.forged"}},
                             std::string(c.size, 'x'), "application/octet-stream");
        ASSERT_TRUE(res) << c.size;
        EXPECT_EQ(res->status, c.status) << c.size << ": " << res->body;
        EXPECT_NE(res->body.find(c.error), std::string::npos) << c.size << ": " << res->body;
    }
}

TEST(Serve, StopsOnSigtermAnsweringHeldRequests) {
    TempDir dir;
    ASSERT_TRUE(InitServerData(dir / "data", "demo", {{"op01", kOpPass}}));
    ServerProcess server(dir / "data");
    ASSERT_GT(server.port, 0);
    const Login ok = SignIn(server.port, "op01", kOpPass);
    ASSERT_TRUE(Accepted(ok)) << ok.body;
    const std::string sid = ok.cookie.substr(10, 26);

    // A push subscription waits (55 s) until an event or the stop.
    std::atomic<int> held{-1};
    std::thread subscriber([&] {
        httplib::Client http("127.0.0.1", server.port);
        http.set_read_timeout(60, 0);
        auto res = http.Get(("/sub.php?id=op_" + sid).c_str(), {{"If-None-Match", "999999"}});
        held = res ? res->status : 0;
    });
    ASSERT_TRUE(Until([&] { return EstablishedTo(server.port) >= 1; }));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(std::chrono::seconds(15)), 0);
    subscriber.join();
    EXPECT_GT(held.load(), 0) << "the held request was not answered";
    EXPECT_NE(server.ErrText().find("morvale-server: stopped"), std::string::npos);
}

// Every held request is a descriptor: started under the usual soft limit, the service raises it to the
// hard limit instead of refusing connections after a few hundred.
TEST(Serve, RaisesItsDescriptorLimitToTheHardLimit) {
    rlimit mine{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
    if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to see a raise";
    TempDir dir;
    ASSERT_TRUE(InitServerData(dir / "data", "demo", {{"op01", kOpPass}}));
    rlimit low = mine;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ServerProcess server(dir / "data");  // inherits the low soft limit
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
    ASSERT_GT(server.port, 0);

    std::ifstream limits("/proc/" + std::to_string(server.Pid()) + "/limits");
    std::string line;
    std::smatch m;
    while (std::getline(limits, line) && !std::regex_search(line, m, std::regex("^Max open files +(\\S+) +(\\S+)"))) {
    }
    ASSERT_EQ(m.size(), 3u) << "no descriptor limit in /proc/PID/limits";
    EXPECT_EQ(m[1].str(), m[2].str()) << "soft limit not raised to the hard limit";
}

}  // namespace
}  // namespace morvale::test
