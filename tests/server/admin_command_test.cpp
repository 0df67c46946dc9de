// morvale-server's admin commands, run as the real program on a store in a temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/temp_dir.h"
#include "server/passwords.h"
#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "support/private_postgres.h"

namespace morvale::server {
namespace {

const char* const kXiaoWangUtf8 = "\xE5\xB0\x8F\xE7\x8E\x8B";
const char* const kXiaoWangGbk = "\xD0\xA1\xCD\xF5";

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the program to its end: its output and standard error go to files, so that all of both is
// there once it has ended; `input` is its standard input. MORVALE_PASS only as `env` gives it.
Outcome Server(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::string& input = {}) {
    test::TempDir io;
    const std::string out = io / "out", err = io / "err";
    int in[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0) _exit(126);
        dup2(in[0], 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        unsetenv("MORVALE_PASS");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(MORVALE_SERVER)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MORVALE_SERVER, argv.data());
        _exit(127);
    }
    close(in[0]);
    if (!input.empty()) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(in[1]);
    Outcome run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = test::ReadFile(out);
    run.err = test::ReadFile(err);
    return run;
}

class AdminCommandTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Server({"init", "--data", data_, "--site", "shop", "--admin", "boss", "--public-url",
                          "https://Chat.Example/live/"},
                         {{"MORVALE_PASS", "boss password"}})
                      .status,
                  0);
    }

    test::TempDir dir_;
    const std::string data_ = dir_ / "data";
};

TEST_F(AdminCommandTest, BadUsageAndFailuresSayWhatIsWrong) {
    test::WriteFile(dir_ / "pass", "a good password\n");
    test::WriteFile(dir_ / "taken.db", "");
    using Env = std::vector<std::pair<std::string, std::string>>;
    const Env pass = {{"MORVALE_PASS", "a good password"}};
    const Env none;
    const std::string d = data_;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Env env;
        int status;
        std::string message;  // part of standard error
    };
    const Case cases[] = {
        {"nothing", {}, none, 2, "no command given"},
        {"an unknown command", {"start"}, none, 2, "start"},
        {"an unknown operator command",
         {"operator", "remove", "--data", d, "shop", "boss"},
         none,
         2,
         "unknown command \"remove\""},
        {"an unknown option", {"embed", "--data", d, "shop", "--colour"}, none, 2, "--colour"},
        {"init without --admin", {"init", "--data", d, "--site", "x"}, pass, 2, "--admin is required"},
        {"a missing --data", {"embed", "shop"}, none, 2, "--data is required"},
        {"a password on the command line",
         {"operator", "add", "--data", d, "shop", "anna", "--pass", "hunter22"},
         none,
         2,
         "--pass is not taken"},
        {"a password as --password=",
         {"operator", "passwd", "--data", d, "shop", "boss", "--password=hunter22"},
         none,
         2,
         "--password is not taken"},
        {"no password",
         {"operator", "add", "--data", d, "shop", "anna"},
         none,
         2,
         "no password: set MORVALE_PASS"},
        {"two passwords",
         {"operator", "add", "--data", d, "shop", "anna", "--pass-file", dir_ / "pass"},
         pass,
         2,
         "given twice"},
        {"a missing password file",
         {"operator", "add", "--data", d, "shop", "anna", "--pass-file", dir_ / "nofile"},
         none,
         2,
         "cannot read the password file"},
        {"a short password",
         {"operator", "add", "--data", d, "shop", "anna"},
         {{"MORVALE_PASS", "short"}},
         2,
         "at least 8"},
        {"a bad site ID",
         {"init", "--data", d, "--site", "../x", "--admin", "a"},
         pass,
         2,
         "site ID \"../x\""},
        {"a bad login", {"operator", "add", "--data", d, "shop", "an na"}, pass, 2, "login \"an na\""},
        {"a name with a line break",
         {"operator", "add", "--data", d, "shop", "anna", "--name", "A\nB"},
         pass,
         2,
         "control characters"},
        {"--admin where it means nothing",
         {"operator", "disable", "--data", d, "shop", "boss", "--admin"},
         none,
         2,
         "--admin"},
        {"an origin with a path",
         {"site", "origins", "--data", d, "shop", "https://a.example/x"},
         none,
         2,
         "without a path"},
        {"no origin", {"site", "origins", "--data", d, "shop"}, none, 2, "ORIGIN is required"},
        {"a bad listen address", {"serve", "--data", d, "--listen", "nowhere"}, none, 2, "--listen needs"},
        {"a public URL with a query",
         {"serve", "--data", d, "--public-url", "https://x.example/?a"},
         none,
         2,
         "no query"},
        {"no store", {"embed", "--data", dir_ / "empty", "shop"}, none, 1, "no store in"},
        {"serving on no store", {"serve", "--data", dir_ / "empty"}, none, 1, "no store in"},
        {"an unknown site",
         {"operator", "add", "--data", d, "nosite", "anna"},
         pass,
         1,
         "no site \"nosite\""},
        {"an unknown operator",
         {"operator", "enable", "--data", d, "shop", "nobody"},
         none,
         1,
         "no operator \"nobody\""},
        {"a site made twice",
         {"init", "--data", d, "--site", "shop", "--admin", "a"},
         pass,
         1,
         "exists already"},
        {"an operator added twice",
         {"operator", "add", "--data", d, "shop", "boss"},
         pass,
         1,
         "exists already"},
        {"the last administrator disabled",
         {"operator", "disable", "--data", d, "shop", "boss"},
         none,
         1,
         "last administrator"},
        {"embed for an unknown site", {"embed", "--data", d, "other"}, none, 1, "no site \"other\""},
        {"a backup over a file", {"backup", "--data", d, dir_ / "taken.db"}, none, 1, "exists already"},
        {"a folder and a database", {"embed", "--data", d, "--store", "postgresql:///db", "shop"}, none, 2,
         "not both"},
        // A URL may hold a password: it is never repeated.
        {"another kind of database", {"embed", "--store", "mysql://u:hunter22@db/chat", "shop"}, none, 2,
         "starts with postgresql://"},
        {"a backup of a PostgreSQL store",
         {"backup", "--store", "postgresql://u:hunter22@127.0.0.1:1/chat", dir_ / "new.db"},
         none,
         2,
         "pg_dump"},
        {"no PostgreSQL there",
         {"embed", "--store", "postgresql://u:hunter22@127.0.0.1:1/chat", "shop"},
         none,
         1,
         "cannot connect to postgresql://u@127.0.0.1:1/chat"},
        {"migrate without --to", {"migrate", "--data", d}, none, 2, "--to is required"},
        {"migrate to another database", {"migrate", "--data", d, "--to", "mysql://u:hunter22@db/chat"}, none, 2,
         "--to takes a database URL"},
        {"migrate of no store", {"migrate", "--data", dir_ / "empty", "--to", "postgresql://u:hunter22@127.0.0.1:1/c"},
         none, 1, "no store in"},
        {"a database with no store", {"serve", "--store", test::PrivatePostgres::Get().NewDatabase()}, none, 1,
         "no store in postgresql://morvale@/t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Server(c.args, c.env);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("morvale-server: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find("hunter22"), std::string::npos) << "a password repeated in a message";
        EXPECT_EQ(run.out, "");
    }
    // None of these changed the store.
    SqliteStore store(data_);
    EXPECT_EQ(store.Operators("shop").size(), 1u);
    EXPECT_FALSE(store.FindSite("x"));
}

TEST_F(AdminCommandTest, HelpAndVersionOnEveryCommand) {
    const std::vector<std::vector<std::string>> commands = {{},
                                                            {"init"},
                                                            {"serve"},
                                                            {"operator"},
                                                            {"operator", "add"},
                                                            {"operator", "disable"},
                                                            {"operator", "enable"},
                                                            {"operator", "passwd"},
                                                            {"site"},
                                                            {"site", "origins"},
                                                            {"embed"},
                                                            {"backup"},
                                                            {"migrate"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.empty() ? "morvale-server" : command.back());
        auto help = command;
        help.push_back("--help");
        const Outcome helped = Server(help);
        EXPECT_EQ(helped.status, 0) << helped.err;
        EXPECT_NE(helped.out.find("Usage: morvale-server"), std::string::npos) << helped.out;
        auto version = command;
        version.push_back("--version");
        const Outcome versioned = Server(version);
        EXPECT_EQ(versioned.status, 0) << versioned.err;
        EXPECT_EQ(versioned.out, "morvale-server " MORVALE_VERSION_TEXT "\n");
    }
}

TEST_F(AdminCommandTest, OperatorsAddedDisabledAndGivenNewPasswordsAsTheStoreShows) {
    {
        struct stat st {};
        ASSERT_EQ(stat(data_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(SqliteStore::DatabasePath(data_).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        SqliteStore store(data_);
        const auto site = store.FindSite("shop");
        ASSERT_TRUE(site);
        EXPECT_NE(site->faqXml.find("<root>"), std::string::npos);  // the default reply library
        const auto boss = store.FindOperator("shop", "boss");
        ASSERT_TRUE(boss);
        EXPECT_TRUE(boss->admin);
        EXPECT_EQ(boss->name, "boss");
        EXPECT_TRUE(VerifyPassword(boss->passHash, "boss password"));
    }

    test::WriteFile(dir_ / "pass", "first password\n");
    Outcome run = Server({"operator", "add", "--data", data_, "shop", "anna", "--name", kXiaoWangUtf8,
                          "--pass-file", dir_ / "pass"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(kXiaoWangUtf8), std::string::npos) << run.out;
    run = Server({"operator", "disable", "--data", data_, "shop", "anna"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The new password from standard input, as a script pipes it.
    run = Server({"operator", "passwd", "--data", data_, "shop", "anna", "--pass-file", "-"}, {},
                 "second password\nnot read\n");
    ASSERT_EQ(run.status, 0) << run.err;
    {
        SqliteStore store(data_);
        const auto anna = store.FindOperator("shop", "anna");
        ASSERT_TRUE(anna);
        EXPECT_EQ(anna->name, kXiaoWangGbk);
        EXPECT_FALSE(anna->admin);
        EXPECT_TRUE(anna->disabled);
        EXPECT_TRUE(VerifyPassword(anna->passHash, "second password"));
        EXPECT_FALSE(VerifyPassword(anna->passHash, "first password"));
        EXPECT_NE(anna->opid, store.FindOperator("shop", "boss")->opid);
    }
    ASSERT_EQ(Server({"operator", "enable", "--data", data_, "shop", "anna"}).status, 0);
    // With a second administrator the first may be disabled.
    ASSERT_EQ(Server({"operator", "add", "--data", data_, "shop", "chief", "--admin"},
                     {{"MORVALE_PASS", "chief password"}})
                  .status,
              0);
    run = Server({"operator", "disable", "--data", data_, "shop", "boss"});
    EXPECT_EQ(run.status, 0) << run.err;
    SqliteStore store(data_);
    EXPECT_FALSE(store.FindOperator("shop", "anna")->disabled);
    EXPECT_TRUE(store.FindOperator("shop", "chief")->admin);
    EXPECT_TRUE(store.FindOperator("shop", "boss")->disabled);
}

TEST_F(AdminCommandTest, OriginsEmbedAndBackup) {
    Outcome run = Server({"site", "origins", "--data", data_, "shop", "HTTPS://Shop.Example:443/",
                          "http://127.0.0.2:8081", "https://shop.example"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SqliteStore(data_).FindSite("shop")->origins,
              (std::vector<std::string>{"https://shop.example", "http://127.0.0.2:8081"}));

    run = Server({"embed", "--data", data_, "shop"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "<script async src=\"https://chat.example/live/w/shop.js\"></script>\n");
    // (serve keeping the address it is given: serve_test.cpp)
    // A store that never heard its address says so.
    const std::string other = dir_ / "other";
    ASSERT_EQ(Server({"init", "--data", other, "--site", "s", "--admin", "a"}, {{"MORVALE_PASS", "12345678"}})
                  .status,
              0);
    run = Server({"embed", "--data", other, "s"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--public-url"), std::string::npos) << run.err;

    const std::string copy = dir_ / "copy.db";
    run = Server({"backup", "--data", data_, copy});
    ASSERT_EQ(run.status, 0) << run.err;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM operators WHERE site = 'shop'", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The same commands on a PostgreSQL store (--store URL), read back through the store.
TEST(AdminCommandOnPostgresTest, InitOperatorsOriginsAndEmbed) {
    const std::string url = test::PrivatePostgres::Get().NewDatabase();
    const std::vector<std::pair<std::string, std::string>> pass = {{"MORVALE_PASS", "boss password"}};
    Outcome run = Server({"init", "--store", url, "--site", "shop", "--admin", "boss", "--public-url",
                          "https://chat.example"},
                         pass);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("created the store in postgresql://morvale@/t"), std::string::npos) << run.out;
    run = Server({"init", "--store", url, "--site", "second", "--admin", "boss"}, pass);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("created the store"), std::string::npos) << run.out;  // the store was there
    ASSERT_EQ(Server({"operator", "add", "--store", url, "shop", "anna", "--name", kXiaoWangUtf8},
                     {{"MORVALE_PASS", "anna password"}})
                  .status,
              0);
    ASSERT_EQ(Server({"operator", "disable", "--store", url, "shop", "anna"}).status, 0);
    ASSERT_EQ(Server({"site", "origins", "--store", url, "shop", "https://shop.example"}).status, 0);
    run = Server({"embed", "--store", url, "shop"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "<script async src=\"https://chat.example/w/shop.js\"></script>\n");

    PostgresStore store(url);
    const auto anna = store.FindOperator("shop", "anna");
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->name, kXiaoWangGbk);
    EXPECT_TRUE(anna->disabled);
    EXPECT_TRUE(VerifyPassword(anna->passHash, "anna password"));
    EXPECT_NE(anna->opid, store.FindOperator("shop", "boss")->opid);
    EXPECT_NE(store.FindOperator("second", "boss")->opid, store.FindOperator("shop", "boss")->opid);
    EXPECT_EQ(store.FindSite("shop")->origins, std::vector<std::string>{"https://shop.example"});
}

TEST_F(AdminCommandTest, MigrateCopiesTheStoreAndPrintsTheCounts) {
    const std::string url = test::PrivatePostgres::Get().NewDatabase();
    ASSERT_EQ(Server({"operator", "add", "--data", data_, "shop", "anna"}, {{"MORVALE_PASS", "anna password"}}).status,
              0);
    Outcome run = Server({"migrate", "--data", data_, "--to", url});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  operators      2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  lines          0\n"), std::string::npos) << run.out;
    run = Server({"embed", "--store", url, "shop"});
    EXPECT_EQ(run.out, "<script async src=\"https://chat.example/live/w/shop.js\"></script>\n") << run.err;
    EXPECT_TRUE(PostgresStore(url).FindOperator("shop", "anna"));
    run = Server({"migrate", "--data", data_, "--to", url});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("holds a store already"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace morvale::server
