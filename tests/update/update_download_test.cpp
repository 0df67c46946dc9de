/*
 * Tests HttpDownload against a local scripted HTTP server, and LaunchInstallerDetached against a
 * small shell script. A download runs on a worker thread so the test thread can stop it while the
 * server stays silent. Another test checks the saved file's content and mode and the headers the
 * server received. The installer test reads back what the script recorded about how it was
 * started.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_http_server.h"
#include "support/until.h"
#include "update/http_download.h"
#include "update/update_install.h"

namespace morvale {
namespace {

using namespace std::chrono_literals;

// mkdtemp fills in the X's in place and creates a directory that only the owner can use.
std::string TempDir() {
    char name[] = "/tmp/morvale-update-XXXXXX";
    return ::mkdtemp(name);
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The owner going away ends a download whose server went silent at once, not after the minute's
// read time-out of each of its three attempts.
TEST(HttpDownload, AStopEndsAStalledDownloadAtOnce) {
    test::TestHttpServer server;
    // The silent reply accepts the request and never answers it.
    server.SetDefault(test::ScriptedReply::Silent());
    const std::string dir = TempDir();
    DownloadStop stop;
    // Both flags are written on the worker and read on the test thread, hence atomics.
    std::atomic<bool> finished{false};
    std::atomic<bool> ok{true};
    std::thread worker([&] {
        HttpDownload download(server.BaseUrl() + "/dl/update.ini", dir + "/update.ini", {});
        ok = download.Execute(stop);
        finished = true;
    });
    // Stopping only after the first request has arrived makes the stop hit a read that is already
    // stalled.
    ASSERT_TRUE(server.WaitForRequests(1));
    stop.Stop();
    EXPECT_TRUE(test::Until([&] { return finished.load(); }, 10s));
    worker.join();
    EXPECT_FALSE(ok.load());
    // One request means the stop also prevented the remaining attempts.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpDownload, FetchesIntoAnOwnerOnlyFileWithTheUpdatersHeaders) {
    test::TestHttpServer server;
    server.SetDefault(test::ScriptedReply::Body("[morvale]\r\nversion=1.2.0.0\r\n"));
    const std::string dir = TempDir();
    DownloadStop stop;
    HttpDownload download(server.BaseUrl() + "/dl/update.ini", dir + "/update.ini", {});
    ASSERT_TRUE(download.Execute(stop)) << download.lastError();
    EXPECT_EQ(Read(dir + "/update.ini"), "[morvale]\r\nversion=1.2.0.0\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/update.ini").c_str(), &st), 0);
    // The downloaded file can be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const test::RecordedRequest request = server.Requests().front();
    EXPECT_EQ(request.Header("User-Agent").value_or(""), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1 )");
    EXPECT_EQ(request.Header("Accept").value_or(""), "*/*");
}

// The installer outlives the program: started in its own session, in the program's folder, with
// "/SILENT=yes"; a program that cannot start is reported, not taken for started.
TEST(LaunchInstallerDetached, StartsTheProgramInItsFolderOrSaysItCannot) {
    const std::string dir = TempDir();
    const std::string script = dir + "/setup.run";
    {
        std::ofstream out(script);
        // The script writes its first argument, working directory and session id to ran.tmp, then
        // renames it to ran, so the test never reads a half-written file.
        out << "#!/bin/sh\necho \"$1 $(pwd) $(ps -o sid= -p $$)\" > \"" << dir << "/ran.tmp\"\nmv \"" << dir
            << "/ran.tmp\" \"" << dir << "/ran\"\n";
    }
    ::chmod(script.c_str(), 0700);
    ASSERT_TRUE(LaunchInstallerDetached(script, dir));
    ASSERT_TRUE(test::Until([&] { return ::access((dir + "/ran").c_str(), F_OK) == 0; }, 10s));
    std::istringstream ran(Read(dir + "/ran"));
    std::string arg, cwd;
    long sid = 0;
    ran >> arg >> cwd >> sid;
    EXPECT_EQ(arg, "/SILENT=yes");
    EXPECT_EQ(cwd, dir);
    // A different session id from the test's shows the installer was started in a session of its
    // own.
    EXPECT_NE(sid, static_cast<long>(::getsid(0)));

    // A missing program and a missing folder both return false.
    EXPECT_FALSE(LaunchInstallerDetached(dir + "/missing.run", dir));
    EXPECT_FALSE(LaunchInstallerDetached(script, dir + "/no-such-folder"));
}

}  // namespace
}  // namespace morvale
