// The workbench keeping its sign-in against the real stand-in service: a re-login that gets a new
// session id, a service that goes away and comes back, and the same operator signing in elsewhere.

#include <QLabel>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextEdit>

#include "chatting_workbench.h"
#include "ui/browser/chat_browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/workbench/session_upkeep.h"

namespace morvale::ui {
namespace {

using test::WaitUntil;

class UpkeepScenario : public test::ChattingWorkbench {};

TEST_F(UpkeepScenario, AReLoginWithANewSessionIdKeepsEventsComingByPush) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    ASSERT_NE(sim.Control("config", R"({"new_session_ids":true})"), "");
    const std::string before = Session().user()->sessionId;
    bool started = false;
    bool endedOk = false;
    QObject::connect(workbench->findChild<SessionUpkeep*>(), &SessionUpkeep::ReloginStarted, [&] { started = true; });
    QObject::connect(workbench->findChild<SessionUpkeep*>(), &SessionUpkeep::ReloginEnded, [&](bool ok) { endedOk = ok; });

    ASSERT_NE(sim.Control("operator/relogin", R"({"site":"demo","login":"admin"})"), "");
    ASSERT_TRUE(WaitUntil([&] { return started && endedOk; }));
    EXPECT_FALSE(workbench->findChild<SessionUpkeep*>()->relogging());
    const std::string after = Session().user()->sessionId;
    EXPECT_NE(after, before);
    // The subscription moves to the new channel at once.
    std::string log;
    ASSERT_TRUE(WaitUntil([&] {
        log = sim.Control("log", "{}");
        return log.find("sub.php?id=op_" + after) != std::string::npos;
    })) << log;

    // The old channel stays silent; the keep-alive comes only once a minute. Well within that, the
    // message must come by push on the new channel.
    EXPECT_TRUE(VisitorSays("after the new session", 15000)) << Transcript().toStdString();
}

// The full list of a new sign-in comes in the service's order (here the chat's visitor last, after
// more visitors than the list shows). It is shown sorted, from the top: the operator's chat first
// and the view not scrolled past the rows where requests appear.
TEST_F(UpkeepScenario, TheFullListOfAReLoginIsShownSortedFromTheTop) {
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(sim.Control("visitor/arrive",
                              R"({"site":"demo","ip":"10.9.0.)" + std::to_string(i + 1) + R"("})"),
                  "");
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    struct ListCounter : ClientListener {
        int lists = 0;
        void OnClientCallback(const CallbackInfo& info) override { lists += info.code == CbcVisitorAll; }
    } counter;
    Session().RegisterWindow(&counter);  // after the workbench: it has shown a list when this hears of it
    ASSERT_NE(sim.Control("operator/relogin", R"({"site":"demo","login":"admin"})"), "");
    const bool listed = WaitUntil([&] { return counter.lists > 0; });
    Session().UnregisterWindow(&counter);
    ASSERT_TRUE(listed);
    VisitorListView* list = workbench->visitorList();
    ASSERT_EQ(list->Model().RowCount(), 41);
    ASSERT_NE(list->Model().VisitorAt(0), nullptr);
    EXPECT_EQ(list->Model().VisitorAt(0)->vid, vid);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
}

TEST_F(UpkeepScenario, AServiceThatGoesAwayKeepsSendsWhileReLoggingAndRecoversByItself) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    ASSERT_NE(sim.Control("stop", R"({"mode":"drop"})"), "");
    // What the keep-alive ticker does once a minute.
    Session().SendKeepalive();
    SessionUpkeep* upkeep = workbench->findChild<SessionUpkeep*>();
    ASSERT_TRUE(WaitUntil([&] { return upkeep->relogging(); }));

    QTextEdit* input = workbench->chatPane()->inputEditor()->editor();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("are you there"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(workbench->chatPane()->findChild<QWidget*>(QStringLiteral("pnlChatTip"))->isVisible());
    EXPECT_EQ(workbench->chatPane()->findChild<QLabel*>(QStringLiteral("lblChatTip"))->text(),
              QStringLiteral(u"正在重新连接，消息将在连接恢复后自动发送"));
    // The line is in the transcript, marked as waiting, and the box is free for the next one.
    EXPECT_TRUE(input->toPlainText().isEmpty());
    const QString shown = workbench->chatPane()->chatView()->documentView()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("are you there")) &&
                shown.contains(QStringLiteral(u"（等待发送）")))
        << shown.toStdString();

    // The sign-in finds the service gone: its attempts time out and the first wait is 10 s.
    ASSERT_TRUE(WaitUntil([&] { return upkeep->reloginTimer().isActive(); }, 30000));
    EXPECT_EQ(upkeep->reloginTimer().interval(), 10000);
    EXPECT_EQ(upkeep->reloginAttempts(), 1);
    EXPECT_TRUE(upkeep->relogging());

    ASSERT_NE(sim.Control("resume", "{}"), "");
    upkeep->reloginTimer().start(0);  // the wait is over sooner
    ASSERT_TRUE(WaitUntil([&] { return !upkeep->relogging(); }, 15000));
    EXPECT_EQ(upkeep->reloginAttempts(), 0);

    // Online again: the waiting line goes out by itself, once.
    std::string inbox;
    ASSERT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":200})");
        return inbox.find("are you there") != std::string::npos;
    })) << inbox;
    EXPECT_EQ(inbox.find("are you there"), inbox.rfind("are you there")) << inbox;
    ASSERT_TRUE(WaitUntil([&] {
        return !workbench->chatPane()->chatView()->documentView()->toPlainText().contains(
            QStringLiteral(u"（等待发送）"));
    }));
    EXPECT_TRUE(VisitorSays("welcome back"));
}

TEST_F(UpkeepScenario, SigningInElsewhereForcesThisSessionOffline) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    bool terminated = false;
    QObject::connect(workbench->findChild<SessionUpkeep*>(), &SessionUpkeep::TerminateRequested, [&] { terminated = true; });
    ASSERT_NE(sim.Control("operator/elsewhere", R"({"site":"demo","login":"admin"})"), "");
    QMessageBox* box = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        box = workbench->findChild<QMessageBox*>();
        return box != nullptr && box->isVisible();
    }));
    EXPECT_EQ(box->windowTitle(), QStringLiteral(u"下线通知"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_FALSE(terminated) << "the program ends only after the box";
    EXPECT_EQ(morvale::test::TakeMessage(workbench), QStringLiteral(u"您的账号在另一个地点登录，您被迫下线。"));
    ASSERT_TRUE(WaitUntil([&] { return terminated && !workbench->isVisible(); }));
}

}  // namespace
}  // namespace morvale::ui
