/*
 * Builds the window for noting a visitor's name: a label, a line edit capped at kMaxNameLength
 * characters, and an OK button, with Enter in the field acting as OK. SetGuest stores the key and
 * fills the field before the window is shown. Each showing focuses the field and selects all of
 * it. btnOkClick sends the text, converted to GBK, under the stored key, then hides the window.
 */
#include "ui/tools/guest_name_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "session/client.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {

TGuestNameForm::TGuestNameForm(Client& client, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), client_(client) {
    setObjectName(QStringLiteral("TGuestNameForm"));
    setWindowTitle(QStringLiteral(u"修改备注姓名"));
    setAccessibleName(QStringLiteral(u"修改备注姓名"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 10);
    column->setSpacing(6);
    auto* label = new QLabel(QStringLiteral(u"访客姓名（最多 %1 个字）：").arg(kMaxNameLength), this);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    edtName = new QLineEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setAccessibleName(QStringLiteral(u"备注姓名"));
    edtName->setMaxLength(kMaxNameLength);
    label->setBuddy(edtName);
    btnOk = new QPushButton(QStringLiteral(u"确定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setAccessibleName(QStringLiteral(u"确定"));
    row->addWidget(edtName, 1);
    row->addWidget(btnOk);
    column->addLayout(row);
    // Wide enough for the title bar's caption and a full name.
    setMinimumWidth(300);
    adjustSize();
    HideOnEscape(this);  // leaves without noting anything, as in every dialog
    connect(btnOk, &QPushButton::clicked, this, &TGuestNameForm::btnOkClick);
    connect(edtName, &QLineEdit::returnPressed, this, &TGuestNameForm::btnOkClick);
}

void TGuestNameForm::SetGuest(std::string guestKey, std::string_view name) {
    guestKey_ = std::move(guestKey);
    edtName->setText(ToQ(name));
}

// Runs on every showing, not just the first, so typing at once replaces the name SetGuest filled
// in.
void TGuestNameForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    edtName->setFocus();
    edtName->selectAll();
}

void TGuestNameForm::btnOkClick() {
    // An empty name would wipe the note: nothing is sent.
    if (!edtName->text().isEmpty()) client_.SetGuest(guestKey_, ToGbk(edtName->text()));
    // Hides whether or not anything was sent; guestKey_ stays until the next SetGuest.
    hide();
}

}  // namespace morvale::ui
