#pragma once

// HotKeyEdit: a field that takes a key combination by pressing it, as the hot-key fields of the
// options window do. It holds the shortcut value of ui/common/shortcut_value.h. A combination typed
// without a modifier, or with Shift alone, gets Alt (a global hot key on a plain key would swallow that
// key everywhere); a value set by the program is shown as it is. Backspace or Delete alone clear it.

#include <QLineEdit>

namespace morvale::ui {

class HotKeyEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit HotKeyEdit(QWidget* parent = nullptr);

    int Value() const { return value_; }
    void SetValue(int value);

  signals:
    void ValueChanged(int value);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    int value_ = 0;
};

}  // namespace morvale::ui
