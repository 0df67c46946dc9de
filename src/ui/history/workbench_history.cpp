#include "ui/history/workbench_history.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

#include "core/log.h"
#include "history/history_location.h"
#include "history/history_session.h"
#include "session/model.h"
#include "ui/history/history_window.h"

namespace morvale::ui {

namespace {

// Earlier conversations shown above a returning visitor's chat.
constexpr int kEarlierShown = 3;

}  // namespace

WorkbenchHistory::WorkbenchHistory(Client& client, const TFileConfig& config, QWidget* window, QMenu* menu)
    : QObject(window), window_(window) {
    try {
        session_ = HistorySession::Open(client, HistoryDays(config));
    } catch (const HistoryError& e) {
        LogLine("History", 1, e.what());
    }
    auto* shortcut = new QShortcut(QKeySequence::Find, window);
    connect(shortcut, &QShortcut::activated, this, &WorkbenchHistory::OpenSearch);
    if (menu != nullptr) {
        // Above the last item ("退出").
        QAction* item = new QAction(QStringLiteral(u"搜索对话记录..."), menu);
        menu->insertAction(menu->actions().isEmpty() ? nullptr : menu->actions().last(), item);
        item->setObjectName(QStringLiteral("NMSearchHistory"));
        // Shown in the menu; the window's own shortcut above does the work.
        item->setShortcut(QKeySequence::Find);
        item->setShortcutContext(Qt::WidgetShortcut);
        item->setEnabled(session_ != nullptr);
        connect(item, &QAction::triggered, this, &WorkbenchHistory::OpenSearch);
    }
}

WorkbenchHistory::~WorkbenchHistory() { delete searchWindow_; }

void WorkbenchHistory::Sync(Visitor& visitor) {
    if (session_) session_->recorder().Sync(visitor);
}

const WorkbenchHistory::Earlier& WorkbenchHistory::EarlierOf(const Visitor& visitor) {
    static const Earlier kNone;
    if (!session_ || visitor.guestId.empty() || visitor.chat == nullptr) return kNone;
    const std::string current = HistoryRecorder::ChatKey(visitor, *visitor.chat);
    const std::string cacheKey = visitor.guestId + '\n' + current;
    if (auto it = earlier_.find(cacheKey); it != earlier_.end()) return it->second;
    Earlier found;
    try {
        found.latest = session_->reader().GuestConversations(visitor.guestId, current, kEarlierShown);
        found.count = session_->reader().GuestConversationCount(visitor.guestId, current);
    } catch (const HistoryError& e) {
        LogLine("History", 1, e.what());
    }
    return earlier_.emplace(cacheKey, std::move(found)).first->second;
}

const std::vector<StoredConversation>& WorkbenchHistory::EarlierChats(const Visitor& visitor) {
    return EarlierOf(visitor).latest;
}

int WorkbenchHistory::EarlierChatCount(const Visitor& visitor) { return EarlierOf(visitor).count; }

void WorkbenchHistory::OpenSearch() {
    if (!session_) return;
    if (searchWindow_ == nullptr) searchWindow_ = new HistoryWindow(session_->reader(), session_->writer(), window_);
    searchWindow_->ShowForSearch();
}

}  // namespace morvale::ui
