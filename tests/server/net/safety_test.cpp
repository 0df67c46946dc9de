// Tokens, cookies, forwarded headers and the sign-in throttle: the plain rules the service's account
// safety stands on.

#include <gtest/gtest.h>

#include <set>

#include "server/net/cookies.h"
#include "server/net/forwarded.h"
#include "server/net/signin_throttle.h"
#include "server/net/tokens.h"

namespace morvale::server {
namespace {

using namespace std::chrono_literals;

TEST(Tokens, AreLongUrlSafeAndDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string token = RandomToken();
        EXPECT_EQ(token.size(), 43u);  // 256 bits
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(RandomToken(16).size(), 22u);  // 128 bits, the least allowed
    EXPECT_THROW(RandomToken(15), std::invalid_argument);
}

TEST(Tokens, CompareWholeTexts) {
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
        {"", "", true},       {"", "a", false},      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Cookies, SessionCookieIsHttpOnlySameSiteAndSecureBehindHttps) {
    CookieOptions plain;
    EXPECT_EQ(SetCookie("sid", "abc-_1", plain), "sid=abc-_1; Path=/; HttpOnly; SameSite=Lax");
    CookieOptions https{"/c/", true, 3600s, SameSite::Strict};
    EXPECT_EQ(SetCookie("sid", "x", https), "sid=x; Path=/c/; Max-Age=3600; HttpOnly; SameSite=Strict; Secure");
    EXPECT_EQ(ExpireCookie("sid", plain), "sid=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

TEST(Cookies, RefusesTextThatWouldSplitTheHeader) {
    const CookieOptions options;
    for (std::string_view value : {"a;b", "a b", "a\r\nSet-Cookie: x=y", "a,b", "\"a\"", "a\\b"})
        EXPECT_THROW(SetCookie("sid", value, options), std::invalid_argument) << value;
    for (std::string_view name : {"", "s id", "s=id", "s;id"})
        EXPECT_THROW(SetCookie(name, "v", options), std::invalid_argument) << name;
    CookieOptions badPath;
    badPath.path = "/a; Domain=evil.example";
    EXPECT_THROW(SetCookie("sid", "v", badPath), std::invalid_argument);
}

TEST(Cookies, ReadsTheNamedCookie) {
    struct Case {
        std::string_view header, name;
        std::optional<std::string> value;
    } cases[] = {
        {"sid=abc", "sid", "abc"},
        {"a=1; sid=abc; b=2", "sid", "abc"},
        {"a=1;sid=abc", "sid", "abc"},
        {"  sid = abc  ", "sid", "abc"},
        {"sid=\"abc\"", "sid", "abc"},
        {"xsid=abc; sidx=def", "sid", std::nullopt},
        {"sid=first; sid=second", "sid", "first"},
        {"garbage; sid=abc", "sid", "abc"},
        {"sid=", "sid", ""},
        {"", "sid", std::nullopt},
        {";;;", "sid", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CookieValue(c.header, c.name), c.value) << c.header;
}

TEST(Forwarded, HeadersCountOnlyFromTrustedProxies) {
    const TrustedProxies trusted({"127.0.0.1", "::1", "10.0.0.2"});
    struct Case {
        std::string_view socketPeer, forwardedFor, proto;
        std::string peer;
        bool secure;
    } cases[] = {
        // Anyone else's headers are ignored.
        {"203.0.113.9", "198.51.100.1", "https", "203.0.113.9", false},
        // The proxy's word.
        {"127.0.0.1", "198.51.100.1", "https", "198.51.100.1", true},
        {"127.0.0.1", "198.51.100.1", "HTTPS", "198.51.100.1", true},
        {"127.0.0.1", "198.51.100.1", "http", "198.51.100.1", false},
        {"127.0.0.1", "", "", "127.0.0.1", false},
        // A client's own forged entry stays to the left of what the proxy appended.
        {"127.0.0.1", "6.6.6.6, 198.51.100.1", "", "198.51.100.1", false},
        // A chain of trusted proxies is walked through.
        {"127.0.0.1", "198.51.100.1, 10.0.0.2", "", "198.51.100.1", false},
        {"::1", " 2001:db8::1 ", "", "2001:db8::1", false},
        {"127.0.0.1", "::ffff:198.51.100.7", "", "198.51.100.7", false},
        // Not an address: the walk stops at the last good entry.
        {"127.0.0.1", "unknown", "", "127.0.0.1", false},
        {"127.0.0.1", "198.51.100.1, <script>", "", "127.0.0.1", false},
        {"127.0.0.1", "198.51.100.1:4711", "", "127.0.0.1", false},
        {"127.0.0.1", ",,,", "", "127.0.0.1", false},
        // The nearest proxy's scheme is the last one.
        {"127.0.0.1", "", "http, https", "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        ClientOrigin origin = ResolveClient(c.socketPeer, c.forwardedFor, c.proto, trusted);
        EXPECT_EQ(origin.peer, c.peer) << c.socketPeer << " | " << c.forwardedFor;
        EXPECT_EQ(origin.secure, c.secure) << c.socketPeer << " | " << c.proto;
    }
}

TEST(Forwarded, AddressesAreCanonical) {
    EXPECT_EQ(CanonicalAddress("::ffff:127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(CanonicalAddress("2001:0db8:0:0:0:0:0:1"), "2001:db8::1");
    EXPECT_EQ(CanonicalAddress("localhost"), "");
    EXPECT_EQ(CanonicalAddress(std::string(100, '1')), "");
    EXPECT_THROW(TrustedProxies({"127.0.0.1", "proxy.example"}), std::invalid_argument);
}

class ThrottleTest : public ::testing::Test {
  protected:
    SignInThrottle::Clock::time_point t0 = SignInThrottle::Clock::now();
};

TEST_F(ThrottleTest, FiveFreeFailuresThenDoublingWaits) {
    SignInThrottle throttle;
    auto now = t0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(throttle.RetryAfter("site/ann", "198.51.100.1", now), 0s) << i;
        throttle.Failed("site/ann", "198.51.100.1", now);
    }
    // From the fifth failure on, each one doubles the wait: 30 s, 60 s, 120 s, ... up to 15 minutes.
    for (auto expected : {30s, 60s, 120s, 240s, 480s, 900s, 900s}) {
        EXPECT_EQ(throttle.RetryAfter("site/ann", "198.51.100.1", now), 0s);  // the previous wait has passed
        throttle.Failed("site/ann", "198.51.100.1", now);
        EXPECT_EQ(throttle.RetryAfter("site/ann", "198.51.100.1", now), expected);
        // From another address the account waits just the same.
        EXPECT_EQ(throttle.RetryAfter("site/ann", "203.0.113.5", now), expected);
        now += expected;
    }
}

TEST_F(ThrottleTest, SuccessClearsTheAccountNotTheAddress) {
    SignInThrottle::Options options;
    options.address.freeFailures = 6;
    SignInThrottle throttle(options);
    for (int i = 0; i < 5; ++i) throttle.Failed("site/ann", "198.51.100.1", t0);
    EXPECT_EQ(throttle.RetryAfter("site/ann", "203.0.113.5", t0), 30s);
    throttle.Succeeded("site/ann");
    EXPECT_EQ(throttle.RetryAfter("site/ann", "203.0.113.5", t0), 0s);
    // The address made five failures: one more and it waits, whatever account it tries.
    throttle.Failed("site/bob", "198.51.100.1", t0);
    EXPECT_EQ(throttle.RetryAfter("site/carl", "198.51.100.1", t0), 30s);
}

TEST_F(ThrottleTest, AddressGuessingManyAccountsIsSlowed) {
    SignInThrottle throttle;
    for (int i = 0; i < 19; ++i) throttle.Failed("site/user" + std::to_string(i), "198.51.100.1", t0);
    EXPECT_EQ(throttle.RetryAfter("site/next", "198.51.100.1", t0), 0s);
    throttle.Failed("site/next", "198.51.100.1", t0);
    EXPECT_EQ(throttle.RetryAfter("site/other", "198.51.100.1", t0), 30s);
    EXPECT_EQ(throttle.RetryAfter("site/other", "203.0.113.5", t0), 0s);
}

TEST_F(ThrottleTest, QuietWindowForgetsFailures) {
    SignInThrottle throttle;
    for (int i = 0; i < 5; ++i) throttle.Failed("site/ann", "198.51.100.1", t0);
    EXPECT_EQ(throttle.RetryAfter("site/ann", "198.51.100.1", t0 + 29s), 1s);
    EXPECT_EQ(throttle.RetryAfter("site/ann", "198.51.100.1", t0 + 30s), 0s);
    // Fifteen quiet minutes after the wait: the next failure counts as the first again.
    throttle.Failed("site/ann", "198.51.100.1", t0 + 30s + 15min);
    EXPECT_EQ(throttle.RetryAfter("site/ann", "198.51.100.1", t0 + 30s + 15min), 0s);
    // Sitting out the longest wait does not wipe the count.
    for (int i = 0; i < 12; ++i) throttle.Failed("site/bob", "203.0.113.5", t0);
    EXPECT_EQ(throttle.RetryAfter("site/bob", "203.0.113.5", t0), 15min);
    throttle.Failed("site/bob", "203.0.113.5", t0 + 15min);
    EXPECT_EQ(throttle.RetryAfter("site/bob", "203.0.113.5", t0 + 15min), 15min);
}

TEST_F(ThrottleTest, TablesStayBoundedDroppingTheQuietestFirst) {
    SignInThrottle::Options options;
    options.maxEntries = 100;
    SignInThrottle throttle(options);
    for (int i = 0; i < 6; ++i) throttle.Failed("site/victim", "198.51.100.1", t0 + std::chrono::seconds(i));
    // A flood of other names and addresses, each failing once.
    for (int i = 0; i < 99; ++i) throttle.Failed("site/x" + std::to_string(i), "10.0." + std::to_string(i), t0);
    EXPECT_GT(throttle.RetryAfter("site/victim", "203.0.113.5", t0 + 6s), 0s);  // 99 others fit beside it
    for (int i = 99; i < 1000; ++i) throttle.Failed("site/x" + std::to_string(i), "10.1." + std::to_string(i), t0);
    // Pushed out by the flood, but memory stayed bounded (the flood itself was slowed by its addresses).
    EXPECT_EQ(throttle.RetryAfter("site/victim", "203.0.113.5", t0 + 6s), 0s);
}

}  // namespace
}  // namespace morvale::server
