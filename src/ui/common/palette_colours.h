#pragma once

// Colours that stay readable whatever the desktop's palette: contrast as the web's accessibility
// guidelines measure it, a text colour nudged until it reads on its background, the light "paper" the
// workbench's own documents keep on a dark desktop, and a dark palette to run the program with.

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace morvale::ui {

// Relative luminance contrast of two colours, 1 (none) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The least contrast a coloured row text keeps against its background: the state colours carry
// meaning in their hue, so they are moved only as far as needed.
inline constexpr double kMinTextContrast = 3.0;

// fg when it reaches minRatio against bg; otherwise fg blended towards black or white (whichever
// side of bg leaves more room) just until it does.
QColor ReadableOn(const QColor& fg, const QColor& bg, double minRatio = kMinTextContrast);

// "color: <fg made readable on the widget's window colour>;" for a style sheet: a text colour chosen
// for a light window that must also read on a dark one.
QString TextColourStyle(const QWidget* widget, const QColor& fg);

// A palette whose windows are dark with light text.
bool IsDarkPalette(const QPalette& palette);

// Fusion's colours turned dark: what MORVALE_PALETTE=dark starts the program with.
QPalette DarkPalette();

// "dark": the Fusion style with DarkPalette for the whole application; anything else (or null) leaves
// the desktop's own style and palette.
void ApplyPaletteChoice(const char* choice);

// The widget keeps black text on white whatever the palette: the documents the workbench builds carry
// colours chosen for a white page.
void UsePaperColours(QWidget* widget);

// A document style sheet rule for links on a white page. The rich-text engine colours links from the
// application's palette, which on a dark desktop is a light blue; a page's own rules after it still win.
QString PaperLinkStyle();

}  // namespace morvale::ui
