#include "ui/common/spoken_name.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QToolButton>

namespace morvale::ui {
namespace {

// What a screen reader asks a control for is its name; for a counter or a status that name carries the
// value shown, not only what the control is.
TEST(SpokenName, AReaderHearsTheValueInTheName) {
    QToolButton counter;
    counter.setText(QStringLiteral("3"));
    counter.setAccessibleName(QStringLiteral(u"点击接受下一个对话请求"));
    QLabel status(QStringLiteral(u"已连接"));
    status.setAccessibleName(QStringLiteral(u"连接状态"));

    SetSpokenName(&counter, QStringLiteral(u"等待的对话请求：3"));
    SetSpokenName(&status, QStringLiteral(u"连接状态：已连接"));

    for (const auto& [widget, said] : {std::pair<QWidget*, QString>{&counter, QStringLiteral(u"等待的对话请求：3")},
                                       {&status, QStringLiteral(u"连接状态：已连接")}}) {
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->text(QAccessible::Name), said);
    }
}

}  // namespace
}  // namespace morvale::ui
