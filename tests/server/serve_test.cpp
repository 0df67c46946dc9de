// `morvale-server serve` as the real program: what it refuses to start on, what it does not serve,
// and how it signs operators in (store-backed accounts, throttling, the session cookie, shutdown).

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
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

Login SignIn(int port, const std::string& user, const std::string& pass, const httplib::Headers& headers = {},
             const std::string& site = "demo") {
    httplib::Client http("127.0.0.1", port);
    auto res = http.Post("/morvale/c/alogin.php", headers,
                         "action=login&site=" + site + "&user=" + user + "&pass=" + pass,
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

const std::string kRegistered = "\x02" "102\x05" "0\x05" "1\x05" "1\x03";
const std::string kRegistrationRefused = "\x02" "102\x05" "0\x05" "1\x05" "0\x03";

// The registration request as the workbench sends it (values URL-encoded already); the reply's body.
std::string Register(int port, const std::string& action, const std::string& site, const std::string& user,
                     const std::string& pass, const httplib::Headers& headers = {}) {
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(30, 0);
    auto res = http.Get(("/morvale/c/aregister.php?action=" + action + "&site=" + site + "&user=" + user +
                         "&pass=" + pass + "&email=boss%40shop.example")
                            .c_str(),
                        headers);
    return res ? res->body : std::string("<no answer>");
}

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
    // Nobody registers a site over the wire unless serve was told to let them; nothing is kept.
    for (const char* action : {"reg", "regsite"}) {
        auto reg = http.Post("/morvale/c/aregister.php",
                             std::string("action=") + action + "&site=evil&user=evil&pass=evil-pass-1&email=a%40b.c",
                             "application/x-www-form-urlencoded");
        ASSERT_TRUE(reg);
        EXPECT_EQ(reg->body, kRegistrationRefused) << action;
    }
    EXPECT_FALSE(Accepted(SignIn(server.port, "evil", "evil-pass-1", {}, "evil")));
    EXPECT_EQ(Register(server.port, "check", "evil", "", ""), "\x02" "101\x05" "0\x05" "1\x05" "0\x03");
    EXPECT_EQ(ServerCommand({"site", "origins", "--data", dir / "data", "evil", "https://evil.example"}), 1);
}

// `serve --allow-registration`: the workbench's registration makes a site whose administrator signs in
// at once, with the password kept as a hash; a site ID that exists is refused; each address may make a
// few; what init refuses is refused here too.
TEST(Serve, RegistersSitesWhenAllowed) {
    TempDir dir;
    const std::string data = dir / "data";
    ASSERT_TRUE(InitServerData(data, "demo", {}));
    // Each case comes from an address of its own unless it is about one: loopback addresses named by
    // the trusted proxy on 127.0.0.1 (every connection is to 127.0.0.1).
    ServerProcess server(data, {"--allow-registration", "--trusted-proxy", "127.0.0.1"});
    ASSERT_GT(server.port, 0);
    EXPECT_NE(server.ErrText().find("registration of new sites open"), std::string::npos) << server.ErrText();
    const auto from = [](const std::string& address) { return httplib::Headers{{"X-Forwarded-For", address}}; };

    EXPECT_EQ(Register(server.port, "reg", "NewShop", "NewShop", "shop-pass-1", from("127.0.1.1")), kRegistered);
    EXPECT_EQ(Register(server.port, "check", "newshop", "", ""), "\x02" "101\x05" "0\x05" "1\x05" "1\x03");
    // The workbench signs in right after, site and login lower-cased.
    httplib::Client http("127.0.0.1", server.port);
    auto where = http.Get("/morvale/c/alogin.php?action=loginserver&site=newshop");
    ASSERT_TRUE(where);
    EXPECT_EQ(where->body.find("\x05" "0\x03"), std::string::npos) << where->body;
    const Login admin = SignIn(server.port, "newshop", "shop-pass-1", {}, "newshop");
    ASSERT_TRUE(Accepted(admin)) << admin.body;
    EXPECT_FALSE(Accepted(SignIn(server.port, "newshop", "wrong-pass-1", {}, "newshop")));
    // An administrator like init's: the store keeps the hash and adds operators to the site.
    EXPECT_EQ(ServerCommand({"operator", "add", "--data", data, "newshop", "op01"}, kOpPass), 0);
    EXPECT_TRUE(Accepted(SignIn(server.port, "op01", kOpPass, {}, "newshop")));

    // Taken IDs (either case) stay with their owners.
    EXPECT_EQ(Register(server.port, "reg", "demo", "demo", "takeover-1", from("127.0.1.2")), kRegistrationRefused);
    EXPECT_EQ(Register(server.port, "reg", "NEWSHOP", "newshop", "takeover-1", from("127.0.1.3")), kRegistrationRefused);
    EXPECT_TRUE(Accepted(SignIn(server.port, "boss", "boss-pass-1")));
    EXPECT_FALSE(Accepted(SignIn(server.port, "demo", "takeover-1")));
    EXPECT_TRUE(Accepted(SignIn(server.port, "newshop", "shop-pass-1", {}, "newshop")));

    // What init refuses: IDs and logins outside their characters or lengths, short passwords.
    const struct {
        const char* what;
        std::string site, user, pass;
    } bad[] = {
        {"site with a space", "two%20words", "boss", "good-pass-1"},
        {"site with markup", "%3Cb%3E", "boss", "good-pass-1"},
        {"site too long", std::string(33, 'a'), "boss", "good-pass-1"},
        {"empty site", "", "boss", "good-pass-1"},
        {"login with a quote", "quoted", "bo%22ss", "good-pass-1"},
        {"empty login", "nologin", "", "good-pass-1"},
        {"short password", "shortpass", "boss", "short1"},
        {"password with a control character", "ctlpass", "boss", "good%01pass-1"},
    };
    int address = 10;
    for (const auto& c : bad) {
        EXPECT_EQ(Register(server.port, "reg", c.site, c.user, c.pass, from("127.0.1." + std::to_string(address++))),
                  kRegistrationRefused)
            << c.what;
    }
    EXPECT_EQ(ServerCommand({"site", "origins", "--data", data, "shortpass", "https://x.example"}), 1);

    // A flood from one address: a few sites, then refusals; another address still registers.
    int made = 0;
    for (int i = 0; i < 6; ++i)
        if (Register(server.port, "reg", "flood" + std::to_string(i), "boss", "flood-pass-1", from("127.0.1.99")) ==
            kRegistered)
            ++made;
    EXPECT_EQ(made, 3);
    EXPECT_EQ(ServerCommand({"site", "origins", "--data", data, "flood5", "https://x.example"}), 1);
    EXPECT_EQ(Register(server.port, "reg", "calm", "boss", "calm-pass-1", from("127.0.1.100")), kRegistered);

    // No password typed appears in what the service writes.
    const std::string log = server.ErrText();
    EXPECT_NE(log.find("registered site \"newshop\""), std::string::npos) << log;
    for (const char* pass : {"shop-pass-1", "takeover-1", "flood-pass-1", "good-pass-1"})
        EXPECT_EQ(log.find(pass), std::string::npos) << log;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(std::chrono::seconds(15)), 0);
    // ... nor in the store.
    std::ifstream db(data + "/morvale.db", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(db)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
    EXPECT_EQ(bytes.find("shop-pass-1"), std::string::npos);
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

// What the admin commands change beside a running serve reaches it within seconds, without a restart:
// the origins allowed to frame the widget (added and taken away) and a site added by init.
TEST(Serve, TakesAdminChangesWhileServing) {
    TempDir dir;
    const std::string data = dir / "data";
    ASSERT_TRUE(InitServerData(data, "demo", {}));
    ServerProcess server(data);
    ASSERT_GT(server.port, 0);
    httplib::Client http("127.0.0.1", server.port);
    const auto frameAncestors = [&](const std::string& site) {
        auto res = http.Get(("/w/" + site + "/chat").c_str());
        if (!res || res->status != 200) return std::string("<no chat page>");
        const std::string csp = res->get_header_value("Content-Security-Policy");
        return csp.substr(csp.find("frame-ancestors"));
    };
    const auto status = [&](const std::string& path) {
        auto res = http.Get(path.c_str());
        return res ? res->status : 0;
    };
    const auto changes = std::chrono::seconds(10);
    EXPECT_EQ(frameAncestors("demo"), "frame-ancestors 'self'");

    const std::string shop = "http://127.0.0.2:8081";  // the shop's pages, which frame the chat page
    ASSERT_EQ(ServerCommand({"site", "origins", "--data", data, "demo", shop, "https://www.shop.example"}), 0);
    EXPECT_TRUE(Until([&] { return frameAncestors("demo") == "frame-ancestors 'self' " + shop + " https://www.shop.example"; },
                      changes))
        << frameAncestors("demo");
    // The chat page framed there talks to the service from the service's own origin.
    WidgetVisitor visitor(server.port, R"({"site":"demo","url":")" + shop + R"(/cart","title":"Cart","referrer":""})");
    EXPECT_TRUE(visitor.Arrive());

    // An origin taken off the list may no longer frame it.
    ASSERT_EQ(ServerCommand({"site", "origins", "--data", data, "demo", "https://www.shop.example"}), 0);
    EXPECT_TRUE(Until([&] { return frameAncestors("demo") == "frame-ancestors 'self' https://www.shop.example"; }, changes))
        << frameAncestors("demo");

    // A site added to the store: its widget loads and its operators find their server.
    EXPECT_EQ(status("/w/second.js"), 404);
    ASSERT_EQ(ServerCommand({"init", "--data", data, "--site", "second", "--admin", "chief"}, "chief-pass-1"), 0);
    ASSERT_EQ(ServerCommand({"site", "origins", "--data", data, "second", shop}), 0);
    EXPECT_TRUE(Until([&] { return status("/w/second.js") == 200; }, changes));
    EXPECT_TRUE(Until([&] { return frameAncestors("second") == "frame-ancestors 'self' " + shop; }, changes))
        << frameAncestors("second");
    auto where = http.Get("/morvale/c/alogin.php?action=loginserver&site=second");
    ASSERT_TRUE(where);
    EXPECT_EQ(where->body.find("\x05" "0\x03"), std::string::npos) << where->body;
    EXPECT_TRUE(Accepted(SignIn(server.port, "chief", "chief-pass-1", {}, "second")));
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
