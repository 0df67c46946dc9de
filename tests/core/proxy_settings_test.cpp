/*
 * Tests how proxy settings are read from the config and how a host:port text is parsed.
 * ReadProxySettings returns an empty ProxySettings, whose on() is false, unless the flag is
 * non-zero, a server is given and the port is a whole number from 1 to 65535. ParseHostPort
 * returns nullopt for the same bad ports, a sign, an empty host or no colon.
 */
#include "core/proxy_settings.h"

#include <gtest/gtest.h>

#include "core/file_config.h"

namespace morvale {
namespace {

// What the network page's fields turn into: a proxy only when it is switched on with a server and a
// whole port number; a half-filled form is a direct connection, never a guessed port.
TEST(ProxySettings, ReadFromTheNetworkSettings) {
    struct Case {
        const char* name;
        const char* on;
        const char* server;
        const char* port;
        ProxySettings expected;
    };
    const Case cases[] = {
        {"on", "1", "proxy.example", "3128", {"proxy.example", 3128, "op", "pw"}},
        {"any non-zero flag", "2", "proxy.example", "8080", {"proxy.example", 8080, "op", "pw"}},
        {"off", "0", "proxy.example", "3128", {}},
        {"no server", "1", "", "3128", {}},
        {"no port", "1", "proxy.example", "", {}},
        {"port with text", "1", "proxy.example", "3128x", {}},
        {"port zero", "1", "proxy.example", "0", {}},
        {"port too large", "1", "proxy.example", "65536", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFileConfig config;
        config.SetString("net/Proxy", c.on);
        config.SetString("net/ProxyServer", c.server);
        config.SetString("net/ProxyPort", c.port);
        config.SetString("net/ProxyUser", "op");
        config.SetString("net/ProxyPass", "pw");
        // User and password are set in every case, yet the empty expected value shows they are
        // dropped whenever no proxy results.
        const ProxySettings proxy = ReadProxySettings(config);
        EXPECT_EQ(proxy, c.expected);
        // on() is true exactly when a host was kept.
        EXPECT_EQ(proxy.on(), !c.expected.host.empty());
    }
}

TEST(ProxySettings, HostPortFromACommandLine) {
    struct Row {
        const char* text;
        const char* host;  // null: refused
        int port;
    };
    // A bracketed IPv6 host keeps its brackets, and its inner colons are not taken as the port
    // separator.
    const Row rows[] = {
        {"127.0.0.1:8888", "127.0.0.1", 8888}, {"proxy.example:1", "proxy.example", 1},
        {"[::1]:3128", "[::1]", 3128},         {"h:65535", "h", 65535},
        {"h:65536", nullptr, 0},               {"h:0", nullptr, 0},
        {"h:-80", nullptr, 0},                 {"h:80x", nullptr, 0},
        {"h:", nullptr, 0},                    {":80", nullptr, 0},
        {"h", nullptr, 0},                     {"", nullptr, 0},
    };
    for (const Row& row : rows) {
        const std::optional<HostPort> parsed = ParseHostPort(row.text);
        ASSERT_EQ(parsed.has_value(), row.host != nullptr) << row.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->host, row.host);
        EXPECT_EQ(parsed->port, row.port);
    }
}

}  // namespace
}  // namespace morvale
