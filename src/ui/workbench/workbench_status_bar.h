#pragma once

// The workbench's status bar (statfoot): the program's version, the site, the operator and the role,
// the connection state (statConnection), and the tip panel (statTip) that links to the product's web
// site, or says where the passwords are kept when no secret service is there.

#include <QStatusBar>
#include <vector>

class QLabel;

namespace morvale {
class Client;
}

namespace morvale::ui {

class WorkbenchStatusBar : public QStatusBar {
    Q_OBJECT
  public:
    WorkbenchStatusBar(const Client& client, QWidget* parent);

    // Passwords kept in the settings file: said in the tip panel, where it hides none of the state.
    void ShowSecretNotice(const QString& text);
    // Connected, signing in again, no answer, away (with why).
    void ShowConnection(const QString& text);
    QLabel* tipPanel() const { return panels_[5]; }

  private:
    std::vector<QLabel*> panels_;
};

}  // namespace morvale::ui
