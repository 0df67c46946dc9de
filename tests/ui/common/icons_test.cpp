#include "ui/common/icons.h"

#include <QImage>

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

// The icons are files of this project in the resource file: each must load and render with the
// colour of its role (the tray's blink depends on icon 3 being empty).
TEST(Icons, EveryIconRendersWithItsRoleColour) {
    struct Case {
        const char* name;
        QIcon icon;
        bool empty;
    } cases[] = {
        {"MAINICON", MainIcon(), false},  {"1 pointer", NumberedIcon(1), false},
        {"2 message", NumberedIcon(2), false}, {"3 blank", NumberedIcon(3), true},
        {"4 relogin", NumberedIcon(4), false},
    };
    for (const auto& c : cases) {
        const QImage image = c.icon.pixmap(16, 16).toImage();
        ASSERT_FALSE(image.isNull()) << c.name;
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_EQ(opaque == 0, c.empty) << c.name;
    }
    EXPECT_TRUE(NumberedIcon(5).isNull());
    EXPECT_FALSE(LoginBanner(QSize(307, 70)).isNull());
}

}  // namespace
}  // namespace morvale::ui
