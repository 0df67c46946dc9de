// The operator's keys, end to end: the real program on a private X display against the real service,
// driven with xdotool keys as an operator does. Enter on a calling row and the accept key take
// requests (the service's state says so); the next-chat keys go round the strip of my chats in the
// order they started, unread chats first; F1 lists the keys; and the visitor list keeps its rows in
// place while the pointer is over it.

#include "journey_fixture.h"

namespace morvale::test {
namespace {

class KeysJourney : public Journey {
  protected:
    static const ProbeWidget* Strip(const Workbench& w) { return Named(w, "chatStrip"); }
    // The strip's entries from the left.
    static std::vector<std::string> StripRows(const Workbench& w) {
        const ProbeWidget* s = Strip(w);
        return s && s->visible() ? s->rows() : std::vector<std::string>{};
    }
    // The entry marked as on screen, and the transcript showing that same chat.
    static std::string Shown(const Workbench& w) {
        const ProbeWidget* s = Strip(w);
        if (s == nullptr || !s->Has("current")) return {};
        return s->row(std::stoi(s->Get("current")));
    }
    // Presses a key in the workbench window until the chat of `ip` is the one on screen.
    ::testing::AssertionResult KeyShows(Workbench& w, const std::string& key, const std::string& ip,
                                        const std::string& question) {
        Activate(w);
        Run("xdotool key " + key);
        if (UntilShown(
                w,
                [&](const ProbeDump&) {
                    return Shown(w).find(ip) != std::string::npos &&
                           Transcript(w).find(question) != std::string::npos;
                },
                seconds(10)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << key << " should show " << ip << "; strip marks [" << Shown(w)
                                             << "], transcript: " << Transcript(w).substr(0, 200);
    }
};

TEST_F(KeysJourney, KeysAcceptRequestsAndGoRoundMyChats) {
    Workbench& w = NewWorkbench("admin");
    // Without a workbench running, `--action` says so; an unknown action is refused.
    EXPECT_EQ(Action(w, "accept"), 1);
    EXPECT_EQ(Action(w, "fetch"), 2);
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::vector<std::string> ips = {"10.40.0.1", "10.40.0.2", "10.40.0.3"};
    const std::vector<std::string> questions = {"first-question", "second-question", "third-question"};
    std::vector<std::string> vids;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        vids.push_back(ArriveAndCall(ips[i], questions[i]));
        ASSERT_FALSE(vids.back().empty());
        ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"呼叫"), ips[i]}) >= 0; }));
    }

    // Enter on the first calling row accepts it.
    ASSERT_TRUE(Until(
        [&] {
            if (!ClickRow(w, {ips[0]}, 1)) return false;
            Run("xdotool key Return");
            return Until([&] { return ChatStarted(vids[0]); }, seconds(3));
        },
        seconds(30)))
        << "Enter did not accept " << vids[0] << ": " << Inbox(vids[0]);
    EXPECT_FALSE(ChatStarted(vids[1]) || ChatStarted(vids[2]));

    // Alt+A takes the request that waited longest: the second; then `morvale --action accept`,
    // as a desktop's own shortcut runs it while another window has the focus, the third.
    Activate(w);
    Run("xdotool key alt+a");
    ASSERT_TRUE(Until([&] { return ChatStarted(vids[1]); }, seconds(10)))
        << "Alt+A did not accept " << vids[1] << ": " << Inbox(vids[1]);
    EXPECT_FALSE(ChatStarted(vids[2])) << "Alt+A took the newer request";
    Run("xdotool mousemove 5 995 click 1");  // the root window takes the focus
    EXPECT_EQ(Action(w, "accept"), 0);
    ASSERT_TRUE(Until([&] { return ChatStarted(vids[2]); }, seconds(10)))
        << "--action accept did not accept " << vids[2] << ": " << Inbox(vids[2]);

    // The strip: my three chats in the order they started, the one accepted last on screen.
    ASSERT_TRUE(UntilShown(w,
                           [&](const ProbeDump&) {
                               const auto rows = StripRows(w);
                               return rows.size() == 3 && rows[0].find(ips[0]) != std::string::npos &&
                                      rows[1].find(ips[1]) != std::string::npos &&
                                      rows[2].find(ips[2]) != std::string::npos &&
                                      Shown(w).find(ips[2]) != std::string::npos;
                           }))
        << "strip: " << testing::PrintToString(StripRows(w)) << " marked [" << Shown(w) << "]";

    // Round the chats: Alt+Z from the last goes to the first, Ctrl+Tab on, Ctrl+Shift+Tab back.
    EXPECT_TRUE(KeyShows(w, "alt+z", ips[0], questions[0]));
    EXPECT_TRUE(KeyShows(w, "ctrl+Tab", ips[1], questions[1]));
    EXPECT_TRUE(KeyShows(w, "ctrl+shift+Tab", ips[0], questions[0]));

    // A message in the third chat while the first is on screen: the strip counts it, and the next
    // key goes there before the second chat.
    ASSERT_NE(Control("visitor/send", R"({"vid":")" + vids[2] + R"(","msg":"unread-here"})"), "");
    ASSERT_TRUE(UntilShown(w,
                           [&](const ProbeDump&) {
                               const auto rows = StripRows(w);
                               return rows.size() == 3 && rows[2].find("(1)") != std::string::npos;
                           }))
        << "strip: " << testing::PrintToString(StripRows(w));
    EXPECT_TRUE(KeyShows(w, "ctrl+Tab", ips[2], "unread-here"));
    EXPECT_TRUE(UntilShown(w,
                           [&](const ProbeDump&) {
                               const auto rows = StripRows(w);
                               return rows.size() == 3 && rows[2].find("(1)") == std::string::npos;
                           }))
        << "the count stayed after the chat was shown: " << testing::PrintToString(StripRows(w));
    EXPECT_TRUE(KeyShows(w, "alt+z", ips[0], questions[0]));

    // A click on an entry shows that chat as well.
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return StripRows(w).size() == 3; }));
    Click(Strip(w)->rowGeo(1));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Shown(w).find(ips[1]) != std::string::npos; }))
        << "marked [" << Shown(w) << "]";

    // F1 lists the keys with the current values; Escape closes the list.
    Activate(w);
    Run("xdotool key F1");
    const ProbeWidget* list = nullptr;
    ASSERT_TRUE(UntilShown(w,
                           [&](const ProbeDump& d) {
                               const ProbeWidget* win = ShownWindow(w, U(u8"快捷键"));
                               list = win ? d.ByName("tblKeys") : nullptr;
                               return list && list->visible() &&
                                      list->FindRow({U(u8"切换到下一个对话"), "Alt + Z"}) >= 0 &&
                                      list->FindRow({U(u8"接受等待最久的对话请求"), "Alt + A"}) >= 0 &&
                                      list->FindRow({U(u8"发送消息"), "Enter"}) >= 0;
                           }))
        << "no key list; windows: " << OtherWindows(w).size();
    Run("xdotool key Escape");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ShownWindow(w, U(u8"快捷键")) == nullptr; }))
        << "Escape left the key list open";
}

// What is typed and not sent stays with its chat: a request taken with Alt+A starts with an empty
// input (Enter sends the new visitor only what was typed for it), the first chat gets its text back
// when it is on screen again, and the text survives a restart of the program.
TEST_F(KeysJourney, AHalfTypedAnswerStaysWithItsChat) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ipA = "10.42.0.1", ipB = "10.42.0.2";
    const std::string vidA = ArriveAndCall(ipA, "question-a");
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vidA, ipA));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Shown(w).find(ipA) != std::string::npos; }));
    const auto input = [&] {
        const ProbeWidget* t = TextOf(w, "inputEditor");
        return t ? t->text() : std::string("<no input>");
    };
    const auto typeInto = [&](const std::string& text) {
        ASSERT_TRUE(ClickNamed(w, "inputEditor"));
        Run("xdotool key End type --delay 20 '" + text + "'");
        ASSERT_TRUE(
            UntilShown(w, [&](const ProbeDump&) { return input().find(text) != std::string::npos; }, seconds(5)))
            << "typed text not in the input: [" << input() << "]";
    };
    ASSERT_NO_FATAL_FAILURE(typeInto("order-4711"));

    // A new request, taken with Alt+A: its chat comes on screen with an empty input.
    const std::string vidB = ArriveAndCall(ipB, "question-b");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"呼叫"), ipB}) >= 0; }));
    Activate(w);
    Run("xdotool key alt+a");
    ASSERT_TRUE(Until([&] { return ChatStarted(vidB); }, seconds(10))) << Inbox(vidB);
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Shown(w).find(ipB) != std::string::npos; }))
        << "marked [" << Shown(w) << "]";
    EXPECT_EQ(input().find("order-4711"), std::string::npos) << "A's text went along to B: [" << input() << "]";
    ASSERT_NO_FATAL_FAILURE(typeInto("for-b"));
    Run("xdotool key Return");
    ASSERT_TRUE(Until([&] { return Inbox(vidB).find("for-b") != std::string::npos; }, seconds(10))) << Inbox(vidB);
    EXPECT_EQ(Inbox(vidB).find("order-4711"), std::string::npos) << "B received A's text: " << Inbox(vidB);
    EXPECT_EQ(Inbox(vidA).find("order-4711"), std::string::npos) << "A's draft was sent";

    // Back to A with Alt+Z: its text is in the input again; more is added to it.
    EXPECT_TRUE(KeyShows(w, "alt+z", ipA, "question-a"));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return input().find("order-4711") != std::string::npos; }))
        << "A's draft did not come back: [" << input() << "]";
    ASSERT_NO_FATAL_FAILURE(typeInto("urgent"));
    // A click on B in the strip: B's input is empty (what it had was sent); back to A the same way.
    Click(Strip(w)->rowGeo(1));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Shown(w).find(ipB) != std::string::npos; }));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return input().find("order") == std::string::npos; }))
        << "[" << input() << "]";
    Click(Strip(w)->rowGeo(0));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Shown(w).find(ipA) != std::string::npos; }));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return input().find("order-4711urgent") != std::string::npos; }))
        << "[" << input() << "]";

    // The program ends with the chats left open ("直接退出") and starts again: A's draft is back.
    ASSERT_EQ(ExitFromMenu(w, U(u8"直接退出")), 0);
    ASSERT_NO_FATAL_FAILURE(Start(w));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"对话"), ipA}) >= 0; }));
    ASSERT_TRUE(Until([&] { return ClickRow(w, {ipA}, 1); }, seconds(20)));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return input().find("order-4711urgent") != std::string::npos; }))
        << "the draft did not survive the restart: [" << input() << "]";
    EXPECT_EQ(Inbox(vidA).find("order-4711"), std::string::npos);
}

// A key that already has a use is refused in the options window, naming that use: Alt+Z typed for
// accepting requests leaves Alt+A there, and the key list still shows each key once.
TEST_F(KeysJourney, AKeyAlreadyInUseIsRefusedInTheOptionsWindow) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    ASSERT_TRUE(MenuItem(w, U(u8"选项...")));
    const auto field = [&](const ProbeDump& d) {
        const ProbeWidget* f = d.ByName("hkKeyAcceptRequest");
        return f != nullptr && f->visible() ? f : nullptr;
    };
    // The hot-key page: Ctrl+Tab goes through the pages of the window.
    ASSERT_TRUE(Until([&] {
        const std::string options = FirstLine(Run("xdotool search --all --onlyvisible --pid " + std::to_string(w.pid()) +
                                                  " --name '" + U(u8"系统设置") + "'"));
        if (options.empty()) return false;
        Run("xdotool windowactivate --sync " + options + " key ctrl+Tab");
        return UntilShown(w, [&](const ProbeDump& d) { return field(d) != nullptr; }, seconds(2));
    })) << "the hot-key page did not come up";
    Click(field(w.last)->geo());
    Run("xdotool key alt+z");
    const std::string refused = U(u8"Alt + Z 已用于“切换到下一个对话”，请换一个按键");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
        const ProbeWidget* warning = d.ByName("lblHotKeyWarning");
        return warning && warning->visible() && warning->text() == refused && field(d) &&
               field(d)->text() == "Alt + A";
    })) << "warning: " << ButtonText(w, "lblHotKeyWarning") << ", field: " << ButtonText(w, "hkKeyAcceptRequest");

    // Saved with OK: the accept key is still Alt+A, the next chat Alt+Z, and the key list says so.
    ASSERT_TRUE(ClickNamed(w, "btnOK"));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump& d) { return d.ByName("btnOK") == nullptr || !d.ByName("btnOK")->visible(); }));
    Activate(w);
    Run("xdotool key F1");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
        const ProbeWidget* list = ShownWindow(w, U(u8"快捷键")) ? d.ByName("tblKeys") : nullptr;
        return list && list->visible() && list->FindRow({U(u8"接受等待最久的对话请求"), "Alt + A"}) >= 0 &&
               list->FindRow({U(u8"切换到下一个对话"), "Alt + Z"}) >= 0;
    })) << "the key list does not show Alt+A for accepting";
}

TEST_F(KeysJourney, TheListKeepsItsRowsWhileThePointerIsOverIt) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    for (const char* ip : {"10.41.0.1", "10.41.0.2"}) ASSERT_FALSE(Arrive(ip).empty());
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return ListRow(w, {"10.41.0.1"}) >= 0 && ListRow(w, {"10.41.0.2"}) >= 0;
    }));
    const ProbeWidget* list = Named(w, "vstVisitor");
    ASSERT_NE(list, nullptr);
    const ProbeRect first = list->rowGeo(ListRow(w, {"10.41.0.1"}));
    Run("xdotool mousemove " + std::to_string(first.x + 40) + " " + std::to_string(first.centerY()));

    // A new visitor asks for a chat while the operator points at a row: no row moves, the new one
    // waits at the bottom.
    const std::string vid = ArriveAndCall("10.41.0.3", "held");
    ASSERT_FALSE(vid.empty());
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"呼叫"), "10.41.0.3"}) >= 0; }));
    const ProbeWidget* held = Named(w, "vstVisitor");
    const int calling = ListRow(w, {U(u8"呼叫"), "10.41.0.3"});
    EXPECT_EQ(calling, held->rowCount() - 1) << testing::PrintToString(held->rows());
    EXPECT_EQ(held->rowGeo(ListRow(w, {"10.41.0.1"})).y, first.y) << "the pointed-at row moved";

    // The pointer leaves: the request sorts to the top.
    const ProbeWidget* input = Named(w, "inputEditor");
    ASSERT_NE(input, nullptr);
    Run("xdotool mousemove " + std::to_string(input->geo().centerX()) + " " +
        std::to_string(input->geo().centerY()));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return ListRow(w, {U(u8"呼叫"), "10.41.0.3"}) == 0;
    })) << testing::PrintToString(Named(w, "vstVisitor")->rows());

    // Only the order holds: with the pointer on the list again, the visitor gives up the request and
    // the row's state cell shows it at once, though the row stays where it is.
    const ProbeWidget* again = Named(w, "vstVisitor");
    const ProbeRect pointed = again->rowGeo(ListRow(w, {"10.41.0.1"}));
    Run("xdotool mousemove " + std::to_string(pointed.x + 40) + " " + std::to_string(pointed.centerY()));
    const ProbeRect row = again->rowGeo(0);
    const std::string cell = "import -window root -crop 40x" + std::to_string(row.h) + "+" + std::to_string(row.x + 2) +
                             "+" + std::to_string(row.y) + " rgba:- | md5sum";
    const std::string requestShown = Run(cell);
    ASSERT_NE(Control("visitor/end", R"({"vid":")" + vid + R"("})"), "");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"呼叫"), "10.41.0.3"}) < 0; }));
    EXPECT_TRUE(Until([&] { return Run(cell) != requestShown; }, seconds(5)))
        << "the row still shows the request it no longer has";
    EXPECT_EQ(ListRow(w, {"10.41.0.3"}), 0) << "the row moved under the pointer";
}

}  // namespace
}  // namespace morvale::test
