#include "ui/tools/guest_name_form.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "session/client.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {

TGuestNameForm::TGuestNameForm(Client& client, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), client_(client) {
    setObjectName(QStringLiteral("TGuestNameForm"));
    setWindowTitle(QStringLiteral(u"修改备注姓名"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    edtName = new QLineEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setAccessibleName(QStringLiteral(u"备注姓名"));
    edtName->setMaxLength(kMaxNameLength);
    btnOk = new QPushButton(QStringLiteral(u"确定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setAccessibleName(QStringLiteral(u"确定"));
    btnOk->setFixedWidth(40);
    row->addWidget(edtName, 1);
    row->addWidget(btnOk);
    resize(165, 20);
    connect(btnOk, &QPushButton::clicked, this, &TGuestNameForm::btnOkClick);
    connect(edtName, &QLineEdit::returnPressed, this, &TGuestNameForm::btnOkClick);
}

void TGuestNameForm::SetGuest(std::string guestKey, std::string_view name) {
    guestKey_ = std::move(guestKey);
    edtName->setText(ToQ(name));
}

void TGuestNameForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    edtName->setFocus();
    edtName->selectAll();
}

void TGuestNameForm::btnOkClick() {
    // An empty name would wipe the note: nothing is sent.
    if (!edtName->text().isEmpty()) client_.SetGuest(guestKey_, ToGbk(edtName->text()));
    hide();
}

}  // namespace morvale::ui
