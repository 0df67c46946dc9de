// morvale-cli run: a headless operator. Signs in as the login window does, then keeps the session
// as the main window does (keep-alive and push, visitor list, reply library, re-login, sign-out when
// the operator signs in elsewhere); prints every callback as a JSON line and takes commands, one per
// line, from standard input. At a terminal the callbacks print as short lines for a person instead.
// Quitting, the end of input and Ctrl-C sign the operator out before the program ends.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "cli/commands.h"
#include "cli/human_line.h"
#include "cli/json_line.h"
#include "cli/packet_json.h"
#include "cli/run_options.h"
#include "cli/wake_pipe.h"
#include "core/app_config.h"
#include "core/file_config.h"
#include "core/gbk.h"
#include "core/thread_name.h"
#include "core/text_utils.h"
#include "history/history_location.h"
#include "history/history_session.h"
#include "net/net.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/executor.h"
#include "session/own_message.h"
#include "session/relogin_policy.h"

namespace morvale::cli {

const char* const kRunUsage =
    "morvale-cli run --site S --user U [--pass-file FILE] [--base-url URL] [--trace]\n"
    "                            [--proxy HOST:PORT [--proxy-user USER]] [--json]\n"
    "                            sign in and run a headless operator session (commands on standard input);\n"
    "                            the password is MORVALE_PASS or the one line of FILE (-: the first line\n"
    "                            of standard input). --pass P works too, but avoid it: every user of the\n"
    "                            machine can read a command line (ps). The proxy's password is taken\n"
    "                            from MORVALE_PROXY_PASS.";

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The whole sign-in, whatever the workers' own retries make of it.
constexpr auto kSignInLimit = 120s;
// How long quitting waits for the requests still queued or in flight (the sign-out among them).
constexpr auto kQuitLimit = 10s;
// ... and how long after Ctrl-C: a person who presses it wants the program gone.
constexpr auto kInterruptLimit = 1s;

// The upload limit of the settings file (net/MaxUploadMB) when there is one; the program's own
// settings file is only read here, never created.
std::uint64_t SettingsUploadLimit() {
    TFileConfig settings;
    settings.SetFileName(ConfigPath());
    settings.Load(true, false);
    return MaxUploadBytes(settings);
}

// The days to keep conversations for (workbench/HistoryDays), from the same settings file.
int SettingsHistoryDays() {
    TFileConfig settings;
    settings.SetFileName(ConfigPath());
    settings.Load(true, false);
    return HistoryDays(settings);
}

// A command's arguments: `words` blank-free ones, then, with `tail`, the rest of the line (required).
struct CommandShape {
    int words;
    bool tail;
};

// The first word of a command line and the rest after the blanks that follow it.
std::pair<std::string, std::string> Word(std::string_view text) {
    const std::size_t end = text.find_first_of(" \t");
    if (end == std::string_view::npos) return {std::string(text), {}};
    const std::size_t rest = text.find_first_not_of(" \t", end);
    return {std::string(text.substr(0, end)),
            rest == std::string_view::npos ? "" : std::string(text.substr(rest))};
}

// Splits a command's arguments by its shape; nullopt when one is missing or one is too many.
std::optional<std::vector<std::string>> Arguments(const CommandShape& shape, std::string rest) {
    std::vector<std::string> args;
    for (int i = 0; i < shape.words; ++i) {
        auto [word, after] = Word(rest);
        if (word.empty()) return std::nullopt;
        args.push_back(word);
        rest = after;
    }
    if (shape.tail) {
        if (rest.empty()) return std::nullopt;
        args.push_back(rest);
    } else if (!rest.empty()) {
        return std::nullopt;
    }
    return args;
}

class Runner : public ClientListener {
  public:
    Runner(const RunOptions& options, std::string password, const CommandStreams& io)
        : options_(options),
          password_(std::move(password)),
          io_(io),
          human_(!options.json && isatty(fileno(io.out)) == 1) {}

    int Run() {
        // Ctrl-C wakes the loop at once; otherwise it sleeps until a task or its next deadline.
        InterruptWatch interrupts([this] { executor_.Wake(); });
        client_ = std::make_unique<Client>(std::make_unique<Net>(), executor_,
                                           ClientOptions{"morvale", options_.baseUrl, SettingsUploadLimit()});
        policy_ = std::make_unique<ReLoginPolicy>(
            *client_, ReLoginPolicy::Hooks{
                          [this](std::chrono::milliseconds d) { reloginAt_ = Clock::now() + d; }, nullptr,
                          [this](bool ok) {
                              if (!ok) Finish(kExitRefused);
                          }});
        // The same bytes the workbench sends for the same credentials (its settings hold GBK).
        ProxySettings proxy = options_.proxy;
        proxy.user = Utf8ToGbk(proxy.user, GbkFallback::Question);
        proxy.password = Utf8ToGbk(proxy.password, GbkFallback::Question);
        client_->SetProxy(proxy);
        if (options_.trace) client_->SetTraceOp();
        client_->RegisterWindow(this);
        client_->SetUser(std::make_unique<User>(LowerSignInName(Utf8ToGbk(options_.site, GbkFallback::Question)),
                                                LowerSignInName(Utf8ToGbk(options_.user, GbkFallback::Question)),
                                                Utf8ToGbk(password_, GbkFallback::Question)));
        client_->StartNet();
        client_->LoginServer();
        signInDeadline_ = Clock::now() + kSignInLimit;

        while (phase_ != Phase::Done) {
            executor_.RunFor(NextWait());
            const auto now = Clock::now();
            if (interrupts.interrupted() && !interruptSeen_) Interrupt();
            if (reloginAt_ && now >= *reloginAt_) {
                reloginAt_.reset();
                policy_->OnTimer();
            }
            if (phase_ == Phase::SigningIn && now >= signInDeadline_) {
                Complain("cannot reach " + client_->serverUrl() + " (no sign-in within " +
                         std::to_string(kSignInLimit.count()) + " s)");
                Finish(kExitTimedOut);
            }
            if (phase_ == Phase::Quitting && (client_->OutstandingRequests() == 0 || now >= quitDeadline_)) {
                Finish(kExitOk);
            }
        }
        StopReader();
        history_.reset();
        client_->UnregisterWindow(this);
        client_.reset();
        executor_.Clear();
        return exitCode_;
    }

    void OnClientCallback(const CallbackInfo& info) override {
        if (phase_ == Phase::Done) return;
        if (human_) {
            PrintText(HumanCallbackLine(info, std::time(nullptr), client_->unseen()));
            if (info.code == CbcVisitorAll) PrintVisitorList();
        } else {
            Print(CallbackJson(info));
        }
        switch (info.code) {
            case CbcLoginServer:
                if (phase_ != Phase::SigningIn) break;
                if (info.status == 1) {
                    CannotReach();
                    Finish(kExitTimedOut);
                } else if (const auto* p = info.reply<InLoginServerPacket>(); p && !p->ok) {
                    Complain("unknown site \"" + options_.site + "\"");
                    Finish(kExitRefused);
                }
                break;
            case CbcLogin:
                if (info.status == 1) {
                    if (phase_ != Phase::SigningIn) break;
                    CannotReach();
                    Finish(kExitTimedOut);
                } else if (const auto* p = info.reply<InLoginPacket>(); p && p->ok) {
                    if (phase_ == Phase::SigningIn) SignedIn();
                } else if (p != nullptr && (phase_ == Phase::SigningIn || policy_->relogging())) {
                    // A refused re-login ends the session too (through the policy's hook).
                    std::string why = "sign-in refused: " + GbkToUtf8(p->errorText);
                    if (!p->errorLink.empty()) why += " (" + GbkToUtf8(p->errorLink) + ")";
                    Complain(why);
                    if (phase_ == Phase::SigningIn) Finish(kExitRefused);
                }
                break;
            case CbcOtherMeLogin:
                client_->StopKeepalive();
                Complain("signed in elsewhere: this session has ended");
                Finish(kExitElsewhere);
                break;
            // Printed above; they do not end the run.
            case CbcShowMessage:
            case CbcOpMustReLogin:
            case CbcCheckSite:
            case CbcRegSite:
            case CbcLeaveMsgCount:
            case CbcVisitorAll:
            case CbcVisitorAdd:
            case CbcVisitorChangePage:
            case CbcVisitorEndCall:
            case CbcVisitorCall:
            case CbcVisitorChat:
            case CbcVisitorChatContent:
            case CbcVisitorEndChat:
            case CbcVisitorLeft:
            case CbcVisitorPreMsg:
            case CbcVisitorMsg:
            case CbcMsgSendFailed:
            case CbcFileDownloaded:
            case CbcFAQUpOK:
            case CbcVisitorGuest:
            case CbcFAQUpFailed:
            case CbcLinkState:
            case CbcMsgQueued:
            case CbcMsgSent:
            case CbcFileSendFailed:
                break;
        }
    }

  private:
    enum class Phase { SigningIn, Running, Quitting, Done };

    // What the main window does when it is created after the sign-in.
    void SignedIn() {
        phase_ = Phase::Running;
        client_->RegisterWindow(policy_.get());
        try {
            history_ = HistorySession::Open(*client_, SettingsHistoryDays());
        } catch (const HistoryError& e) {
            Complain(std::string("conversations are not kept: ") + e.what());
        }
        StartOperatorSession(*client_);
        StartReader();
    }

    void Finish(int code) {
        if (phase_ == Phase::Done) return;
        exitCode_ = code;
        phase_ = Phase::Done;
        executor_.Wake();
    }

    // Until the nearest deadline: the sign-in's, the next sign-in again, the quit's. While quitting
    // the loop also looks every 20 ms whether the last requests have gone out.
    std::chrono::milliseconds NextWait() const {
        Clock::time_point until = Clock::now() + std::chrono::hours(1);
        if (reloginAt_) until = std::min(until, *reloginAt_);
        if (phase_ == Phase::SigningIn) until = std::min(until, signInDeadline_);
        if (phase_ == Phase::Quitting) until = std::min({until, quitDeadline_, Clock::now() + 20ms});
        return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
    }

    JsonLine Json(const Visitor& v) const { return VisitorJson(v, client_->unseen().Of(v.vid)); }

    JsonLine CallbackJson(const CallbackInfo& info) const {
        JsonLine j;
        j.Text("cb", CallbackName(info.code))
            .Int("code", static_cast<int>(info.code))
            .Int("status", info.status);
        if (const Visitor* v = info.visitor()) j.Object("visitor", Json(*v));
        if (const InPacket* p = info.packet()) j.Object("packet", PacketJson(*p));
        if (const std::string* t = info.text()) j.Text("text", *t);
        if (const auto* list = info.leftList()) {
            std::vector<JsonLine> left;
            for (const Visitor* v : *list) left.push_back(Json(*v));
            j.Array("visitors", left);
        }
        return j;
    }

    void Print(const JsonLine& line) { PrintText(line.Str()); }

    // One line of UTF-8 on standard output.
    void PrintText(const std::string& text) {
        std::fputs(text.c_str(), io_.out);
        std::fputc('\n', io_.out);
        std::fflush(io_.out);
    }

    void PrintVisitorList() {
        for (const std::string& line : HumanVisitorList(client_->visitors(), client_->unseen()))
            PrintText(line);
    }

    // msg is GBK (the system's own texts, or ASCII).
    void Error(const std::string& msg) {
        if (human_) {
            PrintText("error: " + GbkToUtf8(msg));
        } else {
            Print(JsonLine().Text("error", msg));
        }
    }

    // Why the session cannot go on, in plain words on standard error (UTF-8).
    void Complain(const std::string& utf8) { std::fprintf(io_.err, "morvale-cli run: %s\n", utf8.c_str()); }

    void CannotReach() {
        const std::string& reason = client_->lastFailure();
        Complain("cannot reach " + client_->serverUrl() + " (" +
                 (reason.empty() ? std::string("no answer") : GbkToUtf8(reason)) + ")");
    }

    Visitor* Target(const std::string& vidUtf8) {
        const std::string vid = Utf8ToGbk(vidUtf8, GbkFallback::Question);
        Visitor* v = vid.empty() ? nullptr : FindVisitor(client_->visitors(), vid);
        if (v == nullptr) Error("unknown visitor " + vid);
        return v;
    }

    // One command of the prompt: its name, the shape of its arguments, its usage line, and the member
    // that runs it (false: the arguments' values are wrong, the usage is shown).
    struct Command {
        const char* name;
        CommandShape shape;
        const char* usage;
        bool (Runner::*run)(const std::vector<std::string>& args);
    };
    static const Command kCommands[];

    // Runs one line of standard input (after the command table below).
    void HandleLine(std::string line);
    bool Help(const std::vector<std::string>& args);

    bool QuitCommand(const std::vector<std::string>&) {
        Quit(kQuitLimit);
        return true;
    }

    // Runs `act` on the visitor named by the command when `check` allows it, else says why not.
    template <class Act>
    bool OnVisitor(const std::string& vid, ActionCheck (*check)(const Visitor&), Act act) {
        Visitor* v = Target(vid);
        if (v == nullptr) return true;
        if (const ActionCheck allowed = check(*v); !allowed) {
            Error(allowed.message);
        } else {
            act(*v);
        }
        return true;
    }

    bool AcceptCommand(const std::vector<std::string>& args) {
        return OnVisitor(args[0], CanAccept, [this](Visitor& v) { client_->Accept(v); });
    }

    bool InviteCommand(const std::vector<std::string>& args) {
        return OnVisitor(args[0], CanInvite, [this](Visitor& v) { client_->Invite(v); });
    }

    bool ForceCommand(const std::vector<std::string>& args) {
        return OnVisitor(args[0], CanForce, [this](Visitor& v) { client_->InitialChat(v); });
    }

    bool CloseCommand(const std::vector<std::string>& args) {
        return OnVisitor(args[0], CanClose, [this](Visitor& v) { client_->CloseChat(v); });
    }

    bool SendCommand(const std::vector<std::string>& args) {
        if (Visitor* v = Target(args[0])) {
            const OwnSend sent =
                SendOwnMessage(*client_, *v, Utf8ToGbk(args[1], GbkFallback::CharRef), policy_->relogging());
            if (sent.result == OwnSendResult::NotMine) Error("未与您对话，不能发消息");
            if (sent.result == OwnSendResult::Empty) Error("empty message");
            if (history_ && sent.result == OwnSendResult::Sent) history_->recorder().Sync(*v);
        }
        return true;
    }

    bool TypingCommand(const std::vector<std::string>& args) {
        if (args[1] != "0" && args[1] != "1") return false;
        if (Visitor* v = Target(args[0])) {
            if (!IsMyOpenChat(*v, OwnOpId(*client_))) {
                Error("未与您对话，不能发消息");
            } else {
                client_->SendTyping("", v->chat->callId, args[1] == "1");
            }
        }
        return true;
    }

    bool SendFileCommand(const std::vector<std::string>& args) {
        if (Visitor* v = Target(args[0])) {
            const OwnSend sent = SendOwnFile(*client_, *v, args[1], Utf8ToGbk(args[1], GbkFallback::Question));
            if (sent.result == OwnSendResult::NotMine) Error("未与您对话，不能发消息");
            if (sent.result == OwnSendResult::Refused) Error(sent.error);
            if (history_ && sent.result == OwnSendResult::Sent) history_->recorder().Sync(*v);
        }
        return true;
    }

    // The visitor's messages the service refused go out again into its current chat.
    bool ResendCommand(const std::vector<std::string>& args) {
        if (Visitor* v = Target(args[0])) {
            if (client_->ResendRefused(*v) == 0) Error("没有可重发的消息，或未与您对话");
            if (history_) history_->recorder().Sync(*v);
        }
        return true;
    }

    bool GuestCommand(const std::vector<std::string>& args) {
        // As the note button: a visitor of the list is named by its guest id when it has one, else by
        // its visitor id; any other text is taken as a guest id.
        const std::string key = Utf8ToGbk(args[0], GbkFallback::Question);
        const Visitor* v = FindVisitor(client_->visitors(), key);
        client_->SetGuest(v != nullptr && !v->guestId.empty() ? v->guestId : key,
                          Utf8ToGbk(args[1], GbkFallback::Question));
        return true;
    }

    bool StatusCommand(const std::vector<std::string>& args) {
        static const std::pair<const char*, void (Client::*)()> kStatuses[] = {
            {"online", &Client::StatusOnline}, {"busy", &Client::StatusBusy},       {"away", &Client::StatusAway},
            {"hide", &Client::StatusHide},     {"offline", &Client::StatusOffline},
        };
        for (const auto& [word, set] : kStatuses) {
            if (args[0] == word) {
                (client_.get()->*set)();
                return true;
            }
        }
        return false;
    }

    bool VisitorsCommand(const std::vector<std::string>&) {
        if (human_) {
            PrintVisitorList();
        } else {
            std::vector<JsonLine> all;
            for (const auto& v : client_->visitors()) all.push_back(Json(*v));
            Print(JsonLine().Array("visitors", all));
        }
        return true;
    }

    bool FaqRefreshCommand(const std::vector<std::string>&) {
        client_->FAQRefresh();
        return true;
    }

    bool FaqUpCommand(const std::vector<std::string>& args) {
        if (!client_->user()->isAdmin) {
            Error("only an administrator may upload the reply library");
        } else if (const UploadCheck check = client_->FAQUp(args[0]); !check) {
            Error(check.reason);
        }
        return true;
    }

    // Signs the operator out, as the workbench's Exit does, then ends once the requests still queued
    // have gone out, or after `limit`.
    void Quit(std::chrono::milliseconds limit) {
        if (phase_ != Phase::Running) return;
        phase_ = Phase::Quitting;
        client_->StatusOffline();
        client_->StopKeepalive();
        quitDeadline_ = Clock::now() + limit;
        executor_.Wake();
    }

    // Ctrl-C: signed in, a sign-out with a short wait; while signing in there is nobody to sign out.
    void Interrupt() {
        interruptSeen_ = true;
        if (phase_ == Phase::Running) {
            Quit(kInterruptLimit);
        } else if (phase_ == Phase::Quitting) {
            quitDeadline_ = std::min(quitDeadline_, Clock::now() + kInterruptLimit);
        } else if (phase_ == Phase::SigningIn) {
            Complain("interrupted while signing in");
            Finish(kExitInterrupted);
        }
    }

    // Standard input is read on a thread of its own; every line is handled on the main loop.
    void StartReader() {
        reader_ = std::thread([this] {
            NameThisThread("mv-stdin");
            const int fd = fileno(io_.in);
            std::string pending;
            char chunk[4096];
            while (!stopReader_.load()) {
                pollfd p[2] = {{fd, POLLIN, 0}, {readerStop_.readFd(), POLLIN, 0}};
                const int ready = poll(p, 2, -1);
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0) break;
                if (p[1].revents != 0 || p[0].revents == 0) continue;
                const ssize_t n = read(fd, chunk, sizeof chunk);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) break;
                pending.append(chunk, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    executor_.Post([this, line] { HandleLine(line); });
                }
            }
            if (stopReader_.load()) return;
            if (!pending.empty()) executor_.Post([this, pending] { HandleLine(pending); });
            // End of input (or an unreadable input) means quit.
            executor_.Post([this] { Quit(kQuitLimit); });
        });
    }

    void StopReader() {
        stopReader_.store(true);
        readerStop_.Wake();
        if (reader_.joinable()) reader_.join();
    }

    RunOptions options_;
    std::string password_;
    CommandStreams io_;
    bool human_ = false;
    QueueExecutor executor_;
    std::unique_ptr<Client> client_;
    std::unique_ptr<ReLoginPolicy> policy_;
    Phase phase_ = Phase::SigningIn;
    int exitCode_ = kExitOk;
    bool interruptSeen_ = false;
    std::optional<Clock::time_point> reloginAt_;
    Clock::time_point signInDeadline_;
    Clock::time_point quitDeadline_;
    std::thread reader_;
    std::atomic<bool> stopReader_{false};
    WakePipe readerStop_;
    std::unique_ptr<HistorySession> history_;
};

// The prompt's commands; adding one means a member above and one row here.
const Runner::Command Runner::kCommands[] = {
    {"accept", {1, false}, "accept VID", &Runner::AcceptCommand},
    {"invite", {1, false}, "invite VID", &Runner::InviteCommand},
    {"force", {1, false}, "force VID", &Runner::ForceCommand},
    {"close", {1, false}, "close VID", &Runner::CloseCommand},
    {"send", {1, true}, "send VID HTML", &Runner::SendCommand},
    {"typing", {2, false}, "typing VID 0|1", &Runner::TypingCommand},
    {"sendfile", {1, true}, "sendfile VID PATH", &Runner::SendFileCommand},
    {"resend", {1, false}, "resend VID", &Runner::ResendCommand},
    {"guest", {1, true}, "guest VID NAME", &Runner::GuestCommand},
    {"status", {1, false}, "status online|busy|away|hide|offline", &Runner::StatusCommand},
    {"visitors", {0, false}, "visitors", &Runner::VisitorsCommand},
    {"faq-refresh", {0, false}, "faq-refresh", &Runner::FaqRefreshCommand},
    {"faq-up", {0, true}, "faq-up PATH", &Runner::FaqUpCommand},
    {"help", {0, false}, "help", &Runner::Help},
    {"quit", {0, false}, "quit", &Runner::QuitCommand},
};

void Runner::HandleLine(std::string line) {
    if (phase_ != Phase::Running) return;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') return;
    auto [name, rest] = Word(trimmed);
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (name == c.name) command = &c;
    }
    if (command == nullptr) {
        Error("unknown command " + Utf8ToGbk(name, GbkFallback::Question));
        return;
    }
    const std::optional<std::vector<std::string>> args = Arguments(command->shape, rest);
    if (!args || !(this->*command->run)(*args)) Error(std::string("usage: ") + command->usage);
}

bool Runner::Help(const std::vector<std::string>&) {
    std::vector<std::string> usages;
    for (const Command& c : kCommands) usages.emplace_back(c.usage);
    if (human_) {
        for (const std::string& usage : usages) PrintText(usage);
    } else {
        Print(JsonLine().TextArray("commands", usages));
    }
    return true;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, const CommandStreams& io) {
    std::string error;
    const std::optional<RunOptions> options = ParseRunOptions(args, error);
    if (!options) {
        std::fprintf(io.err, "morvale-cli run: %s\nusage: %s\n", error.c_str(), kRunUsage);
        return kExitUsage;
    }
    if (options->help) {
        std::fprintf(io.out, "usage: %s\n", kRunUsage);
        return kExitOk;
    }
    // Read only once the command line is known to be right: standard input may be where it comes from.
    const SecretOption::Result password = options->pass.Read(fileno(io.in), io.err);
    if (password.status == SecretOption::Status::Interrupted) return kExitInterrupted;
    if (password.status != SecretOption::Status::Ok) {
        std::fprintf(io.err, "morvale-cli run: %s\n", password.error.c_str());
        return kExitUsage;
    }
    return Runner(*options, password.secret, io).Run();
}

}  // namespace morvale::cli
