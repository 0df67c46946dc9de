/*
 * The conversation-history search dialog. Every edit of the search text or the filters calls
 * SearchNow. SearchNow builds a SearchFilter, reads hits from the UI thread's HistoryStore and
 * renders them as HTML links of the form "conversation:ID". A click on a link, or the automatic
 * choice after a search, calls OpenConversation, which keeps the whole StoredConversation in
 * open_. Export and the export button depend on open_ being set. Clearing goes through the
 * HistoryWriter and then reruns the search.
 */
#include "ui/history/history_window.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

#include "core/gbk.h"
#include "history/history_text.h"
#include "history/history_writer.h"
#include "ui/browser/transcript_markup.h"
#include "ui/common/palette_colours.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {

namespace {

// A Qt date as a day count (midnight).
DateTime DayOf(const QDate& date) { return EncodeDateTime({date.year(), date.month(), date.day(), 0, 0, 0, 0}); }

// text (UTF-8 plain) escaped, with every occurrence of words (case-insensitive, as the search)
// highlighted.
QString Highlighted(const QString& text, const QString& words) {
    // Each match is cut from the text itself, so it keeps its own case: "Hello hello" searched for
    // "hello" gives two highlighted spans, "Hello" and "hello".
    QString out;
    qsizetype from = 0;
    // An empty search would match at every position without moving from forward, so the loop only
    // runs for non-empty words.
    if (!words.isEmpty()) {
        // from jumps past each match, so matches do not overlap: "aaa" searched for "aa"
        // highlights only the first two letters.
        for (qsizetype at; (at = text.indexOf(words, from, Qt::CaseInsensitive)) >= 0; from = at + words.size()) {
            out += text.mid(from, at - from).toHtmlEscaped();
            out += QStringLiteral("<span style=\"background:#ffe066\">") + text.mid(at, words.size()).toHtmlEscaped() +
                   QStringLiteral("</span>");
        }
    }
    // Everything is HTML-escaped except the span tags added here.
    return out + text.mid(from).toHtmlEscaped();
}

QString Stamp(DateTime t) { return ToQ(FormatDateTime("yyyy-mm-dd hh:nn", t)); }

}  // namespace

HistoryWindow::HistoryWindow(HistoryStore& reader, HistoryWriter& writer, QWidget* parent)
    : QDialog(parent), reader_(reader), writer_(writer) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral(u"对话记录"));
    resize(900, 600);

    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setPlaceholderText(QStringLiteral(u"搜索对话内容"));
    edtSearch->setClearButtonEnabled(true);
    edtGuest = new QLineEdit(this);
    edtGuest->setObjectName(QStringLiteral("edtGuest"));
    edtGuest->setPlaceholderText(QStringLiteral(u"访客或熟客编号"));
    chkMine = new QCheckBox(QStringLiteral(u"只看我的"), this);
    chkMine->setObjectName(QStringLiteral("chkMine"));
    chkDates = new QCheckBox(QStringLiteral(u"日期"), this);
    chkDates->setObjectName(QStringLiteral("chkDates"));
    dteSince = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    dteUntil = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* d : {dteSince, dteUntil}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // The date fields start disabled and are enabled only while the date box is checked,
        // through the toggled connections below.
        d->setEnabled(false);
    }
    connect(chkDates, &QCheckBox::toggled, dteSince, &QWidget::setEnabled);
    connect(chkDates, &QCheckBox::toggled, dteUntil, &QWidget::setEnabled);

    auto* filters = new QHBoxLayout;
    filters->addWidget(edtSearch, 3);
    filters->addWidget(edtGuest, 1);
    filters->addWidget(chkMine);
    filters->addWidget(chkDates);
    filters->addWidget(dteSince);
    filters->addWidget(new QLabel(QStringLiteral("-"), this));
    filters->addWidget(dteUntil);

    results_ = new QTextBrowser(this);
    results_->setObjectName(QStringLiteral("results"));
    // With setOpenLinks off, the browser does not follow a clicked link itself; the anchorClicked
    // handler below decides what a link does.
    results_->setOpenLinks(false);
    conversation_ = new QTextBrowser(this);
    conversation_->setObjectName(QStringLiteral("conversation"));
    conversation_->setOpenLinks(false);
    conversation_->setOpenExternalLinks(false);
    // Conversations are shown as the workbench shows them: on a white page.
    for (QTextBrowser* page : {results_, conversation_}) {
        UsePaperColours(page);
        page->document()->setDefaultStyleSheet(PaperLinkStyle());
    }
    auto* split = new QSplitter(this);
    split->addWidget(results_);
    split->addWidget(conversation_);
    split->setStretchFactor(1, 1);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    btnExport = new QPushButton(QStringLiteral(u"导出..."), this);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    btnExport->setEnabled(false);
    auto* btnClear = new QPushButton(QStringLiteral(u"清除本地记录..."), this);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblStatus, 1);
    bottom->addWidget(btnExport);
    bottom->addWidget(btnClear);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);

    // A search per key: one takes a few milliseconds even over a year of chats.
    auto now = [this] { SearchNow(); };
    connect(edtSearch, &QLineEdit::textChanged, this, now);
    connect(edtGuest, &QLineEdit::textChanged, this, now);
    connect(chkMine, &QCheckBox::toggled, this, now);
    connect(chkDates, &QCheckBox::toggled, this, now);
    connect(dteSince, &QDateEdit::dateChanged, this, now);
    connect(dteUntil, &QDateEdit::dateChanged, this, now);
    connect(results_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        bool ok = false;
        // A link "conversation:42" has the path "42"; any other scheme, or a path that is not a
        // number, is ignored.
        const qlonglong id = url.path().toLongLong(&ok);
        if (url.scheme() == QLatin1String("conversation") && ok) OpenConversation(id);
    });
    connect(btnExport, &QPushButton::clicked, this, &HistoryWindow::ExportClick);
    connect(btnClear, &QPushButton::clicked, this, &HistoryWindow::ClearClick);
}

void HistoryWindow::ShowForSearch() {
    show();
    raise();
    activateWindow();
    edtSearch->setFocus(Qt::ShortcutFocusReason);
    edtSearch->selectAll();
    SearchNow();
}

void HistoryWindow::SearchNow() {
    SearchFilter filter;
    // The filter strings are converted to GBK for the store, while highlighting below uses the
    // text as typed.
    filter.words = ToGbk(edtSearch->text());
    filter.guestOrVisitor = ToGbk(edtGuest->text().trimmed());
    filter.onlyMine = chkMine->isChecked();
    if (chkDates->isChecked()) {
        filter.since = DayOf(dteSince->date());
        // DayOf gives midnight, so adding one day makes the range end at the following midnight;
        // the whole "until" day is included.
        filter.until = DayOf(dteUntil->date()) + 1;
    }
    std::vector<SearchHit> hits;
    try {
        hits = reader_.Search(filter);
    } catch (const HistoryError& e) {
        lblStatus->setText(QString::fromUtf8(e.what()));
        // On a store error, the message replaces the status and the results from the last search
        // stay on screen.
        return;
    }
    const QString words = edtSearch->text();
    QString html;
    for (const SearchHit& hit : hits) {
        const ConversationRecord& r = hit.conversation.info;
        const QString who = ToQ(r.guestName.empty() ? r.vid : r.guestName);
        const QString area = r.area.empty() ? QString() : QStringLiteral("[") + ToQ(r.area) + QStringLiteral("]");
        // The conversation id becomes the link target; the name, area and operator are escaped
        // before they go into the HTML.
        html += QStringLiteral("<p><a href=\"conversation:%1\"><b>%2</b></a> %3%4 %5</p>")
                    .arg(hit.conversation.id)
                    .arg(Stamp(r.startTime), who.toHtmlEscaped(), area.toHtmlEscaped(), ToQ(r.opName).toHtmlEscaped());
        for (const LineRecord& line : hit.matches)
            html += QStringLiteral("<p style=\"margin-left:16px\">") + ToQ(line.sender).toHtmlEscaped() +
                    QStringLiteral(": ") + Highlighted(ToQ(line.plain), words) + QStringLiteral("</p>");
    }
    results_->setHtml(html);
    // The newest conversation found is shown, unless the one open is among those found.
    const bool openFound = open_ && std::any_of(hits.begin(), hits.end(), [&](const SearchHit& hit) {
                               return hit.conversation.id == open_->id;
                           });
    // A search with no text never changes the open conversation; one with text opens the first hit
    // only when the open conversation is not among the hits.
    if (!words.isEmpty() && !hits.empty() && !openFound) OpenConversation(hits.front().conversation.id);
    lblStatus->setText(hits.empty() ? QStringLiteral(u"没有找到") : QStringLiteral(u"%1 个对话").arg(hits.size()));
}

void HistoryWindow::OpenConversation(std::int64_t id) {
    try {
        // A failed read clears open_ as well, so the export button and the right-hand view never
        // show a stale conversation.
        open_ = reader_.Conversation(id);
    } catch (const HistoryError& e) {
        lblStatus->setText(QString::fromUtf8(e.what()));
        open_.reset();
    }
    btnExport->setEnabled(open_.has_value());
    if (!open_) {
        conversation_->clear();
        return;
    }
    // Each stored line reduced as the transcript reduces it.
    std::string body;
    // Each stored line is reduced the way the transcript reduces it before display; lines are
    // joined with line breaks.
    for (const LineRecord& line : open_->lines) body += SanitizeTranscriptPiece(line.html, {}) + "<br/>";
    conversation_->setHtml(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
}

bool SaveConversation(const StoredConversation& conversation, const QString& path, QString* error) {
    std::string text;
    // The extension check ignores case, so "chat.TXT" is saved as plain text; any other extension,
    // or none, gives HTML.
    if (path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) {
        text = ConversationPlainText(conversation);
    } else {
        std::string body;
        for (const LineRecord& line : conversation.lines) body += SanitizeTranscriptPiece(line.html, {}) + "<br/>\n";
        // The reduced body is converted back to GBK, with the CharRef fallback for characters GBK
        // cannot hold, before it goes into the HTML document.
        text = ConversationHtmlDocument(conversation, Utf8ToGbk(body, GbkFallback::CharRef));
    }
    QFile file(path);
    // A failed open, a short write or a failed flush each report the file's error string through
    // error, when one is given.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.flush()) {
        if (error != nullptr) *error = file.errorString();
        return false;
    }
    return true;
}

bool HistoryWindow::ExportTo(const QString& path) {
    // With no conversation open, nothing is written and no status is set.
    if (!open_) return false;
    QString error;
    if (!SaveConversation(*open_, path, &error)) {
        lblStatus->setText(QStringLiteral(u"无法保存 %1：%2").arg(path, error));
        return false;
    }
    lblStatus->setText(QStringLiteral(u"已保存 %1").arg(path));
    return true;
}

void HistoryWindow::ExportClick() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral(u"导出对话"), QString(),
                                                      QStringLiteral(u"网页 (*.html);;文本 (*.txt)"));
    // A cancelled dialog returns an empty path and nothing is saved.
    if (!path.isEmpty()) ExportTo(path);
}

void HistoryWindow::ClearClick() {
    if (QMessageBox::question(this, windowTitle(), QStringLiteral(u"清除本机保存的全部对话记录？此操作不能撤销。")) !=
        QMessageBox::Yes)
        return;
    // The clear is posted to the writer and flushed before the search below reruns, so that the
    // search reads the emptied store.
    writer_.Post([](HistoryStore& store) { store.Clear(); });
    writer_.Flush();
    open_.reset();
    conversation_->clear();
    btnExport->setEnabled(false);
    SearchNow();
}

}  // namespace morvale::ui
