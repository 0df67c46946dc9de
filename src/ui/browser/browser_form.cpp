/*
 * Shows HTML in a document view or, for a URL, in a web face made on first need, both in one
 * stacked area under an optional navigation bar, with a progress bar floating at the bottom-left.
 * Body HTML is held as GBK text cut into pieces (bodyHtml_, bodyPieceEnds_); ShowPage compares it
 * with what is on screen (shownHead_, shownBody_, shownPieceEnds_) and appends only new pieces or
 * a new tail when it can, else renders everything again. Showing a body drops any pending URL, and
 * a URL given while hidden waits for showEvent.
 */
#include "ui/browser/browser_form.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "ui/browser/browser_rules.h"
#include "ui/browser/browser_texts.h"
#include "ui/browser/document_view.h"
#include "ui/browser/html_sanitizer.h"
#include "ui/common/palette_colours.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

// "h" stands for h1 to h6, and the void "hr" is matched apart by EndsWithBlock.
constexpr std::array<std::string_view, 12> kBlockTags = {
    "div", "p", "blockquote", "table", "ul", "ol", "pre", "hr", "dl", "center", "h", "li"};

bool IsHtmlSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Sanitised markup is lower case and tight, so its first and last tags can be read off directly.
bool StartsWithBlock(std::string_view html) {
    while (!html.empty() && IsHtmlSpace(html.front())) html.remove_prefix(1);
    if (!html.starts_with('<')) return false;
    html.remove_prefix(1);
    for (std::string_view tag : kBlockTags) {
        // A tag must be followed by a space, '>' or nothing, so "<pre>" does not count as "p" but
        // matches "pre" later.
        if (!html.starts_with(tag)) continue;
        const std::string_view rest = html.substr(tag.size());
        // Any "<h" decides at once: "<h3>" is a block, "<html>" is not, and no later tag is tried.
        if (tag == "h") return rest.size() > 1 && rest[0] >= '1' && rest[0] <= '6';
        if (rest.empty() || rest.front() == ' ' || rest.front() == '>') return true;
    }
    return false;
}

bool EndsWithBlock(std::string_view html) {
    // "<hr>" has no closing tag and is matched as written; other blocks by their closing tag,
    // headings by "</h" and one character before the final '>'.
    if (html.ends_with("<hr>")) return true;
    for (std::string_view tag : kBlockTags) {
        if (tag == "h" || tag == "hr") continue;
        if (html.size() > tag.size() + 3 && html.ends_with(">") &&
            html.substr(html.size() - tag.size() - 3) == "</" + std::string(tag) + ">")
            return true;
    }
    return html.size() > 5 && html.substr(html.size() - 5, 3) == "</h";
}

QString BodyDocument(std::string_view sanitizedUtf8) {
    return QStringLiteral("<html><body>") +
           QString::fromUtf8(sanitizedUtf8.data(), static_cast<qsizetype>(sanitizedUtf8.size())) +
           QStringLiteral("</body></html>");
}

QToolButton* NavigationButton(const QString& caption, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setAccessibleName(caption);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

TBrowserForm::TBrowserForm(QWidget* parent)
    : QWidget(parent), headHtml_(kDefaultHeadHtml), tailHtml_(kTailHtml) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlhead_ = new QWidget(this);
    pnlhead_->setFixedHeight(24);
    pnlhead_->setAccessibleName(QStringLiteral(u"导航栏"));
    auto* bar = new QHBoxLayout(pnlhead_);
    bar->setContentsMargins(2, 0, 2, 0);
    bar->setSpacing(2);
    btnBack_ = NavigationButton(QStringLiteral(u"后退"), pnlhead_);
    btnForward_ = NavigationButton(QStringLiteral(u"前进"), pnlhead_);
    btnRefresh_ = NavigationButton(QStringLiteral(u"刷新"), pnlhead_);
    // Back and forward stay off until the web face reports its history.
    btnBack_->setEnabled(false);
    btnForward_->setEnabled(false);
    bar->addWidget(btnBack_);
    bar->addWidget(btnForward_);
    bar->addWidget(btnRefresh_);
    bar->addStretch(1);
    pnlhead_->hide();
    layout->addWidget(pnlhead_);

    faces_ = new QStackedWidget(this);
    documentView_ = new DocumentView(faces_);
    documentView_->setAccessibleName(QStringLiteral(u"页面内容"));
    faces_->addWidget(documentView_);
    layout->addWidget(faces_, 1);

    // The bar is a child outside the layout; PlaceProgressBar positions it by hand.
    pb1_ = new QProgressBar(this);
    pb1_->setRange(0, 100);
    pb1_->setFixedSize(71, 15);
    pb1_->setTextVisible(false);
    pb1_->setAccessibleName(QStringLiteral(u"加载进度"));
    pb1_->hide();

    // The buttons do nothing until a web face exists.
    connect(btnBack_, &QToolButton::clicked, this, [this] {
        if (webFace_) webFace_->Back();
    });
    connect(btnForward_, &QToolButton::clicked, this, [this] {
        if (webFace_) webFace_->Forward();
    });
    connect(btnRefresh_, &QToolButton::clicked, this, [this] {
        if (webFace_) webFace_->Reload();
    });
}

TBrowserForm::~TBrowserForm() = default;

void TBrowserForm::SetTempFilePrefix(const std::string& prefix) {
    // bounded excludes its upper end; the number goes into the temporary file's name with the
    // prefix and the current time.
    const int random = static_cast<int>(QRandomGenerator::global()->bounded(1, 655359));
    tempFile_ = TempFileName(TempPath(), prefix, NowDateTime(), random);
}

QTextBrowser* TBrowserForm::documentView() const { return documentView_; }

// Null until a web face has been made, and still null when making one failed.
QWidget* TBrowserForm::webView() const { return webFace_ ? webFace_->widget() : nullptr; }

void TBrowserForm::Navigate(const QString& url) {
    pendingUrl_ = QUrl::fromUserInput(url);
    // A hidden form without a web face only keeps the URL, for showEvent to load.
    if (webFace_ || isVisible()) StartWebFace();
}

void TBrowserForm::SetBodyContent(const std::string& html) {
    if (html == bodyHtml_) return;
    // Example: with "<p>a</p>" held, "<p>a</p><p>b</p>" appends "<p>b</p>" as one new piece; any
    // other change, a shorter body included, is written as a single piece.
    if (html.size() > bodyHtml_.size() && html.starts_with(bodyHtml_)) {
        // The body grows: what is added is one more piece.
        AppendBodyContent(html.substr(bodyHtml_.size()));
        return;
    }
    WriteBodyContent(html);
}

void TBrowserForm::AppendBodyContent(const std::string& html) {
    bodyHtml_ += html;
    if (!html.empty()) bodyPieceEnds_.push_back(bodyHtml_.size());
    ShowPage();
}

void TBrowserForm::WriteBodyContent(const std::string& html) {
    if (html == bodyHtml_) return;
    bodyHtml_ = html;
    bodyPieceEnds_.clear();
    if (!html.empty()) bodyPieceEnds_.push_back(html.size());
    ShowPage();
}

// pieceEnds are running byte ends as ChatTranscriptPieces gives them; with a piece sanitizer,
// bytes after the last end are not rendered.
void TBrowserForm::SetBodyPieces(std::string text, std::vector<size_t> pieceEnds) {
    if (text == bodyHtml_ && pieceEnds == bodyPieceEnds_) return;
    bodyHtml_ = std::move(text);
    bodyPieceEnds_ = std::move(pieceEnds);
    ShowPage();
}

void TBrowserForm::ResetView() {
    pendingUrl_.clear();
    ShowDocumentFace();
    documentView_->document()->setDefaultStyleSheet(PaperLinkStyle() + ToQ(ExtractStyleSheet(kShellHtml)));
    documentView_->setHtml(BodyDocument(SanitizeHtml(kShellBody)));
    // Marking the shell and clearing the shown state makes the next ShowPage render the held body
    // in full.
    shown_ = Shown::Shell;
    shownHead_.clear();
    shownBody_.clear();
    shownPieceEnds_.clear();
}

void TBrowserForm::ShowBody() { ShowPage(); }

void TBrowserForm::ShowNavigationBar(bool show) { pnlhead_->setVisible(show); }

void TBrowserForm::SetShowProgress(bool show) {
    showProgress_ = show;
    // Turned on, the bar appears with the next page's progress: an empty bar with nothing loading
    // would sit in the corner of the detail panel for good.
    if (!show) pb1_->hide();
}

void TBrowserForm::SetCaptionSuffix(const QString& suffix) { captionSuffix_ = suffix; }

// DisplayOptions passes this origin to every sanitising call.
void TBrowserForm::SetServiceHost(const QString& serverUrl) { documentView_->SetImageOrigin(serverUrl); }

void TBrowserForm::SetLinkRewrite(std::function<std::optional<QUrl>(const QUrl&)> rewrite) {
    documentView_->SetLinkRewrite(std::move(rewrite));
}

void TBrowserForm::ScrollToEnd() { documentView_->ScrollToEnd(); }

void TBrowserForm::SetProgressBottomMargin(int margin) {
    progressBottomMargin_ = margin;
    PlaceProgressBar();
}

void TBrowserForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!pendingUrl_.isEmpty()) StartWebFace();
}

void TBrowserForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the hand-placed progress bar at the bottom edge.
    PlaceProgressBar();
}

void TBrowserForm::ShowPage() {
    pendingUrl_.clear();
    ShowDocumentFace();
    // Appending is only tried over a page RenderPage made with the same head; the shell, the
    // failure text or a new head always mean a full render.
    const bool sameHead = shown_ == Shown::Page && shownHead_ == headHtml_;
    const bool piecesApart = pieceSanitizer_ != nullptr;
    const bool extends = sameHead && bodyHtml_.size() > shownBody_.size() &&
                         bodyHtml_.compare(0, shownBody_.size(), shownBody_) == 0;
    if (sameHead && shownBody_ == bodyHtml_ && (!piecesApart || shownPieceEnds_ == bodyPieceEnds_)) {
        // Already on show.
    } else if (extends && piecesApart && bodyPieceEnds_.size() > shownPieceEnds_.size() &&
               std::equal(shownPieceEnds_.begin(), shownPieceEnds_.end(), bodyPieceEnds_.begin())) {
        // The shown ends must begin the new ends, e.g. shown {10, 12} and body {10, 12, 30, 32}
        // append bytes 12 to 30 and 30 to 32 as two pieces.
        for (size_t i = shownPieceEnds_.size(); i < bodyPieceEnds_.size(); ++i) {
            const size_t begin = i == 0 ? 0 : bodyPieceEnds_[i - 1];
            AppendToPage(std::string_view(bodyHtml_).substr(begin, bodyPieceEnds_[i] - begin));
        }
    } else if (extends && !piecesApart && shownBodyClosed_) {
        // Without a piece sanitizer the new tail is appended whole, but only while everything
        // shown ended at top level by EndsAtTopLevel; otherwise the page is rendered again.
        AppendToPage(std::string_view(bodyHtml_).substr(shownBody_.size()));
    } else {
        RenderPage();
    }
    // Runs on every path, including when nothing changed.
    if (scrollToEndOnLoad_) ScrollToEnd();
}

SanitizeOptions TBrowserForm::DisplayOptions() const {
    SanitizeOptions options{documentView_->imageOrigin()};
    // Nothing is drawn wider than the view (before it is first laid out, the usual width).
    if (documentView_->isVisible()) options.maxWidth = documentView_->viewport()->width();
    return options;
}

std::string TBrowserForm::Sanitized(std::string_view gbk) const {
    // A piece sanitizer gets the GBK text as it is; otherwise it is converted to UTF-8 first.
    return pieceSanitizer_ ? pieceSanitizer_(gbk, DisplayOptions()) : SanitizeHtml(GbkToUtf8(gbk), DisplayOptions());
}

void TBrowserForm::RenderPage() {
    std::string sanitized;
    // Each piece is sanitised alone, as AppendToPage sanitises later pieces, so a full render and
    // a run of appends give the same markup; with no piece ends nothing is rendered.
    if (pieceSanitizer_) {
        size_t begin = 0;
        for (size_t end : bodyPieceEnds_) {
            sanitized += Sanitized(std::string_view(bodyHtml_).substr(begin, end - begin));
            begin = end;
        }
    } else {
        sanitized = Sanitized(bodyHtml_);
    }
    documentView_->document()->setDefaultStyleSheet(PaperLinkStyle() + ToQ(ExtractStyleSheet(headHtml_)));
    documentView_->setHtml(BodyDocument(sanitized));
    shown_ = Shown::Page;
    shownHead_ = headHtml_;
    shownBody_ = bodyHtml_;
    shownPieceEnds_ = bodyPieceEnds_;
    // These flags steer later appends: whether a tail may go on without pieces, and whether the
    // next fragment must open a new block.
    shownBodyClosed_ = EndsAtTopLevel(bodyHtml_);
    shownEndsWithBlock_ = EndsWithBlock(sanitized);
}

void TBrowserForm::AppendToPage(std::string_view fragment) {
    const std::string sanitized = Sanitized(fragment);
    // The shown state is updated first, so it stays in step with bodyHtml_ even when the
    // white-space path returns early.
    shownBody_ += fragment;
    shownPieceEnds_.push_back(shownBody_.size());
    QTextCursor cursor(documentView_->document());
    cursor.movePosition(QTextCursor::End);
    std::string_view markup = sanitized;
    // A QTextBlock's length counts its separator, so a length above 1, here and below, means the
    // last block already holds text; white space leaves both flags as they were.
    if (std::all_of(markup.begin(), markup.end(), IsHtmlSpace)) {
        // White space alone: one space after text, nothing after a block, as in a whole page.
        if (!markup.empty() && cursor.block().length() > 1 && !shownEndsWithBlock_)
            cursor.insertText(QStringLiteral(" "));
        return;
    }
    // Inserted markup flows into the block at the cursor; a fragment that begins a block, or that
    // follows one, starts a fresh block as it would in a whole page.
    if (cursor.block().length() > 1) {
        // The new block gets default block and character formats, not those at the cursor.
        if (shownEndsWithBlock_ || StartsWithBlock(markup)) {
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        } else if (!markup.empty() && IsHtmlSpace(markup.front())) {
            // Markup drops its leading white space; running on after text, it is one space.
            cursor.insertText(QStringLiteral(" "));
            while (!markup.empty() && IsHtmlSpace(markup.front())) markup.remove_prefix(1);
        }
    }
    cursor.insertHtml(BodyDocument(markup));
    // The page stays closed only while every appended fragment ends at top level too.
    shownBodyClosed_ = shownBodyClosed_ && EndsAtTopLevel(fragment);
    shownEndsWithBlock_ = EndsWithBlock(sanitized);
    documentView_->ScrollToEnd();
}

void TBrowserForm::ShowDocumentFace() { faces_->setCurrentWidget(documentView_); }

void TBrowserForm::StartWebFace() {
    if (!webFace_) {
        WebFace::Hooks hooks;
        hooks.beforeNavigate = [this](const QUrl& url) { return BeforeNavigate(url); };
        hooks.closeRequested = [this] { PageCloseRequested(); };
        hooks.titleChanged = [this](const QString& title) { SetTitle(title); };
        hooks.loadProgress = [this](int progress) {
            if (showProgress_) ApplyProgress(progress, 100);
        };
        hooks.loadStarted = [this] {
            if (showProgress_) ApplyStatus(LoadStartedStatus());
        };
        hooks.loadFinished = [this](bool) {
            if (showProgress_) ApplyStatus(LoadFinishedStatus());
        };
        hooks.historyChanged = [this](bool canGoBack, bool canGoForward) {
            btnBack_->setEnabled(canGoBack);
            btnForward_->setEnabled(canGoForward);
        };
        // The flag is copied when the face is made.
        hooks.allowUnknownUrlSchemes = allowUnknownUrlSchemes_;
        webFace_ = MakeWebFace(faces_, std::move(hooks));
        // webFace_ stays null, so a later Navigate while visible tries again.
        if (!webFace_) {
            ShowWebFaceUnavailable();
            return;
        }
        faces_->addWidget(webFace_->widget());
    }
    faces_->setCurrentWidget(webFace_->widget());
    // The URL is taken and cleared before loading, so showEvent does not load it a second time.
    const QUrl url = pendingUrl_;
    pendingUrl_.clear();
    webFace_->Load(url);
}

void TBrowserForm::ShowWebFaceUnavailable() {
    // The page cannot be shown at all; say so where it would have been instead of showing nothing.
    const QUrl url = pendingUrl_;
    pendingUrl_.clear();
    ShowDocumentFace();
    // The page's style sheet is dropped and the shown state cleared, so the next body shown is
    // rendered in full.
    documentView_->document()->setDefaultStyleSheet(QString());
    documentView_->setPlainText(QStringLiteral(u"无法显示网页：浏览器组件未能加载。\n") +
                                url.toDisplayString());
    shown_ = Shown::Nothing;
    shownHead_.clear();
    shownBody_.clear();
    shownPieceEnds_.clear();
}

void TBrowserForm::SetTitle(const QString& title) {
    title_ = title;
    emit captionChanged(CaptionFor(title, captionSuffix_));
}

void TBrowserForm::ApplyProgress(int progress, int maximum) {
    // ProgressFor decides both value and visibility; the bar is placed only when it shows.
    const ProgressView view = ProgressFor(progress, maximum);
    pb1_->setValue(view.value);
    pb1_->setVisible(view.visible);
    if (view.visible) PlaceProgressBar();
}

void TBrowserForm::ApplyStatus(const QString& status) {
    // No answer from ProgressVisibleForStatus leaves the bar as it is.
    if (const auto visible = ProgressVisibleForStatus(status)) {
        pb1_->setVisible(*visible);
        if (*visible) PlaceProgressBar();
    }
}

void TBrowserForm::PlaceProgressBar() {
    // Bottom-left corner, lifted by the bottom margin; raise keeps it above the stacked faces.
    pb1_->move(0, height() - pb1_->height() - progressBottomMargin_);
    pb1_->raise();
}

}  // namespace morvale::ui
