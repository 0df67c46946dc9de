/*
 * Lists the workbench's fixed key bindings and finds clashes between a chosen key and bindings
 * already taken.
 */
#include "ui/common/key_uses.h"

#include "ui/common/shortcut_value.h"

namespace morvale::ui {

namespace {

constexpr int kTab = 0x09;
constexpr int kEnter = 0x0D;
constexpr int kF1 = 0x70;

}  // namespace

std::vector<KeyUse> FixedKeyUses(bool sendOnEnter) {
    const QString send = QStringLiteral(u"发送消息");
    const QString newLine = QStringLiteral(u"消息中换行");
    // The send-key choice swaps the meanings of Enter and Ctrl+Enter: with sendOnEnter, Enter
    // sends and Ctrl+Enter breaks the line.
    return {
        {QStringLiteral(u"切换到下一个对话"), kShortcutCtrl | kTab},
        {QStringLiteral(u"切换到上一个对话"), kShortcutCtrl | kShortcutShift | kTab},
        {sendOnEnter ? send : newLine, kEnter},
        {sendOnEnter ? newLine : send, kShortcutCtrl | kEnter},
        {QStringLiteral(u"显示快捷键列表"), kF1},
    };
}

std::optional<QString> OtherUse(int value, const QString& what, const std::vector<KeyUse>& uses) {
    if (value == 0) return std::nullopt;
    for (const KeyUse& use : uses)
        if (use.value == value && use.what != what) return use.what;
    return std::nullopt;
}

QString KeyInUseText(int value, const QString& otherUse) {
    return QStringLiteral(u"%1 已用于“%2”，请换一个按键").arg(ShortcutText(value), otherUse);
}

}  // namespace morvale::ui
