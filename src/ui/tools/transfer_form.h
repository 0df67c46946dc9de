#pragma once

// The transfer window: the service's transfer page for one chat on the web face of a browser form.
// The page lists the operators and performs the transfer itself; it closes this window with a link
// to "me:://close" or with window.close().

#include <QString>
#include <string>

#include "ui/browser/browser_form.h"

namespace morvale {
class Client;
}

namespace morvale::ui {

class TTransferForm : public TBrowserForm {
    Q_OBJECT
  public:
    explicit TTransferForm(Client& client, QWidget* parent = nullptr);

    // Opens the transfer page of the chat `rid` with the visitor `vid` (GBK ids); the title names the
    // visitor (`visitorName`) whose chat is handed over.
    void OpenTransfer(const std::string& vid, const std::string& rid, const QString& visitorName);

    // True when a navigation to `url` is the page's close command: only its first 11 characters are
    // compared, so anything that begins with "me:://close" counts.
    static bool IsCloseCommand(const QString& url);

  protected:
    bool BeforeNavigate(const QUrl& url) override;
    void PageCloseRequested() override;
    void hideEvent(QHideEvent* event) override;

  private:
    Client& client_;
};

}  // namespace morvale::ui
