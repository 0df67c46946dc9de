#pragma once

// One key, one use. The operator sets four keys (two global hot keys, two window keys); beside them the
// workbench has fixed keys of its own. A key given a second use would do only one of the two (a global
// hot key takes the key before the window sees it), so a key already in use is refused, naming its use.

#include <QString>
#include <optional>
#include <vector>

namespace morvale::ui {

struct KeyUse {
    QString what;   // what the key does, as the options window and the key list name it
    int value = 0;  // its shortcut value (shortcut_value.h); 0: no key
};

// The workbench's fixed keys: the next and previous chat (Ctrl+Tab, Ctrl+Shift+Tab), sending and a new
// line (Enter and Ctrl+Enter, by the send key chosen) and the key list (F1).
std::vector<KeyUse> FixedKeyUses(bool sendOnEnter);

// The use, other than `what`, that `value` already has among `uses`; none for 0 and for a free key.
std::optional<QString> OtherUse(int value, const QString& what, const std::vector<KeyUse>& uses);

// What the options window says when it refuses a key: "Alt + Z 已用于“切换到下一个对话”，请换一个按键".
QString KeyInUseText(int value, const QString& otherUse);

}  // namespace morvale::ui
