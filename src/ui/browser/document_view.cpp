#include "ui/browser/document_view.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QTextCursor>

#include "core/file_link.h"
#include "ui/browser/browser_rules.h"
#include "ui/common/palette_colours.h"

namespace morvale::ui {
namespace {

constexpr qint64 kMaxImageBytes = 4 * 1024 * 1024;
constexpr int kMaxImageSide = 4096;
constexpr int kMaxImages = 256;
constexpr QSize kThumbnail(160, 120);

std::string ToStd(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

DocumentView::DocumentView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    // The documents are written for a white page (their colours, the visitors' own markup).
    UsePaperColours(this);
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { OpenInUserBrowser(Rewritten(url)); });
}

void DocumentView::SetImageOrigin(const QString& serverUrl) {
    origin_ = ParseOrigin(ToStd(serverUrl));
    imageOrigin_.clear();
    if (origin_) imageOrigin_ = origin_->scheme + "://" + origin_->host + ":" + std::to_string(origin_->port);
}

QUrl DocumentView::Rewritten(const QUrl& url) const {
    if (!rewrite_) return url;
    return rewrite_(url).value_or(url);
}

void DocumentView::ScrollToEnd() {
    // The layout runs lazily; asking for the document's size finishes it, so the maximum is the end.
    document()->documentLayout()->documentSize();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

QVariant DocumentView::loadResource(int type, const QUrl& name) {
    // Style sheets, local files and anything not an image from the service stay unread.
    if (type != QTextDocument::ImageResource || !origin_) return {};
    const QString key = name.toString();
    if (const auto it = images_.constFind(key); it != images_.constEnd()) return *it;
    const auto origin = ParseOrigin(ToStd(name.toString(QUrl::FullyEncoded)));
    if (origin && *origin == *origin_ && !requested_.contains(key) && requested_.size() < kMaxImages)
        FetchImage(name);
    return {};
}

void DocumentView::FetchImage(const QUrl& url) {
    requested_.insert(url.toString());
    if (!network_) network_ = new QNetworkAccessManager(this);
    // The document keeps the address as written; what is fetched may carry a kept file's link query.
    QNetworkRequest request(Rewritten(url));
    // A redirect could lead anywhere; only the service's own answer counts.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxImageBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError ||
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return;
        // The size is read from the header first: a small file may announce a huge picture.
        QBuffer buffer;
        buffer.setData(reply->readAll());
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > kMaxImageSide || size.height() > kMaxImageSide) return;
        QImage image = reader.read();
        if (image.isNull()) return;
        // A picture a visitor or an operator sent shows as a thumbnail; the link beside it opens it whole.
        if (KeptFileId(url.path(QUrl::FullyEncoded).toStdString()) &&
            (image.width() > kThumbnail.width() || image.height() > kThumbnail.height()))
            image = image.scaled(kThumbnail, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        images_.insert(url.toString(), image);
        document()->addResource(QTextDocument::ImageResource, url, image);
        // Lay the document out again so that the image takes its place.
        document()->markContentsDirty(0, document()->characterCount());
    });
}

}  // namespace morvale::ui
