/*
 * Links the workbench window to the local history. The constructor opens a HistorySession; when
 * that fails, session_ stays null and every method returns early or returns empty. It also adds
 * the Find shortcut and the menu items. Visitor lines go to the recorder via Sync, drafts are
 * posted to the writer, and earlier-conversation lookups read from the reader, with results cached
 * per guest and chat. Export syncs and flushes first, then reads the chat back by its key.
 */
#include "ui/history/workbench_history.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

#include "core/log.h"
#include "history/history_location.h"
#include "history/history_session.h"
#include "history/history_text.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/qt_text.h"
#include "ui/history/history_window.h"

namespace morvale::ui {

namespace {

// Earlier conversations shown above a returning visitor's chat.
constexpr int kEarlierShown = 3;

}  // namespace

WorkbenchHistory::WorkbenchHistory(Client& client, const TFileConfig& config, QWidget* window, QMenu* menu)
    : QObject(window), client_(client), window_(window) {
    try {
        // A history error is only logged; the workbench runs without history, and the menu items
        // below are disabled.
        session_ = HistorySession::Open(client, HistoryDays(config));
    } catch (const HistoryError& e) {
        LogLine("History", 1, e.what());
    }
    auto* shortcut = new QShortcut(QKeySequence::Find, window);
    connect(shortcut, &QShortcut::activated, this, &WorkbenchHistory::OpenSearch);
    if (menu != nullptr) {
        // Above the last item ("退出").
        QAction* item = new QAction(QStringLiteral(u"搜索对话记录..."), menu);
        // Inserting before the last action keeps the exit item at the bottom; when the menu is
        // empty, nullptr appends.
        menu->insertAction(menu->actions().isEmpty() ? nullptr : menu->actions().last(), item);
        item->setObjectName(QStringLiteral("NMSearchHistory"));
        // Shown in the menu; the window's own shortcut above does the work.
        item->setShortcut(QKeySequence::Find);
        // With WidgetShortcut the menu item's key only shows in the menu and does not fire beside
        // the window's QShortcut, so Find opens the search once.
        item->setShortcutContext(Qt::WidgetShortcut);
        item->setEnabled(session_ != nullptr);
        connect(item, &QAction::triggered, this, &WorkbenchHistory::OpenSearch);
        QAction* exportItem = new QAction(QStringLiteral(u"导出当前对话..."), menu);
        exportItem->setObjectName(QStringLiteral("NMExportChat"));
        exportItem->setEnabled(session_ != nullptr);
        // The menu now holds the search item, so this insert puts the export item between the
        // search item and the last item.
        menu->insertAction(menu->actions().last(), exportItem);
        connect(exportItem, &QAction::triggered, this, &WorkbenchHistory::ExportCurrentClick);
    }
}

WorkbenchHistory::~WorkbenchHistory() {
    // The outbox (the client's, which outlives this window) keeps its lines here no longer.
    client_.outbox().changed = nullptr;
    delete searchWindow_;
}

void WorkbenchHistory::Sync(Visitor& visitor) {
    if (session_) session_->recorder().Sync(visitor);
}

void WorkbenchHistory::SaveDraft(const std::string& key, const std::string& html) {
    if (!session_) return;
    // The time is taken when the draft is posted, not when the writer stores it.
    session_->writer().Post([key, html, at = ServiceNow()](HistoryStore& store) { store.SaveDraft(key, html, at); });
}

std::vector<std::pair<std::string, std::string>> WorkbenchHistory::Drafts() {
    if (!session_) return {};
    try {
        return session_->reader().Drafts();
    } catch (const HistoryError& e) {
        LogLine("History", 1, e.what());
        return {};
    }
}

const WorkbenchHistory::Earlier& WorkbenchHistory::EarlierOf(const Visitor& visitor) {
    static const Earlier kNone;
    // A visitor with no session, no guest id or no chat gets a shared empty result.
    if (!session_ || visitor.guestId.empty() || visitor.chat == nullptr) return kNone;
    const std::string current = HistoryRecorder::ChatKey(visitor, *visitor.chat);
    // The cache key joins the guest with the current chat's key, so a new chat by the same guest
    // is looked up afresh.
    const std::string cacheKey = visitor.guestId + '\n' + current;
    if (auto it = earlier_.find(cacheKey); it != earlier_.end()) return it->second;
    Earlier found;
    try {
        found.latest = session_->reader().GuestConversations(visitor.guestId, current, kEarlierShown);
        found.count = session_->reader().GuestConversationCount(visitor.guestId, current);
    } catch (const HistoryError& e) {
        LogLine("History", 1, e.what());
    }
    // A failed lookup is cached too, as an empty result, so the store is not queried again for
    // that guest and chat.
    return earlier_.emplace(cacheKey, std::move(found)).first->second;
}

const std::vector<StoredConversation>& WorkbenchHistory::EarlierChats(const Visitor& visitor) {
    return EarlierOf(visitor).latest;
}

int WorkbenchHistory::EarlierChatCount(const Visitor& visitor) {
    if (visitor.chat != nullptr) return EarlierOf(visitor).count;
    // A visitor who has not asked for a chat yet: every conversation of its guest is an earlier one.
    if (!session_ || visitor.guestId.empty()) return 0;
    if (auto it = guestChats_.find(visitor.guestId); it != guestChats_.end()) return it->second;
    int count = 0;
    try {
        // With no current chat there is nothing to exclude, so an empty key is passed; counts are
        // cached per guest in their own map.
        count = session_->reader().GuestConversationCount(visitor.guestId, std::string());
    } catch (const HistoryError& e) {
        LogLine("History", 1, e.what());
    }
    return guestChats_.emplace(visitor.guestId, count).first->second;
}

bool WorkbenchHistory::ExportChat(Visitor& visitor, const QString& path) {
    if (!session_ || visitor.chat == nullptr) return false;
    // The visitor's latest lines are recorded and the writer flushed before the read, so the saved
    // file holds the chat up to now.
    session_->recorder().Sync(visitor);
    session_->writer().Flush();
    std::optional<StoredConversation> chat;
    try {
        chat = session_->reader().ConversationByKey(HistoryRecorder::ChatKey(visitor, *visitor.chat));
    } catch (const HistoryError& e) {
        LogLine("History", 1, e.what());
    }
    return chat && SaveConversation(*chat, path, nullptr);
}

void WorkbenchHistory::ExportCurrentClick() {
    Visitor* visitor = currentVisitor();
    if (visitor == nullptr || visitor->chat == nullptr) {
        QMessageBox::information(window_, QStringLiteral(u"导出对话"), QStringLiteral(u"请先选择一个对话。"));
        return;
    }
    // The dialog names the visitor and suggests a name for the file; the chat it was opened for is
    // the one saved, whatever comes on screen meanwhile (it is found again by its key).
    const QString name = ToQ(VisitorName(*visitor));
    const std::string vid = visitor->vid;
    const std::string key = HistoryRecorder::ChatKey(*visitor, *visitor->chat);
    // A chat that has not started is named by the time it was requested.
    const DateTime start = visitor->chat->startTime > 0 ? visitor->chat->startTime : visitor->chat->callTime;
    const QString path = QFileDialog::getSaveFileName(window_, QStringLiteral(u"导出对话 - %1").arg(name),
                                                      ToQ(ExportFileName(VisitorName(*visitor), start)),
                                                      QStringLiteral(u"网页 (*.html);;文本 (*.txt)"));
    if (path.isEmpty()) return;
    // The dialog is modal and the visitor list can change while it is open, so the visitor is
    // found again by vid, and the chat key must still match before anything is saved.
    visitor = FindVisitor(client_.visitors(), vid);
    if (visitor == nullptr || visitor->chat == nullptr || HistoryRecorder::ChatKey(*visitor, *visitor->chat) != key ||
        !ExportChat(*visitor, path))
        QMessageBox::warning(window_, QStringLiteral(u"导出对话"), QStringLiteral(u"无法保存 %1").arg(path));
}

void WorkbenchHistory::OpenSearch() {
    if (!session_) return;
    // The window is created once, as a child of the workbench window, and reused; it keeps its
    // filters between openings.
    if (searchWindow_ == nullptr) searchWindow_ = new HistoryWindow(session_->reader(), session_->writer(), window_);
    searchWindow_->ShowForSearch();
}

}  // namespace morvale::ui
