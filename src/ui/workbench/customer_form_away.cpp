// The workbench window going away by itself: the status request is the one the status menu's "离开"
// sends, and only a status the program set itself is set back to online.

#include <QAction>

#include "core/file_config.h"
#include "session/client.h"
#include "ui/workbench/auto_away_watcher.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/notifier.h"

namespace morvale::ui {

void TCustomerForm::SetUpAutoAway() {
    autoAway_ = new AutoAwayWatcher(this);
    // `triggered` comes from the operator's own choice only; the changes below use setChecked. A
    // choice made while away by itself takes the note away: the status is the operator's now.
    const auto chose = [this](bool online) {
        autoAway_->Chose(online);
        notifier_->SetAwayNote(QString());
        notifier_->SetAway(NMStatusAway->isChecked());
        UpdateConnectionState();
    };
    connect(NMStatusOnline, &QAction::triggered, autoAway_, [chose] { chose(true); });
    connect(NMStatusAway, &QAction::triggered, autoAway_, [chose] { chose(false); });
    connect(autoAway_, &AutoAwayWatcher::WentAway, this, [this](const QString& note) {
        // On the way out the status is offline already; nothing may set it again.
        if (exiting_ || tmrTerminate.isActive()) return;
        client_.StatusAway();
        notifier_->SetAwayNote(note);  // before the status changes: the tray hint then says why
        NMStatusOnline->setChecked(false);
        NMStatusAway->setChecked(true);
        UpdateConnectionState();
    });
    connect(autoAway_, &AutoAwayWatcher::CameBack, this, [this] {
        if (exiting_ || tmrTerminate.isActive()) return;
        client_.StatusOnline();
        notifier_->SetAwayNote(QString());
        NMStatusAway->setChecked(false);
        NMStatusOnline->setChecked(true);
        UpdateConnectionState();
    });
}

void TCustomerForm::ApplyAutoAwaySettings() { autoAway_->SetThreshold(AutoAwayWatcher::Threshold(config_)); }

}  // namespace morvale::ui
