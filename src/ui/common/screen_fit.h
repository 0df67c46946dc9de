#pragma once

// Keeps every window of the program on the screen: the rules as plain functions over rectangles
// (tested without windows), and ScreenKeeper, which applies them to each window as it is shown.

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <optional>
#include <string>

class QWidget;

namespace morvale::ui {

// `frame` (a window with its decoration) moved, and shrunk where it is larger, so that it lies fully
// inside `available`.
QRect FitInside(QRect frame, const QRect& available);

// The main window's first-start place: 80% of the available area, centred, never below `minimum`
// (nor above the area).
QRect FirstStartRect(const QRect& available, const QSize& minimum);

// A rectangle saved as "x,y,w,h"; nothing for any other text or an empty size.
std::optional<QRect> ParseRect(const std::string& text);
std::string RectText(const QRect& rect);

// Splitter sizes saved as "a,b,c"; nothing for any other text.
std::optional<QList<int>> ParseSizes(const std::string& text);
std::string SizesText(const QList<int>& sizes);

// Whether the program may place its windows: not on Wayland, where the compositor alone chooses where
// a window goes (a program cannot know or set its position; the size is still its own).
bool WindowsPlaceable();

// Moves each top-level window as it is shown into the available area of the screen the anchor (the
// main window) is on, or of its own screen before there is one. Menus, tool tips and pop-ups are left
// alone. Installed on the application once; it does nothing where windows cannot be placed.
class ScreenKeeper : public QObject {
  public:
    explicit ScreenKeeper(QObject* parent = nullptr) : QObject(parent) {}
    void SetAnchor(QWidget* anchor);
    // Moves `window` onto the screen now.
    void Keep(QWidget* window) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> anchor_;
};

// The application's keeper, made on first use.
ScreenKeeper& AppScreenKeeper();

}  // namespace morvale::ui
