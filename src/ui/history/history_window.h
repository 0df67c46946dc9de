#pragma once

// The search window over the operator's conversation history: results as the operator types
// (conversations, newest first, the matching lines highlighted), filters for dates, a visitor and
// the operator's own chats; a result opens the whole conversation, which can be saved as HTML or
// plain text. The store can be emptied from here too.

#include <QDialog>
#include <cstdint>
#include <optional>

#include "history/history_store.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace morvale {
class HistoryWriter;
}

namespace morvale::ui {

// Saves a conversation as a file; the format by the file's extension (".txt": plain text, else an
// HTML page with each line reduced as the transcript reduces it). False, with the reason, on failure.
bool SaveConversation(const StoredConversation& conversation, const QString& path, QString* error);

class HistoryWindow : public QDialog {
    Q_OBJECT
  public:
    // reader: a connection of the UI thread; writer: for emptying the store.
    HistoryWindow(HistoryStore& reader, HistoryWriter& writer, QWidget* parent = nullptr);

    // Shows the window with the search text selected, ready for typing.
    void ShowForSearch();
    // Runs the search (every change of the text or the filters does).
    void SearchNow();
    // Shows one whole conversation on the right.
    void OpenConversation(std::int64_t id);
    // Saves the open conversation; the format by the file's extension (".txt": plain text).
    bool ExportTo(const QString& path);

    QLineEdit* searchEdit() const { return edtSearch; }
    QTextBrowser* resultsView() const { return results_; }
    QTextBrowser* conversationView() const { return conversation_; }
    QLabel* statusLabel() const { return lblStatus; }

  private:
    void ExportClick();
    void ClearClick();

    HistoryStore& reader_;
    HistoryWriter& writer_;
    std::optional<StoredConversation> open_;
    QLineEdit* edtSearch = nullptr;
    QLineEdit* edtGuest = nullptr;
    QCheckBox* chkMine = nullptr;
    QCheckBox* chkDates = nullptr;
    QDateEdit* dteSince = nullptr;
    QDateEdit* dteUntil = nullptr;
    QTextBrowser* results_ = nullptr;
    QTextBrowser* conversation_ = nullptr;
    QPushButton* btnExport = nullptr;
    QLabel* lblStatus = nullptr;
};

}  // namespace morvale::ui
