#pragma once

// The document face of a view: Qt's rich-text engine showing what the workbench writes. It runs no
// script, follows no link itself (links go to the user's browser) and fetches nothing but images from
// the service's own host.

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>
#include <functional>
#include <optional>

#include "ui/browser/html_sanitizer.h"

class QNetworkAccessManager;

namespace morvale::ui {

class DocumentView : public QTextBrowser {
    Q_OBJECT
  public:
    explicit DocumentView(QWidget* parent = nullptr);

    // "scheme://host[:port]" of the service; images from anywhere else are never requested.
    void SetImageOrigin(const QString& serverUrl);
    const std::string& imageOrigin() const { return imageOrigin_; }

    void ScrollToEnd();

    // What a link or an image address becomes before it is opened or fetched (a link to a kept file
    // gets the query that lets it through without a sign-in); none: as it is.
    using LinkRewrite = std::function<std::optional<QUrl>(const QUrl&)>;
    void SetLinkRewrite(LinkRewrite rewrite) { rewrite_ = std::move(rewrite); }
    QUrl Rewritten(const QUrl& url) const;

  protected:
    QVariant loadResource(int type, const QUrl& name) override;

  private:
    void FetchImage(const QUrl& url);

    std::string imageOrigin_;
    std::optional<UrlOrigin> origin_;
    QNetworkAccessManager* network_ = nullptr;
    QHash<QString, QImage> images_;
    QSet<QString> requested_;
    LinkRewrite rewrite_;  // fetched or failed: each image is asked for once
};

}  // namespace morvale::ui
