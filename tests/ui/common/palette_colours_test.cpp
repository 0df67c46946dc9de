#include "ui/common/palette_colours.h"

#include <gtest/gtest.h>

#include <QTextEdit>

namespace morvale::ui {
namespace {

TEST(PaletteColours, ContrastRatioOfKnownPairs) {
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0, 1e-9);
    // The guidelines' own example: #767676 on white is just above 4.5.
    EXPECT_NEAR(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
}

// Every text colour of the visitor list on every background it is drawn on, in a light and a dark
// palette: the row background, the selection, the mark of a long wait.
TEST(PaletteColours, ListColoursReadOnEveryBackgroundOfBothPalettes) {
    const struct {
        const char* name;
        QColor colour;
    } texts[] = {
        {"black", QColor(0, 0, 0)},         {"red", QColor(0xFF, 0, 0)},
        {"orange", QColor(0xDF, 0x9D, 0)},  {"magenta", QColor(0xFF, 0, 0xFF)},
        {"grey", QColor(0x80, 0x80, 0x80)}, {"dark text", QColor(0xE8, 0xE8, 0xE8)},
    };
    const struct {
        const char* name;
        QColor colour;
    } backgrounds[] = {
        {"light row", Qt::white},
        {"light selection", QColor(0xCF, 0xE3, 0xF9)},
        {"light long wait", QColor(0xFF, 0xE3, 0xA0)},
        {"dark row", DarkPalette().color(QPalette::Base)},
        {"dark window", DarkPalette().color(QPalette::Window)},
        {"dark selection", QColor(0x2B, 0x45, 0x66)},
        {"dark long wait", QColor(0x5C, 0x43, 0x00)},
    };
    for (const auto& bg : backgrounds) {
        for (const auto& fg : texts) {
            const QColor shown = ReadableOn(fg.colour, bg.colour);
            EXPECT_GE(ContrastRatio(shown, bg.colour), kMinTextContrast) << fg.name << " on " << bg.name;
            // A colour that already reads is left exactly as it is.
            if (ContrastRatio(fg.colour, bg.colour) >= kMinTextContrast) {
                EXPECT_EQ(shown, fg.colour) << fg.name << " on " << bg.name;
            }
        }
    }
    // The state colours a light list has always shown stay as they are on white, except the orange,
    // which is darkened only as far as it needs to be.
    for (const QColor c :
         {QColor(0, 0, 0), QColor(0xFF, 0, 0), QColor(0xFF, 0, 0xFF), QColor(0x80, 0x80, 0x80)}) {
        EXPECT_EQ(ReadableOn(c, Qt::white), c) << c.name().toStdString();
    }
    const QColor orange = ReadableOn(QColor(0xDF, 0x9D, 0), Qt::white);
    EXPECT_LT(ContrastRatio(orange, Qt::white), kMinTextContrast + 0.3);
    EXPECT_GT(orange.red(), orange.green());
    EXPECT_GT(orange.green(), orange.blue());
}

TEST(PaletteColours, DarkPaletteIsDarkAndPaperStaysLight) {
    EXPECT_TRUE(IsDarkPalette(DarkPalette()));
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    light.setColor(QPalette::WindowText, Qt::black);
    EXPECT_FALSE(IsDarkPalette(light));

    QTextEdit page;
    page.setPalette(DarkPalette());
    UsePaperColours(&page);
    EXPECT_EQ(page.palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(page.palette().color(QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(page.palette().color(QPalette::Inactive, QPalette::Text), QColor(Qt::black));
}

}  // namespace
}  // namespace morvale::ui
