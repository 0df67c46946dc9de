#pragma once

// The conversation history in the workbench: opened for the signed-in operator (unless the settings
// keep nothing), recording from then on; Ctrl+F and a menu item open the search window.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "history/history_store.h"

class QMenu;
class QWidget;

namespace morvale {
class Client;
class HistorySession;
class TFileConfig;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class HistoryWindow;

class WorkbenchHistory : public QObject {
    Q_OBJECT
  public:
    // Adds the shortcut to `window` and the item to `menu`. A store that cannot be opened is logged
    // and the workbench runs without one.
    WorkbenchHistory(Client& client, const TFileConfig& config, QWidget* window, QMenu* menu);
    ~WorkbenchHistory() override;

    // The visitor whose chat "导出当前对话..." saves.
    std::function<Visitor*()> currentVisitor = [] { return static_cast<Visitor*>(nullptr); };
    // Saves the visitor's current chat as kept in the store (everything recorded so far); false when
    // there is nothing kept for it or the file cannot be written.
    bool ExportChat(Visitor& visitor, const QString& path);

    // After the operator's own message or file went into the visitor's transcript.
    void Sync(Visitor& visitor);
    void OpenSearch();

    // The operator's unsent text for a chat, kept across restarts (an empty one is dropped), and
    // what the store kept from earlier runs. Nothing without a store.
    void SaveDraft(const std::string& key, const std::string& html);
    std::vector<std::pair<std::string, std::string>> Drafts();

    // A returning visitor: the visitor's latest earlier conversations (newest first), and how many
    // there are in all (for a visitor without a chat yet: all of its guest's). Asked at every
    // showing, so answered from memory after the first.
    const std::vector<StoredConversation>& EarlierChats(const Visitor& visitor);
    int EarlierChatCount(const Visitor& visitor);

    HistorySession* session() const { return session_.get(); }
    HistoryWindow* searchWindow() const { return searchWindow_; }

  private:
    void ExportCurrentClick();

    Client& client_;
    QWidget* window_;
    std::unique_ptr<HistorySession> session_;
    HistoryWindow* searchWindow_ = nullptr;
    struct Earlier {
        std::vector<StoredConversation> latest;
        int count = 0;
    };
    const Earlier& EarlierOf(const Visitor& visitor);
    std::map<std::string, Earlier> earlier_;  // by guest id and current chat
    std::map<std::string, int> guestChats_;   // by guest id, for visitors without a chat
};

}  // namespace morvale::ui
