/*
 * A fixed-size dialog that lists chat actions beside their keys in a read-only table of two
 * columns. ShowKeys fills the rows from KeyListRows, sizes the table to its contents so that no
 * scroll bar appears, and brings the dialog to the front. Calling it again replaces the rows and
 * measures again.
 */
#include "ui/workbench/key_list_window.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace morvale::ui {

KeyListWindow::KeyListWindow(QWidget* parent) : QDialog(parent), table_(new QTableWidget(this)) {
    setObjectName(QStringLiteral("KeyListWindow"));
    setWindowTitle(QStringLiteral(u"快捷键"));
    setAccessibleName(QStringLiteral(u"快捷键"));
    table_->setObjectName(QStringLiteral("tblKeys"));
    table_->setAccessibleName(QStringLiteral(u"快捷键列表"));
    table_->setColumnCount(2);
    table_->setHorizontalHeaderLabels({QStringLiteral(u"操作"), QStringLiteral(u"按键")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The whole list in view, without scroll bars: the table is as large as its contents.
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral(u"关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    // With SetFixedSize the dialog takes the layout's size hint, so it grows and shrinks with the
    // table and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void KeyListWindow::ShowKeys(const ChatKeys& keys) {
    const auto rows = KeyListRows(keys);
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        table_->setItem(r, 0, new QTableWidgetItem(rows[r].first));
        table_->setItem(r, 1, new QTableWidgetItem(rows[r].second));
    }
    table_->resizeColumnsToContents();
    // The whole list in view, without a scroll bar.
    const int width = table_->horizontalHeader()->length() + table_->frameWidth() * 2 + 24;
    const int height =
        table_->horizontalHeader()->height() + table_->verticalHeader()->length() + table_->frameWidth() * 2;
    table_->setMinimumSize(width, height);
    // The window is fitted to the measured contents before the last column stretches, so the
    // stretch only fills the width that was measured.
    adjustSize();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->resizeRowsToContents();
    // Resizing the rows to their contents can change their total length, so the height is fixed
    // again from the new total.
    table_->setFixedHeight(table_->horizontalHeader()->sizeHint().height() +
                           table_->verticalHeader()->length() + table_->frameWidth() * 2);
    // raise and activateWindow also bring a dialog that is already open to the front.
    show();
    raise();
    activateWindow();
}

}  // namespace morvale::ui
