#pragma once

// The workbench's status bar (statfoot): the program's version, the site, the operator and the role,
// the connection state (statConnection), and the tip panel (statTip) that links to the product's web
// site, or says where the passwords are kept when no secret service is there.

#include <QStatusBar>
#include <vector>

#include "ui/workbench/chat_pane.h"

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
    // What the connection panel says: connected, signing in again, no answer, away (with why).
    struct Connection {
        bool relogging;
        bool proxyRefused;
        bool answering;
        bool away;
        QString awayNote;  // why the program set away by itself
    };
    // Shows it; returns what the bar above the input says.
    ChatPane::ConnectionProblem ShowConnection(const Connection& state);
    QLabel* tipPanel() const { return panels_[5]; }

  private:
    std::vector<QLabel*> panels_;
};

}  // namespace morvale::ui
