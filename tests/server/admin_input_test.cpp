#include "server/admin_input.h"

#include <gtest/gtest.h>

namespace morvale::server {
namespace {

// Names typed at a terminal are UTF-8; the escapes keep them so (narrow literals compile to GBK).
const char* const kXiaoWangUtf8 = "\xE5\xB0\x8F\xE7\x8E\x8B";
const char* const kXiaoWangGbk = "\xD0\xA1\xCD\xF5";

struct Case {
    const char* name;
    std::string input;
    std::string value;  // empty: refused, and `error` is part of the message
    std::string error = {};
};

template <class Check>
void RunTable(const std::vector<Case>& cases, Check check) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check(c.input);
        if (c.value.empty()) {
            EXPECT_FALSE(result) << *result.value;
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        } else {
            ASSERT_TRUE(result) << result.error;
            EXPECT_EQ(*result.value, c.value);
        }
    }
}

TEST(AdminInputTest, SiteIdsAndLogins) {
    RunTable(
        {
            {"plain", "shop", "shop"},
            {"with - and _", "my-shop_2", "my-shop_2"},
            {"32 characters", std::string(32, 'a'), std::string(32, 'a')},
            {"empty", "", "", "1 to 32"},
            {"33 characters", std::string(33, 'a'), "", "1 to 32"},
            {"a path", "../etc", "", "start with a letter"},
            {"a slash inside", "a/b", "", "only letters"},
            {"a dot", "a.b", "", "only letters"},
            {"a space", "a b", "", "only letters"},
            {"script", "<script>", "", "start with a letter"},
            {"non-ASCII", kXiaoWangUtf8, "", "start with a letter"},
        },
        CheckSiteId);
    RunTable(
        {
            {"plain", "anna", "anna"},
            {"an address", "anna.k@shop.example", "anna.k@shop.example"},
            {"starting with a dot", ".anna", "", "start with a letter"},
            {"a quote", "an\"na", "", "only letters"},
            {"a field separator", "an\x06na", "", "only letters"},
        },
        CheckLogin);
}

TEST(AdminInputTest, NamesAndPasswordsBecomeGbk) {
    RunTable(
        {
            {"Chinese", kXiaoWangUtf8, kXiaoWangGbk},
            {"Latin", "Anna K.", "Anna K."},
            {"empty", "", "", "1 to 32"},
            {"33 characters", std::string(33, 'x'), "", "1 to 32"},
            {"a line break", "An\nna", "", "control characters"},
            {"a protocol separator", "An\x06na", "", "control characters"},
            {"a C1 control", "An\xC2\x85na", "", "control characters"},
            {"broken UTF-8", "An\xE5\xB0na", "", "UTF-8"},
            {"an emoji, in GB18030", "Anna \xF0\x9F\x98\x80", "Anna \x94\x39\xFC\x36"},
            {"a private-use character without GB18030 bytes", "Anna \xEE\x9E\x8D", "", "not in GB18030"},
        },
        CheckOperatorName);
    RunTable(
        {
            {"eight ASCII", "12345678", "12345678"},
            {"Chinese counts by its GBK bytes", std::string(kXiaoWangUtf8) + kXiaoWangUtf8,
             std::string(kXiaoWangGbk) + kXiaoWangGbk},
            {"seven", "1234567", "", "at least 8"},
            {"too long", std::string(257, 'x'), "", "at most 256"},
            {"a tab", "1234\t5678", "", "control characters"},
            {"an emoji, in GB18030", "12345678\xF0\x9F\x98\x80", "12345678\x94\x39\xFC\x36"},
            {"a private-use character without GB18030 bytes", "12345678\xEE\x9E\x8D", "", "not in GB18030"},
        },
        CheckPassword);
}

TEST(AdminInputTest, OriginsAreNormalised) {
    RunTable(
        {
            {"https", "https://shop.example", "https://shop.example"},
            {"upper case and default port", "HTTPS://Shop.Example:443/", "https://shop.example"},
            {"http default port", "http://shop.example:80", "http://shop.example"},
            {"other port", "http://localhost:8080", "http://localhost:8080"},
            {"IPv4", "http://127.0.0.2:8081", "http://127.0.0.2:8081"},
            {"IPv6", "http://[0:0:0:0:0:0:0:1]:8081", "http://[::1]:8081"},
            {"a path", "https://shop.example/shop", "", "without a path"},
            {"a query", "https://shop.example?x=1", "", "without a path"},
            {"a fragment", "https://shop.example#x", "", "without a path"},
            {"no scheme", "shop.example", "", "needs a scheme"},
            {"ftp", "ftp://shop.example", "", "http or https"},
            {"javascript", "javascript://alert(1)", "", "http or https"},
            {"a user", "https://me:pw@shop.example", "", "no user name"},
            {"no host", "https://", "", "no host"},
            {"port 0", "https://shop.example:0", "", "1 to 65535"},
            {"port too big", "https://shop.example:65536", "", "1 to 65535"},
            {"port not a number", "https://shop.example:80a", "", "1 to 65535"},
            {"empty port", "https://shop.example:", "", "port number"},
            {"underscore in host", "https://shop_1.example", "", "no host name"},
            {"quote in host", "https://shop\".example", "", "no host name"},
            {"label starting with -", "https://-shop.example", "", "no host name"},
            {"empty label", "https://shop..example", "", "no host name"},
            {"IDN", "https://\xE5\xB0\x8F.example", "", "xn--"},
            {"bad IPv6", "http://[::g]", "", "no IPv6"},
        },
        NormaliseOrigin);
}

TEST(AdminInputTest, PublicUrlsKeepAPathPrefix) {
    RunTable(
        {
            {"origin", "https://chat.example", "https://chat.example"},
            {"trailing slash", "https://chat.example/", "https://chat.example"},
            {"path prefix", "https://Example.com:8443/live-chat/", "https://example.com:8443/live-chat"},
            {"a query", "https://chat.example/?x", "", "no query"},
            {"a quote in the path", "https://chat.example/a\"b", "", "only letters"},
            {"a space in the path", "https://chat.example/a b", "", "only letters"},
            {"dot segments", "https://chat.example/a/../b", "", "no . or .."},
            {"no scheme", "chat.example", "", "needs a scheme"},
        },
        NormalisePublicUrl);
}

TEST(AdminInputTest, ListenAddresses) {
    struct ListenCase {
        const char* name;
        std::string text;
        bool ok;
        std::string host;
        int port;
    };
    const ListenCase cases[] = {
        {"IPv4", "127.0.0.1:8848", true, "127.0.0.1", 8848},
        {"any free port", "127.0.0.1:0", true, "127.0.0.1", 0},
        {"a name", "localhost:80", true, "localhost", 80},
        {"IPv6", "[::1]:8080", true, "::1", 8080},
        {"no port", "127.0.0.1", false, "", 0},
        {"empty port", "127.0.0.1:", false, "", 0},
        {"port too big", "127.0.0.1:65536", false, "", 0},
        {"no host", ":8080", false, "", 0},
        {"bare IPv6", "::1:8080", false, "", 0},
        {"bad IPv6", "[::x]:8080", false, "", 0},
    };
    for (const ListenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ParseListen(c.text);
        ASSERT_EQ(static_cast<bool>(result), c.ok) << result.error;
        if (!c.ok) {
            EXPECT_NE(result.error.find("--listen"), std::string::npos);
            continue;
        }
        EXPECT_EQ(result.value->host, c.host);
        EXPECT_EQ(result.value->port, c.port);
    }
}

}  // namespace
}  // namespace morvale::server
