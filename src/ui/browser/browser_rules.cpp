/*
 * Implements the small browser rules as plain functions that the widgets call. They cover the
 * caption built from a page title, the percentage and visibility of the progress bar, the
 * temporary file name, and the choice of chat head by font size. Links to kept files are signed
 * with the operator's sign-in. Links for the user's browser are filtered by OpenableLink, then
 * handed to a replaceable opener. That opener is the only shared state: SetUserBrowserOpener
 * writes it, and OpenInUserBrowser reads it on every call.
 */
#include "ui/browser/browser_rules.h"

#include <QDesktopServices>
#include <algorithm>

#include "core/file_link.h"
#include "ui/browser/browser_texts.h"
#include "ui/browser/html_sanitizer.h"

namespace morvale::ui {
namespace {

// A function-local static, created on first use; it stays empty until a test sets it, so the
// desktop handler is used.
std::function<void(const QUrl&)>& Opener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

}  // namespace

QString CaptionFor(const QString& title, const QString& suffix) {
    const QString separator = QStringLiteral(" - ");
    if (title.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
        title.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        return separator + suffix;
    return title + separator + suffix;
}

ProgressView ProgressFor(int progress, int maximum) {
    if (maximum <= 0) return {false, 0};
    // Computed in long long so progress * 100 cannot overflow int. With integer division, progress
    // 3 of maximum 8 gives 300 / 8 = 37. The clamp catches progress above maximum or below zero.
    const long long value = static_cast<long long>(progress) * 100 / maximum;
    return {true, static_cast<int>(std::clamp<long long>(value, 0, 100))};
}

std::optional<bool> ProgressVisibleForStatus(const QString& statusText) {
    // Loading texts are checked first, so a status holding both a loading word and the completion
    // word shows the bar.
    if (statusText.contains(QStringLiteral(u"正在打开网页")) || statusText.contains(QStringLiteral(u"等待")) ||
        statusText.contains(QStringLiteral(u"正在下载")))
        return true;
    if (statusText.contains(QStringLiteral(u"完成"))) return false;
    return std::nullopt;
}

QString LoadStartedStatus() { return QStringLiteral(u"正在打开网页"); }
QString LoadFinishedStatus() { return QStringLiteral(u"完成"); }

std::string TempFileName(const std::string& dir, const std::string& prefix, DateTime now, int random) {
    return dir + "mv" + prefix + FormatDateTime("ddhhnnsszzz", now) + std::to_string(random) + ".html";
}

const char* ChatHeadHtml(int fontSize) {
    if (fontSize == 0) return kChatHeadHtml0;
    if (fontSize == 1) return kChatHeadHtml1;
    return kChatHeadHtml2;
}

std::optional<QUrl> KeptFileLinkFor(const QUrl& link, const QString& serviceUrl, const std::string& opid,
                                    const std::string& sessionId, std::int64_t now) {
    // Without both parts of the sign-in, no query can be built, so no link is signed.
    if (opid.empty() || sessionId.empty()) return std::nullopt;
    const auto origin = ParseOrigin(link.toString(QUrl::FullyEncoded).toStdString());
    const auto service = ParseOrigin(serviceUrl.toStdString());
    // Only links whose parsed origin equals the service's own get a signed query.
    if (!origin || !service || *origin != *service) return std::nullopt;
    const std::optional<std::string> id = KeptFileId(link.path(QUrl::FullyEncoded).toStdString());
    if (!id) return std::nullopt;
    QUrl signedLink = link;
    // setQuery replaces any query the link already had.
    signedLink.setQuery(QString::fromStdString(FileLinkQuery(*id, opid, sessionId, now + kFileLinkSeconds)));
    signedLink.setFragment(QString());
    return signedLink;
}

bool OpenInUserBrowser(const QUrl& url) {
    const QByteArray encoded = url.toEncoded();
    const auto link = OpenableLink(std::string_view(encoded.constData(), static_cast<size_t>(encoded.size())));
    if (!link) return false;
    // What is opened is the cleaned link (a mailto link without its "?" part).
    const QUrl cleaned = QUrl::fromEncoded(QByteArray::fromStdString(*link));
    // A test opener only records the link, so the call always counts as opened.
    if (Opener()) {
        Opener()(cleaned);
        return true;
    }
    return QDesktopServices::openUrl(cleaned);
}

void SetUserBrowserOpener(std::function<void(const QUrl&)> opener) { Opener() = std::move(opener); }

}  // namespace morvale::ui
