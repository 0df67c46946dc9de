#pragma once

// Child processes for the tests that run the real executables: morvale-cli run and the stand-in
// service morvale-sim (the test target defines MORVALE_CLI / MORVALE_SIM as their paths).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace morvale::test {

// A program run as a child process with its standard input and output on pipes (or its output on a
// pseudo-terminal, as when a person runs it); output and standard error are collected line by line.
class ChildProcess {
  public:
    struct Options {
        bool terminal = false;  // standard output on a pseudo-terminal instead of a pipe
        // With `terminal`: standard input on that terminal too, as when a person types. The test keeps
        // the terminal's other end open, so its settings (echo) can still be read after the child ends.
        bool terminalInput = false;
        std::vector<std::pair<std::string, std::string>> env;  // set in the child
    };

    ChildProcess(const std::string& program, const std::vector<std::string>& args)
        : ChildProcess(program, args, Options{}) {}

    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options) {
        int in[2], out[2], err[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        if (options.terminal) {
            // The child writes to the terminal's follower side; the test reads the leader side.
            out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(out[0], 0);
            EXPECT_EQ(grantpt(out[0]), 0);
            EXPECT_EQ(unlockpt(out[0]), 0);
            out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(out[1], 0);
        } else {
            EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        }
        home_ = testing::TempDir() + "cli_run_home";
        mkdir(home_.c_str(), 0700);
        pid_ = fork();
        const bool typed = options.terminal && options.terminalInput;
        if (pid_ == 0) {
            dup2(typed ? out[1] : in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            setenv("MORVALE_HOME", home_.c_str(), 1);
            unsetenv("MORVALE_BASE_URL");
            // A password in the developer's own environment would be a second source next to --pass.
            unsetenv("MORVALE_PASS");
            unsetenv("MORVALE_PROXY_PASS");
            for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(err[1]);
        if (typed) {
            // What the test writes to the terminal's leader side is what the child reads as typed.
            close(in[1]);
            stdin_ = dup(out[0]);
            follower_ = out[1];
        } else {
            close(out[1]);
            stdin_ = in[1];
        }
        reader_ = std::thread([this, fd = out[0]] { Collect(fd, lines_); });
        errReader_ = std::thread([this, fd = err[0]] { Collect(fd, errLines_); });
    }

    ~ChildProcess() {
        CloseInput();
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The leader side reads to its end only once no follower is open.
        if (follower_ >= 0) close(follower_);
        if (reader_.joinable()) reader_.join();
        if (errReader_.joinable()) errReader_.join();
    }

    // With terminal input: whether the terminal echoes what is typed.
    bool TerminalEchoes() const {
        termios settings{};
        return follower_ >= 0 && tcgetattr(follower_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

    // The child's process id (for a look at /proc/PID).
    pid_t Pid() const { return pid_; }

    // Sends a signal to the child (SIGINT: Ctrl-C).
    void Signal(int sig) {
        if (pid_ > 0 && !exited_) kill(pid_, sig);
    }

    void Send(const std::string& utf8Line) { Write(utf8Line + "\n"); }
    // Bytes as they are, without a line end.
    void Write(const std::string& bytes) {
        ASSERT_EQ(write(stdin_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void CloseInput() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }

    // The first line not yet taken by an earlier wait that holds every given part (UTF-8); empty when
    // none arrives in time.
    std::string WaitFor(const std::vector<std::string>& parts,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::string found;
        changed_.wait_for(lock, timeout, [&] {
            taken_.resize(lines_.size(), false);
            for (std::size_t i = 0; i < lines_.size(); ++i) {
                if (taken_[i]) continue;
                bool all = true;
                for (const auto& p : parts) all = all && lines_[i].find(p) != std::string::npos;
                if (all) {
                    taken_[i] = true;
                    found = lines_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The exit status, or -1 when the process does not end in time.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // What it wrote before it ended is read before its status is told (a terminal's
                // leader side ends only once the follower closes: that reader is not waited for).
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return readersDone_ >= (follower_ >= 0 ? 1 : 2); });
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> ErrLines() {
        std::lock_guard lock(mutex_);
        return errLines_;
    }
    // Standard error so far as one text.
    std::string ErrText() {
        std::string text;
        for (const auto& line : ErrLines()) text += line + "\n";
        return text;
    }
    // Waits until standard error holds a line with every given part; that line, or empty.
    std::string WaitForErr(const std::vector<std::string>& parts,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::string found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& line : errLines_) {
                bool all = true;
                for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
                if (all) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    // Reads fd to its end (a terminal's leader side ends with EIO once the child is gone), one line
    // at a time, without the line ends (a terminal's CR too).
    void Collect(int fd, std::vector<std::string>& into) {
        std::string pending;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::lock_guard lock(mutex_);
                into.push_back(std::move(line));
                pending.erase(0, nl + 1);
                changed_.notify_all();
            }
        }
        close(fd);
        std::lock_guard lock(mutex_);
        ++readersDone_;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int follower_ = -1;  // the terminal's follower side, kept with terminal input
    bool exited_ = false;
    std::string home_;
    std::thread reader_;
    std::thread errReader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int readersDone_ = 0;  // readers that reached their end
    std::vector<std::string> lines_;
    std::vector<std::string> errLines_;
    std::vector<bool> taken_;
};

#ifdef MORVALE_CLI
// morvale-cli run with the given arguments.
class Cli : public ChildProcess {
  public:
    explicit Cli(std::vector<std::string> args, const Options& options = {})
        : ChildProcess(MORVALE_CLI, WithRun(std::move(args)), options) {}

  private:
    static std::vector<std::string> WithRun(std::vector<std::string> args) {
        args.insert(args.begin(), "run");
        return args;
    }
};
#endif

#ifdef MORVALE_SIM
}  // namespace morvale::test

#include <httplib.h>

namespace morvale::test {

// morvale-sim on a free loopback port, without scripted visitors and with a short push interval.
class Sim : public ChildProcess {
  public:
    // `address`: the IPv4 address it listens on. `prefix`: a command line that runs it (a test
    // host's, TestHost::Prefix()).
    explicit Sim(const std::vector<std::string>& extraArgs = {}, const std::string& address = "127.0.0.1",
                 const std::vector<std::string>& prefix = {})
        : ChildProcess(prefix.empty() ? std::string(MORVALE_SIM) : prefix.front(), Args(extraArgs, address, prefix)),
          address_(address) {
        const std::string line = WaitFor({"morvale-sim listening on http://" + address + ":"});
        std::smatch m;
        if (std::regex_search(line, m, std::regex("http://[0-9.]+:([0-9]+)"))) port = std::stoi(m[1]);
    }

    // The service's base URL, by address or by a name of the host it listens on.
    std::string BaseUrl(const std::string& host = {}) const {
        return "http://" + (host.empty() ? address_ : host) + ":" + std::to_string(port) + "/morvale";
    }

    // A control call; the answer's body ("" when the call failed).
    std::string Control(const std::string& name, const std::string& json) {
        httplib::Client http(address_, port);
        auto res = http.Post(("/_sim/" + name).c_str(), json, "application/json");
        return res && res->status == 200 ? res->body : std::string();
    }

    int port = 0;

  private:
    std::string address_;
    static std::vector<std::string> Args(const std::vector<std::string>& extra, const std::string& address,
                                         const std::vector<std::string>& prefix) {
        std::vector<std::string> args;
        if (!prefix.empty()) {
            args.assign(prefix.begin() + 1, prefix.end());
            args.emplace_back(MORVALE_SIM);
        }
        const std::vector<std::string> own{"--listen", address + ":0", "--visitors", "0", "--push-interval", "50"};
        args.insert(args.end(), own.begin(), own.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};
#endif

}  // namespace morvale::test
