// The reply window on real widgets: loading a library file, the preview, the click and double-click
// rules with and without Ctrl against a recording paste target, the refresh lock, the editor's
// permission check, switching between docked and floating, the reply hot key and the edge auto-hide.

#include "ui/replies/faq_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "core/log.h"
#include "net/net.h"
#include "session/client.h"
#include "support/qt_wait.h"
#include "support/reply_tree.h"
#include "ui/common/qt_executor.h"
#include "ui/common/qt_text.h"
#include "ui/replies/faq_edit_form.h"

namespace morvale::ui {
namespace {

using test::WaitUntil;

// GBK, as the service stores it: a category with two replies, a reply at the root, an empty category.
constexpr const char* kLibrary =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp \"&#160;\">]><root>"
    "<c n=\"问候\"><i n=\"你好\">您好，请问有什么可以帮您？</i><i n=\"稍等\">请稍等&lt;1分钟&gt;</i></c>"
    "<i n=\"再见\">感谢光临</i><c n=\"空\"></c></root>";

// State shared between the test and the RecordingTarget the form owns. The test changes its fields
// to change what the target reports, and reads back what was sent.
struct PasteLog {
    bool mainWindow = false;
    bool alive = true;
    std::string title = "Mousepad - notes.txt";
    int tracks = 0;
    std::vector<std::pair<bool, bool>> pastes;  // (send, activate)
    // Filled on every SendPaste that reaches a live target, including clipboard-only ones. pastes
    // grows only for real pastes.
    std::vector<std::string> texts;             // the plain text of every reply meant for the target
    bool clipboardOnly = false;                 // a desktop where nothing types into other programs
};

// The form owns the target, but the log is shared, so the test can keep inspecting it through the
// fixture's pointer.
class RecordingTarget : public PasteTarget {
  public:
    explicit RecordingTarget(std::shared_ptr<PasteLog> log) : log_(std::move(log)) {}
    // True when the target changed since the last call, as the tracker says.
    bool Track() override {
        ++log_->tracks;
        // The first call always reports a change, because the seen title starts empty while the
        // log's default title is not.
        const bool changed = log_->title != seenTitle_ || log_->mainWindow != seenMain_;
        seenTitle_ = log_->title;
        seenMain_ = log_->mainWindow;
        return changed;
    }
    PasteResult SendPaste(const std::string& text, bool send, bool activate) override {
        // A target that is gone records nothing, so both texts and pastes stay empty for it.
        if (!log_->alive) return PasteResult::TargetGone;
        log_->texts.push_back(text);
        // The text is recorded, but no paste is, so the test can tell a clipboard-only delivery
        // from a real paste.
        if (log_->clipboardOnly) return PasteResult::OnClipboard;
        log_->pastes.emplace_back(send, activate);
        return PasteResult::Pasted;
    }
    std::string Title() const override { return log_->title; }
    bool IsMainWindow() const override { return log_->mainWindow; }

  private:
    std::shared_ptr<PasteLog> log_;
    std::string seenTitle_;
    bool seenMain_ = false;
};

// One call of OnReplyPicked: whether the reply should be sent, and its text.
struct Picked {
    bool send;
    std::string content;
};

class ReplyWindow : public testing::Test {
  protected:
    // The log goes into the test's directory so Logged can read it. A signed-in user is needed
    // before the form is built, and the library is written as a file for ReloadFAQ to read.
    void SetUp() override {
        SetLogFilePath(dir.filePath(QStringLiteral("form.cdd")).toStdString());
        client.SetUser(std::make_unique<User>("demo", "admin", "pw"));
        libraryPath = WriteFile(QStringLiteral("demo_demo.xml"), kLibrary);
    }
    void TearDown() override { SetLogFilePath({}); }

    // EXPECT rather than ASSERT, so a failed open is reported while the returned path is still
    // given to the caller.
    std::string WriteFile(const QString& name, const std::string& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return file.fileName().toStdString();
    }
    // Every form gets a fresh RecordingTarget over the fixture's one log. Its callbacks append to
    // picked and hidden, and it is loaded and shown before the test uses it.
    std::unique_ptr<TFAQForm> MakeForm(TFAQForm::Mode mode) {
        auto form = std::make_unique<TFAQForm>(client, mode, std::make_unique<RecordingTarget>(paste));
        form->OnReplyPicked = [this](bool send, const std::string& content) {
            picked.push_back({send, content});
        };
        form->OnWindowHidden = [this](bool showDocked) { hidden.push_back(showDocked); };
        form->ReloadFAQ(libraryPath);
        form->show();
        return form;
    }
    // An empty array when the form has not logged anything yet, so the log file does not exist.
    QByteArray Logged() {
        QFile log(dir.filePath(QStringLiteral("form.cdd")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // The directory is declared first, so it outlives the executor and client built after it.
    // TearDown clears the log path before the directory goes away.
    QTemporaryDir dir;
    QtExecutor executor;
    Client client{std::make_unique<Net>(), executor, ClientOptions{"morvale", "http://127.0.0.1:1"}};
    std::string libraryPath;
    std::shared_ptr<PasteLog> paste = std::make_shared<PasteLog>();
    std::vector<Picked> picked;
    std::vector<bool> hidden;
};

// The library has three top-level nodes: 问候, 再见 and 空. The first node is a category, so the
// preview starts empty.
TEST_F(ReplyWindow, ShowsTheLibraryAndPreviewsTheSelectedOrHoveredReply) {
    auto form = MakeForm(TFAQForm::Mode::Docked);
    QTreeWidget* tree = form->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->currentItem(), morvale::test::ReplyItem(*form, QStringLiteral(u"问候")))
        << "the first node is selected";
    EXPECT_EQ(form->preview()->toPlainText(), QString()) << "a category has no preview";
    EXPECT_FALSE(tree->topLevelItem(0)->isExpanded());
    // find returns the first CR LF. That position equals size − 2 only when the single line break
    // is the text's last two bytes.
    EXPECT_EQ(form->libraryText().find("\r\n"), form->libraryText().size() - 2) << "one line, ended by CR LF";

    tree->setCurrentItem(morvale::test::ReplyItem(*form, QStringLiteral(u"再见")));
    EXPECT_EQ(form->preview()->toPlainText(), QStringLiteral(u"感谢光临"));

    // A single click opens and closes a category.
    QTreeWidgetItem* greetings = morvale::test::ReplyItem(*form, QStringLiteral(u"问候"));
    // One click toggles a category, so a second click at the same spot closes it again.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(greetings).center());
    EXPECT_TRUE(greetings->isExpanded());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(greetings).center());
    EXPECT_FALSE(greetings->isExpanded());

    // Expand and collapse all select the first node again.
    form->findChild<QToolButton*>(QStringLiteral("btnFullExpand"))->click();
    EXPECT_TRUE(greetings->isExpanded());
    EXPECT_EQ(tree->currentItem(), greetings);
    tree->setCurrentItem(morvale::test::ReplyItem(*form, QStringLiteral(u"问候/稍等")));
    // The library stores the text as &lt;1分钟&gt;, and the preview shows the decoded angle
    // brackets.
    EXPECT_EQ(form->preview()->toPlainText(), QStringLiteral(u"请稍等<1分钟>")) << "entities decoded";

    // Hovering a reply previews it without selecting it.
    QTest::mouseMove(
        tree->viewport(),
        tree->visualItemRect(morvale::test::ReplyItem(*form, QStringLiteral(u"问候/你好"))).center());
    // The preview follows the hover only after events are processed, hence the wait. The selection
    // stays on 稍等 throughout.
    ASSERT_TRUE(WaitUntil(
        [&] { return form->preview()->toPlainText() == QStringLiteral(u"您好，请问有什么可以帮您？"); }));
    EXPECT_EQ(tree->currentItem(), morvale::test::ReplyItem(*form, QStringLiteral(u"问候/稍等")));

    form->findChild<QToolButton*>(QStringLiteral("btnFullCollapse"))->click();
    EXPECT_FALSE(greetings->isExpanded());
    EXPECT_EQ(tree->currentItem(), greetings);
}

// The broken document holds a reply and an unclosed category, and both still show. A missing file
// or an empty path leaves the three loaded nodes in place.
TEST_F(ReplyWindow, ABrokenLibraryLoadsWhatItCanAndAMissingFileKeepsWhatIsShown) {
    auto form = MakeForm(TFAQForm::Mode::Docked);
    const std::string broken =
        WriteFile(QStringLiteral("broken.xml"), "<root><i n=\"one\">1</i><c n=\"two\"><i n=\"x\">");
    form->ReloadFAQ(broken);
    EXPECT_EQ(form->tree()->topLevelItemCount(), 2);
    EXPECT_TRUE(Logged().contains("[TFAQForm::ReloadFAQ]e=")) << Logged().toStdString();

    form->ReloadFAQ(libraryPath);
    ASSERT_EQ(form->tree()->topLevelItemCount(), 3);
    form->ReloadFAQ(dir.filePath(QStringLiteral("gone.xml")).toStdString());
    EXPECT_EQ(form->tree()->topLevelItemCount(), 3);
    form->ReloadFAQ("");  // nothing downloaded yet
    EXPECT_EQ(form->tree()->topLevelItemCount(), 3);

    // Nesting as deep as the reader allows loads without the window stalling.
    std::string deep = "<root>";
    // 5000 nested, unclosed categories. Only the outermost one is a top-level item, and the
    // wait-free assertion shows loading returned.
    for (int i = 0; i < 5000; ++i) deep += "<c n=\"d\">";
    form->ReloadFAQ(WriteFile(QStringLiteral("deep.xml"), deep));
    EXPECT_EQ(form->tree()->topLevelItemCount(), 1);
}

// pickedSend and pastedSend are 1 for sent, 0 for only placed, and -1 for nothing. A docked window
// hands the reply to the chat input. A floating window pastes into a foreign program, but goes to
// the chat input when the target is the main window.
TEST_F(ReplyWindow, DoubleClickRulesWithAndWithoutCtrl) {
    const struct {
        const char* name;
        TFAQForm::Mode mode;
        bool targetIsMainWindow;
        bool ctrl;
        const char* node;
        int pickedSend;  // -1: nothing picked for the chat input
        int pastedSend;  // -1: nothing pasted
    } cases[] = {
        {"docked: plain double click sends", TFAQForm::Mode::Docked, false, false, "再见", 1, -1},
        {"docked: with Ctrl only puts it in the input", TFAQForm::Mode::Docked, false, true, "再见", 0, -1},
        {"docked: a category does nothing", TFAQForm::Mode::Docked, false, false, "空", -1, -1},
        {"floating over a foreign window pastes and presses Enter", TFAQForm::Mode::Standalone, false, false,
         "再见", -1, 1},
        {"floating over a foreign window with Ctrl pastes only", TFAQForm::Mode::Standalone, false, true,
         "再见", -1, 0},
        {"floating over the workbench goes to the chat input", TFAQForm::Mode::Standalone, true, false,
         "再见", 1, -1},
        {"floating: a category does nothing", TFAQForm::Mode::Standalone, false, false, "问候", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard is cleared so the no-paste check cannot see text left over from an earlier
        // case.
        QApplication::clipboard()->clear();
        picked.clear();
        *paste = PasteLog{};
        paste->mainWindow = c.targetIsMainWindow;
        auto form = MakeForm(c.mode);
        morvale::test::DoubleClickReply(
            *form, morvale::test::ReplyItem(*form, ToQ(c.node)),
            c.ctrl ? Qt::KeyboardModifiers(Qt::ControlModifier) : Qt::KeyboardModifiers());
        if (c.pickedSend < 0) {
            EXPECT_TRUE(picked.empty());
        } else {
            ASSERT_EQ(picked.size(), 1u);
            EXPECT_EQ(picked[0].send, c.pickedSend == 1);
            EXPECT_EQ(picked[0].content, "感谢光临");
        }
        const QMimeData* clip = QApplication::clipboard()->mimeData();
        if (c.pastedSend < 0) {
            EXPECT_TRUE(paste->pastes.empty());
            EXPECT_TRUE(clip == nullptr || !clip->hasText() || clip->text().isEmpty());
        } else {
            ASSERT_EQ(paste->pastes.size(), 1u);
            // Every real paste also asks for the target to be activated, so only the send flag
            // varies between cases.
            EXPECT_EQ(paste->pastes[0], std::make_pair(c.pastedSend == 1, true));
            ASSERT_NE(clip, nullptr);
            EXPECT_EQ(clip->text(), QStringLiteral(u"感谢光临"));
            // The clipboard carries an HTML form of the reply besides its plain text.
            EXPECT_TRUE(clip->hasHtml());
        }
    }
}

// Ctrl pressed on the tree counts for the next double click even though the click itself carries
// no modifier. After the release, the reply is sent again.
TEST_F(ReplyWindow, CtrlSeenByTheTreeMakesADoubleClickPasteOnly) {
    auto form = MakeForm(TFAQForm::Mode::Docked);
    QTest::keyPress(form->tree(), Qt::Key_Control, Qt::ControlModifier);
    morvale::test::DoubleClickReply(*form, morvale::test::ReplyItem(*form, QStringLiteral(u"再见")));
    QTest::keyRelease(form->tree(), Qt::Key_Control, Qt::NoModifier);
    morvale::test::DoubleClickReply(*form, morvale::test::ReplyItem(*form, QStringLiteral(u"再见")));
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_FALSE(picked[0].send);
    EXPECT_TRUE(picked[1].send);
}

// A shown floating window tracks its target and names it in the label, using a fixed name when the
// target is the main window. When the target is gone, the reply only lands on the clipboard and
// the label says the window closed. Hiding the window stops tracking.
TEST_F(ReplyWindow, TheFloatingWindowNamesItsTargetAndKeepsTheReplyWhenTheTargetIsGone) {
    auto form = MakeForm(TFAQForm::Mode::Standalone);
    EXPECT_TRUE(form->tracking());
    ASSERT_TRUE(WaitUntil(
        [&] { return form->findChild<QLabel*>(QStringLiteral("lblfaq"))->text() == QStringLiteral(u"发给：Mousepad - notes.txt"); }));
    paste->mainWindow = true;
    ASSERT_TRUE(WaitUntil([&] { return form->findChild<QLabel*>(QStringLiteral("lblfaq"))->text() == QStringLiteral(u"发给：网站访客"); }));
    paste->mainWindow = false;
    paste->alive = false;
    morvale::test::DoubleClickReply(*form, morvale::test::ReplyItem(*form, QStringLiteral(u"再见")));
    EXPECT_TRUE(paste->pastes.empty());
    EXPECT_TRUE(picked.empty()) << "nothing goes anywhere else";
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral(u"感谢光临"));
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lblfaq"))->text(), QStringLiteral(u"发给：（窗口已关闭）"));
    form->hide();
    EXPECT_FALSE(form->tracking());
}

// Where nothing can type into another program (a Wayland desktop without a way to), the reply is on
// the clipboard and the window says so, and keeps saying it while the target stays the same.
TEST_F(ReplyWindow, WhereNothingCanTypeTheWindowSaysTheReplyIsOnTheClipboard) {
    auto form = MakeForm(TFAQForm::Mode::Standalone);
    paste->clipboardOnly = true;
    ASSERT_TRUE(WaitUntil([&] { return form->findChild<QLabel*>(QStringLiteral("lblfaq"))->text() == QStringLiteral(u"发给：Mousepad - notes.txt"); }));
    morvale::test::DoubleClickReply(*form, morvale::test::ReplyItem(*form, QStringLiteral(u"再见")));
    ASSERT_EQ(paste->texts.size(), 1u);
    // The reply reaches the target as UTF-8 bytes, hence the u8 literal in the comparison.
    EXPECT_EQ(paste->texts[0], reinterpret_cast<const char*>(u8"感谢光临"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral(u"感谢光临"));
    EXPECT_TRUE(picked.empty());
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lblfaq"))->text(), QStringLiteral(u"已复制，按 Ctrl+V 粘贴"));
    const int tracks = paste->tracks;
    // Waiting for two more Track calls makes sure the tracker has run while the target stayed the
    // same. Since Track reports no change, the note must still be shown afterwards.
    ASSERT_TRUE(WaitUntil([&] { return paste->tracks >= tracks + 2; }));
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lblfaq"))->text(), QStringLiteral(u"已复制，按 Ctrl+V 粘贴")) << "the note went at once";
}

// Refresh is disabled on click and enabled again only by the next ReloadFAQ, so repeated clicks
// cannot pile up.
TEST_F(ReplyWindow, RefreshStaysLockedUntilTheLibraryIsReloaded) {
    auto form = MakeForm(TFAQForm::Mode::Docked);
    form->refreshButton()->click();
    EXPECT_FALSE(form->refreshButton()->isEnabled());
    form->ReloadFAQ(libraryPath);
    EXPECT_TRUE(form->refreshButton()->isEnabled());
}

// A non-administrator gets a refusal and the editor stays hidden. After isAdmin is set, the editor
// opens with the library under its one top node: the three top-level nodes of kLibrary. Closing
// the form closes the editor.
TEST_F(ReplyWindow, OnlyAnAdministratorOpensTheEditor) {
    auto form = MakeForm(TFAQForm::Mode::Docked);
    QToolButton* edit = form->findChild<QToolButton*>(QStringLiteral("btnEdit"));
    EXPECT_EQ(edit->toolTip(), QStringLiteral(u"整理快捷回复"));
    edit->click();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        box = form->findChild<QMessageBox*>();
        return box != nullptr && box->isVisible();
    }));
    EXPECT_EQ(box->text(), QStringLiteral(u"您没有此权限！"));
    EXPECT_FALSE(form->editor()->isVisible());
    box->done(QMessageBox::Ok);

    client.user()->isAdmin = true;
    edit->click();
    ASSERT_TRUE(form->editor()->isVisible());
    // The editor shows the library under its top node.
    ASSERT_EQ(form->editor()->tree()->topLevelItemCount(), 1);
    EXPECT_EQ(form->editor()->tree()->topLevelItem(0)->childCount(), 3);
    form->close();
    EXPECT_FALSE(form->editor()->isVisible()) << "closing the window closes its editor";
}

TEST_F(ReplyWindow, HidingAWindowAsksForTheOtherOne) {
    QWidget panel;
    // Parented to a panel and given no paste target, as the main window would hold it.
    auto docked = std::make_unique<TFAQForm>(client, TFAQForm::Mode::Docked, nullptr, &panel);
    docked->OnWindowHidden = [this](bool showDocked) { hidden.push_back(showDocked); };
    panel.show();
    // Hiding the parent is not a mode switch, so no callback fires.
    panel.hide();  // the main window closed to the tray: no change of mode
    EXPECT_TRUE(hidden.empty());
    panel.show();
    docked->findChild<QToolButton*>(QStringLiteral("btnChangeWin"))->click();
    // btnChangeWin on the docked window asks for the floating one (false). On the floating window
    // it asks for the docked one (true) and hides itself.
    EXPECT_EQ(hidden, std::vector<bool>{false});

    auto floating = MakeForm(TFAQForm::Mode::Standalone);
    // The floating window stays on top and neither takes focus nor activates when shown, so the
    // program in front keeps the keyboard.
    EXPECT_TRUE(floating->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(floating->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(floating->testAttribute(Qt::WA_ShowWithoutActivating));
    floating->findChild<QToolButton*>(QStringLiteral("btnChangeWin"))->click();
    EXPECT_EQ(hidden, (std::vector<bool>{false, true}));
    EXPECT_FALSE(floating->isVisible());
}

TEST_F(ReplyWindow, TheHotKeyBringsTheShownFloatingWindowToTheMouse) {
    auto docked = MakeForm(TFAQForm::Mode::Docked);
    auto floating = MakeForm(TFAQForm::Mode::Standalone);
    const QRect screen = floating->screen()->geometry();
    // A mouse at (-1, -1) is outside any window, so nullopt means the first position does not
    // touch an edge.
    EXPECT_EQ(TFAQForm::EdgeHidePosition(floating->frameGeometry(), QPoint(-1, -1), screen.width()),
              std::nullopt)
        << "first shown clear of the edges, where it would slide away at once";
    floating->move(10, 10);
    QCursor::setPos(screen.topLeft() + QPoint(50, 60));
    floating->HotKeyPressed();
    // The window's top left goes to the cursor. At the bottom-right corner it is pulled back so
    // that its right and bottom line up with the screen's.
    EXPECT_EQ(floating->frameGeometry().topLeft(), screen.topLeft() + QPoint(50, 60));

    // Never beyond the right or bottom edge.
    QCursor::setPos(screen.bottomRight());
    floating->HotKeyPressed();
    EXPECT_EQ(floating->frameGeometry().right(), screen.right());
    EXPECT_EQ(floating->frameGeometry().bottom(), screen.bottom());

    // Hidden, or docked: the key does nothing.
    const QPoint before = docked->pos();
    docked->HotKeyPressed();
    EXPECT_EQ(docked->pos(), before);
    floating->hide();
    QCursor::setPos(screen.topLeft() + QPoint(50, 60));
    floating->HotKeyPressed();
    EXPECT_FALSE(floating->isVisible());
}

// A window touching an edge slides off it, leaving 4 px on screen, and comes back when the mouse
// is on those 4 px. At the top, y = 2 and height 400 give 4 − 400 = −396. At the left, width 300
// gives −296. At the right, screen width 1000 gives 1000 − 4 = 996.
TEST(ReplyWindowEdges, AWindowAtAnEdgeSlidesOutAndBack) {
    constexpr int kWidth = 1000;
    const struct {
        const char* name;
        QRect window;
        QPoint mouse;
        std::optional<QPoint> to;
    } cases[] = {
        {"top edge, mouse away: 4 px stay", {100, 2, 300, 400}, {700, 700}, QPoint(100, -396)},
        {"hidden at the top, mouse on the 4 px: back to 0", {100, -396, 300, 400}, {150, 2}, QPoint(100, 0)},
        {"at the top with the mouse inside: stays", {100, 0, 300, 400}, {150, 50}, std::nullopt},
        {"the right edge column is outside", {100, 0, 300, 400}, {400, 50}, QPoint(100, -396)},
        {"left edge, mouse away", {2, 200, 300, 400}, {700, 300}, QPoint(-296, 200)},
        {"hidden at the left, mouse on the 4 px", {-296, 200, 300, 400}, {3, 300}, QPoint(0, 200)},
        {"right edge, mouse away", {700, 200, 300, 400}, {100, 300}, QPoint(996, 200)},
        {"hidden at the right, mouse on the 4 px", {996, 200, 300, 400}, {997, 300}, QPoint(700, 200)},
        {"top wins over left", {0, 0, 300, 400}, {700, 700}, QPoint(0, -396)},
        {"away from the edges nothing moves", {300, 200, 300, 400}, {10, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TFAQForm::EdgeHidePosition(c.window, c.mouse, kWidth), c.to);
    }
}

// Step 0 gives 9 pt and each step adds one point up to 11. Step 7 is held at 11, the same for the
// tree and the preview.
TEST_F(ReplyWindow, FontSizeSteps) {
    auto form = MakeForm(TFAQForm::Mode::Docked);
    for (const auto& [step, points] : {std::pair{0, 9}, {1, 10}, {2, 11}, {7, 11}}) {
        form->SetFontSize(step);
        EXPECT_EQ(form->tree()->font().pointSize(), points) << step;
        EXPECT_EQ(form->preview()->font().pointSize(), points) << step;
    }
}

// Typed into the filter: text the keyboard map of the test library has no keys for (Chinese) comes
// as an input method would give it, at once.
void TypeFilter(TFAQForm& form, const QString& text) {
    // Pure ASCII is typed key by key. Anything else is inserted in one go, the way an input method
    // commits text.
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        QTest::keyClicks(form.findChild<QLineEdit*>(QStringLiteral("edtFilter")), text);
    } else {
        form.findChild<QLineEdit*>(QStringLiteral("edtFilter"))->insert(text);
    }
}

// Which nodes the tree shows, by path, in tree order.
QStringList ShownNodes(TFAQForm& form) {
    QStringList shown;
    std::function<void(QTreeWidgetItem*, const QString&, bool)> walk = [&](QTreeWidgetItem* item,
                                                                           const QString& prefix, bool open) {
        // The open flag is the parent's expanded state, so the children of a closed category are
        // left out, as are hidden items.
        if (item->isHidden() || !open) return;
        const QString path = prefix + item->text(0);
        shown << path;
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), path + QLatin1Char('/'), item->isExpanded());
    };
    for (int i = 0; i < form.tree()->topLevelItemCount(); ++i)
        walk(form.tree()->topLevelItem(i), QString(), true);
    return shown;
}

// Filtering keeps replies whose title or text holds the words, ignoring case and surrounding
// blanks, together with every category above them. A matching category keeps all of its contents.
// The first shown reply becomes current, and when nothing matches the preview shows a placeholder
// and Enter picks nothing.
TEST_F(ReplyWindow, TheFilterNarrowsTheTreeToTitlesAndTextsThatHoldIt) {
    // ASCII as well, to see case not mattering.
    libraryPath = WriteFile(
        QStringLiteral("filter.xml"),
        std::string("<?xml version=\"1.0\" encoding=\"gb2312\"?>"
                    "<root><c n=\"问候\"><i n=\"你好\">您好，请问有什么可以帮您？</i>"
                    "<i n=\"稍等\">请稍等</i></c><c n=\"Shop\"><i n=\"运费\">Free SHIPPING over 99</i>"
                    "<c n=\"深\"><i n=\"退货\">七天无理由</i></c></c><i n=\"再见\">感谢光临</i></root>"));
    auto form = MakeForm(TFAQForm::Mode::Docked);
    const struct {
        const char* name;
        QString filter;
        QStringList shown;
        QString current;  // the reply selected for Enter; empty: none
    } cases[] = {
        {"a title",
         QStringLiteral(u"稍"),
         {QStringLiteral(u"问候"), QStringLiteral(u"问候/稍等")},
         QStringLiteral(u"稍等")},
        {"a text, any case",
         QStringLiteral("shipping"),
         {QStringLiteral("Shop"), QStringLiteral(u"Shop/运费")},
         QStringLiteral(u"运费")},
        {"deep in a category",
         QStringLiteral(u"理由"),
         {QStringLiteral("Shop"), QStringLiteral(u"Shop/深"), QStringLiteral(u"Shop/深/退货")},
         QStringLiteral(u"退货")},
        {"a category's own title keeps all of it",
         QStringLiteral(u"问候"),
         {QStringLiteral(u"问候"), QStringLiteral(u"问候/你好"), QStringLiteral(u"问候/稍等")},
         QStringLiteral(u"你好")},
        {"blanks around are not part of it",
         QStringLiteral(u"  光临 "),
         {QStringLiteral(u"再见")},
         QStringLiteral(u"再见")},
        {"nothing", QStringLiteral("zzz"), {}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case so that the cases do not combine into one filter.
        form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->clear();
        TypeFilter(*form, c.filter);
        EXPECT_EQ(ShownNodes(*form), c.shown);
        QTreeWidgetItem* current = form->tree()->currentItem();
        EXPECT_EQ(current ? current->text(0) : QString(), c.current);
        if (c.current.isEmpty()) {
            EXPECT_EQ(form->preview()->placeholderText(), QStringLiteral(u"没有找到匹配的快捷回复"));
            QTest::keyClick(form->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Return);
            EXPECT_TRUE(picked.empty()) << "Enter with nothing found sends nothing";
        } else {
            EXPECT_FALSE(form->preview()->toPlainText().isEmpty()) << "the found reply is previewed";
        }
    }

    // Escape clears it: everything is back, closed as it was before.
    QTest::keyClick(form->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Escape);
    EXPECT_TRUE(form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->text().isEmpty());
    EXPECT_EQ(ShownNodes(*form),
              (QStringList{QStringLiteral(u"问候"), QStringLiteral("Shop"), QStringLiteral(u"再见")}));

    // A category the operator had open is open again afterwards; a reload keeps the filter.
    morvale::test::ReplyItem(*form, QStringLiteral("Shop"))->setExpanded(true);
    TypeFilter(*form, QStringLiteral(u"您好"));
    EXPECT_EQ(ShownNodes(*form), (QStringList{QStringLiteral(u"问候"), QStringLiteral(u"问候/你好")}));
    // Reloading while filtered keeps the filter applied to the new items.
    form->ReloadFAQ(libraryPath);
    EXPECT_EQ(ShownNodes(*form), (QStringList{QStringLiteral(u"问候"), QStringLiteral(u"问候/你好")}));
    form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->clear();
    // The reload built new items, so the Shop opened earlier is closed once the filter is cleared.
    EXPECT_EQ(ShownNodes(*form),
              (QStringList{QStringLiteral(u"问候"), QStringLiteral("Shop"), QStringLiteral(u"再见")}))
        << "the reload made new items, all closed";
    morvale::test::ReplyItem(*form, QStringLiteral("Shop"))->setExpanded(true);
    TypeFilter(*form, QStringLiteral(u"您好"));
    form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->clear();
    // Clearing restores the open state from before filtering: Shop stays open, and 问候, opened only
    // to show the match, closes again.
    EXPECT_TRUE(morvale::test::ReplyItem(*form, QStringLiteral("Shop"))->isExpanded());
    EXPECT_FALSE(morvale::test::ReplyItem(*form, QStringLiteral(u"问候"))->isExpanded());
}

// Enter in the filter sends the current reply, and Ctrl+Enter only puts it in the input.
TEST_F(ReplyWindow, EnterAndTheArrowsPickFromTheFilteredTree) {
    auto form = MakeForm(TFAQForm::Mode::Docked);
    form->activateWindow();
    form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->hasFocus(); }));
    TypeFilter(*form, QStringLiteral(u"稍"));
    QTest::keyClick(form->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Return);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_TRUE(picked[0].send);
    EXPECT_EQ(ToQ(picked[0].content), QStringLiteral(u"请稍等<1分钟>"));
    QTest::keyClick(form->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_FALSE(picked[1].send) << "Ctrl+Enter only puts it in the input";

    // Down goes into the tree; Enter there picks the reply, and on a category opens or closes it.
    form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->clear();
    TypeFilter(*form, QStringLiteral(u"问候"));
    // Down moves focus into the tree at the first shown reply, and Enter there picks that reply.
    // On a category, Enter toggles it, and 问候 was open, so it closes.
    QTest::keyClick(form->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Down);
    ASSERT_TRUE(WaitUntil([&] { return form->tree()->hasFocus(); }));
    EXPECT_EQ(form->tree()->currentItem()->text(0), QStringLiteral(u"你好"));
    QTest::keyClick(form->tree(), Qt::Key_Down);
    EXPECT_EQ(form->tree()->currentItem()->text(0), QStringLiteral(u"稍等"));
    QTest::keyClick(form->tree(), Qt::Key_Return);
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(ToQ(picked[2].content), QStringLiteral(u"请稍等<1分钟>"));
    QTreeWidgetItem* greetings = morvale::test::ReplyItem(*form, QStringLiteral(u"问候"));
    form->tree()->setCurrentItem(greetings);
    QTest::keyClick(form->tree(), Qt::Key_Return);
    EXPECT_FALSE(greetings->isExpanded());
    EXPECT_EQ(picked.size(), 3u) << "a category is not a reply";
    // Up from the first row goes back to the filter; Escape in the tree clears it there.
    QTest::keyClick(form->tree(), Qt::Key_Up);
    ASSERT_TRUE(WaitUntil([&] { return form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->hasFocus(); }));
    form->tree()->setFocus();
    QTest::keyClick(form->tree(), Qt::Key_Escape);
    EXPECT_TRUE(form->findChild<QLineEdit*>(QStringLiteral("edtFilter"))->text().isEmpty());
    EXPECT_EQ(form->tree()->topLevelItemCount(), 3);

    // The floating window's tree never takes the keyboard: the arrows in the filter move its selection.
    paste->mainWindow = false;
    auto floating = MakeForm(TFAQForm::Mode::Standalone);
    TypeFilter(*floating, QStringLiteral(u"问候"));
    QTest::keyClick(floating->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Down);
    // The floating tree never takes focus, so Down in the filter moves the selection from 你好 to 稍等
    // directly. Enter then pastes into the program in front with send set.
    EXPECT_EQ(floating->tree()->currentItem()->text(0), QStringLiteral(u"稍等"));
    QTest::keyClick(floating->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Return);
    ASSERT_EQ(paste->pastes.size(), 1u);
    EXPECT_TRUE(paste->pastes[0].first) << "pasted and sent into the program in front";
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral(u"请稍等<1分钟>"));
}

// With confirmation on, a reply that would go out at once first asks. Ctrl skips the question
// because it only places the reply. Cancel sends nothing, and 发送 sends as the double click would
// have. Enter in the filter asks as well. sent() counts both picked replies and pastes, so it fits
// either mode.
TEST_F(ReplyWindow, TheConfirmOptionAsksBeforeAReplyGoesOutAtOnce) {
    for (const auto mode : {TFAQForm::Mode::Docked, TFAQForm::Mode::Standalone}) {
        SCOPED_TRACE(mode == TFAQForm::Mode::Docked ? "docked" : "floating");
        picked.clear();
        *paste = PasteLog{};
        auto form = MakeForm(mode);
        form->SetConfirmSend(true);
        QTreeWidgetItem* bye = morvale::test::ReplyItem(*form, QStringLiteral(u"再见"));
        const auto sent = [&] { return picked.size() + paste->pastes.size(); };

        // Ctrl only puts the reply in the input: nothing to ask.
        morvale::test::DoubleClickReply(*form, bye, Qt::ControlModifier);
        EXPECT_EQ(form->sendQuestion(), nullptr);
        EXPECT_EQ(sent(), 1u);

        // Cancelled: nothing goes out.
        morvale::test::DoubleClickReply(*form, bye);
        ASSERT_NE(form->sendQuestion(), nullptr);
        EXPECT_TRUE(form->sendQuestion()->text().contains(QStringLiteral(u"感谢光临")));
        EXPECT_EQ(sent(), 1u) << "nothing before the answer";
        const auto press = [&](const QString& caption) {
            for (QAbstractButton* b : form->sendQuestion()->buttons())
                if (b->text() == caption) b->click();
        };
        press(QStringLiteral(u"取消"));
        ASSERT_TRUE(WaitUntil([&] { return form->sendQuestion() == nullptr; }));
        EXPECT_EQ(sent(), 1u);

        // Confirmed: it goes out as the double click would have sent it.
        QTest::keyClick(form->findChild<QLineEdit*>(QStringLiteral("edtFilter")), Qt::Key_Return);
        ASSERT_NE(form->sendQuestion(), nullptr) << "Enter asks as well";
        press(QStringLiteral(u"发送"));
        ASSERT_TRUE(WaitUntil([&] { return form->sendQuestion() == nullptr; }));
        ASSERT_EQ(sent(), 2u);
        if (mode == TFAQForm::Mode::Docked) {
            EXPECT_TRUE(picked.back().send);
            EXPECT_EQ(ToQ(picked.back().content), QStringLiteral(u"感谢光临"));
        } else {
            EXPECT_TRUE(paste->pastes.back().first);
        }

        // Off again: a double click sends at once.
        form->SetConfirmSend(false);
        morvale::test::DoubleClickReply(*form, bye);
        EXPECT_EQ(form->sendQuestion(), nullptr);
        EXPECT_EQ(sent(), 3u);
    }
}

}  // namespace
}  // namespace morvale::ui
