// The guest-name dialog of the input bar against the stand-in service: it opens above its button for
// the chatting visitor, takes at most 20 characters, sends nothing for an empty name and hides when
// the operator looks at another visitor; the transfer needs the operator's own chat.

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "chatting_workbench.h"
#include "ui/tools/guest_name_form.h"
#include "ui/tools/transfer_form.h"
#include "ui/workbench/visitor_dialogs.h"

namespace morvale::ui {
namespace {

using test::WaitUntil;

class VisitorDialogsScenario : public test::ChattingWorkbench {
  protected:
    int GuestRequests() {
        const std::string log = sim.Control("log", "{}");
        int n = 0;
        for (std::size_t at = log.find("asetguest.php"); at != std::string::npos; at = log.find("asetguest.php", at + 1))
            ++n;
        return n;
    }
};

TEST_F(VisitorDialogsScenario, AGuestNameIsNotedAboveTheButtonAndReachesTheVisitor) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    QToolButton* button = workbench->chatPane()->guestButton();
    EXPECT_EQ(button->text(), QStringLiteral(u"备注"));
    EXPECT_EQ(workbench->chatPane()->transferButton()->text(), QStringLiteral(u"转接"));
    TGuestNameForm* dialog = workbench->findChild<VisitorDialogs*>()->guestNameDialog();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral(u"修改备注姓名"));
    Visitor* v = FindVisitor(Session().visitors(), vid);
    ASSERT_NE(v, nullptr);
    ASSERT_FALSE(v->guestId.empty());
    EXPECT_EQ(dialog->guestKey(), v->guestId);
    EXPECT_EQ(dialog->frameGeometry().left(), button->mapToGlobal(QPoint(0, 0)).x());
    EXPECT_EQ(dialog->frameGeometry().bottom() + 1, button->mapToGlobal(QPoint(0, 0)).y());

    // Enter with nothing typed: hidden, nothing sent.
    QLineEdit* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edtName"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(GuestRequests(), 0);

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    // Typed one character at a time, as a keyboard or input method delivers them.
    for (QChar c : QStringLiteral(u"一二三四五六七八九十一二三四五六七八九十多")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
    }
    EXPECT_EQ(edit->text(), QStringLiteral(u"一二三四五六七八九十一二三四五六七八九十")) << "the 21st character is refused";
    edit->setText(QStringLiteral(u"王先生"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(WaitUntil([&] {
        v = FindVisitor(Session().visitors(), vid);
        return v != nullptr && v->guestName == "\xcd\xf5\xcf\xc8\xc9\xfa";  // "王先生" in GBK
    }));

    // Opened again it shows the noted name; looking at another visitor hides it.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->guestKey(), v->guestId);
    EXPECT_EQ(edit->text(), QStringLiteral(u"王先生"));
    const std::string other = test::Field(sim.Control("visitor/arrive", R"({"site":"demo"})"), "vid");
    Visitor* browsing = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        browsing = FindVisitor(Session().visitors(), other);
        return browsing != nullptr && (&workbench->visitorList()->Model())->RowOf(browsing) >= 0;
    }));
    workbench->visitorList()->FocusVisitor(browsing);
    EXPECT_FALSE(dialog->isVisible());
    // A visitor that is not chatting with this operator has nothing to transfer.
    QTest::mouseClick(workbench->chatPane()->transferButton(), Qt::LeftButton);
    EXPECT_FALSE(workbench->findChild<VisitorDialogs*>()->transferDialog()->isVisible());
}

}  // namespace
}  // namespace morvale::ui
