#include "ui/tools/transfer_form.h"

#include <malloc.h>

#include <QTimer>

#include "core/log.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

constexpr int kCommandLength = 11;

}  // namespace

TTransferForm::TTransferForm(Client& client, QWidget* parent) : TBrowserForm(parent), client_(client) {
    setObjectName(QStringLiteral("TTransferForm"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral(u"转接对话"));
    setAccessibleName(QStringLiteral(u"转接对话"));
    setMinimumWidth(138);
    resize(294, 195);
    HideOnEscape(this);  // leaves without transferring, as in every dialog
    // The close command uses a scheme of its own; without this the engine drops a scripted navigation
    // to it before asking us.
    SetAllowUnknownUrlSchemes(true);
}

void TTransferForm::OpenTransfer(const std::string& vid, const std::string& rid, const QString& visitorName) {
    setWindowTitle(QStringLiteral(u"转接对话 - %1").arg(visitorName));
    const User* user = client_.user();
    const std::string url = client_.serverUrl() + "/c/atransfer.php?PHPSESSID=" + (user ? user->sessionId : "") +
                            "&vid=" + vid + "&rid=" + rid;
    Navigate(ToQ(url));
}

bool TTransferForm::IsCloseCommand(const QString& url) {
    return url.left(kCommandLength) == QStringLiteral("me:://close");
}

bool TTransferForm::BeforeNavigate(const QUrl& url) {
    const QString text = url.toString(QUrl::FullyEncoded);
    LogLine("TransForm", 0, "[TTransferForm::BrowserBeforeNavigate2]url=" + ToGbk(text));
    LogLine("TransForm", 0, "[TTransferForm::BrowserBeforeNavigate2]proto=" + ToGbk(text.left(kCommandLength)));
    if (IsCloseCommand(text)) {
        LogLine("TransForm", 0, "[TTransferForm::BrowserBeforeNavigate2]Close");
        // Closing from inside the page's navigation callback: let the engine return first.
        QTimer::singleShot(0, this, [this] { close(); });
        return false;
    }
    // Other schemes would go to whatever program the desktop has for them, without the operator
    // asking: the page gets web addresses only.
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about") ||
           scheme == QLatin1String("data");
}

void TTransferForm::PageCloseRequested() { close(); }

void TTransferForm::hideEvent(QHideEvent* event) {
    TBrowserForm::hideEvent(event);
    // The page's renderer leaves much memory behind: hand it back once the window is gone.
    malloc_trim(0);
}

}  // namespace morvale::ui
