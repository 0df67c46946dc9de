/*
 * Holds the chat pane's two input-bar dialogs, made once in the constructor and reused for every
 * visitor. Each Show method fills its dialog with the visitor's data, shows it, positions it above
 * the button, then raises and activates it. HideAll and CloseAll act on both dialogs.
 */
#include "ui/workbench/visitor_dialogs.h"

#include <QWidget>

#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/qt_text.h"
#include "ui/tools/guest_name_form.h"
#include "ui/tools/transfer_form.h"

namespace morvale::ui {

// Both this object and the dialogs hang on owner, so they go when owner is deleted.
VisitorDialogs::VisitorDialogs(Client& client, QWidget* owner) : QObject(owner), client_(client) {
    guestNameDialog_ = new TGuestNameForm(client_, owner);
    transferDialog_ = new TTransferForm(client_, owner);
}

void VisitorDialogs::PlaceAbove(QWidget* dialog, QWidget* button) {
    const QPoint topLeft = button->mapToGlobal(QPoint(0, 0));
    const int frameHeight = dialog->frameGeometry().height();
    // Moving the top up by the full frame height puts the bottom at the button's top: a button at
    // y = 500 and a 200-pixel frame put the dialog's top at 300.
    dialog->move(topLeft.x(), topLeft.y() - frameHeight);
}

void VisitorDialogs::ShowGuestName(Visitor* visitor, QWidget* button) {
    if (visitor == nullptr) return;
    if (!visitor->guestId.empty()) {
        guestNameDialog_->SetGuest(visitor->guestId, visitor->guestName);
    } else if (visitor->chat != nullptr) {
        // With no guest id but a chat, the name is filed under the visitor id.
        guestNameDialog_->SetGuest(visitor->vid, {});
    } else {
        return;
    }
    guestNameDialog_->show();
    PlaceAbove(guestNameDialog_, button);  // once shown, the frame's size is known
    guestNameDialog_->raise();
    guestNameDialog_->activateWindow();
}

void VisitorDialogs::ShowTransfer(Visitor* visitor, QWidget* button) {
    // The chat's rid below is read only after the visitor passes IsMyOpenChat.
    if (visitor == nullptr || !IsMyOpenChat(*visitor, OwnOpId(client_))) return;
    transferDialog_->OpenTransfer(visitor->vid, visitor->chat->rid, ToQ(VisitorName(*visitor)));
    transferDialog_->show();
    PlaceAbove(transferDialog_, button);
    transferDialog_->raise();
    transferDialog_->activateWindow();
}

void VisitorDialogs::HideAll() {
    guestNameDialog_->hide();
    transferDialog_->hide();
}

void VisitorDialogs::CloseAll() {
    guestNameDialog_->close();
    transferDialog_->close();
}

}  // namespace morvale::ui
