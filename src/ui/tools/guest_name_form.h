#pragma once

// The small stay-on-top window in which the operator notes a name for a visitor. The main window sets
// the guest key (the visitor's guest id, or its visitor id for a chat without one) before showing it;
// the name goes to the service, and reaches the visitor's data only with the service's guest event.

#include <QWidget>
#include <string>

class QLineEdit;
class QPushButton;

namespace morvale {
class Client;
}

namespace morvale::ui {

class TGuestNameForm : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxNameLength = 20;

    explicit TGuestNameForm(Client& client, QWidget* parent = nullptr);

    // The key the name is noted under and the name shown to start with (GBK).
    void SetGuest(std::string guestKey, std::string_view name);
    const std::string& guestKey() const { return guestKey_; }


  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void btnOkClick();

    Client& client_;
    std::string guestKey_;
    QLineEdit* edtName = nullptr;
    QPushButton* btnOk = nullptr;
};

}  // namespace morvale::ui
