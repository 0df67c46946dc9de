// The whole workbench in this process against the real stand-in service: automatic sign-in through
// the start-up sequence, a visitor arriving in the live list, accepting its request with a
// double-click, and a message each way, checked on both sides.

#include <QAbstractItemView>
#include <QInputMethodEvent>
#include <QTextBrowser>
#include <QTextEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <regex>

#include "app/load_form.h"
#include "app/login_form.h"
#include "app_fixture.h"
#include "session/model.h"
#include "ui/browser/chat_browser_form.h"
#include "ui/browser/web_ui_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/detail_panel.h"
#include "ui/workbench/visitor_list_model.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {
namespace {

using test::WaitUntil;

using test::Field;
using test::U8;

class WorkbenchScenario : public test::AppFixture {};

TEST_F(WorkbenchScenario, SignInWatchAVisitorAcceptItsRequestAndChatBothWays) {
    RememberDemoSignIn();

    TLoadForm load;
    CloseLoginAfterAWhile(load);
    ASSERT_TRUE(load.RunStartup());
    TCustomerForm* workbench = load.mainForm();
    ASSERT_NE(workbench, nullptr);
    EXPECT_TRUE(workbench->isVisible());
    EXPECT_EQ(workbench->windowTitle(), QStringLiteral(u"admin工作台 - MorVale在线客服"));
    Client& client = load.client();

    const std::string vid = Field(
        sim.Control("visitor/arrive", U8(u8R"({"site":"demo","ip":"10.1.2.3","area":"北京","title":"产品价格"})")),
        "vid");
    ASSERT_FALSE(vid.empty());
    Visitor* visitor = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        visitor = FindVisitor(client.visitors(), vid);
        return visitor != nullptr && (&workbench->visitorList()->Model())->RowOf(visitor) >= 0;
    }));
    const QModelIndex area = (&workbench->visitorList()->Model())->index((&workbench->visitorList()->Model())->RowOf(visitor), 3);
    EXPECT_EQ(area.data().toString(), QStringLiteral(u"北京"));

    ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + U8(u8R"(","question":"价格？"})")), "");
    ASSERT_TRUE(WaitUntil([&] {
        visitor = FindVisitor(client.visitors(), vid);
        return visitor != nullptr && visitor->state == vsCalling;
    }));
    VisitorListView* list = workbench->visitorList();
    const QRect row = list->visualRect((&workbench->visitorList()->Model())->index((&workbench->visitorList()->Model())->RowOf(visitor), 2));
    ASSERT_TRUE(row.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(WaitUntil([&] {
        visitor = FindVisitor(client.visitors(), vid);
        return visitor != nullptr && visitor->state == vsChatMine;
    }));
    EXPECT_EQ(workbench->currentVisitor(), visitor);

    // The detail panel beside the chat follows: the accepted chat shows in the visitor's facts, a page
    // change in its trail, a hostile page title as plain text.
    DetailPanel* details = workbench->findChild<DetailPanel*>();
    QTextBrowser* detail = details->detailView()->documentView();
    ASSERT_TRUE(WaitUntil([&] { return detail->toPlainText().contains(QStringLiteral(u"对话")); }))
        << detail->toPlainText().toStdString();
    EXPECT_TRUE(detail->toPlainText().contains(QStringLiteral("10.1.2.3")));
    EXPECT_TRUE(detail->toPlainText().contains(QStringLiteral(u"价格？")));
    details->tabs()->setCurrentIndex(DetailPanel::PagesTab);
    ASSERT_NE(sim.Control("visitor/page", R"({"vid":")" + vid +
                                              R"(","url":"http://shop.example/cart","title":"<img src=x onerror=alert(1)>"})"),
              "");
    ASSERT_TRUE(WaitUntil([&] { return detail->toPlainText().contains(QStringLiteral("<img src=x onerror=alert(1)>")); }))
        << detail->toPlainText().toStdString();
    EXPECT_TRUE(detail->toPlainText().contains(QStringLiteral("http://shop.example/cart")));
    details->tabs()->setCurrentIndex(DetailPanel::InfoTab);
    // The facts show the new page too.
    EXPECT_TRUE(detail->toPlainText().contains(QStringLiteral("http://shop.example/cart")));

    // The operator types and presses Enter.
    QTextEdit* input = workbench->chatPane()->inputEditor()->editor();
    input->setFocus();
    // Chinese text arrives committed by the input method; Enter is a plain key press.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral(u"您好，价格是100元"));
    QCoreApplication::sendEvent(input, &commit);
    QTest::keyClick(input, Qt::Key_Return);
    std::string inbox;
    ASSERT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":200})");
        return inbox.find(U8(u8"您好，价格是100元")) != std::string::npos;
    })) << inbox;
    EXPECT_TRUE(input->toPlainText().isEmpty());

    // The visitor answers; the transcript shows both lines.
    ASSERT_NE(sim.Control("visitor/send", R"({"vid":")" + vid + U8(u8R"(","msg":"太贵了<b>吧</b>"})")), "");
    QTextBrowser* transcript = workbench->chatPane()->chatView()->documentView();
    ASSERT_TRUE(WaitUntil([&] { return transcript->toPlainText().contains(QStringLiteral(u"太贵了<b>吧</b>")) ||
                                       transcript->toPlainText().contains(QStringLiteral(u"太贵了吧")); }))
        << transcript->toPlainText().toStdString();
    EXPECT_TRUE(transcript->toPlainText().contains(QStringLiteral(u"您好，价格是100元")));

    // What the visitor is typing shows in the preview line.
    ASSERT_NE(sim.Control("visitor/type", R"({"vid":")" + vid + U8(u8R"(","text":"那我现在下单"})")), "");
    ASSERT_TRUE(WaitUntil([&] {
        return workbench->chatPane()->findChild<QPlainTextEdit*>(QStringLiteral("mmoPreMsg"))->toPlainText() == QStringLiteral(u"那我现在下单");
    })) << workbench->chatPane()->findChild<QPlainTextEdit*>(QStringLiteral("mmoPreMsg"))->toPlainText().toStdString();

    // A file that cannot be sent is refused at once with the reason; the transcript does not name it.
    workbench->chatPane()->SendFile(QStringLiteral("/dev/zero"));
    EXPECT_TRUE(workbench->chatPane()->findChild<QWidget*>(QStringLiteral("pnlChatTip"))->isVisible());
    EXPECT_FALSE(workbench->chatPane()->findChild<QLabel*>(QStringLiteral("lblChatTip"))->text().isEmpty());
    EXPECT_FALSE(transcript->toPlainText().contains(QStringLiteral("/dev/zero")));

    // The web window was preloaded hidden: it holds its page's address but started no browser engine.
    EXPECT_FALSE(workbench->webWindow()->isVisible());
    EXPECT_EQ(workbench->webWindow()->webView(), nullptr);

    // A second, browsing visitor: the operator may invite it, but not write to it.
    const std::string other = Field(sim.Control("visitor/arrive", R"({"site":"demo","ip":"10.4.5.6"})"), "vid");
    Visitor* browsing = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        browsing = FindVisitor(client.visitors(), other);
        return browsing != nullptr && (&workbench->visitorList()->Model())->RowOf(browsing) >= 0;
    }));
    list->FocusVisitor(browsing);
    ASSERT_EQ(workbench->currentVisitor(), browsing);
    QTest::keyClicks(input, QStringLiteral("are you there"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(workbench->chatPane()->findChild<QWidget*>(QStringLiteral("pnlChatTip"))->isVisible());
    EXPECT_EQ(workbench->chatPane()->findChild<QLabel*>(QStringLiteral("lblChatTip"))->text(), QStringLiteral(u"未与您对话，不能发消息"));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("are you there")) << "a refused send keeps the input";
    QTest::mouseClick(workbench->findChild<QToolButton*>("btnInvite"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + other + R"(","wait_ms":200})");
        return inbox.find("\"invite\"") != std::string::npos;
    })) << inbox;

    // A message in the chat that is not shown counts as unseen until the counter button opens it.
    ASSERT_NE(sim.Control("visitor/send", R"({"vid":")" + vid + R"(","msg":"still there?"})"), "");
    auto* unseen = workbench->findChild<QToolButton*>("btnMsgNum2");
    ASSERT_TRUE(WaitUntil([&] { return unseen->text() == QStringLiteral("1"); }));
    QTest::mouseClick(workbench->findChild<QToolButton*>("btnMsgNum"), Qt::LeftButton);
    EXPECT_EQ(workbench->currentVisitor(), FindVisitor(client.visitors(), vid));
    EXPECT_EQ(unseen->text(), QString());
    EXPECT_TRUE(transcript->toPlainText().contains(QStringLiteral("still there?")));

    // Inviting a visitor already in a chat is refused with a message.
    QTest::mouseClick(workbench->findChild<QToolButton*>("btnInvite"), Qt::LeftButton);
    EXPECT_EQ(test::TakeMessage(workbench), QStringLiteral(u"不能邀请该访客对话"));

    // The visitor leaves while the operator looks at it: its facts say so.
    EXPECT_FALSE(detail->toPlainText().contains(QStringLiteral(u"离开")))
        << detail->toPlainText().toStdString();
    ASSERT_NE(sim.Control("visitor/leave", R"({"vid":")" + vid + R"("})"), "");
    ASSERT_TRUE(WaitUntil([&] { return detail->toPlainText().contains(QStringLiteral(u"离开")); }))
        << detail->toPlainText().toStdString();
}

}  // namespace
}  // namespace morvale::ui
