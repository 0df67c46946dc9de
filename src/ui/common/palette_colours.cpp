/*
 * Computes contrast the way WCAG defines relative luminance, and uses it to pull text colours into
 * a readable range. Also supplies a fixed dark palette and white-page overrides for document
 * widgets.
 */
#include "ui/common/palette_colours.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <string_view>

namespace morvale::ui {
namespace {

// Linearises one sRGB channel in the range 0..1, as the relative-luminance formula requires before
// weighting.
double Channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double Luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * Channel(rgb.redF()) + 0.7152 * Channel(rgb.greenF()) + 0.0722 * Channel(rgb.blueF());
}

QColor Blend(const QColor& from, const QColor& to, double t) {
    const QColor a = from.toRgb(), b = to.toRgb();
    // Linear interpolation per channel: t=0 gives from and t=1 gives to. Alpha is not carried
    // over, so the result is opaque.
    const auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()));
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    // Black on white gives (1+0.05)/(0+0.05) = 21, and equal colours give 1. Argument order does
    // not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& fg, const QColor& bg, double minRatio) {
    if (ContrastRatio(fg, bg) >= minRatio) return fg;
    const QColor towards =
        ContrastRatio(Qt::black, bg) >= ContrastRatio(Qt::white, bg) ? QColor(Qt::black) : QColor(Qt::white);
    // The smallest step (of 1/64) that reads: the hue stays recognisable.
    for (int step = 1; step <= 64; ++step) {
        const QColor candidate = Blend(fg, towards, step / 64.0);
        if (ContrastRatio(candidate, bg) >= minRatio) return candidate;
    }
    // Reached only when even pure black or white misses minRatio, for example when minRatio is
    // above what bg allows.
    return towards;
}

QString TextColourStyle(const QWidget* widget, const QColor& fg) {
    return QStringLiteral("color: %1;").arg(ReadableOn(fg, widget->palette().color(QPalette::Window)).name());
}

bool IsDarkPalette(const QPalette& palette) {
    // Dark means the window background is darker than its text, whatever the absolute colours.
    return Luminance(palette.color(QPalette::Window)) < Luminance(palette.color(QPalette::WindowText));
}

QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x26, 0x26, 0x26), text(0xE8, 0xE8, 0xE8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9A));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xFF, 0x6B, 0x6B));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Mid, QColor(0x2C, 0x2C, 0x2C));
    p.setColor(QPalette::Dark, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, QColor(0x6C, 0xB4, 0xFF));
    p.setColor(QPalette::LinkVisited, QColor(0xC0, 0x9C, 0xFF));
    p.setColor(QPalette::Highlight, QColor(0x2F, 0x65, 0xCA));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Only the disabled group of these three text roles turns grey; the other disabled roles keep
    // the values set above.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    }
    return p;
}

void ApplyPaletteChoice(const char* choice) {
    // Only the exact string "dark" switches the look; null, empty or any other value keeps the
    // desktop's own.
    if (choice == nullptr || std::string_view(choice) != "dark") return;
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(DarkPalette());
}

// Uses the same blue as the Link role that UsePaperColours sets.
QString PaperLinkStyle() { return QStringLiteral("a { color: #0000ee; }\n"); }

void UsePaperColours(QWidget* widget) {
    if (widget == nullptr) return;
    QPalette p = widget->palette();
    // All three groups are set, so the page stays white when the window is inactive or the widget
    // is disabled. The Window and button roles are left as they were.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Qt::white);
        p.setColor(group, QPalette::Text, Qt::black);
        p.setColor(group, QPalette::Link, QColor(0x00, 0x00, 0xEE));
        p.setColor(group, QPalette::LinkVisited, QColor(0x55, 0x1A, 0x8B));
        p.setColor(group, QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    }
    widget->setPalette(p);
}

}  // namespace morvale::ui
