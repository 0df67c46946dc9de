// An operator shift end to end: two real morvale processes (admin and op01 of site demo) on one
// private X display against one real morvale-sim. Scripted visitors arrive, browse and leave; some
// ask for a chat, which an operator accepts with a double-click on the calling row and answers with
// the keyboard, with canned replies, guest names, files and transfers; in the middle the service stops
// answering and then forces a re-login with a new session id. Afterwards nothing may be missing: every
// visitor line in the serving operator's transcript (the program's diagnostic log records each message it
// puts there), every operator line in its visitor's inbox, the service's state as the script left it,
// each workbench still signed in with no other window open, and each list as the service has it.
//
// The size comes from the environment (defaults: a short run for CI):
//   MORVALE_SHIFT_VISITORS (40)  visitors over the shift
//   MORVALE_SHIFT_CHATS     (8)  chats among them, half before the outage, half after
//   MORVALE_SHIFT_STOP_S    (5)  seconds the service does not answer
//   MORVALE_SHIFT_SECONDS   (0)  length of the shift; 0 runs the script as fast as it goes
// The memory (PSS and anonymous) of each workbench is printed at the end of each phase, and every minute in a
// paced run.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/file_config.h"
#include "support/child_process.h"
#include "support/remembered_sign_in.h"
#include "support/until.h"
#include "support/widget_probe_reader.h"
#include "support/workbench_process.h"
#include "support/x_display.h"
#include "support/x_test_windows.h"

namespace morvale::test {
namespace {

using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return end != nullptr && *end == '\0' && n >= 0 ? static_cast<int>(n) : fallback;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// One operator's workbench: the morvale program with its own files, signing in automatically with the
// remembered account.
class Workbench : public WorkbenchProcess {
  public:
    Workbench(const std::string& display, const std::string& login, const std::string& baseUrl)
        : WorkbenchProcess(Prepare(display, login, baseUrl)), login_(login) {}

    const std::string& login() const { return login_; }

    std::string window;  // the main window's X id once shown

  private:
    static Options Prepare(const std::string& display, const std::string& login, const std::string& baseUrl) {
        // Per test process, so that a short shift can run beside a long one.
        const std::string home =
            testing::TempDir() + "morvale_shift_" + std::to_string(getpid()) + "_" + login;
        std::system(("rm -rf '" + home + "' && mkdir -p '" + home + "'").c_str());
        TFileConfig settings;
        OpenSettings(settings, home + "/morvale.ini");
        RememberSignIn(settings, login, true);
        settings.Save();
        // The transfer window opens the service's page. The probe tells where the controls are.
        return Options{display, home, baseUrl, true, {{"MORVALE_INSPECT", home + "/probe.txt"}}};
    }

    std::string login_;
};

// A chat of the script: who asked, who serves it, and the lines each side wrote.
struct ChatRec {
    std::string vid;
    std::string ip;
    Workbench* op = nullptr;
    std::vector<std::pair<std::string, Workbench*>> visitorLines;  // with the operator serving then
    std::vector<std::string> operatorLines;
    std::vector<std::string> files;  // names of the files the operators sent
    std::string guestName;
};

class Shift : public testing::Test {
  protected:
    void TearDown() override {
        if (!HasFailure()) {
            std::vector<std::string> homes;
            for (const auto& w : ops) homes.push_back(w->home());
            ops.clear();  // the programs end before their folders go
            for (const auto& home : homes) std::system(("rm -rf '" + home + "'").c_str());
            return;
        }
        if (display.name().empty()) return;
        mkdir(MORVALE_ARTIFACTS, 0755);
        const std::string shot = std::string(MORVALE_ARTIFACTS) + "/shift.png";
        display.Run("import -window root '" + shot + "'");
        std::fprintf(stderr, "screenshot of the failed shift: %s\n", shot.c_str());
        for (const auto& w : ops) std::fprintf(stderr, "%s stderr:\n%s\n", w->login().c_str(), w->err().c_str());
    }

    std::string Control(const std::string& name, const std::string& json) { return sim->Control(name, json); }

    // What `op` shows now, from its widget probe (where each control is on the screen).
    static std::optional<ProbeDump> Probe(const Workbench& op) {
        return ReadWidgetProbe(op.pid(), op.home() + "/probe.txt");
    }

    // xdotool's "x y" for a screen point.
    static std::string Point(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

    // Clicks the middle of `op`'s shown widget named `name` (its window activated first); false when
    // it is not on screen.
    bool ClickOn(Workbench& op, const std::string& name) {
        const auto dump = Probe(op);
        const ProbeWidget* w = dump ? dump->ByName(name) : nullptr;
        if (w == nullptr || !w->visible()) return false;
        display.Run("xdotool windowactivate --sync " + op.window + " mousemove " +
                    Point(w->geo().centerX(), w->geo().centerY()) + " click 1");
        return true;
    }

    std::string Inbox(const std::string& vid) { return Control("visitor/inbox", R"({"vid":")" + vid + R"("})"); }

    void Pss(const std::string& phase) {
        std::printf("[shift] %-22s", phase.c_str());
        for (const auto& w : ops) std::printf("  %s PSS %ld kB anon %ld kB", w->login().c_str(), w->PssKb(), w->AnonKb());
        std::printf("\n");
        std::fflush(stdout);
    }

    // A visitor arrives with its own address (the log names a transcript's visitor by it).
    std::string Arrive(int n) {
        const std::string ip = "10.77." + std::to_string(n / 200) + "." + std::to_string(n % 200 + 1);
        const std::string answer = Control("visitor/arrive", R"({"site":"demo","ip":")" + ip +
                                                                 R"(","title":"home","url":"http://shop.example/v)" +
                                                                 std::to_string(n) + R"("})");
        const std::string vid = Field(answer, "vid");
        if (!vid.empty()) ips[vid] = ip;
        return vid;
    }

    static std::string Field(const std::string& json, const std::string& name) {
        std::smatch m;
        return std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\"")) ? m[1].str() : std::string();
    }

    // Takes the list's first row, where a request or a transfer offer sorts: a double-click on it, or
    // the row selected and the "接受" button beside the list, or Home in the list (the first row,
    // scrolled into view) and a double-click, as an operator would when the row is not in view.
    void TakeFirstRow(Workbench& op, int attempt) {
        const std::string activate =
            "xdotool windowactivate --sync " + op.window + " mousemove --window " + op.window;
        if (attempt % 3 == 1)
            display.Run(activate + " 200 58 click --repeat 2 --delay 60 1");
        else if (attempt % 3 == 2)
            display.Run(activate + " 200 58 click 1 sleep 0.3 mousemove --window " + op.window +
                        " 22 15 click 1");
        else
            display.Run(activate + " 200 58 click 1 key Home sleep 0.3 click --repeat 2 --delay 60 1");
    }

    // Says when only Home brought the row into view.
    static void ReportHome(const Workbench& op, const ChatRec& chat, int attempt) {
        if (attempt % 3 == 0)
            std::printf("[shift] %s: the row of %s was not the list's first row in view; Home reached it\n",
                        op.login().c_str(), chat.vid.c_str());
    }

    // The visitor asks for a chat and `op` accepts it with a double-click on the calling row (the
    // calling state sorts first); the service's inbox tells when the chat started.
    void AcceptChat(ChatRec& chat) {
        Workbench& op = *chat.op;
        // The call must be in the operator's list before a click can find it on the first row (one
        // call at a time: the next call line in its log is this one).
        const std::size_t before = Count(op.log(), "Process_DOWN_VISITOR_CALL");
        ASSERT_NE(Control("visitor/call", R"({"vid":")" + chat.vid + R"(","question":"q)" + chat.vid + R"("})"), "");
        ASSERT_TRUE(Until([&] { return Count(op.log(), "Process_DOWN_VISITOR_CALL") > before; }))
            << op.login() << " never heard of the call of " << chat.vid;
        std::string inbox;
        int attempt = 0;
        ASSERT_TRUE(Until(
            [&] {
                TakeFirstRow(op, ++attempt);
                return Until(
                    [&] {
                        inbox = Inbox(chat.vid);
                        return inbox.find(R"("type":"chat")") != std::string::npos;
                    },
                    std::chrono::seconds(2));
            },
            std::chrono::seconds(60)))
            << op.login() << " could not accept " << chat.vid << ": " << inbox;
        ReportHome(op, chat, attempt);
    }

    // `op` types a line into the open chat's input and sends it with Enter; again (replacing what
    // the input kept) while the workbench has not yet taken the accepted chat in, or the keys went
    // astray. Each try waits long enough for a sent line to arrive, so that none goes twice.
    void Answer(ChatRec& chat, const std::string& line) {
        Workbench& op = *chat.op;
        const std::string geometry = display.Run("xdotool getwindowgeometry --shell " + op.window);
        std::smatch size;
        ASSERT_TRUE(std::regex_search(geometry, size, std::regex("HEIGHT=([0-9]+)"))) << geometry;
        const int height = std::stoi(size[1]);
        std::string inbox;
        ASSERT_TRUE(Until(
            [&] {
                display.Run("xdotool windowactivate --sync " + op.window + " mousemove --window " + op.window +
                            " 300 " + std::to_string(height - 50) + " click 1 key ctrl+a type --delay 10 '" + line +
                            "'");
                display.Run("xdotool key Return");
                return Until(
                    [&] {
                        inbox = Inbox(chat.vid);
                        return inbox.find(line) != std::string::npos;
                    },
                    std::chrono::seconds(5));
            },
            std::chrono::seconds(60)))
            << op.login() << "'s answer " << line << " did not reach " << chat.vid << ": " << inbox;
        chat.operatorLines.push_back(line);
    }

    // A double-click on a reply of the docked reply panel (left of the chat; "+" on its bar opens
    // every folder: 常用语, 问候, ...) sends it into the open chat.
    void CannedReply(ChatRec& chat) {
        Workbench& op = *chat.op;
        const std::string greeting = Utf8(u8"您好，请问有什么可以帮您？");
        std::string inbox;
        ASSERT_TRUE(Until(
            [&] {
                if (!ClickOn(op, "btnFullExpand")) return false;
                // The greeting is the first reply of the first folder: the line below the folder's own.
                const auto dump = Probe(op);
                const ProbeWidget* tree = dump ? dump->ByName("tvFAQ") : nullptr;
                if (tree == nullptr || tree->rowCount() == 0) return false;
                const ProbeRect folder = tree->rowGeo(0);
                display.Run("xdotool mousemove " + Point(folder.centerX(), folder.centerY() + folder.h) +
                            " click --repeat 2 --delay 60 1");
                return Until(
                    [&] {
                        inbox = Inbox(chat.vid);
                        return inbox.find(greeting) != std::string::npos;
                    },
                    std::chrono::seconds(3));
            },
            std::chrono::seconds(30)))
            << op.login() << "'s canned reply did not reach " << chat.vid << ": " << inbox;
        chat.operatorLines.push_back(greeting);
    }

    // "文件" under the chat opens a file dialog; the path typed into it and confirmed with Enter
    // goes up to the service, which stores the file and hands the visitor a link to it. The stored
    // copy must be the sent file byte for byte.
    void SendFile(ChatRec& chat, int number) {
        Workbench& op = *chat.op;
        const std::string name = "shift_c" + std::to_string(number) + ".bin";
        std::string bytes;
        for (int i = 0; i < 20000; ++i) bytes += static_cast<char>((i * 7 + number) % 256);
        WriteFile(op.home() + "/" + name, bytes);
        const auto shown = [&] {
            return display.Run("xdotool search --all --onlyvisible --pid " + std::to_string(op.pid()) +
                               " --name '.'");
        };
        std::string inbox;
        ASSERT_TRUE(Until(
            [&] {
                const std::string before = shown();
                if (!ClickOn(op, "btnSendFile")) return false;
                std::string dialog;
                if (!Until(
                        [&] {
                            std::istringstream ids(shown());
                            for (std::string id; std::getline(ids, id);)
                                if (before.find(id) == std::string::npos) dialog = id;
                            return !dialog.empty();
                        },
                        std::chrono::seconds(5)))
                    return false;
                display.Run("xdotool windowactivate --sync " + dialog + " key ctrl+a type --delay 5 '" +
                            op.home() + "/" + name + "'");
                display.Run("xdotool windowactivate --sync " + dialog + " key Return");
                return Until(
                    [&] {
                        inbox = Inbox(chat.vid);
                        return inbox.find(R"("name":")" + name + "\"") != std::string::npos;
                    },
                    std::chrono::seconds(10));
            },
            std::chrono::seconds(60)))
            << op.login() << "'s file " << name << " did not reach " << chat.vid << ": " << inbox;
        std::smatch url;
        ASSERT_TRUE(std::regex_search(inbox, url, std::regex(R"re("url":"(/files/[^"]*)")re"))) << inbox;
        // Fetched with the operator's sign-in, as the service gives kept files to nobody else.
        std::smatch session;
        const std::string state = Control("state", "{}");
        ASSERT_TRUE(
            std::regex_search(state, session,
                              std::regex(R"re("id":"([^"]+)","site":"[^"]*","login":")re" + op.login() +
                                         R"re(","opid":"[^"]*","status":"[^"]*","valid":true)re")))
            << state;
        httplib::Client http("127.0.0.1", sim->port);
        const auto stored =
            http.Get(url[1].str().c_str(), httplib::Headers{{"Cookie", "PHPSESSID=" + session[1].str()}});
        ASSERT_TRUE(stored) << url[1];
        EXPECT_TRUE(stored->body == bytes) << name << " arrived changed: " << stored->body.size() << " bytes";
        chat.files.push_back(name);
    }

    // "备注" under the chat opens the guest-name dialog for the open chat's visitor; the name typed
    // there and confirmed with Enter is noted at the service.
    void NoteGuestName(ChatRec& chat, const std::string& name) {
        Workbench& op = *chat.op;
        const std::string title = Utf8(u8"^修改备注姓名$");
        std::string dialog;
        ASSERT_TRUE(Until(
            [&] {
                if (!ClickOn(op, "btnGuest")) return false;
                return Until(
                    [&] {
                        dialog = FirstLine(display.Run("xdotool search --all --onlyvisible --pid " +
                                                       std::to_string(op.pid()) + " --name '" + title + "'"));
                        return !dialog.empty();
                    },
                    std::chrono::seconds(3));
            },
            std::chrono::seconds(30)))
            << op.login() << ": no guest-name dialog";
        display.Run("xdotool windowactivate --sync " + dialog + " key ctrl+a type '" + name + "'");
        display.Run("xdotool windowactivate --sync " + dialog + " key Return");
        std::string state;
        ASSERT_TRUE(Until([&] {
            state = Control("state", "{}");
            return std::regex_search(state, std::regex("\\{[^{}]*\"vid\":\"" + chat.vid + "\"[^{}]*\"guest_name\":\"" +
                                                           name + "\""));
        })) << chat.vid << " has no guest name " << name << ": " << state;
        ASSERT_TRUE(Until([&] { return display.Run("xdotool search --onlyvisible --name '" + title + "'").empty(); }))
            << "the guest-name dialog stayed open";
        chat.guestName = name;
    }

    // "转接" under the chat opens the transfer window on the service's page, which links each online
    // colleague (the only other one here comes first: Tab reaches it, Enter follows it); the page
    // closes the window. The colleague accepts with a double-click on the offer, which sorts first.
    void Transfer(ChatRec& chat, Workbench& to) {
        Workbench& from = *chat.op;
        const std::string title = Utf8(u8"^转接对话");
        const auto offered = [&] {
            return std::regex_search(Control("state", "{}"),
                                     std::regex("\\{[^{}]*\"vid\":\"" + chat.vid + "\"[^{}]*\"transfer_to\":\"?[0-9]"));
        };
        ASSERT_TRUE(Until(
            [&] {
                const std::size_t pages = Count(Control("log", "{}"), "atransfer.php");
                if (!ClickOn(from, "btnTransfer")) return false;
                std::string dialog;
                // The page has come once the service served it; the engine shows it soon after.
                if (!Until([&] { return Count(Control("log", "{}"), "atransfer.php") > pages; },
                           std::chrono::seconds(10)))
                    return false;
                if (!Until([&] {
                        dialog = FirstLine(display.Run("xdotool search --all --onlyvisible --pid " +
                                                       std::to_string(from.pid()) + " --name '" + title + "'"));
                        return !dialog.empty();
                    }))
                    return false;
                for (int i = 0; i < 5 && !offered(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the page's paint: no signal outside
                    display.Run("xdotool windowactivate --sync " + dialog + " mousemove --window " + dialog +
                                " 5 5 click 1 key Tab Return");
                    Until(offered, std::chrono::seconds(2));
                }
                if (offered()) return true;
                display.Run("xdotool windowactivate --sync " + dialog + " key Escape");
                return false;
            },
            std::chrono::seconds(90)))
            << from.login() << " could not offer " << chat.vid << " to " << to.login();
        ASSERT_TRUE(Until([&] {
            return display.Run("xdotool search --all --onlyvisible --pid " + std::to_string(from.pid()) + " --name '" +
                               title + "'")
                .empty();
        })) << "the transfer window stayed open";
        // The page it showed brought the browser engine in.
        EXPECT_TRUE(from.Maps("libQt6WebEngineCore"));
        // The colleague takes it over: the service names the new operator in the visitor's inbox.
        const std::size_t before = Count(Inbox(chat.vid), R"("type":"transfer")");
        std::string inbox;
        int attempt = 0;
        ASSERT_TRUE(Until(
            [&] {
                TakeFirstRow(to, ++attempt);
                return Until(
                    [&] {
                        inbox = Inbox(chat.vid);
                        return Count(inbox, R"("type":"transfer")") > before;
                    },
                    std::chrono::seconds(2));
            },
            std::chrono::seconds(60)))
            << to.login() << " could not take " << chat.vid << " over: " << inbox;
        ReportHome(to, chat, attempt);
        chat.op = &to;
    }

    void VisitorSays(ChatRec& chat, const std::string& line) {
        ASSERT_NE(Control("visitor/send", R"({"vid":")" + chat.vid + R"(","msg":")" + line + R"("})"), "")
            << chat.vid << " could not send " << line;
        chat.visitorLines.emplace_back(line, chat.op);
    }

    // A chat from arrival to the first exchange, served by `op`.
    void ServeChat(ChatRec& chat, int number) {
        ASSERT_NO_FATAL_FAILURE(AcceptChat(chat));
        const std::string tag = "c" + std::to_string(number);
        VisitorSays(chat, tag + "v1hello");
        ASSERT_NO_FATAL_FAILURE(Answer(chat, tag + "o1welcome"));
        VisitorSays(chat, tag + "v2question");
        ASSERT_NO_FATAL_FAILURE(Answer(chat, tag + "o2reply"));
        // The first chat of each operator also gets a canned reply, and every other chat a guest name.
        if (number <= static_cast<int>(ops.size())) {
            ASSERT_NO_FATAL_FAILURE(CannedReply(chat));
        }
        // The first chat of each operator and every seventh get a file.
        if (number <= static_cast<int>(ops.size()) || number % 7 == 0) {
            ASSERT_NO_FATAL_FAILURE(SendFile(chat, number));
        }
        if (number % 2 == 1) {
            ASSERT_NO_FATAL_FAILURE(NoteGuestName(chat, "Guest" + std::to_string(number)));
        }
        // Every third chat goes over to the other operator, who carries it on.
        if (number % 3 == 0) {
            Workbench& other = ops[0].get() == chat.op ? *ops[1] : *ops[0];
            ASSERT_NO_FATAL_FAILURE(Transfer(chat, other));
            VisitorSays(chat, tag + "v5transferred");
            ASSERT_NO_FATAL_FAILURE(Answer(chat, tag + "o3takenover"));
        }
    }

    // Browsing: a page for a few of the present visitors; the oldest browsers leave.
    void Browse(int step) {
        for (std::size_t i = step % 3; i < browsing.size(); i += 3)
            Control("visitor/page", R"({"vid":")" + browsing[i] + R"(","url":"http://shop.example/p)" +
                                        std::to_string(step) + R"(","title":"page )" + std::to_string(step) + R"("})");
        while (browsing.size() > 6) {
            ASSERT_NE(Control("visitor/leave", R"({"vid":")" + browsing.front() + R"("})"), "");
            left.push_back(browsing.front());
            browsing.erase(browsing.begin());
        }
    }

    XDisplay display;
    std::unique_ptr<Sim> sim;
    std::vector<std::unique_ptr<Workbench>> ops;
    std::map<std::string, std::string> ips;  // vid -> address
    std::vector<std::string> browsing;
    std::vector<std::string> left;
    std::vector<ChatRec> chats;
};

TEST_F(Shift, TwoOperatorsServeVisitorsThroughAnOutageAndAForcedReLoginWithNothingLost) {
    const int visitors = EnvInt("MORVALE_SHIFT_VISITORS", 40);
    const int chatCount = EnvInt("MORVALE_SHIFT_CHATS", 8);
    const int stopSeconds = EnvInt("MORVALE_SHIFT_STOP_S", 5);
    const int seconds = EnvInt("MORVALE_SHIFT_SECONDS", 0);
    ASSERT_GE(visitors, chatCount);
    std::printf("[shift] %d visitors, %d chats, %d s outage, %d s shift\n", visitors, chatCount, stopSeconds, seconds);

    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(WaitForWindowManager(display.name()));
    sim = std::make_unique<Sim>();
    ASSERT_GT(sim->port, 0);
    for (const char* login : {"admin", "op01"})
        ops.push_back(std::make_unique<Workbench>(display.name(), login, sim->BaseUrl()));
    for (const auto& w : ops) {
        ASSERT_TRUE(Until(
            [&] {
                w->window = FirstLine(display.Run("xdotool search --all --onlyvisible --pid " +
                                                  std::to_string(w->pid()) + " --class '^TCustomerForm$'"));
                return !w->window.empty();
            },
            std::chrono::seconds(90)))
            << w->login() << "'s workbench did not come up: " << w->err();
        // Signed in: the list of the site's visitors has come.
        ASSERT_TRUE(Until([&] { return w->log().find("Process_DOWN_VISITOR_ALL") != std::string::npos; }))
            << w->login();
    }
    Pss("signed in");

    // The script: visitors arrive at an even pace over each half of the shift; every
    // visitors/chats-th one asks for a chat, served by the two operators in turn.
    const auto start = Clock::now();
    auto nextMinute = start + std::chrono::minutes(1);
    int arrived = 0;
    const auto runHalf = [&](int upTo, double endFraction) {
        const int every = std::max(1, visitors / std::max(1, chatCount));
        for (; arrived < upTo; ++arrived) {
            if (seconds > 0) {
                std::this_thread::sleep_until(
                    start + std::chrono::milliseconds(static_cast<long>(1000.0 * seconds * endFraction * arrived / upTo)));
                if (Clock::now() >= nextMinute) {
                    Pss("minute " + std::to_string(std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - start).count()));
                    nextMinute += std::chrono::minutes(1);
                }
            }
            const std::string vid = Arrive(arrived);
            ASSERT_FALSE(vid.empty()) << "visitor " << arrived << " could not arrive";
            if (arrived % every == 0 && static_cast<int>(chats.size()) < chatCount) {
                ChatRec chat;
                chat.vid = vid;
                chat.ip = ips[vid];
                chat.op = ops[chats.size() % ops.size()].get();
                chats.push_back(chat);
                ASSERT_NO_FATAL_FAILURE(ServeChat(chats.back(), static_cast<int>(chats.size())));
            } else {
                browsing.push_back(vid);
            }
            ASSERT_NO_FATAL_FAILURE(Browse(arrived));
        }
    };
    ASSERT_NO_FATAL_FAILURE(runHalf(visitors / 2, 0.5));
    Pss("first half");

    // The outage: the service holds every request; meanwhile the chatting visitors write on, new
    // visitors come and some leave. Then it answers again.
    ASSERT_NE(Control("stop", "{}"), "");
    for (std::size_t i = 0; i < chats.size(); ++i) VisitorSays(chats[i], "c" + std::to_string(i + 1) + "v3during");
    browsing.push_back(Arrive(1000));
    ASSERT_NO_FATAL_FAILURE(Browse(1000));
    std::this_thread::sleep_for(std::chrono::seconds(stopSeconds));  // the outage itself: nothing to wait for
    ASSERT_NE(Control("resume", "{}"), "");
    for (const auto& chat : chats) {
        const std::string line = chat.visitorLines.back().first;
        ASSERT_TRUE(Until([&] { return chat.op->log().find("msg=" + line) != std::string::npos; },
                          std::chrono::seconds(120)))
            << chat.op->login() << " did not get " << line << " after the outage";
    }
    Pss("after the outage");

    // A forced re-login with new session ids: the service drops both sign-ins.
    ASSERT_NE(Control("config", R"({"new_session_ids":true})"), "");
    std::map<const Workbench*, std::size_t> logins;
    for (const auto& w : ops) {
        logins[w.get()] = Count(w->log(), "Process_DOWN_VISITOR_ALL");
        ASSERT_NE(Control("operator/relogin", R"({"site":"demo","login":")" + w->login() + R"("})"), "");
    }
    for (const auto& w : ops)
        ASSERT_TRUE(Until([&] { return Count(w->log(), "Process_DOWN_VISITOR_ALL") > logins[w.get()]; },
                          std::chrono::seconds(90)))
            << w->login() << " did not sign in again";
    // The chats go on on the new sessions. (What a visitor writes while its operator has no
    // sign-in at all, the service hands to nobody: it keeps no queue for a dropped sign-in.)
    for (std::size_t i = 0; i < chats.size(); ++i) VisitorSays(chats[i], "c" + std::to_string(i + 1) + "v4relogin");
    Pss("after the re-login");

    // The second half on the new sessions.
    ASSERT_NO_FATAL_FAILURE(runHalf(visitors, 1.0));
    Pss("second half");

    // Nothing lost: every visitor line in the serving operator's transcript exactly once (the log's
    // message line is followed by the line naming the visitor when the message went into the chat),
    // every operator line in the visitor's inbox exactly once.
    for (const auto& chat : chats) {
        for (const auto& [line, op] : chat.visitorLines) {
            std::string log;
            ASSERT_TRUE(Until([&, op = op, line = line] {
                log = op->log();
                return log.find("msg=" + line) != std::string::npos;
            }, std::chrono::seconds(60)))
                << line << " of " << chat.vid << " never reached " << op->login();
            EXPECT_EQ(Count(log, "msg=" + line + "\n"), 1u) << line << " shown more than once";
            const std::size_t at = log.find("msg=" + line + "\n");
            std::size_t next = log.find("[Client]", at + 1);
            ASSERT_NE(next, std::string::npos) << line;
            const std::string following = log.substr(next, log.find('\n', next) - next);
            EXPECT_NE(following.find("ip=" + chat.ip), std::string::npos)
                << line << " of " << chat.vid << " did not go into " << op->login() << "'s chat: " << following;
            for (const auto& other : ops) {
                if (other.get() == op) continue;
                EXPECT_EQ(other->log().find("msg=" + line + "\n"), std::string::npos)
                    << line << " reached " << other->login() << ", who does not serve the chat then";
            }
        }
        const std::string inbox = Inbox(chat.vid);
        for (const auto& line : chat.operatorLines)
            EXPECT_EQ(Count(inbox, line), 1u) << line << " to " << chat.vid << ": " << inbox;
        for (const auto& name : chat.files)
            EXPECT_EQ(Count(inbox, R"("name":")" + name + "\""), 1u)
                << name << " to " << chat.vid << ": " << inbox;
    }

    // The service's state is the script's: both operators signed in on live sessions, every chat
    // active with the operator who serves it now and holding every line, the visitors who left gone.
    const std::string state = Control("state", "{}");
    std::map<std::string, std::string> opids;  // login -> opid of its valid session
    {
        const std::regex session(R"re(\{[^{}]*"login":"([^"]*)"[^{}]*\})re");
        for (auto it = std::sregex_iterator(state.begin(), state.end(), session); it != std::sregex_iterator(); ++it) {
            const std::string s = (*it)[0];
            if (s.find(R"("valid":true)") == std::string::npos) continue;
            std::smatch id;
            if (std::regex_search(s, id, std::regex(R"("opid":"?([0-9A-Za-z]+))"))) opids[(*it)[1]] = id[1];
        }
    }
    for (const auto& w : ops) EXPECT_TRUE(opids.count(w->login())) << w->login() << " has no live session: " << state;
    for (const auto& chat : chats) {
        std::string rec;  // the visitor's last chat record
        const std::regex chatRec("\\{[^{}]*\"vid\":\"" + chat.vid + "\"[^{}]*\"state\":[^{}]*\\}");
        for (auto it = std::sregex_iterator(state.begin(), state.end(), chatRec); it != std::sregex_iterator(); ++it)
            rec = (*it)[0];
        ASSERT_FALSE(rec.empty()) << chat.vid << " has no chat: " << state;
        EXPECT_NE(rec.find(R"("state":"active")"), std::string::npos) << rec;
        std::smatch op;
        ASSERT_TRUE(std::regex_search(rec, op, std::regex(R"("opid":"?([0-9A-Za-z]+))"))) << rec;
        EXPECT_EQ(op[1].str(), opids[chat.op->login()]) << chat.vid << " served by the wrong operator: " << rec;
        std::smatch n;
        ASSERT_TRUE(std::regex_search(rec, n, std::regex(R"("messages":([0-9]+))"))) << rec;
        EXPECT_GE(std::stoul(n[1]), chat.visitorLines.size() + chat.operatorLines.size()) << rec;
    }
    for (const auto& vid : left)
        EXPECT_TRUE(std::regex_search(state, std::regex("\"vid\":\"" + vid + "\"[^{}]*\"left\":true")) ||
                    std::regex_search(state, std::regex("\"left\":true[^{}]*\"vid\":\"" + vid + "\"")))
            << vid << " left but is still present";

    // No window in a wrong state: each program runs with its main window shown, titled signed in,
    // and no other window of it (a stray message box or dialog) on the screen.
    for (const auto& w : ops) {
        EXPECT_TRUE(w->running()) << w->login() << " ended: " << w->err();
        EXPECT_EQ(display.Run("xdotool getwindowname " + w->window), w->login() + Utf8(u8"工作台 - MorVale在线客服"));
        const std::string shown = display.Run("xdotool search --onlyvisible --pid " + std::to_string(w->pid()));
        std::istringstream ids(shown);
        for (std::string id; std::getline(ids, id);) {
            if (id == w->window) continue;
            const std::string name = display.Run("xdotool getwindowname " + id);
            const std::string cls = display.Run("xprop -id " + id + " WM_CLASS");
            const std::string shape = display.Run("xdotool getwindowgeometry --shell " + id);
            // Zero-sized helper windows of the toolkit are not on the screen.
            if (shape.find("WIDTH=1\n") != std::string::npos || shape.find("HEIGHT=1\n") != std::string::npos) continue;
            ADD_FAILURE() << w->login() << " shows another window: " << name << " " << cls << "\n" << shape;
        }
    }
    Pss("end");

    // The operators end the shift with Exit from the status menu (its last item): each program ends
    // in order with status 0 (under the address sanitizer also free of memory errors on the way).
    for (const auto& w : ops) {
        const std::string geometry = display.Run("xdotool getwindowgeometry --shell " + w->window);
        std::smatch width;
        ASSERT_TRUE(std::regex_search(geometry, width, std::regex("WIDTH=([0-9]+)"))) << geometry;
        int status = -1;
        // With chats still open it asks first; "直接退出" leaves them to the service as they are, so
        // that the lists logged at Exit can be compared with the service's.
        ASSERT_TRUE(Until(
            [&] {
                display.Run("xdotool windowactivate --sync " + w->window + " mousemove --window " + w->window + " " +
                            std::to_string(std::stoi(width[1]) - 12) + " 13 click 1 key Up Return");
                status = w->Wait(std::chrono::seconds(3));
                if (status >= 0) return true;
                if (const auto dump = Probe(*w)) {
                    if (const ProbeWidget* leave = dump->ByText(Utf8(u8"直接退出")); leave && leave->visible())
                        display.Run("xdotool mousemove " + Point(leave->geo().centerX(), leave->geo().centerY()) +
                                    " click 1");
                }
                status = w->Wait(std::chrono::seconds(5));
                return status >= 0;
            },
            std::chrono::seconds(60)))
            << w->login() << ": Exit did not end the program";
        EXPECT_EQ(status, 0) << w->login() << ": " << w->err();
    }

    // What each list showed at the end (the program logs it at Exit) agrees with the service: each
    // chat is its serving operator's own and someone else's for the other, the browsing visitors
    // browse, no visitor who left is shown as present, and no request is counted.
    for (const auto& w : ops) {
        const std::string log = w->log();
        std::map<std::string, std::string> shown;  // vid -> state
        const std::regex row(R"(\[TCustomerForm::Exit\]([^ \n]+) (vs[A-Za-z]+)\n)");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), row); it != std::sregex_iterator(); ++it)
            shown[(*it)[1]] = (*it)[2];
        ASSERT_FALSE(shown.empty()) << w->login() << " logged no list at Exit";
        for (const auto& chat : chats)
            EXPECT_EQ(shown[chat.vid], chat.op == w.get() ? "vsChatMine" : "vsChatOther")
                << w->login() << "'s list shows " << chat.vid << " wrongly";
        for (const auto& vid : browsing) EXPECT_EQ(shown[vid], "vsBrowsing") << w->login() << ": " << vid;
        for (const auto& vid : left)
            EXPECT_TRUE(!shown.count(vid) || shown[vid] == "vsLeft")
                << w->login() << ": " << vid << " " << shown[vid];
        EXPECT_NE(log.find("[TCustomerForm::Exit]calls= "), std::string::npos)
            << w->login() << " counts a request";
    }
}

}  // namespace
}  // namespace morvale::test
