// Files and pictures into a chat, in the whole workbench against the real stand-in service: files
// dropped on the transcript go up one by one in order (a folder among them is refused by name), a
// pasted picture goes up as a PNG after the operator agrees and its temporary file is gone afterwards,
// and nothing goes into a chat that is not the operator's.

#include <httplib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/load_form.h"
#include "app/login_form.h"
#include "app_fixture.h"
#include "core/text_utils.h"
#include "session/model.h"
#include "ui/browser/chat_browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/visitor_list_model.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {
namespace {

using test::Field;
using test::U8;
using test::WaitUntil;

class FilesScenario : public test::AppFixture {
  protected:
    void Drop(QWidget* target, const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }

    // The names of the files the visitor was handed, in order, and the last one's address.
    std::vector<std::string> FileNames(const std::string& inbox, std::string* lastUrl = nullptr) {
        std::vector<std::string> names;
        const std::regex file(R"re("name":"([^"]*)")re");
        for (auto it = std::sregex_iterator(inbox.begin(), inbox.end(), file); it != std::sregex_iterator();
             ++it)
            names.push_back((*it)[1]);
        if (lastUrl != nullptr) {
            const std::regex url(R"re("url":"(/files/[^"]*)")re");
            for (auto it = std::sregex_iterator(inbox.begin(), inbox.end(), url);
                 it != std::sregex_iterator(); ++it)
                *lastUrl = (*it)[1];
        }
        return names;
    }
};

TEST_F(FilesScenario, DroppedFilesAndAPastedPictureReachTheVisitor) {
    RememberDemoSignIn();
    TLoadForm load;
    CloseLoginAfterAWhile(load);
    ASSERT_TRUE(load.RunStartup());
    TCustomerForm* workbench = load.mainForm();
    ASSERT_NE(workbench, nullptr);
    Client& client = load.client();
    ChatPane* pane = workbench->chatPane();
    QWidget* transcript = pane->chatView()->documentView()->viewport();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& name, const std::string& bytes) {
        std::ofstream(dir.filePath(name).toStdString(), std::ios::binary) << bytes;
        return dir.filePath(name);
    };
    const QString first = write(QStringLiteral("first.txt"), "alpha");
    const QString second = write(QStringLiteral("second.bin"), std::string(3000, '\x7f'));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(u"资料")));
    const QString folder = dir.filePath(QStringLiteral(u"资料"));

    const std::string vid = Field(sim.Control("visitor/arrive", R"({"site":"demo","ip":"10.1.2.3"})"), "vid");
    ASSERT_FALSE(vid.empty());
    ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + R"(","question":"files"})"), "");
    Visitor* visitor = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        visitor = FindVisitor(client.visitors(), vid);
        return visitor != nullptr && visitor->state == vsCalling &&
               workbench->visitorList()->Model().RowOf(visitor) >= 0;
    }));
    workbench->visitorList()->FocusVisitor(visitor);
    ASSERT_EQ(workbench->currentVisitor(), visitor);

    // Not yet the operator's chat: the drop is refused and nothing goes up.
    Drop(transcript, {first});
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("pnlChatTip"))->isVisible());
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("lblChatTip"))->text(), QStringLiteral(u"未与您对话，不能发送文件"));

    client.Accept(*visitor);
    ASSERT_TRUE(WaitUntil([&] {
        visitor = FindVisitor(client.visitors(), vid);
        return visitor != nullptr && visitor->state == vsChatMine;
    }));
    pane->findChild<QWidget*>(QStringLiteral("pnlChatTip"))->hide();

    // Two files and a folder dropped on the transcript: the files go up in order, the folder is named
    // in the refusal.
    Drop(transcript, {first, folder, second});
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("pnlChatTip"))->isVisible());
    EXPECT_TRUE(pane->findChild<QLabel*>(QStringLiteral("lblChatTip"))->text().contains(QStringLiteral(u"“资料”是文件夹")))
        << pane->findChild<QLabel*>(QStringLiteral("lblChatTip"))->text().toStdString();
    std::string inbox;
    ASSERT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":200})");
        return FileNames(inbox).size() >= 2;
    })) << inbox;
    EXPECT_EQ(FileNames(inbox), (std::vector<std::string>{"first.txt", "second.bin"}));
    const QString shown = pane->chatView()->documentView()->toPlainText();
    // Each named by its file name, without the folder it came from.
    EXPECT_TRUE(shown.contains(QStringLiteral(u"发送文件 “first.txt”")) &&
                shown.contains(QStringLiteral(u"发送文件 “second.bin”")) && !shown.contains(first))
        << shown.toStdString();

    // A file past the service's limit (10 MiB, named at sign-in) is refused before it goes up, the
    // limit named; it is not shown as sent.
    const QString big = write(QStringLiteral(u"大文件-12MB.zip"), "x");
    std::filesystem::resize_file(big.toStdString(), 12 * 1000 * 1000);
    Drop(transcript, {big});
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("lblChatTip"))->text(),
              QStringLiteral(u"文件“大文件-12MB.zip”太大，未发送：可发送的文件最大为 10 MB"));
    EXPECT_FALSE(
        pane->chatView()->documentView()->toPlainText().contains(QStringLiteral(u"大文件-12MB.zip")));

    // A screenshot pasted into the input: asked once with its size, sent as a PNG file on "发送".
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(QColor(0x20, 0x80, 0xC0));
    QApplication::clipboard()->setImage(shot);
    QTextEdit* input = pane->inputEditor()->editor();
    input->setFocus();
    input->paste();
    QMessageBox* question = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        question = pane->findChild<QMessageBox*>(QStringLiteral("imageQuestion"));
        return question != nullptr && question->isVisible();
    }));
    EXPECT_TRUE(question->text().contains(QStringLiteral(u"64×48"))) << question->text().toStdString();
    input->paste();  // a second paste while asked asks no second time
    EXPECT_EQ(pane->findChildren<QMessageBox*>().size(), 1);
    question->button(QMessageBox::Yes)->click();
    std::string url;
    ASSERT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":200})");
        return FileNames(inbox, &url).size() >= 3;
    })) << inbox;
    const std::string pictureName = FileNames(inbox).back();
    EXPECT_TRUE(std::regex_match(pictureName, std::regex(U8(u8"截图-\\d{8}-\\d{6}\\.png")))) << pictureName;
    EXPECT_EQ(input->toPlainText(), QString()) << "the picture is not written into the message";
    // Fetched with the operator's sign-in, as the service gives kept files to nobody else.
    std::smatch session;
    const std::string state = sim.Control("state", "{}");
    ASSERT_TRUE(
        std::regex_search(state, session, std::regex(R"re("id":"([^"]+)","site":"[^"]*","login":")re")))
        << state;
    httplib::Client http("127.0.0.1", sim.port);
    const auto stored = http.Get(url.c_str(), httplib::Headers{{"Cookie", "PHPSESSID=" + session[1].str()}});
    ASSERT_TRUE(stored) << url;
    QImage arrived;
    ASSERT_TRUE(arrived.loadFromData(reinterpret_cast<const uchar*>(stored->body.data()),
                                     static_cast<int>(stored->body.size()), "PNG"));
    EXPECT_EQ(arrived.size(), shot.size());
    EXPECT_EQ(arrived.pixelColor(10, 10), QColor(0x20, 0x80, 0xC0));
    // The temporary copy is removed once its upload is done with.
    const QDir temp(QString::fromLocal8Bit(TempPath()));
    EXPECT_TRUE(WaitUntil([&] {
        return temp.entryList({QStringLiteral(u"截图-*.png")}, QDir::Files).isEmpty();
    })) << temp.entryList({QStringLiteral(u"截图-*.png")}, QDir::Files).join(',').toStdString();

    // "取消" sends nothing.
    input->paste();
    ASSERT_TRUE(WaitUntil([&] {
        question = pane->findChild<QMessageBox*>(QStringLiteral("imageQuestion"));
        return question != nullptr && question->isVisible();
    }));
    question->button(QMessageBox::No)->click();
    QCoreApplication::processEvents();
    inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":300})");
    EXPECT_EQ(FileNames(inbox).size(), 3u) << inbox;

    // "文件": the file dialog names the visitor the file goes to.
    QString title;
    QTimer::singleShot(0, workbench, [&] {
        WaitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (dialog == nullptr || !dialog->isVisible()) continue;
                title = dialog->windowTitle();
                dialog->selectFile(second);
                static_cast<QDialog*>(dialog)->accept();
                return true;
            }
            return false;
        });
    });
    auto* fileButton = pane->findChild<QToolButton*>(QStringLiteral("btnSendFile"));
    ASSERT_NE(fileButton, nullptr);
    fileButton->click();
    EXPECT_EQ(title, QStringLiteral(u"发送文件给 访客[10.1.2.3]"));
    ASSERT_TRUE(WaitUntil([&] {
        inbox = sim.Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":200})");
        return FileNames(inbox).size() >= 4;
    })) << inbox;
    EXPECT_EQ(FileNames(inbox).back(), "second.bin");
}

}  // namespace
}  // namespace morvale::ui
