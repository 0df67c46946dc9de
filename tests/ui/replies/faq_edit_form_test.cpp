// The reply editor on real widgets: loading, what the fields show for each kind of node, editing,
// the buttons, the delete question, drops, and saving through to the upload file and back to rest.

#include "ui/replies/faq_edit_form.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

#include "net/net.h"
#include "session/client.h"
#include "support/qt_wait.h"
#include "ui/common/qt_executor.h"

namespace morvale::ui {
namespace {

using test::WaitUntil;

// One category holding one reply, plus one reply at the root. The editor shows both under its
// single top node, so the top item has two children.
constexpr const char* kLibrary =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><root><c n=\"问候\"><i n=\"你好\">您好</i></c>"
    "<i n=\"再见\">感谢光临</i></root>\r\n";

// Each test starts from a fresh editor that is loaded with kLibrary and shown, so selection and
// visibility checks act on real, visible widgets.
class ReplyEditor : public testing::Test {
  protected:
    void SetUp() override {
        editor.ReloadFAQ(kLibrary);
        editor.show();
    }
    // Controls are found by object name, so the tests press the same buttons the operator does.
    QToolButton* Button(const char* name) { return editor.findChild<QToolButton*>(QLatin1String(name)); }
    QTreeWidgetItem* Top() { return editor.tree()->topLevelItem(0); }
    // Answers the open delete question.
    QString Answer(QMessageBox::StandardButton answer) {
        QMessageBox* box = nullptr;
        if (!WaitUntil([&] {
                box = editor.findChild<QMessageBox*>();
                return box != nullptr && box->isVisible();
            }))
            return QStringLiteral("<none>");
        const QString text = box->text();
        box->button(answer)->click();
        // Flushes deferred deletes so that an answered box is really gone before the next
        // findChild. The top-node check in the delete test relies on this to see no box at all.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return text;
    }

    // Declared before the editor because the editor takes the client by reference. Members are
    // built in declaration order and destroyed in reverse, so the client outlives the editor.
    QtExecutor executor;
    Client client{std::make_unique<Net>(), executor, ClientOptions{"morvale", "http://127.0.0.1:1"}};
    TFAQEditForm editor{client};
};

// Each kind of node sets the fields differently. A category shows its name with the content
// hidden, a reply shows its title and content, and the top node hides both. Reloading with an
// empty document leaves only the top node, which is selected.
TEST_F(ReplyEditor, TheFieldsFollowTheKindOfTheSelectedNode) {
    ASSERT_EQ(editor.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(Top()->text(0), QStringLiteral(u"快捷回复"));
    ASSERT_EQ(Top()->childCount(), 2);
    EXPECT_TRUE(Top()->isExpanded());
    EXPECT_EQ(editor.tree()->currentItem(), Top()->child(0)) << "the first node is selected";
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral(u"目录名"));
    EXPECT_EQ(editor.findChild<QLineEdit*>(QStringLiteral("edtName"))->text(), QStringLiteral(u"问候"));
    EXPECT_TRUE(editor.findChild<QPlainTextEdit*>(QStringLiteral("mmoContent"))->isHidden());

    editor.tree()->setCurrentItem(Top()->child(1));
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral(u"标题"));
    EXPECT_EQ(editor.findChild<QLineEdit*>(QStringLiteral("edtName"))->text(), QStringLiteral(u"再见"));
    EXPECT_FALSE(editor.findChild<QPlainTextEdit*>(QStringLiteral("mmoContent"))->isHidden());
    EXPECT_EQ(editor.findChild<QPlainTextEdit*>(QStringLiteral("mmoContent"))->toPlainText(), QStringLiteral(u"感谢光临"));

    editor.tree()->setCurrentItem(Top());
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral(u"快捷回复根目录"));
    EXPECT_TRUE(editor.findChild<QLineEdit*>(QStringLiteral("edtName"))->isHidden());
    EXPECT_TRUE(editor.findChild<QPlainTextEdit*>(QStringLiteral("mmoContent"))->isHidden());
    editor.tree()->collapseItem(Top());
    // Collapsing the top node is undone, so the library always stays in view under it.
    EXPECT_TRUE(Top()->isExpanded()) << "the top node stays open";

    editor.ReloadFAQ("");
    EXPECT_EQ(editor.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(Top()->childCount(), 0);
    EXPECT_EQ(editor.tree()->currentItem(), Top());
}

TEST_F(ReplyEditor, NewNodesAreSelectedAndEditedInPlace) {
    // With a reply selected, the new reply becomes the last child of that reply's parent, here
    // index 2 of the top node.
    editor.tree()->setCurrentItem(Top()->child(1));  // a reply: the new node is its sibling
    Button("btnAddItem")->click();
    ASSERT_EQ(Top()->childCount(), 3);
    QTreeWidgetItem* added = Top()->child(2);
    EXPECT_EQ(editor.tree()->currentItem(), added);
    EXPECT_EQ(added->text(0), QStringLiteral(u"新建快捷回复"));
    EXPECT_EQ(editor.findChild<QPlainTextEdit*>(QStringLiteral("mmoContent"))->toPlainText(), QStringLiteral(u"请添加内容"));

    editor.findChild<QLineEdit*>(QStringLiteral("edtName"))->selectAll();
    // Typing the name updates the tree item at once, and the content edit reaches the selected
    // node's data without any save step.
    QTest::keyClicks(editor.findChild<QLineEdit*>(QStringLiteral("edtName")), QStringLiteral("Hi"));
    EXPECT_EQ(added->text(0), QStringLiteral("Hi"));
    editor.findChild<QPlainTextEdit*>(QStringLiteral("mmoContent"))->setPlainText(QStringLiteral(u"早上好"));
    FAQNode* node = editor.selectedNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->data.name, "Hi");
    EXPECT_EQ(node->data.content, "早上好");

    // With a category selected, the new category goes in as its last child, behind the existing
    // reply 你好.
    editor.tree()->setCurrentItem(Top()->child(0));  // a category: the new one goes inside
    Button("btnAddCategory")->click();
    ASSERT_EQ(Top()->child(0)->childCount(), 2);
    EXPECT_EQ(editor.tree()->currentItem(), Top()->child(0)->child(1));
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QStringLiteral(u"目录名"));

    Button("btnUp")->click();
    EXPECT_EQ(Top()->child(0)->child(0)->text(0), QStringLiteral(u"新建分类"));
    EXPECT_EQ(editor.tree()->currentItem(), Top()->child(0)->child(0)) << "the moved node stays selected";
}

// The question quotes the node's name. No deletes nothing, Yes removes the category together with
// its reply, and the top node gets no question at all.
TEST_F(ReplyEditor, DeleteAsksFirstAndNeverTakesTheTopNode) {
    editor.tree()->setCurrentItem(Top()->child(0));
    Button("btnDel")->click();
    EXPECT_EQ(Answer(QMessageBox::No), QStringLiteral(u"删除“问候”吗？"));
    EXPECT_EQ(Top()->childCount(), 2);
    Button("btnDel")->click();
    EXPECT_EQ(Answer(QMessageBox::Yes), QStringLiteral(u"删除“问候”吗？"));
    ASSERT_EQ(Top()->childCount(), 1);
    EXPECT_EQ(Top()->child(0)->text(0), QStringLiteral(u"再见"));

    editor.tree()->setCurrentItem(Top());
    Button("btnDel")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.findChild<QMessageBox*>(), nullptr);
}

// The question stays open while the tree is replaced. Answering Yes afterwards must not touch the
// new tree, so 问候 keeps its one reply, even though the question still names the old node.
TEST_F(ReplyEditor, AQuestionAnsweredAfterAReloadDeletesNothing) {
    editor.tree()->setCurrentItem(Top()->child(0)->child(0));
    Button("btnDel")->click();
    editor.ReloadFAQ(kLibrary);  // the library changed meanwhile: the asked-about node is gone
    EXPECT_EQ(Answer(QMessageBox::Yes), QStringLiteral(u"删除“你好”吗？"));
    ASSERT_EQ(Top()->childCount(), 2);
    EXPECT_EQ(Top()->child(0)->childCount(), 1);
}

// DropNode is called directly with model nodes. A refused drop leaves the tree as it was. An
// accepted drop makes the reply the category's last child, selects it and opens the category.
TEST_F(ReplyEditor, DropsFollowTheRulesAndShowTheNewShape) {
    FAQNode* top = editor.model().top();
    FAQNode* category = top->children[0].get();
    FAQNode* reply = top->children[1].get();
    EXPECT_FALSE(editor.DropNode(reply, top)) << "a reply cannot be dropped on the top node";
    EXPECT_TRUE(editor.DropNode(reply, category));
    ASSERT_EQ(Top()->childCount(), 1);
    ASSERT_EQ(Top()->child(0)->childCount(), 2);
    EXPECT_EQ(Top()->child(0)->child(1)->text(0), QStringLiteral(u"再见"));
    EXPECT_EQ(editor.tree()->currentItem(), Top()->child(0)->child(1));
    EXPECT_TRUE(Top()->child(0)->isExpanded());
}

// Pressing save puts the editor in the saving state, shows the status line and writes the upload
// file. In that file the new category is the root's last child, written as an empty element.
TEST_F(ReplyEditor, SavingWritesTheDocumentAndWaitsForTheService) {
    editor.tree()->setCurrentItem(Top());
    Button("btnAddCategory")->click();
    editor.findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
    EXPECT_TRUE(editor.saving());
    EXPECT_FALSE(editor.findChild<QLabel*>(QStringLiteral("lbl_status"))->isHidden());
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("lbl_status"))->text(), QStringLiteral(u"正在保存，请稍后..."));
    QFile file(QString::fromStdString(editor.uploadPath()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray document = file.readAll();
    EXPECT_TRUE(document.startsWith("<?xml version=\"1.0\" encoding=\"gb2312\"?>"));
    EXPECT_TRUE(document.endsWith("<c n=\"新建分类\"></c></root>")) << document.toStdString();

    // The operator is told how the save ended: done, or failed (a lost upload no longer waits for ever).
    const struct {
        CallbackCode code;
        const char16_t* says;
    } outcomes[] = {{CbcFAQUpOK, u"快捷回复已保存"}, {CbcFAQUpFailed, u"快捷回复保存失败"}};
    for (const auto& outcome : outcomes) {
        // The first outcome ends the saving state, so save is pressed again to have something for
        // the next outcome to end.
        if (!editor.saving()) editor.findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
        // The call carries the result code; the OK code goes with 0, every other code with 1.
        client.Notify(outcome.code, {}, outcome.code == CbcFAQUpOK ? 0 : 1);
        EXPECT_FALSE(editor.saving());
        EXPECT_TRUE(editor.findChild<QLabel*>(QStringLiteral("lbl_status"))->isHidden());
        QMessageBox* box = editor.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().startsWith(QString::fromUtf16(outcome.says))) << box->text().toStdString();
        // The box is closed and deleted so that the next iteration's findChild finds only the new
        // box.
        box->done(QMessageBox::Ok);
        delete box;
    }

    // Closing also ends the saving state; unsaved edits stay until the next reload.
    editor.findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
    editor.findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    EXPECT_FALSE(editor.isVisible());
    EXPECT_FALSE(editor.saving());
}

// Here the upload is refused at once: saving() is already false after the click, and the failure
// box appears without any service answer.
TEST(ReplyEditorUpload, ARefusedUploadSaysSoInsteadOfWaitingForEver) {
    QtExecutor executor;
    Client client{std::make_unique<Net>(), executor, ClientOptions{"morvale", "http://127.0.0.1:1", 16}};
    // Kept outside the scope so that the file can still be checked after the editor is destroyed.
    std::string path;
    {
        TFAQEditForm editor{client};
        editor.ReloadFAQ(kLibrary);
        editor.show();
        path = editor.uploadPath();
        editor.findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
        EXPECT_FALSE(editor.saving());
        QMessageBox* box = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            box = editor.findChild<QMessageBox*>();
            return box != nullptr && box->isVisible();
        }));
        EXPECT_TRUE(box->text().startsWith(QStringLiteral(u"快捷回复保存失败："))) << box->text().toStdString();
        box->done(QMessageBox::Ok);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    // Destroying the editor removes its upload file, so a file that exists inside the block and is
    // gone afterwards shows who owns it.
    EXPECT_FALSE(std::filesystem::exists(path)) << "the upload file goes with the editor";
}

}  // namespace
}  // namespace morvale::ui
