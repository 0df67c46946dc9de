/*
 * Checks ParseRunOptions on whole argument lists. Each option is read, and a repeated option keeps
 * its last value. Each malformed line fails with its own exact message, and help is returned even
 * beside arguments that would otherwise fail. Password sources are kept in command-line order, and
 * the error from reading them names every source. The Parse helper clears the error string before
 * each call, so a message left from an earlier case cannot satisfy a later expectation.
 */
#include "cli/run_options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace morvale::cli {
namespace {

std::optional<RunOptions> Parse(const std::vector<std::string>& args, std::string& error) {
    error.clear();
    return ParseRunOptions(args, error);
}

TEST(RunOptions, EveryOptionAndTheLastOfTwo) {
    // The proxy password is taken from MORVALE_PROXY_PASS while parsing, so it must be set before
    // Parse and is unset right after, keeping it away from the other tests.
    setenv("MORVALE_PROXY_PASS", "pw", 1);
    std::string error;
    const auto o = Parse({"--site", "old", "--user", "op01", "--site", "demo", "--base-url", "http://b/", "--trace",
                          "--json", "--proxy", "127.0.0.1:3128", "--proxy-user", "me"},
                         error);
    unsetenv("MORVALE_PROXY_PASS");
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->site, "demo");
    EXPECT_EQ(o->user, "op01");
    EXPECT_EQ(o->baseUrl, "http://b/");
    EXPECT_TRUE(o->trace);
    EXPECT_TRUE(o->json);
    EXPECT_FALSE(o->help);
    // The whole ProxySettings is compared: host and port split from --proxy, user from
    // --proxy-user and password from the environment.
    EXPECT_EQ(o->proxy, (ProxySettings{"127.0.0.1", 3128, "me", "pw"}));

    const auto plain = Parse({"--site", "demo", "--user", "op01"}, error);
    ASSERT_TRUE(plain) << error;
    // Without any of these options, trace and json stay false and the proxy is off.
    EXPECT_FALSE(plain->trace || plain->json || plain->proxy.on());
}

TEST(RunOptions, WrongCommandLinesSayWhat) {
    // The two --proxy cases show that a port of 0 is refused like a missing port, and the last
    // case shows that an empty --site counts as absent.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--site", "demo", "--user"}, "missing value after --user"},
        {{"--site", "demo", "--user", "op01", "--pass-file"}, "missing value after --pass-file"},
        {{"--site", "demo", "--user", "op01", "extra"}, "unexpected argument \"extra\""},
        {{"--bogus", "--site", "demo", "--user", "op01"}, "unexpected argument \"--bogus\""},
        {{"--site", "demo", "--user", "op01", "--proxy", "host"}, "--proxy needs HOST:PORT"},
        {{"--site", "demo", "--user", "op01", "--proxy", "host:0"}, "--proxy needs HOST:PORT"},
        {{"--site", "demo", "--user", "op01", "--proxy-user", "me"}, "--proxy-user needs --proxy"},
        {{"--site", "demo"}, "--site and --user are required"},
        {{"--site", "", "--user", "op01"}, "--site and --user are required"},
    };
    for (const auto& [args, message] : cases) {
        std::string error;
        EXPECT_FALSE(Parse(args, error)) << message;
        EXPECT_EQ(error, message);
    }
}

TEST(RunOptions, HelpWinsOverTheRest) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h", "--site", "demo"}, {"--site", "demo", "x", "--help"}}) {
        std::string error;
        const auto o = Parse(args, error);
        ASSERT_TRUE(o) << error;
        EXPECT_TRUE(o->help);
    }
}

// Two sources of the password are named in the order the command line gives them.
TEST(RunOptions, PasswordSourcesKeepTheirOrder) {
    // Cleared so the environment does not add a further source to the three given here.
    unsetenv("MORVALE_PASS");
    std::string error;
    const auto o = Parse({"--site", "s", "--pass-file", "f", "--user", "u", "--pass", "p", "--pass-file", "g"}, error);
    ASSERT_TRUE(o) << error;
    const SecretOption::Result read = o->pass.Read(-1, nullptr);
    EXPECT_EQ(read.status, SecretOption::Status::Error);
    // The sources are named in the order typed, including the repeated --pass-file.
    EXPECT_NE(read.error.find("(--pass-file, --pass and --pass-file)"), std::string::npos) << read.error;

    const auto one = Parse({"--site", "s", "--user", "u", "--pass", "12 34"}, error);
    ASSERT_TRUE(one) << error;
    // A value with a space is kept as one password.
    EXPECT_EQ(one->pass.Read(-1, nullptr).secret, "12 34");
}

}  // namespace
}  // namespace morvale::cli
