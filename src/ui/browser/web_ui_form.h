#pragma once

// The free-standing window in which the service's web pages open (statistics, administration, chat
// history, site code, left messages). Its caption follows the page title.

#include "ui/browser/browser_form.h"

namespace morvale::ui {

class TWebUIForm : public TBrowserForm {
    Q_OBJECT
  public:
    explicit TWebUIForm(QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    bool placed_ = false;
};

}  // namespace morvale::ui
