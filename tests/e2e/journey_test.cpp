// The operator's journey through the workbench, end to end: real morvale processes on a private X
// display (Xvfb 1600x1000, openbox, a real tray host) against a real morvale-sim, driven the way an
// operator drives them: mouse clicks on rows and buttons and keys through xdotool. What the program
// shows is read through its widget probe (MORVALE_INSPECT + SIGUSR1: every window and visible widget
// with its place and text), what reached the service through the service's control API, and what the
// program did through its log.
//
// A failing test keeps a screenshot of the display in the build folder's gui-artifacts, beside the
// last probe dump of each program, and prints each program's standard error.

#include "journey_fixture.h"
#include "support/secret_service.h"
#include "support/test_http_server.h"
#include "support/test_host.h"

namespace morvale::test {
namespace {

// ---- a. the close box keeps the window's state ----------------------------------------------------

TEST_F(Journey, AWindowClosedIntoTheTrayComesBackAsItWasEachWay) {
    Workbench& w = NewWorkbench("admin", [](TFileConfig& c) { c.SetInt("chat/PopupChatForm", 1); });
    ASSERT_NO_FATAL_FAILURE(Start(w));
    int visitors = 0;

    struct Way {
        const char* name;
        std::function<void()> bringBack;
    };
    const std::vector<Way> ways = {
        {"a click on the tray icon",
         [&] {
             std::string icon;
             Until([&] {
                 std::istringstream ids(Run("xdotool search --classname '^morvale$'"));
                 for (std::string id; std::getline(ids, id);) {
                     const ProbeRect r = XGeometry(id);
                     if (r.w >= 16 && r.w <= 64 && r.h >= 16 && r.h <= 64) icon = id;
                 }
                 return !icon.empty();
             });
             Run("xdotool mousemove --window " + icon + " 8 8 click 1");
         }},
        {"the hot key Alt+F2", [&] { Run("xdotool key alt+F2"); }},
        {"morvale --action show", [&] { EXPECT_EQ(Action(w, "show"), 0); }},
        {"a click on the balloon",
         [&] {
             // With no notification service the toolkit draws its own balloon window by the tray.
             const ProbeWidget* balloon = nullptr;
             UntilShown(w, [&](const ProbeDump& d) {
                 for (const auto* win : d.Windows("QBalloonTip"))
                     if (win->visible()) {
                         for (const auto* inner : d.Inside(*win))
                             if (inner->text().find(U(u8"后台运行")) != std::string::npos) balloon = win;
                     }
                 return balloon != nullptr;
             });
             if (balloon) {
                 Click(balloon->geo().x + 20, balloon->geo().centerY());
             } else {
                 ADD_FAILURE() << "no balloon of the program";
             }
         }},
        {"a chat request (chat/PopupChatForm=1)",
         [&] { ArriveAndCall("10.1.0." + std::to_string(++visitors)); }},
    };

    for (const bool maximised : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (maximised ? ", maximised" : ", normal"));
            if (!XVisible(w)) {  // an earlier way failed to bring it back: a fresh program
                w.process.reset();
                ASSERT_NO_FATAL_FAILURE(Start(w));
            }
            if (maximised) {
                // A double-click on the title bar: openbox maximises.
                ASSERT_TRUE(Until([&] {
                    Activate(w);
                    if (!Probe(w)) return false;
                    const ProbeRect frame = Main(w)->frame(), client = Main(w)->geo();
                    Click(frame.x + 60, frame.y + (client.y - frame.y) / 2, 2);
                    return UntilShown(w, [&](const ProbeDump&) { return Main(w)->state() == "maximized"; }, seconds(3));
                })) << "the window did not maximise: " << Main(w)->state();
            }
            ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
                return Main(w)->state() == (maximised ? "maximized" : "normal");
            }));
            const ProbeRect before = XGeometry(w.window);
            // The close box: the window manager asks the window to close (WM_DELETE_WINDOW).
            Activate(w);
            Run("xdotool key alt+F4");
            ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Main(w)->state() == "hidden"; }))
                << "the close box did not hide the window";
            EXPECT_FALSE(XVisible(w));
            EXPECT_EQ(w.process->Wait(std::chrono::milliseconds(0)), -1) << "the close box ended the program";

            way.bringBack();
            const bool back = UntilShown(w, [&](const ProbeDump&) { return Main(w)->visible(); }, seconds(10));
            EXPECT_TRUE(back) << "the window did not come back";
            if (!back) continue;
            EXPECT_TRUE(Until([&] { return XVisible(w); }, seconds(5)));
            EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
                return Main(w)->state() == (maximised ? "maximized" : "normal");
            }, seconds(5))) << "came back " << Main(w)->state();
            ProbeRect after;
            EXPECT_TRUE(Until([&] {
                after = XGeometry(w.window);
                return std::abs(after.x - before.x) <= 2 && std::abs(after.y - before.y) <= 2 &&
                       std::abs(after.w - before.w) <= 2 && std::abs(after.h - before.h) <= 2;
            }, seconds(5))) << "was " << before.str() << ", came back " << after.str();
        }
    }
}

// ---- b. the typing preview can be read ------------------------------------------------------------

TEST_F(Journey, TheVisitorsTypingShowsInThePreviewAtOnceAndGoesWithIt) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ip = "10.2.0.1";
    const std::string vid = ArriveAndCall(ip);
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));
    // A few words, and a sentence longer than the preview is wide: the whole of it can be read.
    for (const std::string& typing :
         {std::string("how much is shipping"),
          std::string("how much is shipping to Suzhou for two boxes of the green tea, and can it arrive before Friday")}) {
        SCOPED_TRACE(typing);
        ASSERT_NE(Control("visitor/type", R"({"vid":")" + vid + R"(","text":")" + typing + R"("})"), "");
        EXPECT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
            const ProbeWidget* p = d.ByName("mmoPreMsg");
            return p && p->visible() && p->inView() == typing;
        }, seconds(3))) << "not readable in the preview: in view \"" << (Named(w, "mmoPreMsg") ? Named(w, "mmoPreMsg")->inView() : "<none>")
                        << "\" of \"" << (Named(w, "mmoPreMsg") ? Named(w, "mmoPreMsg")->text() : "")
                        << "\" at " << (Named(w, "mmoPreMsg") ? Named(w, "mmoPreMsg")->geo().str() : "");
        ASSERT_EQ(Named(w, "mmoPreMsg") ? Named(w, "mmoPreMsg")->access() : "", U(u8"消息预览区"));
        ASSERT_NE(Control("visitor/type", R"({"vid":")" + vid + R"(","text":""})"), "");
        EXPECT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
            const ProbeWidget* p = d.ByName("mmoPreMsg");
            return p && p->text().empty() && p->inView().empty();
        }, seconds(3))) << "the preview kept: " << Named(w, "mmoPreMsg")->text();
    }
}

// ---- c. the counters count the rows ---------------------------------------------------------------

TEST_F(Journey, TheCountersShowTheRequestRowsAndTheUnreadChatsInBothPlaces) {
    Workbench& admin = NewWorkbench("admin");
    Workbench& op01 = NewWorkbench("op01");
    ASSERT_NO_FATAL_FAILURE(Start(admin));
    ASSERT_NO_FATAL_FAILURE(Start(op01));
    const std::string adminId = OpId("admin"), op01Id = OpId("op01");

    // admin serves one request and one accepted invitation; three more visitors keep calling.
    const std::string ipTaken = "10.3.0.1", ipInvited = "10.3.0.2";
    const std::string taken = ArriveAndCall(ipTaken, "the-request-taken");
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(admin, taken, ipTaken));
    const std::string invited = Arrive(ipInvited);
    ASSERT_TRUE(Until(
        [&] {
            if (!ClickRow(admin, {ipInvited}, 1)) return false;
            if (!ClickNamed(admin, "btnInvite")) return false;
            return Until([&] { return Inbox(invited).find(R"("type":"invite")") != std::string::npos; }, seconds(3));
        },
        seconds(30)))
        << "admin could not invite " << invited;
    ASSERT_NE(Control("visitor/invite_answer", R"({"vid":")" + invited + R"(","accept":true})"), "");
    ASSERT_TRUE(Until([&] { return ChatStarted(invited); })) << Inbox(invited);
    for (const char* ip : {"10.3.0.3", "10.3.0.4", "10.3.0.5"}) ASSERT_FALSE(ArriveAndCall(ip).empty());

    // The request counters equal the calling rows plus the transfers offered to that operator; the
    // header's copy says the same.
    const auto offeredTo = [&](const std::string& opid) {
        const std::string state = State();
        return static_cast<int>(Count(state, "\"transfer_to\":\"" + opid + "\"") +
                                Count(state, "\"transfer_to\":" + opid + ","));
    };
    // A screen reader hears the number as well: it is in the counters' accessible names.
    const auto spoken = [](const Workbench& w, const std::string& name) {
        const ProbeWidget* b = w.last.ByName(name);
        return b ? b->access() : std::string("<no " + name + ">");
    };
    const auto countersAgree = [&](Workbench& w, const std::string& opid, int* expected) {
        return UntilShown(w, [&](const ProbeDump&) {
            *expected = RowsInState(w, U(u8"呼叫")) + offeredTo(opid);
            const std::string shown = *expected == 0 ? std::string() : std::to_string(*expected);
            const std::string said = U(u8"等待的对话请求：") + std::to_string(*expected);
            return ButtonText(w, "btnCallNum") == shown && ButtonText(w, "btnCallNum2") == shown &&
                   spoken(w, "btnCallNum") == said && spoken(w, "btnCallNum2") == said;
        }, seconds(10));
    };
    int expected = 0;
    for (Workbench* w : {&admin, &op01}) {
        const std::string& id = w == &admin ? adminId : op01Id;
        EXPECT_TRUE(countersAgree(*w, id, &expected))
            << w->login << ": " << expected << " requests, counters show " << ButtonText(*w, "btnCallNum") << " / "
            << ButtonText(*w, "btnCallNum2");
    }

    // The chat admin accepted first goes over to op01: offered, then taken.
    // Only once the pane shows that chat: "转接" hands over the chat in view.
    ASSERT_TRUE(Until([&] {
        return ClickRow(admin, {ipTaken}, 1) && UntilShown(admin, [&](const ProbeDump&) {
                   return Transcript(admin).find("the-request-taken") != std::string::npos;
               }, seconds(3));
    })) << "admin's pane does not show the chat of " << ipTaken << ": " << Transcript(admin);
    ASSERT_NO_FATAL_FAILURE(OfferTransfer(admin, op01, taken));
    ASSERT_TRUE(UntilShown(op01, [&](const ProbeDump&) { return ListRow(op01, {U(u8"转接"), ipTaken}) >= 0; }))
        << "op01 does not show the offer";
    // While it is pending, admin's 客服 column names the colleague it is offered to (whose login admin
    // has not seen), not that colleague's name with admin's login.
    std::string offeredRow;
    EXPECT_TRUE(UntilShown(admin, [&](const ProbeDump&) {
        const ProbeWidget* list = admin.last.ByName("vstVisitor");
        const int row = ListRow(admin, {U(u8"转接"), ipTaken});
        offeredRow = list && row >= 0 ? list->row(row) : std::string();
        return offeredRow.find(" | " + U(u8"小王") + " | ") != std::string::npos;
    })) << "admin's row of the offer: " << offeredRow;
    EXPECT_TRUE(countersAgree(op01, op01Id, &expected))
        << "op01 with a transfer offered: " << expected << ", counters " << ButtonText(op01, "btnCallNum") << " / "
        << ButtonText(op01, "btnCallNum2");
    ASSERT_NO_FATAL_FAILURE(TakeTransfer(op01, taken, ipTaken));
    for (Workbench* w : {&admin, &op01}) {
        const std::string& id = w == &admin ? adminId : op01Id;
        EXPECT_TRUE(countersAgree(*w, id, &expected))
            << w->login << " after the transfer: " << expected << ", counters " << ButtonText(*w, "btnCallNum")
            << " / " << ButtonText(*w, "btnCallNum2");
    }

    // A message in admin's other chat, not the one in view: one unread chat in both counters.
    ASSERT_TRUE(Until([&] { return ClickRow(admin, {"10.3.0.3"}, 1); }));
    ASSERT_NE(Control("visitor/send", R"({"vid":")" + invited + R"(","msg":"unread-line"})"), "");
    EXPECT_TRUE(UntilShown(admin, [&](const ProbeDump&) {
        return ButtonText(admin, "btnMsgNum") == "1" && ButtonText(admin, "btnMsgNum2") == "1" &&
               spoken(admin, "btnMsgNum2") == U(u8"有新消息的对话：1");
    })) << "unread counters " << ButtonText(admin, "btnMsgNum") << " / " << ButtonText(admin, "btnMsgNum2") << " read as "
        << spoken(admin, "btnMsgNum2");
    // The header's copy opens it, as the input bar's does.
    ASSERT_TRUE(ClickNamed(admin, "btnMsgNum2"));
    EXPECT_TRUE(UntilShown(admin, [&](const ProbeDump&) {
        return Transcript(admin).find("unread-line") != std::string::npos && ButtonText(admin, "btnMsgNum").empty() &&
               ButtonText(admin, "btnMsgNum2").empty();
    }, seconds(5))) << "btnMsgNum2 did not open the unread chat: counters " << ButtonText(admin, "btnMsgNum") << " / "
                    << ButtonText(admin, "btnMsgNum2") << ", transcript: " << Transcript(admin);
    // The emptied counter, still under the pointer, is no empty box: with nothing to count it cannot be
    // clicked and draws nothing on the header.
    {
        const ProbeRect r = Named(admin, "btnMsgNum2")->geo();
        mkdir(MORVALE_ARTIFACTS, 0755);
        const std::string shot = std::string(MORVALE_ARTIFACTS) + "/journey_emptied_counter.png";
        Run("import -window root '" + shot + "'");
        EXPECT_EQ(Run("convert '" + shot + "' -crop " + std::to_string(r.w) + "x" + std::to_string(r.h) + "+" +
                      std::to_string(r.x) + "+" + std::to_string(r.y) + " +repage -format %k info:"),
                  "1")
            << "the emptied counter draws a box; see " << shot;
    }

    // A chat that ends with a message unseen takes it along: both counters empty at once.
    ASSERT_TRUE(Until([&] { return ClickRow(admin, {"10.3.0.3"}, 1); }));
    ASSERT_NE(Control("visitor/send", R"({"vid":")" + invited + R"(","msg":"unseen-at-the-end"})"), "");
    ASSERT_TRUE(UntilShown(admin, [&](const ProbeDump&) { return ButtonText(admin, "btnMsgNum") == "1"; }))
        << "unread counter " << ButtonText(admin, "btnMsgNum");
    ASSERT_NE(Control("visitor/end", R"({"vid":")" + invited + R"("})"), "");
    EXPECT_TRUE(UntilShown(admin,
                           [&](const ProbeDump&) {
                               return ButtonText(admin, "btnMsgNum").empty() &&
                                      ButtonText(admin, "btnMsgNum2").empty();
                           }))
        << "the ended chat is still counted: " << ButtonText(admin, "btnMsgNum") << " / "
        << ButtonText(admin, "btnMsgNum2");

    // What the program logs at exit agrees with the rows.
    countersAgree(admin, adminId, &expected);
    EXPECT_EQ(ExitFromMenu(admin), 0);
    std::smatch calls;
    const std::string log = admin.log();
    ASSERT_TRUE(std::regex_search(log, calls, std::regex(R"(\[TCustomerForm::Exit\]calls=(\d*) )"))) << log.size();
    EXPECT_EQ(calls[1].str(), expected == 0 ? std::string() : std::to_string(expected));
}

// ---- d. one clock ---------------------------------------------------------------------------------

TEST_F(Journey, TranscriptStampsAreChinaTimeOnADesktopInAnotherZone) {
    Workbench& w = NewWorkbench("admin", {}, {{"TZ", "America/New_York"}});
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ip = "10.4.0.1";
    const std::string vid = ArriveAndCall(ip, "clock question");
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));
    ASSERT_NE(Control("visitor/send", R"({"vid":")" + vid + R"(","msg":"clock-visitor"})"), "");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Transcript(w).find("clock-visitor") != std::string::npos; }));
    ASSERT_TRUE(Until(
        [&] {
            Activate(w);
            const ProbeWidget* input = TextOf(w, "inputEditor");
            if (input == nullptr) return false;
            Click(input->geo());
            Run("xdotool key ctrl+a type --delay 10 'clock-operator'");
            Run("xdotool key Return");
            return Until([&] { return Inbox(vid).find("clock-operator") != std::string::npos; }, seconds(4));
        },
        seconds(40)));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Transcript(w).find("clock-operator") != std::string::npos; }));

    const std::string text = Transcript(w);
    const std::regex stamp(R"(\((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\))");
    const std::time_t now = std::time(nullptr);
    int stamps = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stamp); it != std::sregex_iterator(); ++it) {
        std::tm tm{};
        tm.tm_year = std::stoi((*it)[1]) - 1900;
        tm.tm_mon = std::stoi((*it)[2]) - 1;
        tm.tm_mday = std::stoi((*it)[3]);
        tm.tm_hour = std::stoi((*it)[4]);
        tm.tm_min = std::stoi((*it)[5]);
        tm.tm_sec = std::stoi((*it)[6]);
        const std::time_t asChina = timegm(&tm) - 8 * 3600;  // the stamp read as UTC+8
        EXPECT_LE(std::llabs(static_cast<long long>(asChina - now)), 60)
            << (*it)[0] << " is not China time now; transcript:\n" << text;
        ++stamps;
    }
    EXPECT_GE(stamps, 2) << "the visitor's and the operator's lines are stamped:\n" << text;
}

// ---- e. the window's size and place ---------------------------------------------------------------

TEST_F(Journey, TheWindowFitsTheScreenKeepsItsPlaceAndComesBackOnScreen) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const ProbeRect area = WorkArea();
    ProbeRect frame = Main(w)->frame();
    EXPECT_TRUE(frame.Inside(area)) << frame.str() << " not inside " << area.str();
    EXPECT_NEAR(frame.w, area.w * 0.8, area.w * 0.05) << "a first start covers about 80% of " << area.str();
    EXPECT_NEAR(frame.h, area.h * 0.8, area.h * 0.05) << "a first start covers about 80% of " << area.str();
    const ProbeWidget* view = Named(w, "chatView");
    const ProbeWidget* input = Named(w, "inputEditor");
    ASSERT_TRUE(view && input);
    EXPECT_GT(view->geo().h, input->geo().h) << "transcript " << view->geo().str() << ", input " << input->geo().str();

    // Moved and resized, then ended through the menu: the next start puts it back there.
    Run("xdotool windowsize " + w.window + " 1100 700 windowmove " + w.window + " 120 90");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const ProbeRect g = Main(w)->geo();
        return g.w == 1100 && g.h == 700;
    })) << Main(w)->geo().str();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the move settle before reading it
    ASSERT_TRUE(Probe(w));
    const ProbeRect placed = Main(w)->frame();
    ASSERT_EQ(ExitFromMenu(w), 0);
    ASSERT_NO_FATAL_FAILURE(Start(w));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const ProbeRect f = Main(w)->frame();
        return std::abs(f.x - placed.x) <= 2 && std::abs(f.y - placed.y) <= 2 && f.w == placed.w && f.h == placed.h;
    }, seconds(5))) << "was " << placed.str() << ", starts at " << Main(w)->frame().str();
    ASSERT_EQ(ExitFromMenu(w), 0);

    // A place off every screen (a monitor unplugged since): the window starts fully on this one.
    {
        TFileConfig config;
        OpenSettings(config, w.settingsFile());
        config.SetString("workbench/WindowGeometry", "5000,4000,900,600");
        ASSERT_TRUE(config.Save());
    }
    ASSERT_NO_FATAL_FAILURE(Start(w));
    frame = Main(w)->frame();
    EXPECT_TRUE(frame.Inside(area)) << frame.str() << " not inside " << area.str();
    EXPECT_TRUE(XGeometry(w.window).Inside(area)) << XGeometry(w.window).str();
}

// ---- f. other windows on the screen ---------------------------------------------------------------

TEST_F(Journey, TheStatisticsWindowLiesOnTheScreenWithTheProgramsIcon) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    // The workbench as large as a first start makes it (80% of the work area, centred): the web
    // window must still find room on the screen.
    const ProbeRect work = WorkArea();
    const int width = work.w * 8 / 10, height = work.h * 8 / 10;
    Run("xdotool windowsize " + w.window + " " + std::to_string(width) + " " + std::to_string(height) + " windowmove " +
        w.window + " " + std::to_string(work.x + (work.w - width) / 2) + " " + std::to_string(work.y + (work.h - height) / 2));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Main(w)->geo().w == width; })) << Main(w)->geo().str();
    ASSERT_TRUE(ClickNamed(w, "btnConsole"));
    const ProbeWidget* web = nullptr;
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
        web = d.ByName("TWebUIForm");
        return web && web->visible() && web->frame().w > 0;
    })) << "no web window";
    const ProbeRect area = WorkArea();
    EXPECT_TRUE(web->frame().Inside(area)) << "the web window " << web->frame().str() << " is not inside " << area.str();
    const std::string id = FirstLine(Run("xdotool search --onlyvisible --pid " + std::to_string(w.pid()) + " --name '" +
                                         std::regex_replace(web->title(), std::regex("'"), "") + "'"));
    ASSERT_FALSE(id.empty()) << web->title();
    EXPECT_TRUE(XGeometry(id).Inside(area)) << XGeometry(id).str();
    EXPECT_NE(Run("xprop -id " + id + " _NET_WM_ICON").find("_NET_WM_ICON(CARDINAL)"), std::string::npos)
        << "the web window has no icon";
}

// ---- g. the opening question and the notices ------------------------------------------------------

TEST_F(Journey, TheTranscriptOpensWithTheQuestionAndNotesWhatHappensToTheChat) {
    // Rows of visitors who left stay in the list (grey), so that their chat can still be looked at.
    Workbench& admin = NewWorkbench("admin", [](TFileConfig& c) { c.SetInt("view/ShowLeftVisitor", 1); });
    Workbench& op01 = NewWorkbench("op01");
    ASSERT_NO_FATAL_FAILURE(Start(admin));
    ASSERT_NO_FATAL_FAILURE(Start(op01));
    const std::string notice = U(u8"【通知】");
    const auto notices = [&](Workbench& w) { return Count(Transcript(w), notice); };

    // The question comes first, before what the visitor writes next.
    const std::string question = "question-about-shipping";
    const std::string ip1 = "10.7.0.1";
    const std::string v1 = ArriveAndCall(ip1, question);
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(admin, v1, ip1));
    ASSERT_NE(Control("visitor/send", R"({"vid":")" + v1 + R"(","msg":"after-question"})"), "");
    ASSERT_TRUE(UntilShown(admin, [&](const ProbeDump&) { return Transcript(admin).find("after-question") != std::string::npos; }));
    {
        const std::string text = Transcript(admin);
        const std::size_t at = text.find(question);
        EXPECT_NE(at, std::string::npos) << "the question is not in the transcript:\n" << text;
        if (at != std::string::npos) {
            EXPECT_LT(at, text.find("after-question")) << text;
        }
        // The accept itself is noted, after the question.
        const std::size_t accepted = text.find(notice + U(u8"管理员 已接受对话"));
        EXPECT_NE(accepted, std::string::npos) << text;
        if (at != std::string::npos && accepted != std::string::npos) {
            EXPECT_LT(at, accepted) << text;
        }
    }

    // Each of these leaves a notice in the transcript of the chat.
    struct Ending {
        const char* what;
        std::function<void(const std::string& vid, const std::string& ip)> act;
        Workbench* seenBy;
    };
    const std::vector<Ending> endings = {
        {"the visitor ends the chat", [&](const std::string& vid, const std::string&) {
             ASSERT_NE(Control("visitor/end", R"({"vid":")" + vid + R"("})"), "");
         }, &admin},
        {"the visitor leaves", [&](const std::string& vid, const std::string&) {
             ASSERT_NE(Control("visitor/leave", R"({"vid":")" + vid + R"("})"), "");
         }, &admin},
        {"another operator takes the request", [&](const std::string& vid, const std::string& ip) {
             AcceptByDoubleClick(op01, vid, ip);
         }, &admin},
        {"the chat goes over to another operator", [&](const std::string& vid, const std::string& ip) {
             OfferTransfer(admin, op01, vid);
             TakeTransfer(op01, vid, ip);
         }, &admin},
    };
    int n = 1;
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        std::string vid = v1, ip = ip1;
        if (n > 1) {
            ip = "10.7.0." + std::to_string(n);
            vid = ArriveAndCall(ip, "q" + std::to_string(n));
            if (std::string(e.what) == "another operator takes the request") {
                // admin looks at the request; op01 takes it.
                ASSERT_TRUE(UntilShown(admin, [&](const ProbeDump&) { return ListRow(admin, {ip}) >= 0; }));
            } else {
                ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(admin, vid, ip));
            }
        }
        ++n;
        const auto selected = [&](const ProbeDump&) {
            const ProbeWidget* list = admin.last.ByName("vstVisitor");
            return list && list->Has("current") && list->row(std::stoi(list->Get("current"))).find(ip) != std::string::npos;
        };
        ASSERT_TRUE(Until([&] {
            if (UntilShown(admin, selected, seconds(2))) return true;
            ClickRow(admin, {ip}, 1);
            return false;
        })) << "admin does not have " << ip << " selected";
        const std::size_t before = notices(admin);
        ASSERT_NO_FATAL_FAILURE(e.act(vid, ip));
        // What admin sees: that row selected, and in its transcript a new notice.
        EXPECT_TRUE(UntilShown(*e.seenBy, [&](const ProbeDump&) {
            ClickRow(*e.seenBy, {ip}, 1);
            return notices(*e.seenBy) > before;
        }, seconds(10))) << "no notice line; transcript:\n" << Transcript(*e.seenBy);
    }
}

// ---- h. an outage shows in the window -------------------------------------------------------------

TEST_F(Journey, AnOutageAndTheSignInAgainShowInTheStatusBarAndAboveTheInput) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string connection = U(u8"连接状态"), connected = U(u8"已连接"), relogin = U(u8"重新登录");
    const auto panel = [&] {
        const ProbeWidget* p = w.last.ByName("statConnection");
        return p ? p->text() : std::string("<no panel 连接状态>");
    };
    // A screen reader hears what the panel is and what it says.
    const auto spoken = [&] {
        const ProbeWidget* p = w.last.ByName("statConnection");
        return p ? p->access() : std::string();
    };
    const auto reconnectBar = [&] { return w.last.ByName("pnlReconnect"); };
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return panel() == connected; })) << panel();
    EXPECT_EQ(spoken(), connection + U(u8"：") + connected);
    EXPECT_TRUE(reconnectBar() == nullptr || !reconnectBar()->visible());

    ASSERT_NE(Control("stop", R"({"mode":"drop"})"), "");
    const bool relogging = UntilShown(w, [&](const ProbeDump&) { return panel().find(relogin) != std::string::npos; }, seconds(90));
    EXPECT_TRUE(relogging) << "during the outage the panel says " << panel();
    if (relogging) {
        const ProbeWidget* bar = reconnectBar();
        EXPECT_TRUE(bar && bar->visible()) << "no reconnect bar";
        if (bar && bar->visible()) {
            std::string said = bar->text();
            for (const auto* inner : w.last.Inside(*bar)) said += inner->text();
            EXPECT_NE(said.find(relogin), std::string::npos) << said;
            const ProbeWidget* input = Named(w, "inputEditor");
            ASSERT_NE(input, nullptr);
            EXPECT_LE(bar->geo().bottom(), input->geo().y) << "the bar is not above the input";
        }
    }
    ASSERT_NE(Control("resume", "{}"), "");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return panel() == connected && (reconnectBar() == nullptr || !reconnectBar()->visible());
    }, seconds(120))) << "after the service came back: " << panel();

    // Away from the status menu.
    ASSERT_TRUE(MenuItem(w, U(u8"离开")));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return panel().find(U(u8"离开")) != std::string::npos; }, seconds(10)))
        << panel();
    EXPECT_EQ(spoken(), connection + U(u8"：") + panel());
}

// A service that holds requests without answering: the first send that runs into its time-out shows
// it in the status bar and above the input, and the line typed meanwhile is marked as waiting to go;
// once the service answers again both go.
TEST_F(Journey, AServiceThatHoldsRequestsIsShownAtOnceAndTheLineTypedIsMarkedUntilItAnswers) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ip = "10.29.0.2", line = "held-line-29";
    const std::string vid = ArriveAndCall(ip);
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));
    const std::string connected = U(u8"已连接");
    const std::string noAnswer = U(u8"服务器无响应");
    const std::string unconfirmed = U(u8"等待发送");
    const auto panel = [&] {
        const ProbeWidget* p = w.last.ByName("statConnection");
        return p ? p->text() : std::string("<no panel statConnection>");
    };
    const auto bar = [&] {
        const ProbeWidget* b = w.last.ByName("pnlReconnect");
        return b && b->visible() ? b->text() : std::string();
    };
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return panel() == connected && ListRow(w, {U(u8"对话"), ip}) >= 0;
    })) << panel();

    // Every message request is held without a byte of answer until the faults are cleared.
    const std::string hold = R"({"path":"/c/asendmsg.php","kind":"silence","delay_ms":120000,"count":-1})";
    ASSERT_NE(Control("fault", hold), "");
    Run("xdotool type --delay 20 '" + line + "'");
    Run("xdotool key Return");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const std::string t = Transcript(w);
        return panel() == noAnswer && bar().find(U(u8"服务器没有响应")) != std::string::npos &&
               t.find(line) != std::string::npos && t.find(unconfirmed) != std::string::npos;
    }, seconds(30))) << "panel: " << panel() << "; bar: " << bar() << "; transcript: " << Transcript(w);

    ASSERT_NE(Control("faults/clear", "{}"), "");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const std::string t = Transcript(w);
        return panel() == connected && bar().empty() && t.find(line) != std::string::npos &&
               t.find(unconfirmed) == std::string::npos;
    }, seconds(40))) << "panel: " << panel() << "; bar: " << bar() << "; transcript: " << Transcript(w);
    EXPECT_NE(Inbox(vid).find(line), std::string::npos) << Inbox(vid);
}

// "直接退出" leaves the chat open at the service; what the visitor writes until the program starts
// again reaches no sign-in of this operator as an event. After the start it is in the transcript,
// unread, below the text kept from before.
TEST_F(Journey, AMessageWrittenWhileTheProgramWasClosedShowsUnreadAfterTheStart) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ip = "10.29.0.1";
    const std::string before = "asked-before-the-restart", whileClosed = "written-while-closed";
    const std::string vid = ArriveAndCall(ip, before);
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));

    ASSERT_TRUE(MenuItem(w, U(u8"退出")));
    int status = -1;
    ASSERT_TRUE(Until(
        [&] {
            status = w.process->Wait(std::chrono::milliseconds(200));
            if (status >= 0) return true;
            if (Probe(w)) {
                if (const ProbeWidget* box = ShownWindow(w, U(u8"退出确认"))) {
                    for (const auto* b : w.last.Inside(*box))
                        if (b->visible() && b->text() == U(u8"直接退出")) Click(b->geo());
                }
            }
            return false;
        },
        seconds(30)))
        << "直接退出 did not end the program";
    EXPECT_EQ(status, 0);
    ASSERT_EQ(Inbox(vid).find(R"("type":"closed")"), std::string::npos)
        << "the chat was ended: " << Inbox(vid);
    ASSERT_NE(Control("visitor/send", R"({"vid":")" + vid + R"(","msg":")" + whileClosed + R"("})"), "");

    ASSERT_NO_FATAL_FAILURE(Start(w));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return ButtonText(w, "btnMsgNum") == "1" && ListRow(w, {U(u8"对话"), ip}) >= 0;
    }, seconds(60))) << "unread counter: " << ButtonText(w, "btnMsgNum");
    ASSERT_TRUE(Until([&] {
        const auto shown = [&](const ProbeDump&) {
            return Transcript(w).find(whileClosed) != std::string::npos;
        };
        return ClickRow(w, {ip}, 1) && UntilShown(w, shown, seconds(3));
    })) << "the transcript after the start: " << Transcript(w);
    const std::string t = Transcript(w);
    EXPECT_EQ(Count(t, whileClosed), 1u) << t;
    EXPECT_LT(t.find(before), t.find(whileClosed)) << t;
    const auto read = [&](const ProbeDump&) { return ButtonText(w, "btnMsgNum").empty(); };
    EXPECT_TRUE(UntilShown(w, read, seconds(5))) << "opened, the chat is still counted unread";
}

// ---- i. exit with a chat open asks first ----------------------------------------------------------

TEST_F(Journey, ExitWithAnOpenChatAsksAndEndsTheChatBeforeTheProgram) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ip = "10.9.0.1";
    const std::string vid = ArriveAndCall(ip);
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));

    const auto askBox = [&](const ProbeDump&) { return ShownWindow(w, U(u8"退出确认")); };
    const auto button = [&](const ProbeWidget& box, const std::string& text) -> const ProbeWidget* {
        for (const auto* b : w.last.Inside(box))
            if (b->visible() && b->text() == text) return b;
        return nullptr;
    };
    for (const bool endIt : {false, true}) {
        SCOPED_TRACE(endIt ? "end the chats and exit" : "cancel");
        ASSERT_TRUE(MenuItem(w, U(u8"退出")));
        ASSERT_TRUE(UntilShown(w, [&](const ProbeDump& d) { return askBox(d) != nullptr; }, seconds(5)))
            << "no question before exit (the program " << (w.process->Wait(std::chrono::seconds(2)) >= 0 ? "ended" : "runs")
            << ")";
        const ProbeWidget* box = askBox(w.last);
        std::string said;
        for (const auto* inner : w.last.Inside(*box)) said += inner->text() + "\n";
        EXPECT_NE(said.find(U(u8"还有 1 个对话未结束：")), std::string::npos) << said;
        EXPECT_NE(said.find(ip), std::string::npos) << "the question does not name the visitor: " << said;
        const ProbeWidget* end = button(*box, U(u8"结束对话并退出"));
        const ProbeWidget* cancel = button(*box, U(u8"取消"));
        ASSERT_TRUE(end && cancel) << said;
        if (!endIt) {
            Click(cancel->geo());
            ASSERT_TRUE(UntilShown(w, [&](const ProbeDump& d) { return askBox(d) == nullptr; }, seconds(5)));
            EXPECT_EQ(w.process->Wait(std::chrono::seconds(2)), -1) << "取消 ended the program";
            EXPECT_TRUE(Main(w)->visible());
            EXPECT_EQ(Inbox(vid).find(R"("type":"closed")"), std::string::npos) << "取消 ended the chat";
            continue;
        }
        Click(end->geo());
        EXPECT_EQ(w.process->Wait(seconds(20)), 0);
        EXPECT_NE(Inbox(vid).find(R"("type":"closed")"), std::string::npos) << "the chat was not ended: " << Inbox(vid);
    }
}

// ---- j. the keyboard goes to the chat just accepted -----------------------------------------------

TEST_F(Journey, AfterAcceptingTheKeysGoIntoTheChatInput) {
    Workbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    struct Accept {
        const char* how;
        std::string ip;
        std::string typed;
    };
    const std::vector<Accept> accepts = {{"double-click on the row", "10.10.0.1", "keys after double click"},
                                         {"the accept button", "10.10.0.2", "keys after accept button"}};
    for (const Accept& a : accepts) {
        SCOPED_TRACE(a.how);
        const std::string vid = ArriveAndCall(a.ip);
        if (a.ip == "10.10.0.1") {
            ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, a.ip));
        } else {
            ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"呼叫"), a.ip}) >= 0; }));
            ASSERT_TRUE(Until(
                [&] {
                    ClickRow(w, {a.ip}, 1);
                    if (!ClickNamed(w, "btnAccept")) return false;
                    return Until([&] { return ChatStarted(vid); }, seconds(3));
                },
                seconds(30)));
        }
        // The program has the chat (its row reads 对话) before the keys come.
        ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"对话"), a.ip}) >= 0; }));
        Run("xdotool type --delay 20 '" + a.typed + "'");
        const ProbeWidget* input = nullptr;
        EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
            input = TextOf(w, "inputEditor");
            return input && input->text().find(a.typed) != std::string::npos;
        }, seconds(5))) << "the keys went elsewhere; focus on "
                        << (w.last.Focus() ? w.last.Focus()->cls() + " " + w.last.Focus()->name() + " " + w.last.Focus()->access()
                                           : std::string("nothing"));
        const ProbeWidget* editor = Named(w, "inputEditor");
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(w.last.FocusIn(*editor)) << "the focus is not in the chat input";
        // Empty again for the next one.
        if (input && w.last.FocusIn(*editor)) Run("xdotool key ctrl+a BackSpace");
    }
}

// ---- one chat on screen -----------------------------------------------------------------------------

// The header, the transcript and where typed text goes always name the same visitor: after a row
// click, a transfer, a chat's end and a visitor leaving; what is typed reaches that visitor.
TEST_F(Journey, TheHeaderTheTranscriptAndTheInputAlwaysNameOneVisitor) {
    Workbench& admin = NewWorkbench("admin");
    Workbench& op01 = NewWorkbench("op01");
    ASSERT_NO_FATAL_FAILURE(Start(admin));
    ASSERT_NO_FATAL_FAILURE(Start(op01));
    struct Guest {
        std::string ip, question, vid;
    };
    Guest a{"10.31.0.1", "question-of-a", ""}, b{"10.31.0.2", "question-of-b", ""};
    for (Guest* g : {&a, &b}) {
        g->vid = ArriveAndCall(g->ip, g->question);
        ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(admin, g->vid, g->ip));
    }
    // What each part names: the header's visitor, the input's target and the transcript's question.
    const auto parts = [&](const Workbench& w) {
        const ProbeWidget* header = Named(w, "lblChatVisitor");
        const ProbeWidget* input = TextOf(w, "inputEditor");
        return "header [" + (header ? header->text() : std::string("<none>")) + "], input [" +
               (input ? input->access() : std::string("<none>")) + "], transcript [" + Transcript(w).substr(0, 80) +
               "]";
    };
    const auto allName = [&](Workbench& w, const Guest& g) {
        return UntilShown(w, [&](const ProbeDump&) {
            const ProbeWidget* header = Named(w, "lblChatVisitor");
            const ProbeWidget* input = TextOf(w, "inputEditor");
            return header && header->visible() && header->text().find(g.ip) != std::string::npos && input &&
                   input->access().find(g.ip) != std::string::npos &&
                   Transcript(w).find(g.question) != std::string::npos;
        }, seconds(10));
    };
    const auto typedReaches = [&](Workbench& w, const Guest& g, const std::string& text) {
        EXPECT_TRUE(ClickNamed(w, "inputEditor"));
        Run("xdotool type --delay 20 '" + text + "'");
        Run("xdotool key Return");
        return Until([&] { return Inbox(g.vid).find(text) != std::string::npos; }, seconds(10));
    };

    // A row click: everything names A, and what is typed goes to A.
    ASSERT_TRUE(Until([&] { return ClickRow(admin, {a.ip}, 1) && allName(admin, a); })) << parts(admin);
    EXPECT_TRUE(typedReaches(admin, a, "typed-for-a")) << Inbox(a.vid);
    EXPECT_EQ(Inbox(b.vid).find("typed-for-a"), std::string::npos) << "B received A's text";

    // B goes over to op01: admin still shows B whole; op01 shows B whole and answers B.
    ASSERT_TRUE(Until([&] { return ClickRow(admin, {b.ip}, 1) && allName(admin, b); })) << parts(admin);
    ASSERT_NO_FATAL_FAILURE(OfferTransfer(admin, op01, b.vid));
    ASSERT_NO_FATAL_FAILURE(TakeTransfer(op01, b.vid, b.ip));
    EXPECT_TRUE(allName(admin, b)) << "admin after the transfer: " << parts(admin);
    EXPECT_TRUE(allName(op01, b)) << "op01 after the transfer: " << parts(op01);
    EXPECT_TRUE(typedReaches(op01, b, "typed-by-op01")) << Inbox(b.vid);

    // Back to A with a click; A's chat ends, then A leaves: the three parts still agree on A.
    ASSERT_TRUE(Until([&] { return ClickRow(admin, {a.ip}, 1) && allName(admin, a); })) << parts(admin);
    ASSERT_NE(Control("visitor/end", R"({"vid":")" + a.vid + R"("})"), "");
    ASSERT_TRUE(UntilShown(admin, [&](const ProbeDump&) { return ListRow(admin, {U(u8"浏览"), a.ip}) >= 0; }))
        << "the end of A's chat did not show";
    EXPECT_TRUE(allName(admin, a)) << "after the chat's end: " << parts(admin);
    ASSERT_NE(Control("visitor/leave", R"({"vid":")" + a.vid + R"("})"), "");
    ASSERT_TRUE(UntilShown(admin, [&](const ProbeDump&) {
        return ListRow(admin, {U(u8"离开"), a.ip}) >= 0 || ListRow(admin, {a.ip}) < 0;
    })) << "A's leaving did not show";
    // Whichever chat is on screen now (A's row may have gone), all three name it, or none does.
    EXPECT_TRUE(UntilShown(admin, [&](const ProbeDump&) {
        const ProbeWidget* header = Named(admin, "lblChatVisitor");
        const ProbeWidget* input = TextOf(admin, "inputEditor");
        if (header == nullptr || input == nullptr) return false;
        const std::string transcript = Transcript(admin);
        for (const Guest* g : {&a, &b}) {
            const Guest& other = g == &a ? b : a;
            if (header->text().find(g->ip) != std::string::npos)
                return input->access().find(g->ip) != std::string::npos &&
                       transcript.find(g->question) != std::string::npos &&
                       transcript.find(other.question) == std::string::npos;
        }
        return input->access().find("10.31.") == std::string::npos &&
               transcript.find("question-of-") == std::string::npos;
    }, seconds(10))) << "after the visitor left: " << parts(admin);
}

// ---- the chat's small dialogs ---------------------------------------------------------------------

TEST_F(Journey, EscapeLeavesTheGuestNameAndTheEndChatQuestionNamesTheVisitor) {
    Workbench& w = NewWorkbench("admin", [](TFileConfig& c) { c.SetInt("chat/EndChatConfirm", 1); });
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ip = "10.11.0.1";
    const std::string vid = ArriveAndCall(ip);
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));

    // "备注" opens the guest-name dialog; Esc closes it and notes nothing.
    const std::string title = U(u8"修改备注姓名");
    ASSERT_TRUE(Until([&] {
        ClickNamed(w, "btnGuest");
        return UntilShown(w, [&](const ProbeDump&) { return ShownWindow(w, title) != nullptr; }, seconds(3));
    })) << "no guest-name dialog";
    Run("xdotool type 'EscName'");
    Run("xdotool key Escape");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ShownWindow(w, title) == nullptr; }, seconds(5)))
        << "Esc did not close the guest-name dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a wrongly sent name would have arrived
    EXPECT_EQ(State().find("EscName"), std::string::npos) << "Esc noted the name";

    // "关闭" asks first, naming the visitor; Cancel keeps the chat.
    ASSERT_TRUE(ClickNamed(w, "btnEndChat"));
    const ProbeWidget* box = nullptr;
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        box = ShownWindow(w, U(u8"提醒"));
        return box != nullptr;
    }, seconds(5))) << "no end-chat question";
    std::string said;
    for (const auto* inner : w.last.Inside(*box)) said += inner->text() + "\n";
    EXPECT_NE(said.find(ip), std::string::npos) << "the end-chat question does not name the visitor: " << said;
    Run("xdotool key Escape");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ShownWindow(w, U(u8"提醒")) == nullptr; }, seconds(5)));
    EXPECT_EQ(Inbox(vid).find(R"("type":"closed")"), std::string::npos) << "cancelled, yet the chat ended";
}

// ---- the sign-in ------------------------------------------------------------------------------------

// A desktop whose keyring is locked (a session without the log-in unlock): reading the remembered
// password makes the keyring ask for its own password on the screen. The login window shows site and
// operator at once and says after a few seconds why the password is missing; once the operator
// unlocks the keyring, the store's late answer signs in.
TEST_F(Journey, ALockedKeyringDoesNotLeaveTheLoginWindowEmpty) {
    SecretService keyring;
    ASSERT_TRUE(keyring.ready());
    ASSERT_TRUE(keyring.Store("demo/admin/login", "123456"));
    ASSERT_TRUE(keyring.LockBehindPrompt(Display())) << "no keyring that asks";
    Workbench& w = NewWorkbench("admin", [](TFileConfig& c) { c.SetString("general/AutoLoginPass", ""); },
                                {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
    auto env = w.env;
    env.emplace_back("MORVALE_INSPECT", w.probeFile());
    w.process = std::make_unique<WorkbenchProcess>(
        WorkbenchProcess::Options{Display(), w.home, sim->BaseUrl(), true, env});

    // The keyring really asks: its prompt is on the screen (and holds the keyboard while it is).
    std::string prompt;
    ASSERT_TRUE(Until([&] {
        prompt = FirstLine(Run("xdotool search --onlyvisible --name 'Keyring'"));
        return !prompt.empty();
    }, seconds(30))) << "the keyring did not ask";
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
        const ProbeWidget* form = d.ByName("TLoginForm");
        return form && form->visible();
    }, seconds(60))) << "no login window";
    EXPECT_EQ(ButtonText(w, "cbb_domain"), "demo") << "site ID not filled";
    EXPECT_EQ(ButtonText(w, "edt_user"), "admin") << "operator not filled";
    const std::string note = U(u8"密钥服务未应答（可能在等待解锁），请输入密码");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
        const ProbeWidget* line = d.ByName("lbl_storeNote");
        return line && line->visible() && line->text() == note;
    }, seconds(15))) << "the window does not say why the password is missing";

    // The operator unlocks the keyring: the remembered password arrives and signs in.
    Run("xdotool windowactivate --sync " + prompt);
    Run("xdotool type --delay 20 " + std::string(SecretService::kKeyringPassword));
    Run("xdotool key Return");
    ASSERT_TRUE(Until([&] {
        return !FirstLine(Run("xdotool search --all --onlyvisible --pid " + std::to_string(w.pid()) +
                              " --class '^TCustomerForm$'")).empty();
    }, seconds(60))) << "the store's late answer did not sign in: " << w.process->err();
    EXPECT_TRUE(Until([&] { return w.log().find("Process_DOWN_VISITOR_ALL") != std::string::npos; }));
}

// ---- the operator's proxy ---------------------------------------------------------------------------
// Qt and the web engine never send requests for loopback addresses, localhost or names without a dot
// through a proxy, so the service runs on a test host of its own (a network namespace joined by a veth
// pair) and is reached at that host's address.

class ProxyJourney : public Journey {
  protected:
    void SetUp() override {
        Journey::SetUp();
        if (HasFatalFailure()) return;
        host = std::make_unique<TestHost>();
        if (host->address().empty()) GTEST_SKIP() << host->reason();
        sim = std::make_unique<Sim>(std::vector<std::string>{}, host->address(), host->Prefix());
        ASSERT_GT(sim->port, 0) << "the service did not start on the test host: " << sim->ErrText();
        service = "http://" + host->address() + ":" + std::to_string(sim->port);
    }
    void TearDown() override {
        Journey::TearDown();
        // The service ends before its host goes.
        sim.reset();
        host.reset();
    }

    static void ProxyOn(TFileConfig& c, const TinyProxy& proxy, const std::string& user, const std::string& password) {
        c.SetInt("net/Proxy", 1);
        c.SetString("net/ProxyServer", "127.0.0.1");
        c.SetString("net/ProxyPort", std::to_string(proxy.Port()));
        c.SetString("net/ProxyUser", user);
        c.SetString("net/ProxyPass", password);
    }

    // Signs in, opens a chat whose visitor sends an image from the service, opens the statistics page
    // and waits until the update check has been made: every kind of request the workbench makes
    // except the keep-alive (once a minute) and the file transfers (the same workers as the commands).
    void Work(Workbench& w) {
        w.baseUrl = service + "/morvale";
        ASSERT_NO_FATAL_FAILURE(Start(w));
        const std::string ip = "10.19.0.1";
        const std::string vid = ArriveAndCall(ip);
        ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));
        const std::string image = service + "/files/proxy-check.png";
        Control("visitor/send", R"({"vid":")" + vid + R"(","plain":false,"msg":"look <img src=')" + image + R"('>"})");
        ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Transcript(w).find("look") != std::string::npos; }));
        ASSERT_TRUE(ClickNamed(w, "btnConsole"));
        ASSERT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
            const ProbeWidget* web = d.ByName("TWebUIForm");
            return web && web->visible();
        })) << "no web window";
        ASSERT_TRUE(Until([&] { return w.log().find("/dl/update.php") != std::string::npos; }, seconds(60)))
            << "no update check";
    }

    std::unique_ptr<TestHost> host;
    std::string service;  // scheme, address and port: the paths below it change at sign-in
};

TEST_F(ProxyJourney, WithTheProxyOnEveryRequestGoesThroughItWithTheOperatorsCredentials) {
    TinyProxy proxy("op", "s3cret");
    Workbench& w = NewWorkbench("admin", [&](TFileConfig& c) { ProxyOn(c, proxy, "op", "s3cret"); });
    ASSERT_NO_FATAL_FAILURE(Work(w));
    const struct {
        const char* what;
        std::string target;
    } expected[] = {
        {"sign-in", "/c/alogin.php?action=login"},
        {"push", "/sub.php"},
        {"visitor list", "/c/avisitorlist.php"},
        {"commands", "/c/aaccept.php"},
        {"image in a message", "/files/proxy-check.png"},
        {"web page", "/setting/nav.php?go=tongji"},
        {"update check", "/dl/update.php"},
        {"keep-alive (once a minute)", "/c/a.php?"},
    };
    for (const auto& e : expected) {
        EXPECT_TRUE(Until([&] { return !proxy.RequestsFor(e.target).empty(); }, seconds(90)))
            << e.what << " did not go through the proxy (" << e.target << ")";
    }
    EXPECT_EQ(proxy.RequestsFor("GET " + service + "/").size() + proxy.RequestsFor("POST " + service + "/").size(),
              proxy.Requests().size());
}

TEST_F(ProxyJourney, WithTheProxyOffNothingGoesToTheEnvironmentsProxy) {
    TinyProxy proxy;
    const std::string address = "http://" + proxy.Address();
    Workbench& w = NewWorkbench("admin", [](TFileConfig& c) { c.SetInt("net/Proxy", 0); },
                                {{"http_proxy", address}, {"HTTP_PROXY", address}, {"https_proxy", address},
                                 {"all_proxy", address}});
    ASSERT_NO_FATAL_FAILURE(Work(w));
    // The image and the page have been fetched (directly) by now: the service saw them.
    EXPECT_TRUE(Until([&] { return w.log().find("nav.php?go=tongji") != std::string::npos; }));
    EXPECT_TRUE(proxy.Requests().empty()) << proxy.Requests().size() << " requests went to the environment's proxy, "
                                          << "the first: " << proxy.Requests().front();
}

// The proxy starts refusing the operator's credentials during the shift (its password was changed):
// the workbench signs in again and again, and says why, in the status bar and above the input.
TEST_F(ProxyJourney, AProxyThatStartsRefusingDuringTheShiftIsSaidWhileSigningInAgain) {
    auto proxy = std::make_unique<TinyProxy>("op", "s3cret");
    const int port = proxy->Port();
    Workbench& w = NewWorkbench("admin", [&](TFileConfig& c) { ProxyOn(c, *proxy, "op", "s3cret"); });
    w.baseUrl = service + "/morvale";
    ASSERT_NO_FATAL_FAILURE(Start(w));
    proxy.reset();
    TinyProxy changed("op", "changed", port);
    const std::string words = U(u8"代理服务器拒绝了用户名或密码");
    EXPECT_TRUE(UntilShown(
        w,
        [&](const ProbeDump& d) {
            const ProbeWidget* bar = d.ByName("pnlReconnect");
            const ProbeWidget* state = d.ByName("statConnection");
            return bar && bar->visible() && bar->text().find(words) != std::string::npos && state &&
                   state->text() == U(u8"代理拒绝了用户名或密码");
        },
        seconds(150)))
        << "bar: " << ButtonText(w, "pnlReconnect") << " state: " << ButtonText(w, "statConnection");
}

// A proxy that is down: the sign-in says which proxy cannot be reached and where to change it, not
// that the sign-in timed out.
TEST_F(ProxyJourney, AProxyThatIsDownIsNamedNotReportedAsATimeOut) {
    const int port = UnusedPort();
    Workbench& w = NewWorkbench("admin", [&](TFileConfig& c) {
        c.SetInt("net/Proxy", 1);
        c.SetString("net/ProxyServer", "127.0.0.1");
        c.SetString("net/ProxyPort", std::to_string(port));
    });
    auto env = w.env;
    env.emplace_back("MORVALE_INSPECT", w.probeFile());
    w.process = std::make_unique<WorkbenchProcess>(
        WorkbenchProcess::Options{Display(), w.home, service + "/morvale", true, env});
    const std::string words = U(u8"无法连接代理服务器 127.0.0.1:") + std::to_string(port) + U(u8"，请检查“网络设置”。");
    std::string said;
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
        said.clear();
        for (const auto* win : d.Windows())
            if (win->visible() && win->cls() == "QMessageBox")
                for (const auto* inner : d.Inside(*win))
                    if (!inner->text().empty()) said += inner->text() + "\n";
        return said.find(words) != std::string::npos;
    }, seconds(60))) << "said: " << said;
}

TEST_F(ProxyJourney, AProxyThatRefusesTheCredentialsIsSaidInPlainWords) {
    TinyProxy proxy("op", "s3cret");
    Workbench& w = NewWorkbench("admin", [&](TFileConfig& c) { ProxyOn(c, proxy, "op", "wrong"); });
    w.baseUrl = service + "/morvale";
    auto env = w.env;
    env.emplace_back("MORVALE_INSPECT", w.probeFile());
    w.process = std::make_unique<WorkbenchProcess>(WorkbenchProcess::Options{Display(), w.home, w.baseUrl, true, env});
    const std::string words = U(u8"代理服务器拒绝了用户名或密码");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
        for (const auto* win : d.Windows())
            if (win->visible() && win->cls() == "QMessageBox")
                for (const auto* inner : d.Inside(*win))
                    if (inner->text().find(words) != std::string::npos) return true;
        return false;
    }, seconds(60))) << "the refusal is not said: " << w.last.raw();
}

}  // namespace
}  // namespace morvale::test
