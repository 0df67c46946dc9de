/*
 * Builds the developer tool window: a fixed-size grid of buttons, one URL field and a read-only
 * text box. The constructor wires each button to one call on the shared Client, or to a stop or
 * start callback held by the form. The update buttons act only after SetUpdateTimerControl
 * supplies callbacks. The text box shows whatever SetDesktopCapabilities last set. No click reads
 * a result back.
 */
#include "ui/tools/debug_form.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "session/client.h"
#include "ui/common/icons.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

// Uses the caption as the accessible name too, so a screen reader announces what the button shows.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(caption);
    return button;
}

}  // namespace

TDebugForm::TDebugForm(Client& client, QWidget* parent) : QWidget(parent), client_(client) {
    setObjectName(QStringLiteral("TDebugForm"));
    setWindowTitle(QStringLiteral("DebugTool"));
    setWindowIcon(MainIcon());
    // Qt::Window keeps it top-level even with a parent. The fixed-size hint, together with the
    // layout's constraint below, keeps the window from being resized.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    btnStopPush = Button(this, "btnStopPush", QStringLiteral(u"停止定时收消息"));
    btnStopPush->setToolTip(QStringLiteral(u"停止定时收消息和保持在线"));
    btnStartPush = Button(this, "btnStartPush", QStringLiteral(u"启动定时收消息"));
    // The hint is real text, not a placeholder, so the operator replaces it by pasting the URL
    // over it.
    edtPDTUrl = new QLineEdit(QStringLiteral(u"粘贴全部DebugURL以启动调试模式"), this);
    edtPDTUrl->setObjectName(QStringLiteral("edtPDTUrl"));
    edtPDTUrl->setAccessibleName(QStringLiteral("DebugURL"));
    edtPDTUrl->setMinimumWidth(320);
    btnStartDebugMode = Button(this, "btnStartDebugMode", QStringLiteral(u"启动调试模式"));
    btnStopDebugMode = Button(this, "btnStopDebugMode", QStringLiteral(u"停止调试模式"));
    btnCleanVisitorSession = Button(this, "btnCleanVisitorSession", QStringLiteral(u"清理一次服超时"));
    btnStopUpdate = Button(this, "btnStopUpdate", QStringLiteral(u"停止定时升级"));
    btnStartUpdate = Button(this, "btnStartUpdate", QStringLiteral(u"启动定时升级"));
    memoDesktop = new QPlainTextEdit(this);
    memoDesktop->setObjectName(QStringLiteral("memoDesktop"));
    memoDesktop->setAccessibleName(QStringLiteral(u"桌面"));
    memoDesktop->setReadOnly(true);
    memoDesktop->setFixedHeight(120);

    // Two columns: each stop button sits left of its start button, while the URL field, the clean
    // button and the text box span both columns.
    auto* grid = new QGridLayout(this);
    grid->addWidget(btnStopPush, 0, 0);
    grid->addWidget(btnStartPush, 0, 1);
    grid->addWidget(edtPDTUrl, 1, 0, 1, 2);
    grid->addWidget(btnStartDebugMode, 2, 0);
    grid->addWidget(btnStopDebugMode, 2, 1);
    grid->addWidget(btnCleanVisitorSession, 3, 0, 1, 2);
    grid->addWidget(btnStopUpdate, 4, 0);
    grid->addWidget(btnStartUpdate, 4, 1);
    grid->addWidget(memoDesktop, 5, 0, 1, 2);
    // SetFixedSize makes the window follow the layout's size hint, which the URL field's 320-pixel
    // minimum widens.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnStopPush, &QPushButton::clicked, this, [this] { client_.StopKeepalive(); });
    connect(btnStartPush, &QPushButton::clicked, this, [this] { client_.StartKeepalive(); });
    // A text without "://" (such as the hint it starts with) is not a URL and sends nothing.
    connect(btnStartDebugMode, &QPushButton::clicked, this,
            [this] { client_.RequestUrl(ToGbk(edtPDTUrl->text().trimmed())); });
    // Called with no argument; the URL field's text plays no part in stopping.
    connect(btnStopDebugMode, &QPushButton::clicked, this, [this] { client_.SetDebugCookie(); });
    connect(btnCleanVisitorSession, &QPushButton::clicked, this,
            [this] { client_.RequestRawUrl("/c/clean.php"); });
    // The callbacks are checked at click time, so SetUpdateTimerControl may come after
    // construction, or never.
    connect(btnStopUpdate, &QPushButton::clicked, this, [this] {
        if (stopUpdate_) stopUpdate_();
    });
    connect(btnStartUpdate, &QPushButton::clicked, this, [this] {
        if (startUpdate_) startUpdate_();
    });
}

void TDebugForm::SetDesktopCapabilities(const QString& text) { memoDesktop->setPlainText(text); }

// Replaces both callbacks at once; passing an empty std::function turns its button back into a
// no-op.
void TDebugForm::SetUpdateTimerControl(std::function<void()> stop, std::function<void()> start) {
    stopUpdate_ = std::move(stop);
    startUpdate_ = std::move(start);
}

}  // namespace morvale::ui
