#include "ui/common/key_uses.h"

#include <gtest/gtest.h>

#include "ui/common/shortcut_value.h"

namespace morvale::ui {
namespace {

// A key the operator sets is refused when the workbench already uses it for something else: another
// key set in the options window, or one of the fixed keys.
TEST(KeyUses, AKeyInUseNamesItsOtherUse) {
    const QString next = QStringLiteral(u"切换到下一个对话");
    const QString accept = QStringLiteral(u"接受等待最久的对话请求");
    const QString fetch = QStringLiteral(u"提取新消息");
    std::vector<KeyUse> uses = {{fetch, kShortcutAlt | 0x71}, {next, kDefaultKeyNextChat}, {accept, kDefaultKeyAcceptRequest}};
    const auto fixed = FixedKeyUses(true);
    uses.insert(uses.end(), fixed.begin(), fixed.end());

    const struct {
        const char* name;
        int value;
        QString what;
        std::optional<QString> other;
    } cases[] = {
        {"the next-chat key for accepting", kDefaultKeyNextChat, accept, next},
        {"a global hot key on the accept key", kDefaultKeyAcceptRequest, fetch, accept},
        {"a key's own value again", kDefaultKeyAcceptRequest, accept, std::nullopt},
        {"a free key", kShortcutAlt | 0x51, accept, std::nullopt},
        {"no key at all", 0, accept, std::nullopt},
        {"Ctrl+Tab goes to the next chat already", kShortcutCtrl | 0x09, accept, next},
        {"Ctrl+Shift+Tab", kShortcutCtrl | kShortcutShift | 0x09, fetch, QStringLiteral(u"切换到上一个对话")},
        {"Ctrl+Enter makes a new line when Enter sends", kShortcutCtrl | 0x0D, accept, QStringLiteral(u"消息中换行")},
        {"F1 shows the key list", 0x70, fetch, QStringLiteral(u"显示快捷键列表")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OtherUse(c.value, c.what, uses), c.other);
    }
    // With Ctrl+Enter as the send key the fixed keys swap their uses.
    EXPECT_EQ(OtherUse(kShortcutCtrl | 0x0D, accept, FixedKeyUses(false)), QStringLiteral(u"发送消息"));
    EXPECT_EQ(KeyInUseText(kDefaultKeyNextChat, next), QStringLiteral(u"Alt + Z 已用于“切换到下一个对话”，请换一个按键"));
}

}  // namespace
}  // namespace morvale::ui
