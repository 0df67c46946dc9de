/*
 * Reads the workbench's key values from the settings, builds the rows of the key overview, and
 * picks the request the accept key takes. FromSettings fills a ChatKeys through KeyOr, so only a
 * key absent from the file gets its default. KeyListRows turns those values into display text
 * through ShortcutText. LongestWaitingRequest takes the first entry of WaitingRequests.
 */
#include "ui/workbench/chat_keys.h"

#include "core/file_config.h"
#include "session/chat_rules.h"
#include "ui/common/shortcut_value.h"

namespace morvale::ui {

namespace {

// Existence is tested rather than the value, so a key stored as 0 comes back as 0 (off) instead of
// falling back to the default.
int KeyOr(const TFileConfig& config, const char* key, int fallback) {
    return config.Exists(key) ? config.GetInt(key) : fallback;
}

}  // namespace

ChatKeys ChatKeys::FromSettings(const TFileConfig& config) {
    ChatKeys keys;
    // Any non-zero stored value means Enter sends; a missing key reads as 1. ChatPane's send-key
    // menu writes 1 or 0 here.
    keys.sendOnEnter = KeyOr(config, "hotkey/HotKeySendMsg", 1) != 0;
    keys.hotKeyNewMsg = KeyOr(config, "hotkey/HotKeyNewMsg", kShortcutAlt | 0x71);
    keys.hotKeyFAQ = KeyOr(config, "hotkey/HotKeyFAQ", 0x71);
    keys.nextChat = KeyOr(config, "hotkey/KeyNextChat", kDefaultKeyNextChat);
    keys.acceptRequest = KeyOr(config, "workbench/KeyAcceptRequest", kDefaultKeyAcceptRequest);
    return keys;
}

QKeySequence SequenceOf(int value) {
    const auto keys = ShortcutKeys(value);
    // An empty sequence when ShortcutKeys yields nothing, e.g. for a value of 0.
    return keys ? QKeySequence(*keys) : QKeySequence();
}

std::vector<std::pair<QString, QString>> KeyListRows(const ChatKeys& keys) {
    const QString enter = QStringLiteral("Enter");
    const QString ctrlEnter = QStringLiteral("Ctrl + Enter");
    // With nextChat at 0 the configured key is off, so only the fixed Ctrl + Tab is listed;
    // otherwise both keys appear, joined by a full-width comma.
    const QString nextChat = keys.nextChat != 0
                                 ? ShortcutText(keys.nextChat) + QStringLiteral(u"，Ctrl + Tab")
                                 : QStringLiteral("Ctrl + Tab");
    // The first two rows swap with sendOnEnter: whichever of Enter and Ctrl + Enter sends, the
    // other breaks the line.
    return {
        {QStringLiteral(u"发送消息"), keys.sendOnEnter ? enter : ctrlEnter},
        {QStringLiteral(u"消息中换行"), keys.sendOnEnter ? ctrlEnter : enter},
        {QStringLiteral(u"切换到下一个对话"), nextChat},
        {QStringLiteral(u"切换到上一个对话"), QStringLiteral("Ctrl + Shift + Tab")},
        {QStringLiteral(u"接受等待最久的对话请求"), ShortcutText(keys.acceptRequest)},
        {QStringLiteral(u"接受访客列表中选中的请求"), enter},
        {QStringLiteral(u"提取新消息（全局热键）"), ShortcutText(keys.hotKeyNewMsg)},
        {QStringLiteral(u"显示快捷回复（全局热键）"), ShortcutText(keys.hotKeyFAQ)},
        {QStringLiteral(u"显示本快捷键列表"), QStringLiteral("F1")},
    };
}

Visitor* LongestWaitingRequest(const VisitorList& visitors, std::string_view opId) {
    const std::vector<Visitor*> waiting = WaitingRequests(visitors, opId);
    // Null when nothing waits; otherwise the first entry in the order WaitingRequests gives.
    return waiting.empty() ? nullptr : waiting.front();
}

}  // namespace morvale::ui
