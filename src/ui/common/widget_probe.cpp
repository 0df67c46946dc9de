/*
 * Turns the live widget tree into text lines and writes them to a file when SIGUSR1 arrives. The
 * signal handler only writes a byte to a non-blocking pipe. A QSocketNotifier on the pipe's read
 * end wakes the UI thread, which drains the pipe and writes the dump through WriteDump. WidgetDump
 * walks every top-level widget with DumpWidget, which builds one Line of escaped key=value fields
 * per widget. Per-type helpers add text, visible text lines, item rows, menu items and links.
 */
#include "ui/common/widget_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTableView>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTreeView>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace morvale::ui {
namespace {

// Read and write ends of the wake pipe; -1 until InstallWidgetProbe creates it, and a read end of
// 0 or more marks the probe as installed.
int gWakePipe[2] = {-1, -1};

// Only a write to the pipe here: the dump itself is made on the UI thread.
void OnDumpSignal(int) {
    // errno is saved and restored because the handler can interrupt code that is about to read
    // errno.
    const int saved = errno;
    const char byte = 1;
    // A full pipe makes this write fail at once (the pipe is non-blocking). A dump is already
    // pending then, so the lost byte costs nothing.
    [[maybe_unused]] const ssize_t n = write(gWakePipe[1], &byte, 1);
    errno = saved;
}

QString Escape(QString value) {
    // Backslash is doubled first, so the backslashes added by the later replacements are not
    // doubled again: a tab becomes the two characters \t, and a real backslash followed by t
    // becomes \\t.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    // Paragraph and line separators of the text engine read as line breaks.
    value.replace(QChar(0x2029), QLatin1String("\\n"));
    value.replace(QChar(0x2028), QLatin1String("\\n"));
    return value;
}

QString Rect(const QRect& r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class Line {
  public:
    void Add(const char* key, const QString& value) {
        // Tabs go only between fields, so a line never starts or ends with a tab.
        if (!text_.isEmpty()) text_ += QLatin1Char('\t');
        text_ += QLatin1String(key) + QLatin1Char('=') + Escape(value);
    }
    void Add(const QString& key, const QString& value) { Add(key.toUtf8().constData(), value); }
    const QString& text() const { return text_; }

  private:
    QString text_;
};

QString PlainLabelText(const QLabel& label) {
    // Text shown as plain is returned as it is; rich text is parsed as HTML and reduced to plain
    // text, so that a label with markup reports only what it displays.
    if (label.textFormat() == Qt::PlainText || !Qt::mightBeRichText(label.text())) return label.text();
    QTextDocument doc;
    doc.setHtml(label.text());
    return doc.toPlainText();
}

// The lines of a text view whose vertical middle lies inside its viewport: what can be read without
// scrolling. Wrapped lines of one paragraph join without a break, paragraphs with "\n".
template <class Edit>
QString TextInView(const Edit& edit) {
    const int height = edit.viewport()->height();
    QString out;
    bool any = false;
    int lastBlock = -1;
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        if (!block.isVisible()) continue;
        const QTextLayout* layout = block.layout();
        if (layout == nullptr) continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + line.textStart());
            const QRect at = edit.cursorRect(cursor);
            // The line counts as in view when the middle of its cursor rectangle falls within the
            // viewport height. With a viewport 200 high, a line at top 190 and height 16 has its
            // middle at 198 and is kept; at top 195 its middle is 203 and it is dropped.
            const int middle = at.top() + at.height() / 2;
            if (middle < 0 || middle >= height) continue;
            // A newline is added only when the next kept line belongs to another block than the
            // last kept one, so the wrapped lines of one paragraph run on.
            if (any && lastBlock != block.blockNumber()) out += QLatin1Char('\n');
            out += block.text().mid(line.textStart(), line.textLength());
            any = true;
            lastBlock = block.blockNumber();
        }
    }
    return out;
}

void AddRows(Line& line, const QAbstractItemView& view) {
    const QAbstractItemModel* model = view.model();
    if (model == nullptr) return;
    const QModelIndex root = view.rootIndex();
    const auto* tree = qobject_cast<const QTreeView*>(&view);
    const auto* table = qobject_cast<const QTableView*>(&view);
    const auto* list = qobject_cast<const QListView*>(&view);
    // Only tree and table views have a header that can reorder or hide columns; any other view
    // lists its columns in model order.
    const QHeaderView* header = tree ? tree->header() : table ? table->horizontalHeader() : nullptr;
    std::vector<int> columns;  // in the order shown
    const int columnCount = model->columnCount(root);
    for (int v = 0; v < columnCount; ++v) {
        // logicalIndex maps a visual position to a model column, so cells come out in the order
        // shown on screen.
        const int c = header ? header->logicalIndex(v) : v;
        if (c < 0 || (header && header->isSectionHidden(c))) continue;
        columns.push_back(c);
    }
    if (columns.empty()) return;
    int shown = 0;
    const int rowCount = model->rowCount(root);
    // Only the direct children of the root index are listed, so the expanded children in a tree
    // are not part of the dump.
    for (int r = 0; r < rowCount; ++r) {
        const bool hidden = tree ? tree->isRowHidden(r, root) : table ? table->isRowHidden(r) : list ? list->isRowHidden(r) : false;
        if (hidden) continue;
        QStringList cells;
        for (int c : columns) cells << model->index(r, c, root).data(Qt::DisplayRole).toString();
        // The row's geometry is the union of its first and last shown cells, mapped from viewport
        // to global coordinates.
        QRect rect = view.visualRect(model->index(r, columns.front(), root));
        rect = rect.united(view.visualRect(model->index(r, columns.back(), root)));
        rect.moveTopLeft(view.viewport()->mapToGlobal(rect.topLeft()));
        // N counts only the rows listed, so row.N numbers stay consecutive when rows are hidden.
        const QString n = QString::number(shown++);
        line.Add(QStringLiteral("row.") + n, cells.join(QStringLiteral(" | ")));
        line.Add(QStringLiteral("rowgeo.") + n, Rect(rect));
        // The current index must have the same parent as the listed rows, so a current item nested
        // deeper in a tree does not mark a top row.
        if (view.currentIndex().isValid() && view.currentIndex().row() == r &&
            view.currentIndex().parent() == root)
            line.Add("current", n);
    }
    line.Add("rows", QString::number(shown));
}

// A menu's items as rows: the enabled and disabled actions, without separators.
void AddMenuItems(Line& line, const QMenu& menu) {
    int shown = 0;
    for (QAction* action : menu.actions()) {
        // Hidden actions are skipped as well as separators, so N follows the items the menu
        // actually shows.
        if (action->isSeparator() || !action->isVisible()) continue;
        QRect rect = menu.actionGeometry(action);
        rect.moveTopLeft(menu.mapToGlobal(rect.topLeft()));
        const QString n = QString::number(shown++);
        line.Add(QStringLiteral("row.") + n, action->text());
        line.Add(QStringLiteral("rowgeo.") + n, Rect(rect));
        if (action->isCheckable()) line.Add(QStringLiteral("checked.") + n, action->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    line.Add("rows", QString::number(shown));
}

// The links of a document view, in order: "link.N" its address and "linkgeo.N" where its first character
// is on the screen (for a click); and how many images it holds and how many of them have loaded.
void AddLinks(Line& line, const QTextEdit& view) {
    int shown = 0, images = 0, loaded = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat()) {
                ++images;
                const QString name = fragment.charFormat().toImageFormat().name();
                // An image counts as loaded when the document returns a valid resource under the
                // image's name.
                if (view.document()->resource(QTextDocument::ImageResource, QUrl(name)).isValid()) ++loaded;
            }
            if (!fragment.isValid() || !fragment.charFormat().isAnchor()) continue;
            QTextCursor at(view.document());
            // The caret just after the link's first character gives a rectangle on the link
            // itself, mapped to global coordinates as a point to click.
            at.setPosition(fragment.position() + 1);
            QRect rect = view.cursorRect(at);
            rect.moveTopLeft(view.viewport()->mapToGlobal(rect.topLeft()));
            const QString n = QString::number(shown++);
            line.Add(QStringLiteral("link.") + n, fragment.charFormat().anchorHref());
            line.Add(QStringLiteral("linkgeo.") + n, Rect(rect));
        }
    }
    line.Add("links", QString::number(shown));
    line.Add("images", QString::number(images));
    line.Add("imagesloaded", QString::number(loaded));
}

QString StateName(const QWidget& w) {
    // Hidden is tested first, so a hidden window that was minimised reports "hidden"; its flags
    // field still shows "min".
    if (!w.isVisible()) return QStringLiteral("hidden");
    if (w.isMinimized()) return QStringLiteral("minimized");
    if (w.isFullScreen()) return QStringLiteral("fullscreen");
    if (w.isMaximized()) return QStringLiteral("maximized");
    return QStringLiteral("normal");
}

void DumpWidget(QString& out, QWidget& w, int depth) {
    Line line;
    line.Add("depth", QString::number(depth));
    line.Add("class", QString::fromLatin1(w.metaObject()->className()));
    line.Add("name", w.objectName());
    line.Add("access", w.accessibleName());
    line.Add("visible", w.isVisible() ? QStringLiteral("1") : QStringLiteral("0"));
    if (w.isWindow()) {
        line.Add("title", w.windowTitle());
        line.Add("state", StateName(w));
        QStringList flags;  // kept while hidden: how the window will come back
        const Qt::WindowStates s = w.windowState();
        if (s & Qt::WindowMaximized) flags << QStringLiteral("max");
        if (s & Qt::WindowMinimized) flags << QStringLiteral("min");
        if (s & Qt::WindowFullScreen) flags << QStringLiteral("full");
        line.Add("flags", flags.join(QLatin1Char(',')));
        line.Add("geo", Rect(w.geometry()));
        line.Add("frame", Rect(w.frameGeometry()));
        if (QApplication::activeWindow() == &w) line.Add("active", QStringLiteral("1"));
    } else {
        // A child's geometry is its own size at its global top-left corner.
        line.Add("geo", Rect(QRect(w.mapToGlobal(QPoint(0, 0)), w.size())));
    }
    if (QApplication::focusWidget() == &w) line.Add("focus", QStringLiteral("1"));
    if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        line.Add("text", PlainLabelText(*label));
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        line.Add("text", button->text());
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(&w)) {
        line.Add("text", edit->text());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&w)) {
        line.Add("text", combo->currentText());
    } else if (const auto* rich = qobject_cast<const QTextEdit*>(&w)) {
        line.Add("text", rich->toPlainText());
        line.Add("inview", TextInView(*rich));
        if (qobject_cast<const QTextBrowser*>(rich) != nullptr) AddLinks(line, *rich);
    } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&w)) {
        line.Add("text", plain->toPlainText());
        line.Add("inview", TextInView(*plain));
    } else if (const auto* view = qobject_cast<const QAbstractItemView*>(&w)) {
        AddRows(line, *view);
    } else if (const auto* menu = qobject_cast<const QMenu*>(&w)) {
        AddMenuItems(line, *menu);
    }
    out += line.text();
    out += QLatin1Char('\n');
    // A hidden widget gets its own line, but its subtree is not walked.
    if (!w.isVisible()) return;
    for (QObject* child : w.children()) {
        auto* cw = qobject_cast<QWidget*>(child);
        // Child windows are skipped here because they already appear among the top-level widgets;
        // hidden children are skipped as well.
        if (cw == nullptr || cw->isWindow() || !cw->isVisible()) continue;
        DumpWidget(out, *cw, depth + 1);
    }
}

// Written beside the target and renamed into place whole, owner-only: it holds visitors' data.
void WriteDump(const QString& path) {
    QSaveFile file(path);
    // When the file cannot be opened, the request is dropped without a message.
    if (!file.open(QIODevice::WriteOnly)) return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(WidgetDump().toUtf8());
    // commit replaces the target in one step, so a reader never sees half a dump; when a write
    // fails, commit leaves the old file in place.
    file.commit();
}

}  // namespace

QString WidgetDump() {
    QString out;
    for (QWidget* w : QApplication::topLevelWidgets()) DumpWidget(out, *w, 0);
    return out;
}

bool InstallWidgetProbe(QApplication& app) {
    // The path is read once at install time and captured by the slot below; a later change to the
    // variable has no effect.
    const char* target = std::getenv("MORVALE_INSPECT");
    // An unset or empty variable, or a pipe that already exists, leaves nothing installed.
    if (target == nullptr || *target == '\0' || gWakePipe[0] >= 0) return false;
    // O_CLOEXEC keeps the pipe out of child processes; O_NONBLOCK lets the drain loop stop on
    // EAGAIN and keeps the signal handler from blocking.
    if (pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    auto* notifier = new QSocketNotifier(gWakePipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [path = QString::fromLocal8Bit(target)] {
        char drain[64];
        // Several signals that arrive before the UI thread runs leave several bytes; draining them
        // all yields a single dump for the lot.
        while (read(gWakePipe[0], drain, sizeof drain) > 0) {
        }
        WriteDump(path);
    });
    struct sigaction sa {};
    sa.sa_handler = &OnDumpSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &sa, nullptr) == 0;
}

}  // namespace morvale::ui
