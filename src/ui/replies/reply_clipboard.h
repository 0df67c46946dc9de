#pragma once

// A reply on the system clipboard, for pasting into another program: as HTML, so that a rich editor
// keeps its formatting, and as plain text, so that a plain one gets clean text without tags.

#include <QString>

class QMimeData;

namespace morvale::ui {

// The two forms of a reply's content. Content with markup is shown as HTML and its plain form is the
// text a browser would show; plain content keeps its line breaks in both forms.
struct ReplyForms {
    QString plain;
    QString html;
};
ReplyForms ReplyFormsOf(const QString& content);

// Replaces the clipboard's content with both forms of the reply.
void PutReplyOnClipboard(const QString& content);

}  // namespace morvale::ui
