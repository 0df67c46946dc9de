/*
 * Builds the main menu. It holds two checkable status entries, a show-left toggle kept in
 * view/ShowLeftVisitor, an options entry, three entries that ask the owner to open a web page, and
 * exit. Choosing a status calls the client and keeps the two status entries exclusive. An
 * AutoAwayWatcher can also set away and back by itself; it reports its note through
 * AwayNoteChanged before StatusChanged. The options window is made lazily and works through the
 * applySettings and globalKeyNote hooks the owner assigns, while `leaving` blocks automatic status
 * changes during shutdown.
 */
#include "ui/workbench/workbench_menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "core/app_config.h"
#include "core/file_config.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/common/qt_text.h"
#include "ui/common/secret_store.h"
#include "ui/tools/config_form.h"
#include "ui/workbench/auto_away_watcher.h"

namespace morvale::ui {

WorkbenchMenu::WorkbenchMenu(Client& client, SecretStore& secrets, QWidget* window)
    : QObject(window), client_(client), secrets_(secrets), config_(secrets.settings()), window_(window) {
    pmMainmenu = new QMenu(window);
    pmMainmenu->setObjectName(QStringLiteral("pmMainmenu"));
    NMStatusOnline = pmMainmenu->addAction(QStringLiteral(u"在线"));
    NMStatusAway = pmMainmenu->addAction(QStringLiteral(u"离开"));
    // The two entries are not in an action group; Show checks one and unchecks the other.
    for (QAction* a : {NMStatusOnline, NMStatusAway}) a->setCheckable(true);
    NMStatusOnline->setChecked(true);
    connect(NMStatusOnline, &QAction::triggered, this, [this] {
        client_.StatusOnline();
        Show(true);
    });
    connect(NMStatusAway, &QAction::triggered, this, [this] {
        client_.StatusAway();
        Show(false);
    });
    // toggled fires for setChecked as well as for a user's choice, so every change of the away
    // entry, including those made by Show, emits StatusChanged.
    connect(NMStatusAway, &QAction::toggled, this, &WorkbenchMenu::StatusChanged);
    pmMainmenu->addSeparator();
    NMShowLeftVisitor = pmMainmenu->addAction(QStringLiteral(u"显示离线访客"));
    NMShowLeftVisitor->setCheckable(true);
    NMShowLeftVisitor->setChecked(true);
    // Saved at once so the choice survives a restart; ApplySettings reads the same key back.
    connect(NMShowLeftVisitor, &QAction::triggered, this, [this] {
        const bool show = NMShowLeftVisitor->isChecked();
        config_.SetInt("view/ShowLeftVisitor", show ? 1 : 0);
        config_.Save();
        emit ShowLeftChanged(show);
    });
    pmMainmenu->addSeparator();
    connect(pmMainmenu->addAction(QStringLiteral(u"选项...")), &QAction::triggered, this,
            &WorkbenchMenu::OpenOptions);
    // path and log are string literals held as raw pointers, so they stay valid for as long as the
    // connection lives.
    const auto page = [this](const QString& caption, const char* path, const char* log) {
        connect(pmMainmenu->addAction(caption), &QAction::triggered, this,
                [this, path, log] { emit PageRequested(path, log); });
    };
    // Each page carries a site path and a log tag; what is opened is up to whoever handles
    // PageRequested.
    page(QStringLiteral(u"获取代码..."), "/setting/nav.php?go=style&", "[TCustomerForm::btnCodeClick]");
    page(QStringLiteral(u"历史记录..."), "/setting/nav.php?go=msg&", "[TCustomerForm::btnChatHistoryClick]");
    page(QStringLiteral(u"管理控制台..."), "/setting/nav.php?go=tongji&", "[TCustomerForm::btnConsoleClick]");
    pmMainmenu->addSeparator();
    connect(pmMainmenu->addAction(QStringLiteral(u"退出")), &QAction::triggered, this,
            &WorkbenchMenu::ExitRequested);
    // Must come after the status entries exist, since it connects to their triggered signals.
    SetUpAutoAway();
}

void WorkbenchMenu::OpenOptions() {
    // Made on first use; later calls reuse it and reload its controls so they show the current
    // settings.
    if (optionsWindow_ == nullptr) {
        optionsWindow_ = new TConfigForm(window_, secrets_);
        optionsWindow_->setWindowTitle(ToQ(client_.user()->loginName + "系统设置 - " + AppTitle()));
        // Calls through the member hook, so the function the owner has assigned at the moment the
        // window applies is the one that runs.
        optionsWindow_->SetApplyHandler([this] { applySettings(); });
    }
    optionsWindow_->LoadControls();
    optionsWindow_->SetGlobalKeyNote(globalKeyNote());
    optionsWindow_->show();
    optionsWindow_->raise();
}

void WorkbenchMenu::GlobalKeysChanged() {
    if (optionsWindow_ != nullptr) optionsWindow_->SetGlobalKeyNote(globalKeyNote());
}

void WorkbenchMenu::CloseOptions() {
    if (optionsWindow_ != nullptr) optionsWindow_->close();
}

// Reads the check mark, which follows both the operator's choice and an automatic away.
bool WorkbenchMenu::away() const { return NMStatusAway->isChecked(); }

// autoAway_ is created by the constructor, so it is set whenever this runs.
QString WorkbenchMenu::awayNote() const { return autoAway_->note(); }

bool WorkbenchMenu::showLeft() const { return NMShowLeftVisitor->isChecked(); }

void WorkbenchMenu::ApplySettings() {
    const bool showLeft = config_.GetInt("view/ShowLeftVisitor") != 0;
    NMShowLeftVisitor->setChecked(showLeft);
    emit ShowLeftChanged(showLeft);
    // The idle time before going away comes from the same settings, through the watcher's own
    // reader.
    autoAway_->SetThreshold(AutoAwayWatcher::Threshold(config_));
}

void WorkbenchMenu::Show(bool online) {
    // setChecked does not emit triggered, so this reaches neither the client calls nor the
    // watcher's Chose.
    NMStatusOnline->setChecked(online);
    NMStatusAway->setChecked(!online);
}

void WorkbenchMenu::SetUpAutoAway() {
    autoAway_ = new AutoAwayWatcher(this);
    // `triggered` comes from the operator's own choice only; the changes below use setChecked. A
    // choice made while away by itself takes the note away: the status is the operator's now.
    const auto chose = [this](bool online) {
        // Tells the watcher the operator picked a status, then clears any note left by an
        // automatic away.
        autoAway_->Chose(online);
        emit AwayNoteChanged(QString());
        emit StatusChanged();
    };
    // Qt runs slots in connection order, so these run after the constructor's handlers have
    // already told the client.
    connect(NMStatusOnline, &QAction::triggered, autoAway_, [chose] { chose(true); });
    connect(NMStatusAway, &QAction::triggered, autoAway_, [chose] { chose(false); });
    connect(autoAway_, &AutoAwayWatcher::WentAway, this, [this](const QString& note) {
        // On the way out the status is offline already; nothing may set it again.
        if (leaving()) return;
        // The client is told first, then the note, then the check marks, so StatusChanged
        // observers see a consistent state.
        client_.StatusAway();
        emit AwayNoteChanged(note);  // before the status changes: the tray hint then says why
        Show(false);
        emit StatusChanged();
    });
    connect(autoAway_, &AutoAwayWatcher::CameBack, this, [this] {
        if (leaving()) return;
        client_.StatusOnline();
        emit AwayNoteChanged(QString());
        Show(true);
        emit StatusChanged();
    });
}

}  // namespace morvale::ui
