#pragma once

// Debian's Chromium, headless, driven over its DevTools protocol on a pipe (--remote-debugging-pipe:
// commands go to its fd 3, answers and events come from its fd 4, each message ended by a NUL byte).
// One page target; JavaScript is evaluated in it and its result read back as JSON.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/json.h"

namespace morvale::test {

class HeadlessChromium {
  public:
    // The browser's path, or empty when Chromium is not installed.
    static std::string Program() {
        for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"}) {
            if (access(path, X_OK) == 0) return path;
        }
        return {};
    }

    HeadlessChromium() {
        char dir[] = "/tmp/morvale-chromium-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        profile_ = dir;
        int toBrowser[2], fromBrowser[2];
        if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) return;
        const std::string program = Program();
        const std::string userDataDir = "--user-data-dir=" + profile_;
        pid_ = fork();
        if (pid_ == 0) {
            // fds 3 and 4 are the protocol's; everything else the browser says goes nowhere.
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            dup2(toBrowser[0], 3);
            dup2(fromBrowser[1], 4);
            const char* argv[] = {program.c_str(),
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--remote-debugging-pipe",
                                  userDataDir.c_str(),
                                  "about:blank",
                                  nullptr};
            execv(program.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
        close(toBrowser[0]);
        close(fromBrowser[1]);
        out_ = toBrowser[1];
        reader_ = std::thread([this, fd = fromBrowser[0]] { Read(fd); });
    }

    ~HeadlessChromium() {
        if (pid_ > 0) {
            Call("Browser.close", service::Json::object(), /*onPage=*/false, std::chrono::seconds(5));
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 100 && !ended; ++i) {
                ended = waitpid(pid_, &status, WNOHANG) == pid_;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!ended) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (out_ >= 0) close(out_);
        if (reader_.joinable()) reader_.join();
        std::error_code ec;
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
    }

    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Opens a page target and attaches to it; false when the browser does not answer.
    bool OpenPage() {
        service::Json params = service::Json::object();
        params["url"] = "about:blank";
        const auto created = Call("Target.createTarget", params, false);
        if (!created) return false;
        service::Json attach = service::Json::object();
        attach["targetId"] = service::TextOf(*created, "targetId");
        attach["flatten"] = true;
        const auto attached = Call("Target.attachToTarget", attach, false);
        if (!attached) return false;
        session_ = service::TextOf(*attached, "sessionId");
        return Call("Page.enable", service::Json::object()).has_value() &&
               Call("Runtime.enable", service::Json::object()).has_value();
    }

    // A script run in every document before its own scripts.
    bool AddInitScript(const std::string& source) {
        service::Json params = service::Json::object();
        params["source"] = source;
        return Call("Page.addScriptToEvaluateOnNewDocument", params).has_value();
    }

    // Opens url in the page; with a referrer, as if a link on that address led there (the whole
    // address, also from another site).
    bool Navigate(const std::string& url, const std::string& referrer = {}) {
        service::Json params = service::Json::object();
        params["url"] = url;
        if (!referrer.empty()) {
            params["referrer"] = referrer;
            params["referrerPolicy"] = "unsafeUrl";
        }
        return Call("Page.navigate", params).has_value();
    }

    // The value of a JavaScript expression (promises awaited), or nothing when it threw or the page
    // did not answer.
    std::optional<service::Json> Eval(const std::string& expression) {
        service::Json params = service::Json::object();
        params["expression"] = expression;
        params["returnByValue"] = true;
        params["awaitPromise"] = true;
        const auto result = Call("Runtime.evaluate", params);
        if (!result || result->contains("exceptionDetails")) return std::nullopt;
        const service::Json* value = service::MemberOf(*result, "result");
        if (value == nullptr) return std::nullopt;
        const service::Json* inner = service::MemberOf(*value, "value");
        return inner != nullptr ? *inner : service::Json();
    }

    // Makes the page's cross-site frames (out-of-process frames) targets of their own, attached as
    // they come; FrameSession finds them.
    bool AttachFrames() {
        service::Json params = service::Json::object();
        params["autoAttach"] = true;
        params["waitForDebuggerOnStart"] = false;
        params["flatten"] = true;
        return Call("Target.setAutoAttach", params).has_value() &&
               Call("Log.enable", service::Json::object()).has_value();
    }

    // The session of the newest attached frame whose URL contains urlPart, once there is one (empty
    // when none comes within the timeout); after is a session to skip (an older frame's). A frame is
    // attached before it has its URL: that comes with a later change of its target's info.
    std::string FrameSession(const std::string& urlPart, const std::string& after = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::string found;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] {
            std::map<std::string, std::string> urls;                  // by target id
            std::vector<std::pair<std::string, std::string>> frames;  // target id, session, in attach order
            for (const auto& e : events_) {
                const std::string method = service::TextOf(e, "method");
                const service::Json* params = service::MemberOf(e, "params");
                const service::Json* info = params ? service::MemberOf(*params, "targetInfo") : nullptr;
                if (info == nullptr || service::TextOf(*info, "type") != "iframe") continue;
                const std::string target = service::TextOf(*info, "targetId");
                urls[target] = service::TextOf(*info, "url");
                if (method == "Target.attachedToTarget")
                    frames.emplace_back(target, service::TextOf(*params, "sessionId"));
            }
            found.clear();
            for (const auto& [target, session] : frames)
                if (session != after && urls[target].find(urlPart) != std::string::npos) found = session;
            return !found.empty() || ended_;
        });
        return found;
    }

    // Downloads go into dir (by their suggested names) instead of being refused.
    bool AllowDownloads(const std::string& dir) {
        service::Json params = service::Json::object();
        params["behavior"] = "allow";
        params["downloadPath"] = dir;
        return Call("Browser.setDownloadBehavior", params, false).has_value();
    }

    // Whether a page log entry (console or browser message) containing text came within the timeout.
    bool LogContains(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_) {
                const std::string method = service::TextOf(e, "method");
                if ((method == "Log.entryAdded" || method == "Runtime.consoleAPICalled") &&
                    service::DumpJson(e).find(text) != std::string::npos)
                    return true;
            }
            return false;
        });
    }

    // The value of an expression in an attached frame's session (see Eval).
    std::optional<service::Json> EvalIn(const std::string& session, const std::string& expression) {
        service::Json params = service::Json::object();
        params["expression"] = expression;
        params["returnByValue"] = true;
        params["awaitPromise"] = true;
        const auto result = Call("Runtime.evaluate", params, true, std::chrono::seconds(20), session);
        if (!result || result->contains("exceptionDetails")) return std::nullopt;
        const service::Json* value = service::MemberOf(*result, "result");
        if (value == nullptr) return std::nullopt;
        const service::Json* inner = service::MemberOf(*value, "value");
        return inner != nullptr ? *inner : service::Json();
    }

    // The network as a session's target (the page's when empty) sees it: offline, or online with
    // latencyMs of delay on every request (0: as it is).
    bool EmulateNetwork(const std::string& session, bool offline, double latencyMs = 0) {
        service::Json params = service::Json::object();
        params["offline"] = offline;
        params["latency"] = latencyMs;
        params["downloadThroughput"] = -1;
        params["uploadThroughput"] = -1;
        return Call("Network.enable", service::Json::object(), true, std::chrono::seconds(20), session) &&
               Call("Network.emulateNetworkConditions", params, true, std::chrono::seconds(20), session);
    }

    // The text an expression evaluates to ("" for anything else).
    std::string Text(const std::string& expression) {
        const auto value = Eval(expression);
        return value && value->is_string() ? value->get<std::string>() : std::string();
    }

    bool Running() const { return pid_ > 0 && out_ >= 0; }

  private:
    // Sends a command and waits for its answer's "result".
    std::optional<service::Json> Call(const std::string& method, const service::Json& params,
                                      bool onPage = true,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                      const std::string& session = {}) {
        if (out_ < 0) return std::nullopt;
        service::Json message = service::Json::object();
        int id = 0;
        {
            std::lock_guard lock(mutex_);
            id = ++nextId_;
        }
        message["id"] = id;
        message["method"] = method;
        message["params"] = params;
        if (!session.empty())
            message["sessionId"] = session;
        else if (onPage && !session_.empty())
            message["sessionId"] = session_;
        std::string bytes = service::DumpJson(message);
        bytes.push_back('\0');
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(out_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return answers_.count(id) > 0 || ended_; })) return {};
        auto it = answers_.find(id);
        if (it == answers_.end()) return std::nullopt;
        service::Json answer = std::move(it->second);
        answers_.erase(it);
        if (answer.contains("error")) return std::nullopt;
        const service::Json* result = service::MemberOf(answer, "result");
        return result != nullptr ? *result : service::Json::object();
    }

    void Read(int fd) {
        std::string pending;
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\0')) != std::string::npos;) {
                auto message = service::ParseJson(std::string_view(pending).substr(0, end));
                pending.erase(0, end + 1);
                if (!message) continue;
                if (!message->contains("id")) {  // an event: kept for FrameSession and LogContains
                    std::lock_guard lock(mutex_);
                    if (events_.size() < 10000) events_.push_back(std::move(*message));
                    changed_.notify_all();
                    continue;
                }
                const int id =
                    static_cast<int>(service::NumberOf(*message, "id"));  // before the message moves
                std::lock_guard lock(mutex_);
                answers_[id] = std::move(*message);
                changed_.notify_all();
            }
        }
        close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string profile_;
    std::string session_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, service::Json> answers_;
    std::vector<service::Json> events_;
    int nextId_ = 0;
    bool ended_ = false;
};

}  // namespace morvale::test
