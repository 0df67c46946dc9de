#include "ui/replies/reply_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextDocumentFragment>

#include "core/html_text.h"

namespace morvale::ui {

ReplyForms ReplyFormsOf(const QString& content) {
    if (Qt::mightBeRichText(content)) {
        QString plain = QTextDocumentFragment::fromHtml(content).toPlainText();
        // Qt marks paragraph breaks with U+2029 and keeps U+00A0 from &nbsp;; other programs expect
        // ordinary line breaks and blanks.
        plain.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
        plain.replace(QChar::Nbsp, QLatin1Char(' '));
        return {plain, content};
    }
    return {content, QString::fromStdString(HtmlOfPlainText(content.toStdString()))};
}

void PutReplyOnClipboard(const QString& content) {
    const ReplyForms forms = ReplyFormsOf(content);
    auto* data = new QMimeData;
    data->setText(forms.plain);
    data->setHtml(forms.html);
    QGuiApplication::clipboard()->setMimeData(data);  // the clipboard takes ownership
}

}  // namespace morvale::ui
