#pragma once

// A private PostgreSQL for a test program (scripts/private-postgres: a cluster in a folder of its own
// under /tmp, on a Unix socket in that folder, as a user other than root). CTest starts one before a
// program's tests and stops it after them (morvale_add_test(... POSTGRES), which names its folder in
// MORVALE_TEST_POSTGRES); a program run by hand starts its own at the first test that asks and stops
// it when it ends. Each test takes a database of its own (NewDatabase).
//
// The test target defines MORVALE_PRIVATE_POSTGRES as the script's path and links libpq.

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace morvale::test {

class PrivatePostgres {
  public:
    // The program's cluster, started on first use.
    static PrivatePostgres& Get() {
        static PrivatePostgres instance;
        return instance;
    }

    // The URL of a new, empty database of the cluster.
    std::string NewDatabase() {
        static std::atomic<int> count{0};
        const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++count);
        // Names made here (letters, digits, _): nothing to quote.
        Run("CREATE DATABASE " + name);
        return Url(name);
    }

    // Runs SQL on a database of the cluster (a test's look behind the store's back).
    void Run(const std::string& sql, const std::string& database = "postgres") {
        PGconn* c = PQconnectdb(Url(database).c_str());
        if (PQstatus(c) != CONNECTION_OK) {
            const std::string why = PQerrorMessage(c);
            PQfinish(c);
            throw std::runtime_error("private PostgreSQL: " + why);
        }
        PGresult* r = PQexec(c, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        const std::string why = ok ? "" : PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
        if (!ok) throw std::runtime_error("private PostgreSQL: " + sql + ": " + why);
    }

    // The first column of the first row of a query (empty when none).
    std::string One(const std::string& sql, const std::string& database) {
        PGconn* c = PQconnectdb(Url(database).c_str());
        PGresult* r = PQexec(c, sql.c_str());
        std::string out;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
        PQclear(r);
        PQfinish(c);
        return out;
    }

    std::string Url(const std::string& database) const {
        return "postgresql:///" + database + "?host=" + folder_ + "&user=morvale";
    }

    ~PrivatePostgres() {
        // Only the process that started it stops it (forked children end without it).
        if (owned_ && getpid() == owner_) Script("stop " + folder_);
    }
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  private:
    PrivatePostgres() {
        const char* state = std::getenv("MORVALE_TEST_POSTGRES");
        if (state != nullptr && *state != '\0') {
            std::ifstream in(state);
            std::getline(in, folder_);
            struct stat st {};
            if (!folder_.empty() && ::stat((folder_ + "/data").c_str(), &st) == 0) return;
        }
        // Its own: started now, with fsync off (the tests kill clients, never the database).
        const std::string file = testing_temp() + "/private-postgres." + std::to_string(getpid());
        if (Script("start " + file + " -- fsync=off >/dev/null") != 0)
            throw std::runtime_error("private PostgreSQL did not start (scripts/deps.sh installs postgresql)");
        std::ifstream in(file);
        std::getline(in, folder_);
        std::remove(file.c_str());
        owned_ = true;
        owner_ = getpid();
    }

    static std::string testing_temp() {
        const char* tmp = std::getenv("TMPDIR");
        return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }

    static int Script(const std::string& args) {
        return std::system((std::string(MORVALE_PRIVATE_POSTGRES) + " " + args).c_str());
    }

    std::string folder_;
    bool owned_ = false;
    pid_t owner_ = 0;
};

}  // namespace morvale::test
