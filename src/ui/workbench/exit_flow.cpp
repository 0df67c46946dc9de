#include "ui/workbench/exit_flow.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "core/app_config.h"
#include "core/log.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {

ExitFlow::ExitFlow(Client& client, QWidget* window) : QObject(window), client_(client), window_(window) {
    tmrTerminate.setInterval(1000);
    connect(&tmrTerminate, &QTimer::timeout, this, [this] {
        DebugOutput("TCustomerForm::tmrTerminateTimer");
        tmrTerminate.stop();
        closeForGood();
    });
}

void ExitFlow::Ask() {
    if (tmrTerminate.isActive() || exitQuestion_ != nullptr) return;
    const std::vector<Visitor*> open = MyOpenChats(client_.visitors(), OwnOpId(client_));
    if (open.empty()) {
        Now();
        return;
    }
    // Leaving with chats open would leave their visitors talking to nobody: ask, naming them.
    QStringList names;
    std::vector<std::string> vids;
    for (Visitor* v : open) {
        names << ToQ(VisitorName(*v));
        vids.push_back(v->vid);
    }
    auto* box = new QMessageBox(QMessageBox::Question, ToQ(AppTitle()),
                                QStringLiteral(u"还有 %1 个对话未结束：%2\n结束这些对话并退出吗？")
                                    .arg(open.size())
                                    .arg(names.join(QStringLiteral(u"、"))),
                                QMessageBox::NoButton, window_);
    box->setObjectName(QStringLiteral("exitQuestion"));
    box->setAccessibleName(QStringLiteral(u"退出确认"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* end = box->addButton(QStringLiteral(u"结束对话并退出"), QMessageBox::AcceptRole);
    // A colleague may be about to take the chats over: leaving them open stays possible, on purpose.
    QPushButton* leave = box->addButton(QStringLiteral(u"直接退出"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral(u"取消"), QMessageBox::RejectRole);
    box->setDefaultButton(end);
    box->setEscapeButton(cancel);
    exitQuestion_ = box;
    bringUp();
    connect(box, &QMessageBox::finished, this, [this, box, end, leave, vids] {
        exitQuestion_ = nullptr;
        if (box->clickedButton() == leave) {
            Now();
            return;
        }
        if (box->clickedButton() != end) return;
        // The records may have changed while the question was open: each chat is looked up again.
        for (const std::string& vid : vids)
            if (Visitor* v = FindMyOpenChat(client_.visitors(), vid, OwnOpId(client_))) client_.CloseChat(*v);
        Now();
    });
    box->open();
}

void ExitFlow::Now() {
    if (tmrTerminate.isActive()) return;
    // Started first: the windows hidden on the way are no change of the reply windows' mode.
    tmrTerminate.start();
    putAway();
}

void LogListAtExit(const Client& client, const QString& calls, const QString& unread) {
    for (const auto& visitor : client.visitors())
        LogLine("Form", 0,
                "[TCustomerForm::Exit]" + visitor->vid + " " + std::string(VisitorStateName(visitor->state)));
    LogLine("Form", 0, "[TCustomerForm::Exit]calls=" + ToGbk(calls) + " unread=" + ToGbk(unread));
}

}  // namespace morvale::ui
