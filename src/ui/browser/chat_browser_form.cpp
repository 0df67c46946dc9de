#include "ui/browser/chat_browser_form.h"

#include <QTextBrowser>

#include "ui/browser/browser_rules.h"

namespace morvale::ui {

TChatBrowserForm::TChatBrowserForm(QWidget* parent) : TBrowserForm(parent) {
    SetHeadHtml(ChatHeadHtml(0));
    SetTempFilePrefix("chat");
    // The page's own load handler would scroll to the end; scripts are off, so the view does it.
    SetScrollToEndOnLoad(true);
    documentView()->setAccessibleName(QStringLiteral(u"对话记录"));
}

void TChatBrowserForm::SetChatFontSize(int size) { SetHeadHtml(ChatHeadHtml(size)); }

}  // namespace morvale::ui
