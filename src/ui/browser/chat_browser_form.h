#pragma once

// The chat transcript: a view with the chat page's own head, always showing its newest lines. Each
// piece of its body (a transcript line, see ChatTranscriptPieces; an appended text) is shown on its
// own, the workbench's own entry frames apart from the messages inside them.

#include "ui/browser/browser_form.h"

namespace morvale::ui {

class TChatBrowserForm : public TBrowserForm {
    Q_OBJECT
  public:
    explicit TChatBrowserForm(QWidget* parent = nullptr);

    // 0: 12 px text, 1: 14 px, any other: 15 px; the page changes at its next load.
    void SetChatFontSize(int size);
};

}  // namespace morvale::ui
