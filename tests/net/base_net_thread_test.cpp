/*
 * Exercises BaseNetThread's HTTP client through Probe, a subclass whose worker body each test
 * supplies. The tests cover reply line splitting and joining, GET and POST against local test
 * servers, gzip handling, how failures are classified and logged, time-outs, retries, aborting by
 * Stop, proxies with credentials, and cookies shared through a CookieStore. Log records are read
 * back under the "Net" category. Their head "▼▼G <ms>ms Nc - url" carries N, the tries still left
 * after the attempt being logged, and MaskElapsed makes that head comparable.
 */
#include "net/base_net_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "net_test_support.h"
#include "support/test_http_server.h"
#include "support/tiny_proxy.h"

namespace morvale::test {
namespace {

using namespace std::chrono_literals;

// A worker whose body is whatever the test gives it; without a body the routines are called from the
// test thread while the worker thread never starts.
class Probe : public BaseNetThread {
  public:
    // "Net" is the category under which every test below reads back the log records.
    Probe() : BaseNetThread("Net", "mv-test") {}
    // Stop runs before the Probe goes away, so a started worker is not left running a body that
    // captures test locals.
    ~Probe() override { Stop(); }
    std::function<void(Probe&)> body;
    using BaseNetThread::Perform;

  protected:
    // Runs on the worker thread after Start; with no body the thread returns at once.
    void Execute() override {
        if (body) body(*this);
    }
};

// The elapsed milliseconds are the only varying part of a log head; they become "<ms>".
std::string MaskElapsed(const std::string& record) {
    // Group 1 keeps the "▼▼G " or "▼▼P " prefix and only the digits after it change, so "▼▼G 37ms
    // 2c" becomes "▼▼G <ms>ms 2c".
    return std::regex_replace(record, std::regex("^(▼▼[GP] )[0-9]+ms"), "$1<ms>ms");
}

TEST(ReplyLines, SplitAtEveryKindOfLineBreakAndJoinWithCrLf) {
    struct Row {
        const char* name;
        std::string body;
        ReplyLines lines;
    } rows[] = {
        {"empty", "", {}},
        {"single", "abc", {"abc"}},
        {"final break adds nothing", "abc\r\n", {"abc"}},
        {"mixed breaks", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"empty lines kept", "a\n\nb", {"a", "", "b"}},
        {"lone break", "\r\n", {""}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
    };
    // CR LF, a lone CR and a lone LF each end a line, and a break at the very end adds no empty
    // line; "\n\r" counts as two breaks because only CR then LF pairs up.
    for (const auto& row : rows) {
        EXPECT_EQ(SplitReplyLines(row.body), row.lines) << row.name;
    }
    // Every line, the last included, is followed by CR LF, so an empty vector joins to an empty
    // string.
    EXPECT_EQ(JoinReplyLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(JoinReplyLines({}), "");
}

TEST(HttpGet, SuccessStoresLinesSendsBareRequestAndLogsTheExchange) {
    LogCapture log;
    TestHttpServer server;
    ScriptedReply reply = ScriptedReply::Body("a\r\nb\rc\nd");
    reply.headers = {{"X-Tag", "t1"}};
    server.Enqueue("/c/a.php", reply);
    Probe probe;
    // Starting with "old" shows that a success replaces the vector's content rather than appending
    // to it.
    ReplyLines lines = {"old"};
    const std::string url = server.BaseUrl() + "/c/a.php?";
    // With 3 tries and success on the first attempt, the record below shows "2c".
    EXPECT_EQ(probe.HttpGet(url, lines, 3), NET_OK);
    EXPECT_EQ(lines, (ReplyLines{"a", "b", "c", "d"}));

    ASSERT_EQ(server.RequestCount(), 1u);
    const RecordedRequest req = server.Requests()[0];
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/c/a.php?");  // the empty query survives
    EXPECT_FALSE(req.HasHeader("Accept"));
    EXPECT_FALSE(req.HasHeader("User-Agent"));
    EXPECT_FALSE(req.HasHeader("Cookie"));

    const auto records = log.Records("Net", "Information");
    ASSERT_EQ(records.size(), 1u);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    const std::string masked = MaskElapsed(records[0]);
    // A success record shows the request headers between ">>>>" and "<<<<", then the reply
    // headers; the tail check below expects a blank line and then the body lines, each ending in
    // CR LF.
    const std::string head = "▼▼G <ms>ms 2c - " + url + ">>>>\r\n" + host + "<<<<\r\n";
    EXPECT_EQ(masked.substr(0, head.size()), head);
    EXPECT_NE(masked.find("X-Tag: t1\r\n"), std::string::npos);
    const std::string tail = "\r\n\r\na\r\nb\r\nc\r\nd\r\n";
    ASSERT_GE(masked.size(), tail.size());
    EXPECT_EQ(masked.substr(masked.size() - tail.size()), tail);
}

TEST(HttpGet, BytesAUrlCannotHoldGoOutPercentEncoded) {
    TestHttpServer server;
    server.Enqueue("/c/a b.php", ScriptedReply::Body("ok"));
    Probe probe;
    ReplyLines lines;
    // The space, DEL, tab and high bytes each go out as %XX in upper-case hex, in the path as well
    // as the query.
    EXPECT_EQ(probe.HttpGet(server.BaseUrl() + "/c/a b.php?msg=x\x7fy\tz\xb0\xa1", lines, 1), NET_OK);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/c/a%20b.php?msg=x%7Fy%09z%B0%A1");
}

TEST(HttpGet, GzipIsDecodedOnlyForExactlyGzip) {
    const std::string plain = "line one\r\nline two";
    struct Row {
        const char* name;
        std::string encoding;
        std::string body;
        int code;
        ReplyLines lines;
    } rows[] = {
        {"gzip", "gzip", Gzip(plain), NET_OK, {"line one", "line two"}},
        {"other case kept", "GZIP", "raw\nbody", NET_OK, {"raw", "body"}},
        {"deflate kept", "deflate", "raw", NET_OK, {"raw"}},
        {"corrupt gzip", "gzip", "not gzip at all", NET_ERROR, {"before"}},
        {"truncated gzip", "gzip", Gzip(plain).substr(0, 12), NET_ERROR, {"before"}},
    };
    // Only the exact lower-case "gzip" is decoded; other encodings are split as raw text, and a
    // corrupt or truncated gzip body gives NET_ERROR with the lines left as they were.
    for (const auto& row : rows) {
        TestHttpServer server;
        ScriptedReply reply = ScriptedReply::Body(row.body);
        reply.headers = {{"Content-Encoding", row.encoding}};
        server.SetDefault(reply);
        Probe probe;
        ReplyLines lines = {"before"};
        EXPECT_EQ(probe.HttpGet(server.BaseUrl() + "/x", lines, 1), row.code) << row.name;
        EXPECT_EQ(lines, row.lines) << row.name;
    }
}

// setUp prepares whichever server the row needs and returns the URL; kind is the log level the
// single record must carry, and messageStart is the expected start of the text after the head
// line, empty to check the head only.
struct FailureRow {
    const char* name;
    std::function<std::string(TestHttpServer&, RawHttpServer&)> setUp;  // returns the URL
    int code;
    const char* kind;
    const char* messageStart;
};

TEST(HttpGet, FailuresAreClassifiedAndLogged) {
    const FailureRow rows[] = {
        {"refused",
         [](TestHttpServer&, RawHttpServer&) {
             return "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/";
         },
         NET_CONNECT_FAILED, "Warning", ""},
        {"name resolution",
         [](TestHttpServer&, RawHttpServer&) { return std::string("http://nonexistent.invalid/"); },
         NET_DNS_FAILED, "Warning", ""},
        {"server error",
         [](TestHttpServer& s, RawHttpServer&) {
             s.SetDefault(ScriptedReply::Body("boom body", 500));
             return s.BaseUrl() + "/e";
         },
         NET_ERROR, "Warning", "HTTP/1.1 500 Internal Server Error\r\nboom body"},
        {"not found",
         [](TestHttpServer& s, RawHttpServer&) {
             s.SetDefault(ScriptedReply::Body("", 404));
             return s.BaseUrl() + "/nf";
         },
         NET_ERROR, "Warning", "HTTP/1.1 404 Not Found\r\n"},
        {"silence",
         [](TestHttpServer& s, RawHttpServer&) {
             s.SetDefault(ScriptedReply::Silent());
             return s.BaseUrl() + "/quiet";
         },
         NET_READ_TIMEOUT, "Warning", "Read timed out."},
        {"closed without reply",
         [](TestHttpServer&, RawHttpServer& r) {
             // The raw server answers with nothing at all, which the client must report as a
             // closed connection, not as garbage.
             r.SetDefault({});
             return r.BaseUrl() + "/c";
         },
         NET_CLOSED, "Warning", "Connection Closed Gracefully."},
        {"truncated body",
         [](TestHttpServer& s, RawHttpServer&) {
             ScriptedReply reply = ScriptedReply::Body(std::string(1000, 'x'));
             reply.mode = ScriptedReply::Mode::Truncate;
             reply.truncateAt = 100;
             s.SetDefault(reply);
             return s.BaseUrl() + "/t";
         },
         NET_CLOSED, "Warning", "Connection Closed Gracefully."},
        {"garbage bytes",
         [](TestHttpServer&, RawHttpServer& r) {
             r.SetDefault({"\x01\x02 no http here\r\n\r\n"});
             return r.BaseUrl() + "/g";
         },
         NET_ERROR, "Exception", ""},
        {"over-long header line",
         [](TestHttpServer& s, RawHttpServer&) {
             ScriptedReply reply = ScriptedReply::Body("x");
             reply.headers = {{"X-Long", std::string(20000, 'h')}};
             s.SetDefault(reply);
             return s.BaseUrl() + "/h";
         },
         NET_ERROR, "Exception", "Max line length exceeded."},
        {"oversized reply",
         [](TestHttpServer& s, RawHttpServer&) {
             // One byte over kMaxReplyBytes, so the limit itself is what gets tripped.
             s.SetDefault(ScriptedReply::Body(std::string(kMaxReplyBytes + 1, 'z')));
             return s.BaseUrl() + "/big";
         },
         NET_ERROR, "Exception", "Reply larger than 67108864 bytes"},
    };
    for (const auto& row : rows) {
        LogCapture log;
        TestHttpServer server;
        RawHttpServer raw;
        const std::string url = row.setUp(server, raw);
        Probe probe;
        // Short only where the time-out is the point: building the oversized reply takes a while.
        probe.SetReadTimeout(row.code == NET_READ_TIMEOUT ? 300 : 10000);
        ReplyLines lines = {"before"};
        EXPECT_EQ(probe.HttpGet(url, lines, 1), row.code) << row.name;
        // Every failure must leave the caller's lines untouched.
        EXPECT_EQ(lines, ReplyLines{"before"}) << row.name;
        const auto records = log.Records("Net", row.kind);
        ASSERT_EQ(records.size(), 1u) << row.name << "\n" << log.Text();
        // With 1 try the count shows "0c", and failures log a dashed separator where successes
        // have ">>>>".
        const std::string head = "▼▼G <ms>ms 0c - " + url + "    ---------    \r\n" + row.messageStart;
        EXPECT_EQ(MaskElapsed(records[0]).substr(0, head.size()), head) << row.name;
        server.ReleaseSilent();
    }
}

TEST(HttpGet, ConnectTimeoutIsItsOwnFailure) {
    StalledListener stalled;
    Probe probe;
    probe.SetConnectTimeout(200);
    ReplyLines lines;
    const auto start = std::chrono::steady_clock::now();
    // The stalled listener never completes a connection, so only the 200 ms connect time-out can
    // end this well inside the 5 s bound.
    EXPECT_EQ(probe.HttpGet(stalled.BaseUrl() + "/", lines, 1), NET_CONNECT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpGet, ReadTimeoutMeansNoDataForThatLong) {
    TestHttpServer server;
    ScriptedReply reply = ScriptedReply::Body("0123456789");
    reply.mode = ScriptedReply::Mode::Trickle;
    reply.trickleChunks = 5;
    reply.trickleGap = 150ms;  // 600 ms in all, never 400 ms without data
    server.SetDefault(reply);
    Probe probe;
    // The read time-out measures silence between chunks, not the whole transfer, so 600 ms in all
    // still succeeds.
    probe.SetReadTimeout(400);
    ReplyLines lines;
    EXPECT_EQ(probe.HttpGet(server.BaseUrl() + "/slow", lines, 1), NET_OK);
    EXPECT_EQ(lines, ReplyLines{"0123456789"});
}

TEST(HttpGet, RetriesOneSecondApartWithRemainingCountDown) {
    LogCapture log;
    TestHttpServer server;
    // Every attempt gets 503, so all 3 tries are used and the call ends in NET_ERROR.
    server.SetDefault(ScriptedReply::Body("no", 503));
    Probe probe;
    ReplyLines lines;
    const std::string url = server.BaseUrl() + "/r";
    EXPECT_EQ(probe.HttpGet(url, lines, 3), NET_ERROR);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 1; i < requests.size(); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].when - requests[i - 1].when);
        // Each pause is about one second; the window from 990 to 1500 ms allows for timer and
        // scheduling slack.
        EXPECT_GE(gap.count(), 990) << i;
        EXPECT_LT(gap.count(), 1500) << i;
    }
    const auto records = log.Records("Net", "Warning");
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The counts run 2c, 1c, 0c; rfind from position 0 returning 0 means the record starts
        // with that text.
        EXPECT_EQ(MaskElapsed(records[i]).rfind("▼▼G <ms>ms " + std::to_string(2 - i) + "c - " + url, 0), 0u);
    }
}

TEST(HttpGet, ZeroTriesMakeOneAttemptLoggedWithMinusOne) {
    LogCapture log;
    Probe probe;
    ReplyLines lines;
    const std::string url = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/z";
    // Zero tries still makes one attempt, and its count is logged as 0 − 1 = −1.
    EXPECT_EQ(probe.HttpGet(url, lines, 0), NET_CONNECT_FAILED);
    const auto records = log.Records("Net", "Warning");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(MaskElapsed(records[0]).rfind("▼▼G <ms>ms -1c - " + url, 0), 0u);
}

TEST(HttpGet, StoppingDuringTheRetryPauseReturnsTerminatedAtOnce) {
    TestHttpServer server;
    server.SetDefault(ScriptedReply::Body("", 500));
    Probe probe;
    std::atomic<int> result{-1};
    probe.body = [&](Probe& self) {
        ReplyLines lines;
        result = self.HttpGet(server.BaseUrl() + "/r", lines, 10);
    };
    probe.Start();
    // The first request gets a 500, so once it has arrived the worker is in the retry pause when
    // Stop is called.
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    probe.Stop();
    // Before the pause would have ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kRetryDelayMs));
    EXPECT_EQ(result.load(), NET_TERMINATED);
    // Only one request means Stop ended the retries, not just the pause.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpGet, StoppingAbortsATransferInProgress) {
    TestHttpServer server;
    server.SetDefault(ScriptedReply::Silent());
    Probe probe;
    // The read time-out is 60 s, so finishing within 10 s can only come from Stop waking the
    // transfer.
    probe.SetReadTimeout(60000);
    std::atomic<int> result{-1};
    probe.body = [&](Probe& self) {
        ReplyLines lines;
        result = self.HttpGet(server.BaseUrl() + "/long", lines, 1);
    };
    probe.Start();
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    probe.Stop();
    // The transfer sleeps until data or a wake-up: a stop that did not wake it would take the whole
    // read time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(result.load(), NET_TERMINATED);
}

TEST(HttpPost, SendsTheFieldsAsAFormAndLogsThem) {
    LogCapture log;
    TestHttpServer server;
    server.SetDefault(ScriptedReply::Body("ok"));
    Probe probe;
    ReplyLines lines;
    const std::string url = server.BaseUrl() + "/c/asendmsg.php?";
    // The fields are joined with "&" in their given order and sent without being encoded again;
    // only the trailing blank is trimmed from the body.
    const std::vector<std::string> fields = {"vid=v1", "msg=%D6%D0%20x "};
    EXPECT_EQ(probe.HttpPost(url, fields, lines, 3), NET_OK);
    EXPECT_EQ(lines, ReplyLines{"ok"});
    ASSERT_EQ(server.RequestCount(), 1u);
    const RecordedRequest req = server.Requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/c/asendmsg.php?");
    EXPECT_EQ(req.body, "vid=v1&msg=%D6%D0%20x");  // trailing blank trimmed
    EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(req.HasHeader("Accept"));
    EXPECT_FALSE(req.HasHeader("Expect"));

    const auto records = log.Records("Net", "Information");
    ASSERT_EQ(records.size(), 1u);
    const std::string masked = MaskElapsed(records[0]);
    // POST records start with "▼▼P" and put the dashed separator right after the URL.
    EXPECT_EQ(masked.rfind("▼▼P <ms>ms 2c - " + url + "    ---------    \r\nHost: 127.0.0.1:", 0), 0u);
    // The log lists each field on its own line as given, trailing blank included, followed by the
    // reply.
    EXPECT_NE(masked.find("\r\n\r\n\r\nvid=v1\r\nmsg=%D6%D0%20x \r\n\r\n<<<<\r\n"), std::string::npos);
    EXPECT_EQ(masked.substr(masked.size() - 6), "\r\nok\r\n");
}

TEST(HttpPost, GracefulCloseCountsAsSentAndKeepsTheReply) {
    RawHttpServer raw;
    raw.SetDefault({});
    Probe probe;
    ReplyLines lines = {"kept"};
    // Unlike GET, which gives NET_CLOSED here, a POST answered by a close with no reply counts as
    // sent, and the lines keep their earlier content.
    EXPECT_EQ(probe.HttpPost(raw.BaseUrl() + "/p", {"a=1"}, lines, 3), NET_OK);
    EXPECT_EQ(lines, ReplyLines{"kept"});
    EXPECT_EQ(raw.RequestCount(), 1u);
}

TEST(HttpPost, RetriesLikeGet) {
    TestHttpServer server;
    // The first request to /p takes the queued 500 and the retry gets the default, so 2 tries are
    // just enough.
    server.Enqueue("/p", ScriptedReply::Body("", 500));
    server.SetDefault(ScriptedReply::Body("second"));
    Probe probe;
    ReplyLines lines;
    EXPECT_EQ(probe.HttpPost(server.BaseUrl() + "/p", {"a=1"}, lines, 2), NET_OK);
    EXPECT_EQ(lines, ReplyLines{"second"});
    EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(HttpClient, ProxyIsUsedWhenSetAndClearedProxyMeansDirect) {
    TestHttpServer proxy;
    proxy.SetDefault(ScriptedReply::Body("via proxy"));
    TestHttpServer origin;
    origin.SetDefault(ScriptedReply::Body("direct"));
    // An environment proxy that would refuse: a cleared proxy must not fall back to it.
    const std::string dead = "http://127.0.0.1:" + std::to_string(UnusedPort());
    // Both spellings point at a port with no listener, so the first direct success shows that the
    // environment proxy is ignored.
    setenv("http_proxy", dead.c_str(), 1);
    setenv("HTTP_PROXY", dead.c_str(), 1);
    Probe probe;
    ReplyLines lines;
    const std::string url = origin.BaseUrl() + "/c/a.php?x=1";
    EXPECT_EQ(probe.HttpGet(url, lines, 1), NET_OK);
    EXPECT_EQ(lines, ReplyLines{"direct"});

    probe.SetProxy({"127.0.0.1", proxy.Port(), "", ""});
    EXPECT_EQ(probe.HttpGet(url, lines, 1), NET_OK);
    EXPECT_EQ(lines, ReplyLines{"via proxy"});
    ASSERT_EQ(proxy.RequestCount(), 1u);
    // Through a proxy the request target is the full absolute URL, not just the path.
    EXPECT_EQ(proxy.Requests()[0].target, url);

    // Empty settings clear the proxy, and requests go direct again rather than to the
    // environment's proxy.
    probe.SetProxy({});
    EXPECT_EQ(probe.HttpGet(url, lines, 1), NET_OK);
    EXPECT_EQ(lines, ReplyLines{"direct"});
    // Clears the variables set above so later tests start without them.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
}

// A real proxy that asks for credentials: the operator's are offered and pass; wrong or missing ones
// are said as such, not as a time-out. "On" holds even where no_proxy in the environment names every
// host.
TEST(HttpClient, ProxyCredentialsAreOfferedAndARefusalIsSaidSo) {
    TinyProxy proxy("op", "s3cret");
    TestHttpServer origin;
    origin.SetDefault(ScriptedReply::Body("origin"));
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    const std::string url = origin.BaseUrl() + "/c/a.php?x=1";
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        int code;
        std::string words;
    };
    const Case cases[] = {
        {"right credentials", "op", "s3cret", NET_OK, ""},
        {"wrong password", "op", "guess", NET_ERROR, std::string(kProxyRefusedWords)},
        {"no credentials", "", "", NET_ERROR, std::string(kProxyRefusedWords)},
    };
    Probe probe;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same probe is reused, and each case replaces the proxy settings, credentials
        // included.
        probe.SetProxy({"127.0.0.1", proxy.Port(), c.user, c.password});
        ReplyLines lines;
        EXPECT_EQ(probe.HttpGet(url, lines, 1), c.code);
        // FailureWords is empty on success, and a refusal by the proxy gives kProxyRefusedWords
        // rather than time-out wording.
        EXPECT_EQ(FailureWords(probe.LastExchange()), c.words);
        if (c.code == NET_OK) {
            EXPECT_EQ(lines, ReplyLines{"origin"});
        }
    }
    // All three requests reach the proxy, but only the one with valid credentials is passed on to
    // the origin.
    EXPECT_EQ(proxy.RequestsFor("/c/a.php?x=1").size(), 3u);
    EXPECT_EQ(origin.RequestCount(), 1u) << "only the accepted request reaches the server";
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
}

// A proxy that is down is said as the proxy's fault (the service itself may be fine), with the same
// code as any connection that could not be made; a refused service without a proxy stays "refused".
TEST(HttpClient, AProxyThatCannotBeReachedIsSaidSo) {
    TestHttpServer origin;
    origin.SetDefault(ScriptedReply::Body("origin"));
    const std::string unreachable(kProxyUnreachableWords);
    const struct {
        const char* name;
        ProxySettings proxy;
        std::string url;
        std::string words;
    } cases[] = {
        {"proxy port closed", {"127.0.0.1", UnusedPort(), "", ""}, origin.BaseUrl() + "/c/a.php", unreachable},
        {"proxy name unknown", {"proxy.invalid", 3128, "", ""}, origin.BaseUrl() + "/c/a.php", unreachable},
        {"service port closed, no proxy", {}, "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/c/a.php",
         "connection refused"},
    };
    Probe probe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe.SetProxy(c.proxy);
        ReplyLines lines;
        EXPECT_NE(probe.HttpGet(c.url, lines, 1), NET_OK);
        EXPECT_EQ(FailureWords(probe.LastExchange()), c.words);
    }
    // No case may reach the origin: the proxy cases stop at the proxy, and the last case targets a
    // different port.
    EXPECT_EQ(origin.RequestCount(), 0u);
}

TEST(HttpClient, CookiesComeFromAndGoBackToTheStore) {
    TestHttpServer server;
    ScriptedReply setter = ScriptedReply::Body("set");
    setter.headers = {{"Set-Cookie", "sid=abc; path=/"}};
    server.Enqueue("/login", setter);
    server.SetDefault(ScriptedReply::Body("ok"));
    CookieStore store;
    // The preset cookie has an empty value, so the first request must send it as
    // "ZendDebuggerCookie=" with nothing after the equals sign.
    store.Add("127.0.0.1", "ZendDebuggerCookie=;path=/");
    Probe withStore;
    withStore.SetCookieStore(&store);
    Probe without;
    ReplyLines lines;
    ASSERT_EQ(withStore.HttpGet(server.BaseUrl() + "/login", lines, 1), NET_OK);
    // The Set-Cookie from /login has gone into the store, so this request carries both cookies.
    ASSERT_EQ(withStore.HttpGet(server.BaseUrl() + "/next", lines, 1), NET_OK);
    // A probe with no store sends no Cookie header, even to the same host.
    ASSERT_EQ(without.HttpGet(server.BaseUrl() + "/other", lines, 1), NET_OK);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("Cookie"), "ZendDebuggerCookie=");
    const std::string second = requests[1].Header("Cookie").value_or("");
    EXPECT_NE(second.find("sid=abc"), std::string::npos);
    EXPECT_NE(second.find("ZendDebuggerCookie="), std::string::npos);
    EXPECT_FALSE(requests[2].HasHeader("Cookie"));
    // The store ends with two entries: the preset cookie and the sid taken from the reply.
    EXPECT_EQ(store.Lines().size(), 2u);
}

}  // namespace
}  // namespace morvale::test
