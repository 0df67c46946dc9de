#pragma once

// An HTML view with two faces on one widget. The document face (Qt's rich-text engine) shows the pages
// the workbench writes itself: head + body + tail, kept byte-exact and reduced to a safe allow-list only
// when shown. The web face (Qt WebEngine, in a module of its own) shows service pages; it is created at
// the first navigation that is actually shown, so a hidden view that was only told a URL neither loads
// nor starts a browser engine.

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/browser/html_sanitizer.h"
#include "ui/browser/web_face.h"

class QProgressBar;
class QStackedWidget;
class QTextBrowser;
class QToolButton;

namespace morvale::ui {

class DocumentView;

class TBrowserForm : public QWidget {
    Q_OBJECT
  public:
    explicit TBrowserForm(QWidget* parent = nullptr);
    ~TBrowserForm() override;

    // Names this view's temporary file; nothing is written there, the pages go to the view directly.
    void SetTempFilePrefix(const std::string& prefix);
    const std::string& tempFile() const { return tempFile_; }

    void Navigate(const QString& url);
    // Shows head + html + tail when html differs from bodyHtml; text that extends the shown body is
    // appended, not reloaded.
    void SetBodyContent(const std::string& html);
    // Adds html to the body and to the view, without reloading what is shown.
    void AppendBodyContent(const std::string& html);
    void WriteBodyContent(const std::string& html);
    // Shows head + text + tail, the text made of pieces that end at pieceEnds (ascending, the last at
    // the text's end), for a view that shows its pieces apart (SetPieceSanitizer). Pieces that extend
    // the shown ones are appended. bodyHtml() is the text.
    void SetBodyPieces(std::string text, std::vector<size_t> pieceEnds);
    // Shows the empty shell page; bodyHtml stays as it is.
    void ResetView();
    // Brings the document face back with bodyHtml after a navigation or ResetView, which leave bodyHtml
    // as it is (so writing the same text again would not show it).
    void ShowBody();
    void ShowNavigationBar(bool show);
    void SetShowProgress(bool show);
    void SetCaptionSuffix(const QString& suffix);
    // Images in documents come from this host only.
    void SetServiceHost(const QString& serverUrl);
    // See DocumentView::SetLinkRewrite.
    void SetLinkRewrite(std::function<std::optional<QUrl>(const QUrl&)> rewrite);
    void ScrollToEnd();

    const std::string& bodyHtml() const { return bodyHtml_; }
    const std::string& headHtml() const { return headHtml_; }
    QString title() const { return title_; }
    bool showProgress() const { return showProgress_; }

    QTextBrowser* documentView() const;
    // The web face's widget (a QWebEngineView), null until the first web page is shown.
    QWidget* webView() const;
    QProgressBar* progressBar() const { return pb1_; }
    QWidget* navigationBar() const { return pnlhead_; }
    QToolButton* backButton() const { return btnBack_; }
    QToolButton* forwardButton() const { return btnForward_; }
    QToolButton* refreshButton() const { return btnRefresh_; }

  signals:
    void captionChanged(const QString& caption);

  protected:
    // Asked before every navigation of the web face; false cancels it.
    virtual bool BeforeNavigate(const QUrl&) { return true; }
    // A script of the shown page asked to close its window (window.close()); the request goes no further.
    virtual void PageCloseRequested() {}
    // Lets the page navigate to schemes the engine does not know, so that BeforeNavigate sees them.
    // Takes effect when the web face starts.
    void SetAllowUnknownUrlSchemes(bool allow) { allowUnknownUrlSchemes_ = allow; }

    void SetHeadHtml(const std::string& head) { headHtml_ = head; }
    // Makes the view show each piece of its body on its own, reduced by `sanitize` (GBK in, UTF-8
    // out), so that markup in one piece cannot close, open or restyle what another shows. A text added
    // to the body is a piece. Without it, the body reads as one document.
    using PieceSanitizer = std::string (*)(std::string_view gbk, const SanitizeOptions& options);
    void SetPieceSanitizer(PieceSanitizer sanitize) { pieceSanitizer_ = sanitize; }
    // The document face scrolls to the end after every load (the chat transcript).
    void SetScrollToEndOnLoad(bool on) { scrollToEndOnLoad_ = on; }
    // The progress bar's distance from the bottom edge.
    void SetProgressBottomMargin(int margin);

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    enum class Shown { Nothing, Shell, Page };

    // Brings the document face up with head + bodyHtml + tail, appending where that is enough.
    void ShowPage();
    void RenderPage();
    void AppendToPage(std::string_view fragment);
    std::string Sanitized(std::string_view gbk) const;
    SanitizeOptions DisplayOptions() const;
    void ShowDocumentFace();
    void StartWebFace();
    void ShowWebFaceUnavailable();
    void SetTitle(const QString& title);
    void ApplyProgress(int progress, int maximum);
    void ApplyStatus(const QString& status);
    void PlaceProgressBar();

    QWidget* pnlhead_ = nullptr;
    QToolButton* btnBack_ = nullptr;
    QToolButton* btnForward_ = nullptr;
    QToolButton* btnRefresh_ = nullptr;
    QStackedWidget* faces_ = nullptr;
    DocumentView* documentView_ = nullptr;
    QProgressBar* pb1_ = nullptr;
    int progressBottomMargin_ = 0;

    std::string tempFile_;
    std::string headHtml_;
    std::string tailHtml_;
    std::string bodyHtml_;
    std::vector<size_t> bodyPieceEnds_;
    PieceSanitizer pieceSanitizer_ = nullptr;
    QString title_;
    QString captionSuffix_;
    bool showProgress_ = false;
    bool scrollToEndOnLoad_ = false;
    bool allowUnknownUrlSchemes_ = false;

    // What the document face shows: the head it was shown with, the body text behind it and whether
    // that text leaves nothing open (so more text can simply be appended).
    Shown shown_ = Shown::Nothing;
    std::string shownHead_;
    std::string shownBody_;
    std::vector<size_t> shownPieceEnds_;
    bool shownBodyClosed_ = true;
    bool shownEndsWithBlock_ = false;
    QUrl pendingUrl_;  // a navigation waiting for the view to be shown
    // Last, so that it goes first: its hooks use the members above.
    std::unique_ptr<WebFace> webFace_;
};

}  // namespace morvale::ui
