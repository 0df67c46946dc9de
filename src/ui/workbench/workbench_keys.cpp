/*
 * Places a strip of chats at the top of the chat pane and wires the window's chat keys: a
 * configurable next-chat key, fixed Ctrl+Tab and Ctrl+Shift+Tab to move through the strip, a
 * configurable key that accepts the request that has waited longest, and F1 for the key list. The
 * constructor creates every shortcut. The two configurable ones start with no key, and
 * ApplySettings later reads their keys from the configuration, drops any that collide, updates the
 * strip's hint and returns the tip text for accept buttons. Switching asks the strip for the
 * neighbour of the chat on screen and hands it to the chat commands.
 */
#include "ui/workbench/workbench_keys.h"

#include <QShortcut>
#include <QVBoxLayout>

#include "core/file_config.h"
#include "session/chat_on_screen.h"
#include "ui/common/shortcut_value.h"
#include "ui/workbench/chat_commands.h"
#include "ui/workbench/chat_keys.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/chat_strip.h"
#include "ui/workbench/chat_strip_view.h"
#include "ui/workbench/key_list_window.h"

namespace morvale::ui {

WorkbenchKeys::WorkbenchKeys(Client& client, ChatOnScreen& screen, TFileConfig& config, ChatPane& chatPane,
                             ChatCommands& commands, QWidget* window)
    : QObject(window), screen_(screen), config_(config), commands_(commands), window_(window) {
    chatStripView_ = new ChatStripView(&chatPane);
    chatStripView_->Follow(client, screen);
    // Index 0 puts the strip above everything else in the pane; the pane's layout must be a
    // QVBoxLayout, as the static_cast takes it to be.
    static_cast<QVBoxLayout*>(chatPane.layout())->insertWidget(0, chatStripView_);
    connect(chatStripView_, &ChatStripView::ChatChosen, this,
            [this](const std::string& vid) { commands_.FocusChat(vid); });

    // Each shortcut is a child of the window with WindowShortcut context, so it fires while the
    // window is active whichever child has focus, and the window owns it.
    const auto key = [this](const QKeySequence& sequence, auto slot) {
        auto* shortcut = new QShortcut(sequence, window_);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
        return shortcut;
    };
    // An empty sequence never fires; ApplySettings assigns the configured key later.
    keyNextChat_ = key(QKeySequence(), [this] { SwitchChat(true); });
    keyCtrlTab_ = key(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { SwitchChat(true); });
    keyCtrlShiftTab_ =
        key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { SwitchChat(false); });
    // X reports Shift+Tab as Backtab; other platforms may not.
    keyCtrlShiftTab_->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    // Empty until ApplySettings gives it the configured key, like the next-chat shortcut.
    keyAcceptRequest_ = key(QKeySequence(), [this] { commands_.AcceptLongestWaiting(); });
    keyHelp_ = key(QKeySequence(Qt::Key_F1), [this] { ShowKeyList(); });
}

QString WorkbenchKeys::ApplySettings() {
    const ChatKeys keys = ChatKeys::FromSettings(config_);
    const QKeySequence next = SequenceOf(keys.nextChat);
    const QKeySequence accept = SequenceOf(keys.acceptRequest);
    // A key given to two commands would do neither: the fixed keys and the next-chat key win.
    const auto taken = [&](const QKeySequence& s) {
        // keys() holds both the Backtab and the Tab spelling, so either form of Ctrl+Shift+Tab
        // counts as taken.
        return s == keyCtrlTab_->key() || keyCtrlShiftTab_->keys().contains(s) || s == keyHelp_->key();
    };
    // Example: settings that give next-chat Ctrl+Tab make `taken` true, so this shortcut gets an
    // empty sequence and the hint below lists only Ctrl + Tab.
    keyNextChat_->setKey(taken(next) ? QKeySequence() : next);
    // Accept also yields when it equals the configured next-chat key, even if that key was itself
    // cleared for colliding, so neither of them fires it.
    keyAcceptRequest_->setKey(taken(accept) || accept == next ? QKeySequence() : accept);

    QString switchKeys = QStringLiteral("Ctrl + Tab");
    if (!keyNextChat_->key().isEmpty())
        switchKeys = ShortcutText(keys.nextChat) + QStringLiteral(u"，") + switchKeys;
    chatStripView_->SetKeyHint(switchKeys + QStringLiteral(u"；上一个：Ctrl + Shift + Tab"));
    // An open key list is refreshed; a hidden or never-made one reads the settings again when F1
    // shows it.
    if (keyList_ != nullptr && keyList_->isVisible()) keyList_->ShowKeys(keys);
    // The empty string tells the caller there is no accept key to put in the tips.
    if (keyAcceptRequest_->key().isEmpty()) return {};
    return QStringLiteral(u"\n接受等待最久的请求：%1").arg(ShortcutText(keys.acceptRequest));
}

void WorkbenchKeys::SwitchChat(bool forward) {
    const ChatStrip& strip = *chatStripView_->strip();
    // The neighbour is taken relative to the chat currently on screen (its vid): Next when going
    // forward, Previous otherwise.
    commands_.SwitchTo(forward ? strip.Next(screen_.vid()) : strip.Previous(screen_.vid()));
}

void WorkbenchKeys::ShowKeyList() {
    // Made on the first F1, parented to the window, and reused after that.
    if (keyList_ == nullptr) keyList_ = new KeyListWindow(window_);
    keyList_->ShowKeys(ChatKeys::FromSettings(config_));
}

}  // namespace morvale::ui
