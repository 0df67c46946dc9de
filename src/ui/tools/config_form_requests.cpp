// The options window's rows for requests waiting for the operator: how a new request (or a transfer
// offered) is announced, and how often it is announced again while nobody answers it.

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/file_config.h"
#include "core/text_utils.h"
#include "ui/tools/config_form.h"

namespace morvale::ui {

QSpinBox* TConfigForm::Number(const char* name, const QString& accessibleName, const char* key, int maximum,
                              int fallback) {
    auto* box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(accessibleName);
    box->setRange(0, maximum);
    bindings_.push_back({box, key, Kind::Number, fallback});
    return box;
}

int TConfigForm::Stored(const Binding& binding) const {
    // A setting the file does not have yet shows its default, and is saved as shown.
    return Trim(store_.GetString(binding.key)).empty() ? binding.fallback : store_.GetInt(binding.key);
}

void TConfigForm::AddRequestRows(QVBoxLayout* body) {
    auto* group = new QGroupBox(QStringLiteral(u"对话请求提醒"));
    group->setObjectName(QStringLiteral("grpRequestAlerts"));
    body->addWidget(group);
    auto* grid = new QGridLayout(group);
    const QString hint = QStringLiteral(u"访客请求对话或有对话转接给我时");
    const struct {
        const char* name;
        QString caption;
        const char* key;
    } checks[] = {
        {"chkRequestSound", QStringLiteral(u"播放声音"), "workbench/RequestSound"},
        {"chkRequestBalloon", QStringLiteral(u"冒泡提醒"), "workbench/RequestBalloon"},
        {"chkRequestBlink", QStringLiteral(u"托盘图标闪烁"), "workbench/RequestBlink"},
    };
    int column = 0;
    for (const auto& c : checks) {
        QCheckBox* box = Check(c.name, c.caption, c.key);
        box->setToolTip(hint);
        bindings_.back().fallback = 1;
        grid->addWidget(box, 0, column++);
    }
    const QString caption = QStringLiteral(u"无人接受时再次提醒间隔(秒)");
    QSpinBox* seconds = Number("spnReminderSeconds", caption, "workbench/ReminderSeconds", 3600, 30);
    seconds->setSpecialValueText(QStringLiteral(u"不提醒"));
    seconds->setToolTip(QStringLiteral(u"请求一直无人接受时，每隔这些秒数再次提醒；0为不再提醒"));
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(caption);
    label->setBuddy(seconds);
    row->addWidget(label);
    row->addWidget(seconds);
    row->addStretch();
    grid->addLayout(row, 1, 0, 1, column);
}

}  // namespace morvale::ui
