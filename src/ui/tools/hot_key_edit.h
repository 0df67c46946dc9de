#pragma once

// HotKeyEdit: a field that takes a key combination by pressing it, as the hot-key fields of the
// options window do. It holds the shortcut value of ui/common/shortcut_value.h. A combination typed
// without a modifier, or with Shift alone, gets Alt (a global hot key on a plain key would swallow that
// key everywhere); a value set by the program is shown as it is. Backspace or Delete alone clear it.

#include <QLineEdit>
#include <functional>

namespace morvale::ui {

class HotKeyEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit HotKeyEdit(QWidget* parent = nullptr);

    int Value() const { return value_; }
    // Set by the program: taken as it is, without the check.
    void SetValue(int value);
    // What a pressed key is checked against: the reason it cannot be taken, or an empty text.
    void SetCheck(std::function<QString(int value)> check) { check_ = std::move(check); }

  signals:
    void ValueChanged(int value);
    // A pressed key was refused; the field keeps its value.
    void Refused(const QString& reason);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    // A key pressed by the operator: taken unless the check refuses it.
    void Take(int value);

    int value_ = 0;
    std::function<QString(int)> check_;
};

}  // namespace morvale::ui
