/*
 * Checks a link before handing it to the desktop's default handler, and logs and refuses anything
 * else.
 */
#include "ui/common/desktop.h"

#include <QDesktopServices>
#include <QUrl>

#include "core/log.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {

bool IsOpenableLink(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("mailto")) return !parsed.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

bool OpenInUserBrowser(const QString& url) {
    if (!IsOpenableLink(url)) {
        LogLine("Form", 1, "not opened (only http, https and mailto links leave the program): " + ToGbk(url));
        return false;
    }
    // Opens the same trimmed, strictly parsed URL that was checked.
    return QDesktopServices::openUrl(QUrl(url.trimmed(), QUrl::StrictMode));
}

}  // namespace morvale::ui
