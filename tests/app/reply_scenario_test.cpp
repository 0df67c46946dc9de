// The reply windows in a whole workbench against the stand-in service: the library arrives after
// sign-in, a docked reply goes into the chat (sent, or with Ctrl only put in the input), the windows
// switch between docked and floating, and an administrator's upload reaches a second operator.

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "chatting_workbench.h"
#include "protocol/in_packet.h"
#include "support/reply_tree.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/common/qt_text.h"
#include "ui/replies/faq_edit_form.h"
#include "ui/replies/faq_form.h"

namespace morvale::ui {
namespace {

using test::WaitUntil;

class ReplyScenario : public test::ChattingWorkbench {};

TEST_F(ReplyScenario, ADockedReplyGoesIntoTheChatAndTheWindowsSwitch) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    TFAQForm* docked = workbench->dockedReplies();
    TFAQForm* floating = workbench->floatingReplies();
    // The library reaches the client only after sign-in, so the test waits for its two top-level
    // groups rather than reading the tree at once; the floating window is checked straight after
    // because both windows reload from the same download.
    ASSERT_TRUE(WaitUntil([&] { return docked->tree()->topLevelItemCount() == 2; }));
    EXPECT_EQ(floating->tree()->topLevelItemCount(), 2) << "both windows reload";
    EXPECT_TRUE(docked->isVisible());
    EXPECT_FALSE(floating->isVisible());

    // ReplyItem finds an item by its group/name path and returns null if it is absent, so the
    // assert stops the test before the double-click uses a null item.
    QTreeWidgetItem* greeting = morvale::test::ReplyItem(*docked, QStringLiteral(u"常用语/问候"));
    ASSERT_NE(greeting, nullptr);
    docked->tree()->expandAll();
    // A plain double-click sends the reply at once: it appears in the transcript and the message
    // input stays empty.
    morvale::test::DoubleClickReply(*docked, greeting);
    ASSERT_TRUE(
        WaitUntil([&] { return Transcript().contains(QStringLiteral(u"您好，请问有什么可以帮您？")); }));
    EXPECT_TRUE(workbench->chatPane()->inputEditor()->GetInputHtml().empty());

    // With Ctrl held, the same gesture only puts the text into the input; the two checks below
    // confirm it is there and was not sent.
    morvale::test::DoubleClickReply(
        *docked, morvale::test::ReplyItem(*docked, QStringLiteral(u"常用语/稍等")), Qt::ControlModifier);
    EXPECT_NE(ToQ(workbench->chatPane()->inputEditor()->GetInputHtml())
                  .indexOf(QStringLiteral(u"请稍等，我帮您查一下。")),
              -1);
    EXPECT_FALSE(Transcript().contains(QStringLiteral(u"请稍等，我帮您查一下。")))
        << "Ctrl only fills the input";

    // Found through the filter and put in with Ctrl+Enter: the keyboard is back in the message input.
    workbench->chatPane()->inputEditor()->ResetInput();
    docked->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->setFocus();
    docked->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->setText(QStringLiteral(u"稍等"));  // as an input method commits it
    QTest::keyClick(docked->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_NE(ToQ(workbench->chatPane()->inputEditor()->GetInputHtml())
                  .indexOf(QStringLiteral(u"请稍等，我帮您查一下。")),
              -1);
    EXPECT_EQ(workbench->focusWidget(), workbench->chatPane()->inputEditor()->editor());
    docked->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->clear();

    // Switching to floating hides the docked panel pnlQuick, shows the floating window and starts
    // its top-hide timer; switching back stops that timer and shows the docked panel again.
    docked->findChild<QToolButton*>(QStringLiteral("btnChangeWin"))->click();
    EXPECT_TRUE(floating->isVisible());
    EXPECT_FALSE(workbench->findChild<QWidget*>(QStringLiteral("pnlQuick"))->isVisible());
    EXPECT_TRUE(floating->topHideTimer().isActive());
    floating->findChild<QToolButton*>(QStringLiteral("btnChangeWin"))->click();
    EXPECT_FALSE(floating->isVisible());
    EXPECT_FALSE(floating->topHideTimer().isActive());
    EXPECT_TRUE(workbench->findChild<QWidget*>(QStringLiteral("pnlQuick"))->isVisible());
    EXPECT_TRUE(docked->isVisible());
}

// A second operator of the site, signed in with a plain session of its own.
class SecondOperator : public ClientListener {
  public:
    // A null login packet counts as a failed sign-in, so loggedIn only becomes true on a packet
    // whose ok is set.
    void OnClientCallback(const CallbackInfo& info) override {
        if (info.code == CbcLogin) {
            const auto* p = static_cast<const InLoginPacket*>(info.packet());
            loggedIn = p != nullptr && p->ok;
        }
        // Each finished download reloads the form from the user's local library path; replies is
        // null until the test sets it, so the check guards the call.
        if (info.code == CbcFileDownloaded && replies) replies->ReloadFAQ(client->user()->faqLocalPath);
    }
    Client* client = nullptr;
    TFAQForm* replies = nullptr;
    bool loggedIn = false;
};

TEST_F(ReplyScenario, AnUploadedLibraryReachesTheOtherOperators) {
    SecondOperator op02;
    op02.client = client.get();
    // The second operator's own reply form runs on the same client object as op02, in docked mode,
    // and is never shown.
    TFAQForm op02Replies(*client, TFAQForm::Mode::Docked);
    op02.replies = &op02Replies;
    client->ClearProxy();
    client->RegisterWindow(&op02);
    // The unique_ptr with a custom deleter acts as a scope guard: it is declared after op02, so it
    // is destroyed first and unregisters the listener even when an ASSERT returns early.
    const std::unique_ptr<SecondOperator, std::function<void(SecondOperator*)>> unregister(
        &op02, [this](SecondOperator* listener) { client->UnregisterWindow(listener); });
    client->SetUser(std::make_unique<User>("demo", "op02", "123456"));
    client->StartNet();
    client->LoginServer();
    ASSERT_TRUE(WaitUntil([&] { return op02.loggedIn; }, 30000));
    client->StartKeepalive();
    // Fetching the library ends in the CbcFileDownloaded callback, which fills op02Replies; the
    // wait below depends on that.
    client->FAQFromUrl(client->user()->faqUrl);
    ASSERT_TRUE(WaitUntil([&] { return op02Replies.tree()->topLevelItemCount() == 2; }, 30000));

    RememberDemoSignIn();  // the administrator's workbench
    load = std::make_unique<TLoadForm>();
    ASSERT_TRUE(load->RunStartup());
    workbench = load->mainForm();
    TFAQForm* docked = workbench->dockedReplies();
    ASSERT_TRUE(WaitUntil([&] { return docked->tree()->topLevelItemCount() == 2; }));

    docked->findChild<QToolButton*>(QStringLiteral("btnEdit"))->click();
    TFAQEditForm* editor = docked->editor();
    ASSERT_TRUE(editor->isVisible());
    editor->tree()->setCurrentItem(editor->tree()->topLevelItem(0));
    editor->findChild<QToolButton*>(QStringLiteral("btnAddItem"))->click();
    editor->findChild<QLineEdit*>(QStringLiteral("edtName"))->setText(QString());
    // Each character is sent as a key press with key code 0 and only text, the way committed
    // input-method text arrives.
    for (QChar c : QStringLiteral(u"营业时间")) {  // typed as an input method delivers it
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(editor->findChild<QLineEdit*>(QStringLiteral("edtName")), &press);
    }
    editor->findChild<QPlainTextEdit*>(QStringLiteral("mmoContent"))->setPlainText(QStringLiteral(u"每天 9:00 - 21:00 <在线>"));
    editor->findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
    // Saving is still true straight after the click because the upload completes asynchronously;
    // the wait below ends when the service confirms it.
    EXPECT_TRUE(editor->saving());
    ASSERT_TRUE(WaitUntil([&] { return !editor->saving(); }, 30000)) << "the service confirms the upload";

    // Every operator of the site is told and downloads the new library.
    ASSERT_TRUE(WaitUntil([&] { return op02Replies.tree()->topLevelItemCount() == 3; }, 30000));
    // The new item is appended after the two existing groups, so it sits at index 2.
    QTreeWidgetItem* added = op02Replies.tree()->topLevelItem(2);
    EXPECT_EQ(added->text(0), QStringLiteral(u"营业时间"));
    op02Replies.tree()->setCurrentItem(added);
    // The preview shows the content as plain text, so the angle brackets stay literal characters.
    EXPECT_EQ(op02Replies.preview()->toPlainText(), QStringLiteral(u"每天 9:00 - 21:00 <在线>"));
    ASSERT_TRUE(WaitUntil([&] { return docked->tree()->topLevelItemCount() == 3; }));
}

}  // namespace
}  // namespace morvale::ui
