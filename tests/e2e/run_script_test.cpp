// scripts/run as a person uses it: the service, the demo shop and the client it starts, ended by "quit" or by Ctrl-C
// at the terminal (SIGINT to the whole foreground process group). It runs the tools of this build.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <filesystem>
#include <regex>
#include <vector>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_http_server.h"

namespace morvale::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One run of the script in a process group of its own, as a shell gives a foreground job; its
// standard input on a pipe, its output collected.
class ScriptRun {
  public:
    ScriptRun(const fs::path& tmp, const fs::path& runDir, int port, int shopPort) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("MORVALE_RUN_DIR", runDir.c_str(), 1);
            setenv("MORVALE_PORT", std::to_string(port).c_str(), 1);
            setenv("MORVALE_SHOP_PORT", std::to_string(shopPort).c_str(), 1);
            setenv("MORVALE_PRESET", MORVALE_PRESET, 1);
            setenv("MORVALE_RUN_BUILD", "0", 1);
            setenv("MORVALE_RUN_GUI", "0", 1);  // the headless client, also where a display is set
            unsetenv("MORVALE_HOME");
            const std::string script = std::string(MORVALE_SOURCE_DIR) + "/scripts/run";
            execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid_, pid_);  // also here, so that the group exists before any signal is sent
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
                std::lock_guard lock(mutex_);
                output_.append(buf, static_cast<std::size_t>(n));
            }
            close(fd);
        });
    }
    ~ScriptRun() {
        if (stdin_ >= 0) close(stdin_);
        if (!ended_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        reader_.join();
    }

    void Send(const std::string& line) { ASSERT_GT(write(stdin_, (line + "\n").data(), line.size() + 1), 0); }
    std::string Output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool WaitForOutput(const std::string& part) {
        return WaitUntil([&] { return Output().find(part) != std::string::npos; }, std::chrono::seconds(60));
    }
    // Ctrl-C at the terminal.
    void Interrupt() { kill(-pid_, SIGINT); }
    // The exit status, or -1 when the script does not end in time.
    int Wait(std::chrono::seconds timeout) {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) return -1;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ended_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
};

class RunScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::path(testing::TempDir()) / ("run-script-" + std::to_string(getpid()));
        tmp_ = base_ / "tmp";
        runDir_ = base_ / "last-run";
        fs::remove_all(base_);
        fs::create_directories(tmp_);
    }
    void TearDown() override {
        if (!base_.empty()) fs::remove_all(base_);
    }

    // Two free ports: the service's and the shop's.
    static std::pair<int, int> Ports() {
        const int port = UnusedPort();
        int shop = UnusedPort();
        while (shop == port) shop = UnusedPort();
        return {port, shop};
    }

    // While it runs: the printed passwords are the run's own, and the shop's page embeds the service's
    // widget, whose loader the service serves.
    void CheckWhileRunning(const std::string& output, int port, int shopPort) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(output, m, std::regex("\n  admin  (\\S+)\n  op01   (\\S+)\n"))) << output;
        passwords_ = {m[1], m[2]};
        EXPECT_NE(passwords_[0], passwords_[1]);
        for (const auto& pass : passwords_) EXPECT_GE(pass.size(), 12u) << pass;
        httplib::Client shop("127.0.0.1", shopPort);
        auto page = shop.Get("/");
        ASSERT_TRUE(page);
        const std::string snippet =
            "<script async src=\"http://127.0.0.1:" + std::to_string(port) + "/w/demo.js\"></script>";
        EXPECT_NE(page->body.find(snippet), std::string::npos) << page->body;
        httplib::Client service("127.0.0.1", port);
        auto loader = service.Get("/w/demo.js");
        ASSERT_TRUE(loader);
        EXPECT_EQ(loader->status, 200);
    }

    // What a run must leave: nothing in the temporary directory, the logs in the run folder without
    // any password, the operator signed out, the service and the shop gone.
    void CheckAfterwards(int port, int shopPort) {
        EXPECT_TRUE(fs::is_empty(tmp_)) << fs::directory_iterator(tmp_)->path();
        const std::string cliLog = ReadAll(runDir_ / "morvale-cli.cdd");
        EXPECT_NE(cliLog.find("/live/c/asetstatus.php?action=offline"), std::string::npos) << cliLog;
        EXPECT_NE(cliLog.find("pass=***"), std::string::npos);
        ASSERT_EQ(passwords_.size(), 2u);
        for (const auto& entry : fs::recursive_directory_iterator(runDir_)) {
            if (!entry.is_regular_file()) continue;
            const std::string text = ReadAll(entry.path());
            for (const auto& pass : passwords_) EXPECT_EQ(text.find(pass), std::string::npos) << entry.path();
        }
        for (const int closed : {port, shopPort}) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(closed));
            EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << closed;  // stopped
            close(fd);
        }
    }

    std::vector<std::string> passwords_;
    fs::path base_;
    fs::path tmp_;     // the temporary directory of the run (TMPDIR)
    fs::path runDir_;  // where its logs go
};

TEST_F(RunScriptTest, QuitEndsWithTheClientsStatusAndKeepsTheLogs) {
    const auto [port, shopPort] = Ports();
    ScriptRun run(tmp_, runDir_, port, shopPort);
    ASSERT_TRUE(run.WaitForOutput("\"cb\":\"CbcVisitorAll\"")) << run.Output();
    CheckWhileRunning(run.Output(), port, shopPort);
    run.Send("quit");
    EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 0) << run.Output();
    CheckAfterwards(port, shopPort);
}

TEST_F(RunScriptTest, CtrlCSignsOutStopsTheServiceAndEndsWithStatusZero) {
    const auto [port, shopPort] = Ports();
    ScriptRun run(tmp_, runDir_, port, shopPort);
    ASSERT_TRUE(run.WaitForOutput("\"cb\":\"CbcVisitorAll\"")) << run.Output();
    CheckWhileRunning(run.Output(), port, shopPort);
    run.Interrupt();
    EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 0) << run.Output();
    CheckAfterwards(port, shopPort);
}

}  // namespace
}  // namespace morvale::test
