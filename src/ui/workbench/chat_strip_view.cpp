/*
 * Shows the operator's own open chats as a one-row horizontal list. Follow ties it to a client and
 * to the chat on screen: it registers for the session's callbacks and for changes of the chat on
 * screen, and each of them runs Refresh, which hands the open chats to the ChatStrip model for
 * ordering and redraws the entries row by row. Clicking an entry emits ChatChosen with the visitor
 * id stored in it; SetKeyHint puts the switch keys into the tooltips. Follow must come before any
 * Refresh, since Refresh uses the client, screen and strip it sets.
 */
#include "ui/workbench/chat_strip_view.h"

#include <QFontMetrics>

#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/transcript.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/chat_strip.h"

namespace morvale::ui {

namespace {
// The item stores the visitor id and the bare title, since the shown text may carry an unseen
// count.
constexpr int kVidRole = Qt::UserRole + 1;
constexpr int kTitleRole = Qt::UserRole + 2;
}  // namespace

ChatStripView::ChatStripView(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("chatStrip"));
    setAccessibleName(QStringLiteral(u"我的对话"));
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSpacing(1);
    // The keys change chats without a click: the entries are for the mouse, the keyboard stays put.
    setFocusPolicy(Qt::NoFocus);
    // One line of text plus room for the item's padding.
    setFixedHeight(fontMetrics().height() + 12);
    hide();
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        emit ChatChosen(item->data(kVidRole).toString().toStdString());
    });
}

ChatStripView::~ChatStripView() {
    // Only a view that was given a client through Follow registered with one.
    if (client_ != nullptr) client_->UnregisterWindow(this);
}

void ChatStripView::Follow(Client& client, ChatOnScreen& screen) {
    client_ = &client;
    screen_ = &screen;
    strip_ = std::make_unique<ChatStrip>(client.unseen());
    client.RegisterWindow(this);
    // Bringing another chat on screen changes which entry is selected, so it redraws too.
    screen.Follow([this](Visitor*) { Refresh(); });
    Refresh();
}

// Any callback may open, end or hand over a chat, or bring a message: the strip is made again.
void ChatStripView::OnClientCallback(const CallbackInfo&) { Refresh(); }

void ChatStripView::Refresh() {
    std::vector<ChatStrip::Chat> open;
    for (Visitor* v : MyOpenChats(client_->visitors(), OwnOpId(*client_)))
        open.push_back({v->vid, VisitorName(*v), v->chat->startTime});
    // Show runs whatever Sync returns, so new unseen counts reach the entries even when Sync
    // reports no change.
    strip_->Sync(open);
    Show(*strip_, screen_->vid());
}

// A title "A" with 3 unread gives "A (3)"; with 0 the title alone.
QString ChatStripView::EntryText(const QString& title, int unread) {
    return unread > 0 ? QStringLiteral("%1 (%2)").arg(title).arg(unread) : title;
}

// Entries made later take the hint from keyHint_ in Show.
void ChatStripView::SetKeyHint(const QString& keys) {
    keyHint_ = keys;
    setToolTip(QStringLiteral(u"我的对话（切换对话：%1）").arg(keys));
    for (int i = 0; i < count(); ++i) {
        const QString title = item(i)->data(kTitleRole).toString();
        item(i)->setToolTip(title + QStringLiteral(u"\n切换对话：%1").arg(keys));
    }
}

void ChatStripView::Show(const ChatStrip& strip, const std::string& current) {
    const auto& chats = strip.Chats();
    // Rebuilding and reselecting emit no selection signals; only a click reaches ChatChosen.
    const QSignalBlocker quiet(this);
    while (count() > static_cast<int>(chats.size())) delete takeItem(count() - 1);
    // Existing items are reused by row and rewritten, new rows are appended.
    for (int i = 0; i < static_cast<int>(chats.size()); ++i) {
        const ChatStrip::Chat& c = chats[i];
        QListWidgetItem* it = item(i);
        if (it == nullptr) {
            it = new QListWidgetItem;
            addItem(it);
        }
        const QString title = ToQ(c.title);
        const int unseen = strip.Unseen(c.vid);
        it->setText(EntryText(title, unseen));
        it->setData(kVidRole, QString::fromStdString(c.vid));
        it->setData(kTitleRole, title);
        QFont font = this->font();
        font.setBold(unseen > 0);
        it->setFont(font);
        // A chat with unseen messages is bold and dark red; the others take the list's default
        // colour.
        it->setForeground(unseen > 0 ? QBrush(QColor(0xC0, 0x00, 0x00)) : QBrush());
        it->setToolTip(title + QStringLiteral(u"\n切换对话：%1").arg(keyHint_));
    }
    const int at = strip.IndexOf(current);
    if (at >= 0) {
        setCurrentRow(at);
        scrollToItem(item(at));
    } else {
        clearSelection();
        setCurrentRow(-1);
    }
    // The strip takes no room while the operator has no open chat.
    setVisible(!chats.empty());
}

}  // namespace morvale::ui
