// Requests that cannot be missed, end to end: the real program hidden in the tray on a private X
// display, a real desktop notification server (dunst) on a private D-Bus session bus, the real
// stand-in service. A request reaches dunst with the call sound and the blinking tray icon, is
// reminded while nobody answers, and "接受" chosen in dunst's menu (dunstctl) accepts that visitor.

#include <set>

#include "core/file_config.h"
#include "journey_fixture.h"
#include "support/secret_service.h"

namespace morvale::test {
namespace {

// dunst on a bus of its own (no service activation: nothing else starts on it), drawing on the test
// display. Every notification it shows is written to notes.txt by a rule's script; its menu of
// actions (dunstctl context) goes to menu.txt and picks the first entry holding `pick`.
class Dunst {
  public:
    Dunst(const std::string& display, const std::string& pick) {
        if (bus_.address().empty()) return;
        address_ = bus_.address();

        WriteFile(dir_ / "note.sh", "#!/bin/sh\nprintf '%s|%s\\n' \"$2\" \"$3\" | tr -d '\\r' >> '" +
                                        (dir_ / "notes.txt") + "'\n");
        WriteFile(dir_ / "pick.sh", "#!/bin/sh\ncat > '" + (dir_ / "menu.txt") + "'\ngrep -m1 -F '" + pick +
                                        "' '" + (dir_ / "menu.txt") + "'\n");
        chmod((dir_ / "note.sh").c_str(), 0755);
        chmod((dir_ / "pick.sh").c_str(), 0755);
        WriteFile(dir_ / "dunstrc", "[global]\n    dmenu = " + (dir_ / "pick.sh") +
                                        "\n[every]\n    summary = \"*\"\n    script = " + (dir_ / "note.sh") +
                                        "\n");
        ChildProcess::Options options;
        options.env = {{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", address_}};
        dunst_ = std::make_unique<ChildProcess>(
            "/usr/bin/dunst", std::vector<std::string>{"-config", dir_ / "dunstrc"}, options);
        ready_ = Until([&] { return Ctl("count displayed").has_value(); });
    }

    bool ready() const { return ready_; }
    std::string err() { return dunst_ ? dunst_->ErrText() : "no bus: " + bus_.err(); }
    const std::string& address() const { return address_; }
    // "summary|body" of every notification shown, in turn.
    std::string notes() const { return ReadFile(dir_ / "notes.txt"); }
    std::string menu() const { return ReadFile(dir_ / "menu.txt"); }
    std::optional<std::string> Ctl(const std::string& args) const {
        return CommandOutput("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' dunstctl " + args);
    }

  private:
    TempDir dir_;
    PrivateBus bus_;
    std::string address_;
    std::unique_ptr<ChildProcess> dunst_;
    bool ready_ = false;
};

class AlertsJourney : public Journey {
  protected:
    // The program's tray icon window (16 to 64 pixels square), "" while it has none.
    std::string IconWindow() {
        std::istringstream ids(Run("xdotool search --classname '^morvale$'"));
        for (std::string id; std::getline(ids, id);) {
            const ProbeRect r = XGeometry(id);
            if (r.w >= 16 && r.w <= 64 && r.h >= 16 && r.h <= 64) return id;
        }
        return {};
    }
    // The pixels of the tray icon as the screen shows them.
    std::string IconPixels(const std::string& icon) {
        return Run("import -window " + icon + " rgba:- | md5sum");
    }
};

TEST_F(AlertsJourney, ARequestWhileHiddenReachesTheNotificationServerIsRemindedAndAcceptedFromIt) {
    Dunst dunst(Display(), U(u8"接受"));
    ASSERT_TRUE(dunst.ready()) << "dunst did not start: " << dunst.err();
    Workbench& w = NewWorkbench("admin",
                                [](TFileConfig& c) {
                                    c.SetInt("chat/PopupChatForm",
                                             0);  // the window stays in the tray: only the alerts call
                                    c.SetInt("workbench/ReminderSeconds", 3);
                                },
                                {{"DBUS_SESSION_BUS_ADDRESS", dunst.address()}});
    ASSERT_NO_FATAL_FAILURE(Start(w));
    Activate(w);
    Run("xdotool key alt+F4");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Main(w)->state() == "hidden"; }));
    std::string icon;
    ASSERT_TRUE(Until([&] { return !(icon = IconWindow()).empty(); })) << "no tray icon";
    const size_t notesBefore = Count(dunst.notes(), "\n");  // the "后台运行" balloon

    const std::string ip = "10.7.0.1";
    const std::string vid = ArriveAndCall(ip);
    ASSERT_FALSE(vid.empty());

    // The balloon reaches dunst, with the call sound asked for and the tray icon blinking.
    const std::string request = U(u8"访客") + ip;
    ASSERT_TRUE(Until([&] { return dunst.notes().find(request) != std::string::npos; }))
        << "notifications shown: " << dunst.notes() << "\nlog:\n"
        << w.log();
    EXPECT_NE(dunst.notes().find(U(u8"请求对话")), std::string::npos) << dunst.notes();
    EXPECT_TRUE(Until([&] {
        const std::string log = w.log();
        return log.find("NotifyRequest]" + vid) != std::string::npos &&
               log.find("WAVE_CALL") != std::string::npos;
    })) << w.log();
    std::set<std::string> seen;
    EXPECT_TRUE(Until([&] {
        seen.insert(IconPixels(icon));
        return seen.size() >= 2;
    })) << "the tray icon does not blink";
    EXPECT_FALSE(XVisible(w)) << "the window left the tray although it was told not to";

    // Nobody answers: a reminder, saying how long the visitor has waited.
    const std::string waited = U(u8"已等待");
    ASSERT_TRUE(Until([&] { return dunst.notes().find(waited) != std::string::npos; }, seconds(20)))
        << "no reminder: " << dunst.notes();
    EXPECT_GT(Count(dunst.notes(), "\n"), notesBefore + 1);

    // "接受" chosen in dunst's menu of actions: the service has the chat accepted by this operator.
    ASSERT_TRUE(Until([&] {
        dunst.Ctl("context");
        return Until([&] { return ChatStarted(vid); }, seconds(3));
    })) << "dunst's menu was:\n"
        << dunst.menu() << "\nservice: " << State();
    EXPECT_NE(dunst.menu().find(U(u8"查看")), std::string::npos) << dunst.menu();
    // The service's own record: that chat is active with this operator.
    const std::string opid = OpId("admin");
    EXPECT_TRUE(std::regex_search(
        State(),
        std::regex("\\{[^{}]*\"vid\":\"" + vid + "\"[^{}]*\"state\":\"active\",\"opid\":\"" + opid + "\"")))
        << State();
    // Accepted from the notification, the window comes up in that chat, ready for typing.
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const ProbeWidget* input = TextOf(w, "inputEditor");
        return Main(w)->visible() && input != nullptr && input->Has("focus");
    })) << "the window did not come up with the keys in the chat input";
}

// Notes of notifications holding every part.
std::size_t NotesWith(const std::string& notes, const std::vector<std::string>& parts) {
    std::istringstream lines(notes);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

// Each event keeps a notification of its own: the "后台运行" hint, a request and another visitor's
// message all stay in dunst (shown or in its history), the message titled with that visitor's address.
// A chat the operator has just accepted, looking at it, raises no "请求对话" balloon.
TEST_F(AlertsJourney, EachEventKeepsItsOwnNotificationAndAnAcceptedChatIsNoRequest) {
    Dunst dunst(Display(), "-");
    ASSERT_TRUE(dunst.ready()) << "dunst did not start: " << dunst.err();
    Workbench& w = NewWorkbench("admin",
                                [](TFileConfig& c) {
                                    c.SetInt("chat/PopupChatForm", 0);
                                    c.SetInt("workbench/ReminderSeconds", 0);
                                },
                                {{"DBUS_SESSION_BUS_ADDRESS", dunst.address()}});
    ASSERT_NO_FATAL_FAILURE(Start(w));

    // A request accepted with a double-click, the operator looking at it: the request's balloon only.
    const std::string ipA = "10.7.1.1", ipB = "10.7.1.2";
    const std::string vidA = ArriveAndCall(ipA);
    ASSERT_FALSE(vidA.empty());
    ASSERT_TRUE(Until([&] { return NotesWith(dunst.notes(), {ipA, U(u8"请求对话")}) == 1; })) << dunst.notes();
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vidA, ipA));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"对话"), ipA}) >= 0; }));

    // Into the tray; another visitor asks for a chat, and the first one writes.
    Activate(w);
    Run("xdotool key alt+F4");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Main(w)->state() == "hidden"; }));
    ASSERT_TRUE(Until([&] { return dunst.notes().find(U(u8"后台运行")) != std::string::npos; })) << dunst.notes();
    const std::string vidB = ArriveAndCall(ipB);
    ASSERT_FALSE(vidB.empty());
    ASSERT_TRUE(Until([&] { return NotesWith(dunst.notes(), {ipB, U(u8"请求对话")}) == 1; })) << dunst.notes();
    Control("visitor/send", R"({"vid":")" + vidA + R"(","msg":"where-is-my-order"})");
    ASSERT_TRUE(Until([&] { return NotesWith(dunst.notes(), {"where-is-my-order"}) == 1; })) << dunst.notes();
    EXPECT_EQ(NotesWith(dunst.notes(), {ipA, "where-is-my-order"}), 1u)
        << "the message's balloon does not name its visitor's address: " << dunst.notes();

    // Nothing was replaced: closed, all of them are in dunst's history.
    ASSERT_TRUE(dunst.Ctl("close-all").has_value());
    std::string history;
    EXPECT_TRUE(Until([&] {
        history = dunst.Ctl("history").value_or("");
        return history.find("where-is-my-order") != std::string::npos && history.find(ipB) != std::string::npos &&
               history.find(U(u8"后台运行")) != std::string::npos;
    })) << "dunst's history:\n" << history;
    EXPECT_EQ(NotesWith(dunst.notes(), {ipA, U(u8"请求对话")}), 1u) << "the accepted chat was announced as a request:\n"
                                                                  << dunst.notes();
    EXPECT_EQ(NotesWith(dunst.notes(), {ipA, U(u8"已开始")}), 0u) << "the operator was looking at that chat:\n"
                                                               << dunst.notes();
}

// The first visitor after signing in comes into an empty list, whose first row goes on screen by
// itself: that visitor's "访客上线" reaches the notification server as the next visitor's does.
TEST_F(AlertsJourney, TheFirstVisitorAfterSignInIsAnnouncedLikeTheNext) {
    Dunst dunst(Display(), "-");
    ASSERT_TRUE(dunst.ready()) << "dunst did not start: " << dunst.err();
    Workbench& w = NewWorkbench("admin", [](TFileConfig& c) { c.SetInt("popup/PopupNewVisitor", 1); },
                                {{"DBUS_SESSION_BUS_ADDRESS", dunst.address()}});
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string first = "10.7.2.1", second = "10.7.2.2";
    ASSERT_FALSE(Arrive(first).empty());
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {first}) >= 0; }));
    ASSERT_FALSE(Arrive(second).empty());
    const std::string arrived = U(u8"访客上线");
    ASSERT_TRUE(Until([&] {
        return NotesWith(dunst.notes(), {arrived, second}) == 1;
    })) << "notifications shown: "
        << dunst.notes() << "\nlog:\n"
        << w.log();
    EXPECT_EQ(NotesWith(dunst.notes(), {arrived, first}), 1u) << "notifications shown: " << dunst.notes();
}

// A service that takes replies typed into its notifications (the recording service of the tests,
// which types as a person would): the reply to a visitor's message goes out as the operator's own
// message in that chat, with the window left in the tray.
TEST_F(AlertsJourney, AReplyTypedIntoTheMessageNotificationIsSentInThatChat) {
    ChildProcess bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"});
    std::string address = bus.WaitFor({"unix:"});
    ASSERT_NE(address, "");
    address = address.substr(0, address.find_first_of("\r\n"));
    ChildProcess::Options options;
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", address}};
    ChildProcess service(NOTIFICATION_RECORDER, {"actions", "body", "inline-reply"}, options);
    ASSERT_NE(service.WaitFor({"ready"}), "") << service.ErrText();

    Workbench& w = NewWorkbench("admin", [](TFileConfig& c) { c.SetInt("chat/PopupChatForm", 0); },
                                {{"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ip = "10.7.0.2";
    const std::string vid = ArriveAndCall(ip);
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"对话"), ip}) >= 0; }));
    Activate(w);
    Run("xdotool key alt+F4");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Main(w)->state() == "hidden"; }));

    Control("visitor/send", R"({"vid":")" + vid + R"(","msg":")" + U(u8"什么时候发货") + R"("})");
    std::string notified;
    ASSERT_TRUE(Until([&] {
        notified =
            service.WaitFor({"\"call\":\"Notify\"", U(u8"什么时候发货")}, std::chrono::milliseconds(0));
        return !notified.empty();
    })) << w.log();
    EXPECT_NE(notified.find("\"inline-reply\""), std::string::npos) << notified;
    std::smatch id;
    ASSERT_TRUE(std::regex_search(notified, id, std::regex(R"re("id":(\d+))re"))) << notified;

    // The program learns the notification's id a moment after the service has shown it.
    const std::string reply = U(u8"今天下午发货");
    ASSERT_TRUE(Until([&] {
        service.Send("reply " + id[1].str() + " " + reply);
        return Until([&] { return Inbox(vid).find(reply) != std::string::npos; }, seconds(2));
    })) << Inbox(vid);
    EXPECT_EQ(Count(Inbox(vid), reply), 1u) << "sent more than once: " << Inbox(vid);
    EXPECT_FALSE(XVisible(w)) << "answered from the notification, the window stays in the tray";
}

}  // namespace
}  // namespace morvale::test
