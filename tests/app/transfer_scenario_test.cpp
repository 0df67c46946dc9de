// A chat handed to a colleague through the service's transfer page: the operator picks the colleague
// in the transfer window, the window closes itself, the colleague (a second operator, morvale-cli in
// its own process) accepts, and the visitor is told who serves the chat now.

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QToolButton>

#include "chatting_workbench.h"
#include "ui/tools/transfer_form.h"
#include "ui/workbench/visitor_dialogs.h"

namespace morvale::ui {
namespace {

using test::WaitUntil;

class TransferScenario : public test::ChattingWorkbench {};

TEST_F(TransferScenario, TheColleaguePickedOnTheTransferPageTakesTheChatOver) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    morvale::test::Cli colleague({"--site", "demo", "--user", "op02", "--pass", "123456", "--base-url", sim.BaseUrl(),
                                  "--json"});
    ASSERT_NE(colleague.WaitFor({"\"cb\":\"CbcVisitorAll\""}), "");

    QToolButton* button = workbench->chatPane()->transferButton();
    TTransferForm* dialog = workbench->findChild<VisitorDialogs*>()->transferDialog();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    // The window names the visitor whose chat it hands over.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral(u"转接对话 - 访客[10.1.2.3]"));
    // The page lists the colleague as online, with a link that performs the transfer; a click on it.
    ASSERT_TRUE(WaitUntil([&] { return dialog->webView() != nullptr && dialog->title() == QStringLiteral(u"转接对话"); },
                          30000));
    auto* view = qobject_cast<QWebEngineView*>(dialog->webView());
    ASSERT_NE(view, nullptr);
    const QString link = QStringLiteral("document.querySelector('a[href*=\"to=\"]')");
    bool listed = false;
    ASSERT_TRUE(WaitUntil([&] {
        view->page()->runJavaScript(link + QStringLiteral(" !== null"),
                                                 [&](const QVariant& found) { listed = found.toBool(); });
        return listed;
    }));
    view->page()->runJavaScript(link + QStringLiteral(".click();"));
    // The page answers with its close command: the window goes away by itself.
    ASSERT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }, 30000));

    // The colleague is asked to take the chat over and accepts it.
    ASSERT_NE(colleague.WaitFor({"\"cb\":\"CbcVisitorCall\"", "\"vid\":\"" + vid + "\""}), "");
    colleague.Send("accept " + vid);
    ASSERT_NE(colleague.WaitFor({"\"cb\":\"CbcVisitorChat\"", "\"vid\":\"" + vid + "\""}), "");

    // The visitor is told, and this workbench no longer serves the chat.
    const std::string inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"("})");
    EXPECT_NE(inbox.find(R"("type":"transfer")"), std::string::npos) << inbox;
    ASSERT_TRUE(WaitUntil([&] {
        const Visitor* v = FindVisitor(Session().visitors(), vid);
        return v != nullptr && v->state == vsChatOther;
    }));
    colleague.Send("quit");
}

}  // namespace
}  // namespace morvale::ui
