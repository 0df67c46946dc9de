#include "ui/browser/chat_browser_form.h"

#include <QTextBrowser>

#include "ui/browser/browser_rules.h"
#include "ui/browser/transcript_markup.h"

namespace morvale::ui {

TChatBrowserForm::TChatBrowserForm(QWidget* parent) : TBrowserForm(parent) {
    SetHeadHtml(ChatHeadHtml(0));
    // Each line of the transcript is shown on its own, so that no message can reach into the others.
    SetPieceSanitizer(&SanitizeTranscriptPiece);
    SetTempFilePrefix("chat");
    // The page's own load handler would scroll to the end; scripts are off, so the view does it.
    SetScrollToEndOnLoad(true);
    documentView()->setAccessibleName(QStringLiteral(u"对话记录"));
}

void TChatBrowserForm::SetChatFontSize(int size) { SetHeadHtml(ChatHeadHtml(size)); }

}  // namespace morvale::ui
