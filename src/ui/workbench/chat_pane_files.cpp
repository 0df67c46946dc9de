// The chat pane's files that do not come through the file dialog: drops of files and pasted pictures.

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>

#include "core/text_utils.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/own_message.h"
#include "session/transcript.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/pasted_picture.h"

namespace morvale::ui {
namespace {

// Where a pasted picture is written: its name (on the service's clock) in the private temporary folder.
QString PastedImagePath() {
    const QDir folder(QString::fromLocal8Bit(TempPath()));
    const std::string name =
        PastedPictureName(ServiceNow(), [&](const std::string& n) { return folder.exists(ToQ(n)); });
    return folder.filePath(ToQ(name));
}

}  // namespace

Visitor* ChatPane::FileTarget() {
    Visitor* visitor = screen_.visitor();
    if (visitor == nullptr) {
        ShowTip(QStringLiteral(u"请先选择一个对话，再发送文件"));
        return nullptr;
    }
    if (relogging && relogging()) {
        ShowTip(QStringLiteral(u"您已离线，不能发送文件，请上线后再次尝试"));
        return nullptr;
    }
    if (!IsMyOpenChat(*visitor, OwnOpId(client_))) {
        ShowTip(QStringLiteral(u"未与您对话，不能发送文件"));
        return nullptr;
    }
    return visitor;
}

void ChatPane::SendFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    Visitor* visitor = FileTarget();
    if (visitor == nullptr) return;
    QStringList refusals;
    for (const QString& path : paths) {
        const QFileInfo file(path);
        if (file.isDir()) {
            refusals << QStringLiteral(u"“%1”是文件夹，不能发送").arg(file.fileName());
        } else if (!file.isFile() || !file.isReadable()) {
            refusals << QStringLiteral(u"无法读取文件“%1”，未发送").arg(file.fileName());
        } else if (const QString refusal = SendOneFile(*visitor, path, path, false); !refusal.isEmpty()) {
            refusals << refusal;
        }
    }
    if (!refusals.isEmpty()) ShowTip(refusals.join(QStringLiteral(u"；")));
}

void ChatPane::SendImage(const QImage& image) {
    if (image.isNull()) {
        ShowTip(QStringLiteral(u"剪贴板中的图片无法读取，未发送"));
        return;
    }
    // One question at a time: a second paste while the first is asked is the same intent.
    const Visitor* target = askingImage_ ? nullptr : FileTarget();
    if (target == nullptr) return;
    // The chat may end or another visitor come on screen while the operator thinks: the answer goes
    // to the chat of the paste, found again by its visitor's id.
    const std::string vid = target->vid;
    askingImage_ = true;
    confirmImage(image, ToQ(VisitorName(*target)), [this, image, vid](bool send) {
        askingImage_ = false;
        if (!send) return;
        Visitor* visitor = FindVisitor(client_.visitors(), vid);
        if (visitor == nullptr || !IsMyOpenChat(*visitor, OwnOpId(client_))) {
            ShowTip(QStringLiteral(u"对话已结束，图片未发送"));
            return;
        }
        const QString path = PastedImagePath();
        if (!image.save(path, "PNG")) {
            QFile::remove(path);
            ShowTip(QStringLiteral(u"无法保存图片到临时文件夹，未发送"));
            return;
        }
        const QString refusal = SendOneFile(*visitor, path, QFileInfo(path).fileName(), true);
        if (!refusal.isEmpty()) ShowTip(refusal);
    });
}

void ChatPane::AskImage(const QImage& image, const QString& visitorName, std::function<void(bool)> answer) {
    // Whom it goes to is said: another chat may come on screen while the box is open.
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral(u"发送图片"),
                                QStringLiteral(u"发送这张图片？（%1×%2 像素，PNG 文件）\n发给：%3")
                                    .arg(image.width())
                                    .arg(image.height())
                                    .arg(visitorName),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("imageQuestion"));
    box->setDefaultButton(QMessageBox::Yes);
    box->button(QMessageBox::Yes)->setText(QStringLiteral(u"发送"));
    box->button(QMessageBox::No)->setText(QStringLiteral(u"取消"));
    // A preview no larger than 160x120: a screenshot is shrunk, a small picture shown as it is.
    const QImage preview = image.width() > 160 || image.height() > 120
                               ? image.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : image;
    box->setIconPixmap(QPixmap::fromImage(preview));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown without a nested loop: session callbacks keep running while the box is up.
    connect(box, &QMessageBox::finished, this, [box, answer = std::move(answer)](int) {
        answer(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
}

}  // namespace morvale::ui
