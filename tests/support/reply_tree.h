#pragma once

// Driving a reply window's tree as a mouse does, by the names on the way to a node.

#include <QString>
#include <QTest>
#include <QTreeWidget>

#include "ui/replies/faq_form.h"

namespace morvale::test {

// The node at "category/.../title", null when a name on the way is missing.
inline QTreeWidgetItem* ReplyItem(ui::TFAQForm& form, const QString& path) {
    QTreeWidgetItem* at = nullptr;
    for (const QString& name : path.split(QLatin1Char('/'))) {
        QTreeWidgetItem* found = nullptr;
        const int count = at ? at->childCount() : form.tree()->topLevelItemCount();
        for (int i = 0; i < count && !found; ++i) {
            QTreeWidgetItem* item = at ? at->child(i) : form.tree()->topLevelItem(i);
            if (item->text(0) == name) found = item;
        }
        if (!found) return nullptr;
        at = found;
    }
    return at;
}

// A click and a double-click on the node, with the given keys held.
inline void DoubleClickReply(ui::TFAQForm& form, QTreeWidgetItem* item,
                             Qt::KeyboardModifiers modifiers = {}) {
    form.tree()->scrollToItem(item);
    const QPoint at = form.tree()->visualItemRect(item).center();
    QTest::mouseClick(form.tree()->viewport(), Qt::LeftButton, modifiers, at);
    QTest::mouseDClick(form.tree()->viewport(), Qt::LeftButton, modifiers, at);
}

}  // namespace morvale::test
