#pragma once

// The message input's HTML, written from its document by our own rules instead of Qt's verbose
// markup: paragraphs <P>, line breaks <BR>, <STRONG>, <EM>, <U>, <FONT color size face>, links to
// http/https/mailto and images from http/https addresses. An empty document gives an empty text.

#include <QString>

class QTextDocument;

namespace morvale::ui {

QString SerializeInputHtml(const QTextDocument& document);

}  // namespace morvale::ui
