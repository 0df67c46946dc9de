#pragma once

// The two dialogs of the chat pane's input bar: the guest name ("备注") and the transfer ("转接").
// Both are made once with the main window, open just above their button and hide whenever the
// focused visitor changes or the program exits.

#include <QObject>

class QWidget;

namespace morvale {
class Client;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class TGuestNameForm;
class TTransferForm;

class VisitorDialogs : public QObject {
    Q_OBJECT
  public:
    // The dialogs are windows of their own owned by `owner`.
    VisitorDialogs(Client& client, QWidget* owner);

    // Notes a name for the visitor: under its guest id (showing the name it has), else under its
    // visitor id when it has a chat (starting empty); nothing for a visitor without either.
    void ShowGuestName(Visitor* visitor, QWidget* button);
    // Opens the transfer page for the visitor's chat, only when that chat is this operator's.
    void ShowTransfer(Visitor* visitor, QWidget* button);
    void HideAll();
    void CloseAll();

    TGuestNameForm* guestNameDialog() const { return guestNameDialog_; }
    TTransferForm* transferDialog() const { return transferDialog_; }

    // Puts `dialog` with its left edge at the button's left edge and its bottom at the button's top.
    static void PlaceAbove(QWidget* dialog, QWidget* button);

  private:
    Client& client_;
    TGuestNameForm* guestNameDialog_ = nullptr;
    TTransferForm* transferDialog_ = nullptr;
};

}  // namespace morvale::ui
