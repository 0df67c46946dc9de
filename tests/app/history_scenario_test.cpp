// The conversation history in the workbench against the stand-in service: a chat found again with
// Ctrl+F after a restart, a chat in progress getting its text back after one, a returning visitor's
// earlier chat above the new one.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QRegularExpression>
#include <QTimer>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>

#include "core/gbk.h"
#include "chatting_workbench.h"
#include "history/history_session.h"
#include "ui/history/history_window.h"
#include "ui/history/workbench_history.h"
#include "ui/workbench/detail_panel.h"
#include "ui/workbench/visitor_columns.h"
#include "ui/workbench/visitor_list_model.h"

namespace morvale::ui::test {
namespace {

using morvale::test::U8;

class HistoryScenario : public ChattingWorkbench {
  protected:
    // The workbench goes away without signing out, as when the program is killed, and starts again.
    void Restart() {
        load.reset();
        workbench = nullptr;
        load = std::make_unique<TLoadForm>();
        ASSERT_TRUE(load->RunStartup());
        workbench = load->mainForm();
        ASSERT_NE(workbench, nullptr);
    }
    void OperatorSays(const char8_t* text) {
        workbench->chatPane()->InsertReply(true, Utf8ToGbk(U8(text), GbkFallback::CharRef));
    }
    void Flush() { workbench->history()->session()->writer().Flush(); }
};

TEST_F(HistoryScenario, ChatComesBackAfterARestartAndIsFoundWithCtrlF) {
    StartChatting();
    ASSERT_TRUE(VisitorSays(U8(u8"我的包裹 SF12345 到哪了")));
    OperatorSays(u8"正在为您查询物流");
    Flush();

    Restart();
    // The service still has the chat; the store brings its text back into the transcript.
    ASSERT_TRUE(WaitUntil([&] {
        Visitor* v = FindVisitor(Session().visitors(), vid);
        if (v == nullptr || v->state != vsChatMine) return false;
        workbench->visitorList()->FocusVisitor(v);
        return Transcript().contains(QStringLiteral(u"我的包裹 SF12345 到哪了"));
    })) << Transcript().toStdString();
    EXPECT_TRUE(Transcript().contains(QStringLiteral(u"正在为您查询物流")));
    EXPECT_TRUE(Transcript().contains(QStringLiteral(u"恢复自本机的对话记录")));

    // Ctrl+F, a few letters of the chat: the conversation is found, its line highlighted, and opens.
    workbench->activateWindow();
    QTest::keyClick(workbench, Qt::Key_F, Qt::ControlModifier);
    HistoryWindow* search = workbench->history()->searchWindow();
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return search->isVisible(); }));
    QTest::keyClicks(search->searchEdit(), QStringLiteral("sf123"));
    ASSERT_TRUE(WaitUntil([&] { return search->resultsView()->toPlainText().contains(QStringLiteral("SF12345")); }))
        << search->resultsView()->toPlainText().toStdString();
    const QString results = search->resultsView()->toHtml();
    EXPECT_TRUE(results.contains(QStringLiteral("background-color:#ffe066"))) << results.toStdString();
    const qsizetype at = results.indexOf(QStringLiteral("conversation:"));
    ASSERT_GE(at, 0);
    const QString id = results.mid(at + 13, results.indexOf(QLatin1Char('"'), at) - at - 13);
    emit search->resultsView()->anchorClicked(QUrl(QStringLiteral("conversation:") + id));
    EXPECT_TRUE(search->conversationView()->toPlainText().contains(QStringLiteral(u"正在为您查询物流")))
        << search->conversationView()->toPlainText().toStdString();

    // The chat in progress saved from the workbench: everything so far, the restored part included.
    const QString current = QString::fromStdString(home) + QStringLiteral("/current.txt");
    ASSERT_TRUE(workbench->history()->ExportChat(*workbench->currentVisitor(), current));
    QFile currentFile(current);
    ASSERT_TRUE(currentFile.open(QIODevice::ReadOnly));
    const QString currentText = QString::fromUtf8(currentFile.readAll());
    EXPECT_TRUE(currentText.contains(QStringLiteral(u"正在为您查询物流"))) << currentText.toStdString();
    // ... and through the menu: the dialog names the visitor and suggests the visitor and the day.
    QString title, suggested;
    const QString menuPath = QString::fromStdString(home) + QStringLiteral("/menu.html");
    QTimer::singleShot(0, workbench, [&] {
        WaitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (dialog == nullptr || !dialog->isVisible()) continue;
                title = dialog->windowTitle();
                suggested = dialog->selectedFiles().value(0);
                dialog->selectFile(menuPath);
                static_cast<QDialog*>(dialog)->accept();
                return true;
            }
            return false;
        });
    });
    QAction* exportItem = workbench->findChild<QAction*>(QStringLiteral("NMExportChat"));
    ASSERT_NE(exportItem, nullptr);
    exportItem->trigger();
    EXPECT_EQ(title, QStringLiteral(u"导出对话 - 访客[10.1.2.3]"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(u"/访客\\[10\\.1\\.2\\.3\\]_\\d{4}-\\d{2}-\\d{2}\\.html$"))
                    .match(suggested)
                    .hasMatch())
        << suggested.toStdString();
    EXPECT_TRUE(QFile::exists(menuPath));

    // Saved as a file of its own, in either form.
    for (const char* name : {"/chat.txt", "/chat.html"}) {
        const QString path = QString::fromStdString(home) + QLatin1String(name);
        ASSERT_TRUE(search->ExportTo(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString saved = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(saved.contains(QStringLiteral(u"我的包裹 SF12345 到哪了"))) << saved.toStdString();
    }
}

// A line written while the service is away is kept with the unsent texts: after a restart of the
// workbench it waits in the outbox again and reaches the visitor once, when the service is back.
TEST_F(HistoryScenario, AMessageThatHadNotGoneOutIsSentOnceAfterARestart) {
    StartChatting();
    ASSERT_NE(sim.Control("stop", R"({"mode":"drop"})"), "");
    OperatorSays(u8"checking stock 4711");
    ASSERT_TRUE(WaitUntil([&] { return Transcript().contains(QStringLiteral(u"（等待发送）")); }, 30000))
        << Transcript().toStdString();
    Flush();

    // The program ends with the line still waiting; the service comes back; the program starts again.
    load.reset();
    workbench = nullptr;
    ASSERT_NE(sim.Control("resume", "{}"), "");
    Restart();
    std::string inbox;
    ASSERT_TRUE(WaitUntil(
        [&] {
            inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":200})");
            return inbox.find(std::string("checking stock 4711")) != std::string::npos;
        },
        30000))
        << inbox;
    EXPECT_EQ(inbox.find(std::string("checking stock 4711")), inbox.rfind(std::string("checking stock 4711")))
        << inbox;
    ASSERT_TRUE(WaitUntil([&] { return Session().outbox().lines().empty(); }));
    Flush();
    EXPECT_TRUE(workbench->history()->Drafts().empty()) << "the line left the store once it was sent";
}

TEST_F(HistoryScenario, ReturningVisitorsEarlierChatShowsAboveTheNewOne) {
    RememberDemoSignIn();
    load = std::make_unique<TLoadForm>();
    ASSERT_TRUE(load->RunStartup());
    workbench = load->mainForm();
    ASSERT_NE(workbench, nullptr);

    auto chatWith = [&](const char8_t* question) {
        vid = Field(sim.Control("visitor/arrive", R"({"site":"demo","guest_id":"g-5"})"), "vid");
        ASSERT_FALSE(vid.empty());
        ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + R"(","question":")" + U8(question) + R"("})"), "");
        Visitor* v = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            v = FindVisitor(Session().visitors(), vid);
            return v != nullptr && v->state == vsCalling;
        }));
        workbench->visitorList()->FocusVisitor(v);
        workbench->AcceptFocused();
        ASSERT_TRUE(WaitUntil([&] {
            v = FindVisitor(Session().visitors(), vid);
            return v != nullptr && v->state == vsChatMine && workbench->currentVisitor() == v;
        }));
    };
    // The star of the list's guest column: a returning guest, known here by its earlier chat alone.
    const auto starred = [&] {
        VisitorListModel& list = workbench->visitorList()->Model();
        const int row = list.RowOf(FindVisitor(Session().visitors(), vid));
        return !list.data(list.index(row, kColGuest), Qt::DecorationRole).value<QIcon>().isNull();
    };
    chatWith(u8"第一次来，问价格");
    EXPECT_FALSE(starred()) << "a first visit";
    ASSERT_TRUE(VisitorSays(U8(u8"多少钱")));
    Session().CloseChat(*FindVisitor(Session().visitors(), vid));
    ASSERT_TRUE(WaitUntil([&] { return FindVisitor(Session().visitors(), vid)->state == vsChatEnded; }));
    ASSERT_NE(sim.Control("visitor/leave", R"({"vid":")" + vid + R"("})"), "");
    Flush();

    chatWith(u8"我又来了");
    EXPECT_TRUE(starred()) << "back with a chat in the history";
    ASSERT_TRUE(WaitUntil([&] { return Transcript().contains(QStringLiteral(u"上次对话")); })) << Transcript().toStdString();
    const QString text = Transcript();
    EXPECT_TRUE(text.contains(QStringLiteral(u"第一次来，问价格")));
    EXPECT_LT(text.indexOf(QStringLiteral(u"上次对话")), text.indexOf(QStringLiteral(u"我又来了")));
    EXPECT_FALSE(text.contains(QStringLiteral(u"多少钱")));  // collapsed: one line per earlier chat

    DetailPanel* details = workbench->findChild<DetailPanel*>();
    details->tabs()->setCurrentIndex(DetailPanel::InfoTab);
    details->ShowInfoTab();
    EXPECT_TRUE(WaitUntil([&] {
        return details->detailView()->documentView()->toPlainText().contains(QStringLiteral(u"1 次以前的对话"));
    })) << details->detailView()->documentView()->toPlainText().toStdString();
}

// A request that waits through a re-login is still one conversation: the fresh list and the requests
// sent again after it must not make a second one, nor show the first as an earlier chat.
TEST_F(HistoryScenario, AWaitingRequestStaysOneConversationThroughAReLogin) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    const std::string calling =
        Field(sim.Control("visitor/arrive", R"({"site":"demo","ip":"36.110.5.9","guest_id":"G7-1"})"), "vid");
    ASSERT_FALSE(calling.empty());
    ASSERT_NE(sim.Control("visitor/call",
                          R"({"vid":")" + calling + R"(","question":")" + U8(u8"退货怎么办？") + R"("})"),
              "");
    Visitor* v = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        v = FindVisitor(Session().visitors(), calling);
        return v != nullptr && v->state == vsCalling;
    }));
    workbench->visitorList()->FocusVisitor(v);
    Flush();

    ASSERT_NE(sim.Control("operator/relogin", R"({"site":"demo","login":"admin"})"), "");
    struct ListCounter : ClientListener {
        int lists = 0;
        void OnClientCallback(const CallbackInfo& info) override { lists += info.code == CbcVisitorAll; }
    } counter;
    Session().RegisterWindow(&counter);
    ASSERT_TRUE(WaitUntil([&] {
        v = FindVisitor(Session().visitors(), calling);
        return counter.lists > 0 && v != nullptr && v->state == vsCalling;
    }));
    Session().UnregisterWindow(&counter);
    workbench->visitorList()->FocusVisitor(v);
    Flush();

    EXPECT_EQ(v->chats.size(), 1u);
    EXPECT_EQ(Transcript().count(QStringLiteral(u"退货怎么办？")), 1) << Transcript().toStdString();

    // Taken after all: one conversation on screen and in the store, nothing earlier.
    workbench->AcceptFocused();
    ASSERT_TRUE(WaitUntil([&] { return v->state == vsChatMine && workbench->currentVisitor() == v; }));
    vid = calling;
    ASSERT_TRUE(VisitorSays("order 5521"));
    Flush();
    EXPECT_EQ(v->chats.size(), 1u);
    EXPECT_TRUE(workbench->history()->EarlierChats(*v).empty());
    EXPECT_EQ(workbench->history()->EarlierChatCount(*v), 0);
    EXPECT_EQ(Transcript().count(QStringLiteral(u"退货怎么办？")), 1) << Transcript().toStdString();
    HistoryStore& store = workbench->history()->session()->reader();
    EXPECT_EQ(store.GuestConversationCount("G7-1", ""), 1);
}

}  // namespace
}  // namespace morvale::ui::test
