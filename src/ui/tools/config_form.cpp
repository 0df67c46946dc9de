/*
 * Builds the settings dialog's six tab pages and ties most controls to settings keys through
 * `bindings_`: each Check, Edit, HotKey or Number call creates a control and appends a Binding for
 * it while its page is built. LoadControls walks `bindings_` to fill the controls from the store,
 * and SaveControls walks the same list in the same order to write them back. It then hands the
 * proxy password to the secret store, saves the file and applies autostart. The constructor must
 * build every page before LoadControls, since the bindings only exist once the pages do. Hot-key
 * edits check each typed key against the other edits and the fixed uses through KeyRefusal before
 * taking it.
 */
#include "ui/tools/config_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "core/app_config.h"
#include "core/file_config.h"
#include "ui/common/idle_source.h"
#include "ui/common/key_uses.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/common/secret_store.h"
#include "ui/common/shortcut_value.h"
#include "ui/common/sounds.h"
#include "ui/tools/hot_key_edit.h"

namespace morvale::ui {

namespace {

// The modifier flag is OR-ed into the key code, so one int holds both. RestoreDefaultHotKeys uses
// these two values.
constexpr int kDefaultHotKeyNewMsg = kShortcutAlt | 0x71;  // Alt+F2
constexpr int kDefaultHotKeyFAQ = 0x71;                    // F2

// Keys of the workbench's own section have their defaults in the program, not in the settings file:
// a missing key shows its default, and is written only once it differs from it.
std::optional<int> OwnHotKeyDefault(std::string_view key) {
    // This is the only key given a program-side default. Example: when the file has no
    // "workbench/KeyAcceptRequest", LoadControls shows kDefaultKeyAcceptRequest, and SaveControls
    // leaves the key unwritten while the control still shows that value. Every other hot key reads
    // straight from the store.
    if (key == "workbench/KeyAcceptRequest") return kDefaultKeyAcceptRequest;
    return std::nullopt;
}

// A page: its coloured header line on top, then the groups.
QWidget* NewPage(const QString& header, QVBoxLayout*& body) {
    // The page's layout is returned through `body`, so the caller can add groups below the header.
    // The header label stays the first widget.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(header);
    title->setObjectName(QStringLiteral("lblHeader"));
    title->setAccessibleName(header);
    title->setStyleSheet(QStringLiteral("background-color: #dbe8f7; color: #1f3f6e; padding: 6px;"));
    layout->addWidget(title);
    body = layout;
    return page;
}

// The group is added to the page here. The caller gives it rows by constructing a layout with the
// group as its parent.
QGroupBox* NewGroup(const QString& caption, QVBoxLayout* page) {
    auto* group = new QGroupBox(caption);
    group->setAccessibleName(caption);
    page->addWidget(group);
    return group;
}

// The buddy link lets the label's mnemonic move focus to the control and ties the two together for
// accessibility.
QLabel* NewLabel(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// The dialog is created with no parent, so it is a top-level window of its own. `owner_` is used
// only for centring in showEvent, and as a QPointer it reads null once that widget is destroyed.
TConfigForm::TConfigForm(QWidget* owner, SecretStore& secrets)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      secrets_(secrets),
      store_(secrets.settings()),
      owner_(owner) {
    setObjectName(QStringLiteral("TConfigForm"));
    setAccessibleName(QStringLiteral(u"系统设置"));
    // This is the default play action; tests replace it through SetSoundPlayer.
    soundPlayer_ = [](const QString& file, std::string_view builtIn) {
        // A file that cannot be played falls back to the row's own sound rather than to silence.
        if (file.isEmpty() || !Sounds::PlayFile(file)) Sounds::PlayBuiltIn(builtIn);
    };
    // This is the default browse action. Cancelling the dialog returns an empty string, which the
    // browse handler ignores.
    fileChooser_ = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("*.wav (*.wav)"));
    };

    pages_ = new QTabWidget;
    pages_->setObjectName(QStringLiteral("pgcConfig"));
    pages_->addTab(BuildGeneralPage(), QStringLiteral(u"常规"));
    pages_->addTab(BuildChatPage(), QStringLiteral(u"对话"));
    // The tab index is kept so that NetworkOnly can find this page later.
    networkPage_ = pages_->addTab(BuildNetworkPage(), QStringLiteral(u"网络"));
    pages_->addTab(BuildAlertPage(), QStringLiteral(u"提醒"));
    pages_->addTab(BuildHotKeyPage(), QStringLiteral(u"热键"));
    pages_->addTab(BuildViewPage(), QStringLiteral(u"外观"));

    auto* ok = new QPushButton(QStringLiteral(u"确定"));
    auto* cancel = new QPushButton(QStringLiteral(u"取消"));
    auto* apply = new QPushButton(QStringLiteral(u"应用"));
    // With auto-default off on every button, only OK (set below) reacts to Enter pressed elsewhere
    // in the dialog.
    const std::pair<QPushButton*, const char*> buttons[] = {{ok, "btnOK"}, {cancel, "btnCancel"}, {apply, "btnApply"}};
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    for (auto [button, name] : buttons) {
        button->setObjectName(QLatin1String(name));
        button->setAccessibleName(button->text());
        button->setAutoDefault(false);
        buttonRow->addWidget(button);
    }
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] {
        // When the file cannot be written the window stays open under the message saying so; the
        // running program takes the new values either way.
        if (SaveControls()) accept();
        Apply();
    });
    // The result of SaveControls is not needed here, because SaveControls itself shows the warning
    // when the file cannot be written.
    connect(apply, &QPushButton::clicked, this, [this] {
        SaveControls();
        Apply();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addLayout(buttonRow);
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    hkHotKeyFAQ_->SetValue(kDefaultHotKeyFAQ);
    // Loaded at once, so that saving can never write the controls' blank state over the settings.
    LoadControls();
}

TConfigForm::~TConfigForm() = default;

// A hidden box is still bound, so its stored value is loaded and written back even though the
// operator cannot change it. The binding's fallback stays 0.
QCheckBox* TConfigForm::Check(const char* name, const QString& caption, const char* key, bool hidden) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(caption);
    if (hidden) box->setVisible(false);
    bindings_.push_back({box, key, Kind::Check});
    return box;
}

// With a null key no binding is made. The proxy password uses this, because it is read and written
// through the secret store instead.
QLineEdit* TConfigForm::Edit(const char* name, const QString& accessibleName, const char* key) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setAccessibleName(accessibleName);
    if (key != nullptr) bindings_.push_back({edit, key, Kind::Edit});
    return edit;
}

// The binding's kind routes this control through the program-side default rule in LoadControls and
// SaveControls.
HotKeyEdit* TConfigForm::HotKey(const char* name, const QString& accessibleName, const char* key) {
    auto* edit = new HotKeyEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setAccessibleName(accessibleName);
    bindings_.push_back({edit, key, Kind::HotKey});
    return edit;
}

QWidget* TConfigForm::BuildGeneralPage() {
    QVBoxLayout* body = nullptr;
    QWidget* page = NewPage(QStringLiteral(u"您可以设置启动登录等常规属性"), body);
    auto* start = new QVBoxLayout(NewGroup(QStringLiteral(u"启动和登录"), body));
    start->addWidget(Check("chkAutoStart", QStringLiteral(u"开机时自动启动"), "general/AutoStart"));
    start->addWidget(Check("chkRememberPass", QStringLiteral(u"为我记住密码"), "general/RememberPass", true));
    start->addWidget(
        Check("chkAutoLogin", QStringLiteral(u"启动时MorVale为我自动登录"), "general/AutoLogin", true));
    QCheckBox* hideLogin = Check("chkHideLogin", QStringLiteral(u"登录后状态为隐身"), "general/HideLogin", true);
    hideLogin->setToolTip(QStringLiteral(u"不会自动接入对话"));
    start->addWidget(hideLogin);
    auto* main = new QVBoxLayout(NewGroup(QStringLiteral(u"主界面"), body));
    main->addWidget(Check("chkFaqStand", QStringLiteral(u"登录后独立快捷回复(支持淘宝旺旺和QQ等网聊软件)"),
                          "general/FaqStand"));
    main->addWidget(Check("chkHideMainForm", QStringLiteral(u"登录后隐藏主窗口"), "general/HideMainForm", true));
    // Away by itself after so many minutes without keyboard or mouse, or at the screen lock. Where the
    // desktop gives no idle time, the page says so: only the lock sends the operator away there.
    QGroupBox* awayGroup = NewGroup(QStringLiteral(u"自动离开"), body);
    auto* awayRows = new QVBoxLayout(awayGroup);
    auto* away = new QHBoxLayout;
    awayRows->addLayout(away);
    // An empty idle route means the desktop gives no idle time, so a note is added above the
    // minutes row.
    if (SessionIdleRoute().empty()) {
        auto* unavailable = new QLabel(QStringLiteral(u"此桌面不提供空闲时间，无操作自动离开不可用（锁屏后仍会自动离开）"));
        unavailable->setObjectName(QStringLiteral("lblAutoAwayUnavailable"));
        unavailable->setWordWrap(true);
        awayRows->addWidget(unavailable);
    }
    // The box accepts 0 to 600 minutes and uses 10 as its fallback. SaveControls leaves that
    // fallback unwritten while it is unchanged.
    QSpinBox* minutes = Number("spnAutoAwayMinutes", QStringLiteral(u"自动离开分钟数"), "workbench/AutoAwayMinutes", 600, 10);
    minutes->setToolTip(QStringLiteral(u"0：不自动离开"));
    away->addWidget(NewLabel(QStringLiteral(u"无操作"), minutes));
    away->addWidget(minutes);
    away->addWidget(new QLabel(QStringLiteral(u"分钟或锁屏后自动离开（0为关闭）")));
    away->addStretch();
    body->addStretch();
    return page;
}

QWidget* TConfigForm::BuildChatPage() {
    QVBoxLayout* body = nullptr;
    QWidget* page = NewPage(QStringLiteral(u"您可以设置与访客对话时的相关参数"), body);
    auto* chat = new QVBoxLayout(NewGroup(QStringLiteral(u"对话设置"), body));
    chat->addWidget(Check("chkEndChatConfirm", QStringLiteral(u"我主动结束对话时需要确认"), "chat/EndChatConfirm"));
    chat->addWidget(
        Check("chkPopupChatForm", QStringLiteral(u"当有访客对话时自动弹出主窗口"), "chat/PopupChatForm"));
    chat->addWidget(
        Check("chkConfirmReplySend", QStringLiteral(u"双击快捷回复发送前先确认"), "chat/ConfirmReplySend"));
    chat->addWidget(Check("chkNextChatFocus", QStringLiteral(u"手动接受下一个对话时切换到该对话"),
                          "chat/NextChatFocus", true));
    body->addStretch();
    return page;
}

QWidget* TConfigForm::BuildNetworkPage() {
    QVBoxLayout* body = nullptr;
    QWidget* page = NewPage(QStringLiteral(u"您可以通过http代理服务器连接网络"), body);
    auto* grid = new QGridLayout(NewGroup(QStringLiteral(u"代理设置"), body));
    chkProxy_ = Check("chkProxy", QStringLiteral(u"启用http代理"), "net/Proxy");
    // Toggling the box enables or disables all five proxy fields together.
    connect(chkProxy_, &QCheckBox::toggled, this, &TConfigForm::UpdateProxyFields);
    grid->addWidget(chkProxy_, 0, 0, 1, 4);
    const struct {
        const char* name;
        QString label;
        const char* key;
        int row, column;
    } fields[] = {
        {"edtProxyServer", QStringLiteral(u"服务器:"), "net/ProxyServer", 1, 0},
        {"edtProxyPort", QStringLiteral(u"端口:"), "net/ProxyPort", 1, 2},
        {"edtProxyUser", QStringLiteral(u"用户名:"), "net/ProxyUser", 2, 0},
        {"edtProxyPass", QStringLiteral(u"密码:"), nullptr, 2, 2},  // in the secret store
        {"edtProxyDomain", QStringLiteral(u"域:"), "net/ProxyDomain", 3, 0},
    };
    // `proxyEdits_` follows the order of `fields`, so index 1 is the port and index 3 is the
    // password. The lines below depend on that order.
    for (const auto& f : fields) {
        QLineEdit* edit = Edit(f.name, f.label, f.key);
        proxyEdits_.push_back(edit);
        grid->addWidget(NewLabel(f.label, edit), f.row, f.column);
        grid->addWidget(edit, f.row, f.column + 1);
    }
    // The port field accepts only whole numbers from 0 to 65535. The validator is parented to the
    // field, which owns it.
    proxyEdits_[1]->setValidator(new QIntValidator(0, 65535, proxyEdits_[1]));
    edtProxyPass_ = proxyEdits_[3];
    edtProxyPass_->setEchoMode(QLineEdit::Password);
    body->addStretch();
    return page;
}

// Object names are built from `name`. Example: "SoundNewMsg" gives chkSoundNewMsg, edtSoundNewMsg,
// btnPlaySoundNewMsg and btnBrowseSoundNewMsg.
void TConfigForm::AddSoundRow(QGridLayout* grid, int row, const char* name, const QString& caption,
                              const char* flagKey, const char* wavKey, const char* builtIn, bool hidden,
                              const QString& hint) {
    const std::string chkName = std::string("chk") + name;
    const std::string edtName = std::string("edt") + name;
    QCheckBox* box = Check(chkName.c_str(), caption, flagKey, hidden);
    QLineEdit* edit = Edit(edtName.c_str(), caption + QStringLiteral(u"声音文件"), wavKey);
    if (!hint.isEmpty()) {
        box->setToolTip(hint);
        edit->setToolTip(hint);
    }
    grid->addWidget(box, row, 0);
    grid->addWidget(edit, row, 1);
    // A hidden row keeps its check box and edit bound, so both stored values survive a save. It
    // gets no buttons.
    if (hidden) {
        edit->setVisible(false);
        return;
    }
    // Each row's buttons act on that row's own edit.
    auto* play = new QPushButton(QStringLiteral(u"播放"));
    play->setObjectName(QStringLiteral("btnPlay") + QLatin1String(name));
    play->setAccessibleName(QStringLiteral(u"播放") + caption + QStringLiteral(u"声音"));
    auto* browse = new QPushButton(QStringLiteral(u"浏览..."));
    browse->setObjectName(QStringLiteral("btnBrowse") + QLatin1String(name));
    browse->setAccessibleName(QStringLiteral(u"选择") + caption + QStringLiteral(u"声音文件"));
    for (auto* b : {play, browse}) b->setAutoDefault(false);
    // The built-in name is copied into a string the lambda owns, so the handler does not depend on
    // the caller's pointer after this call.
    const std::string sound(builtIn);
    connect(play, &QPushButton::clicked, this, [this, edit, sound] {
        // Surrounding blanks are trimmed. An empty path makes the default player fall back to the
        // row's built-in sound.
        if (soundPlayer_) soundPlayer_(edit->text().trimmed(), sound);
    });
    connect(browse, &QPushButton::clicked, this, [this, edit] {
        const QString file = fileChooser_ ? fileChooser_() : QString();
        if (!file.isEmpty()) edit->setText(file);
    });
    grid->addWidget(play, row, 2);
    grid->addWidget(browse, row, 3);
}

QWidget* TConfigForm::BuildAlertPage() {
    QVBoxLayout* body = nullptr;
    QWidget* page = NewPage(QStringLiteral(u"您可以开启不同类型的声音提示和消息冒泡提醒"), body);
    auto* sounds = new QGridLayout(NewGroup(QStringLiteral(u"声音提示设置"), body));
    const QString otherHint = QStringLiteral(u"访客与其他客服的对话提醒我");
    // Each row names its own flag key, file key and built-in sound. The two call rows share
    // "WAVE_CALL" and the two message rows share "WAVE_MSG".
    AddSoundRow(sounds, 0, "SoundNewVisitor", QStringLiteral(u"访客进入"), "sound/SoundNewVisitor",
                "sound/SoundNewVisitorWav", "WAVE_VISIT", false);
    AddSoundRow(sounds, 1, "SoundNewCall", QStringLiteral(u"与我对话"), "sound/SoundNewCall", "sound/SoundNewCallWav",
                "WAVE_CALL", false);
    AddSoundRow(sounds, 2, "SoundNewCallOther", QStringLiteral(u"其他对话"), "sound/SoundNewCallOther",
                "sound/SoundNewCallOtherWav", "WAVE_CALL", false, otherHint);
    AddSoundRow(sounds, 3, "SoundNewMsg", QStringLiteral(u"对话消息"), "sound/SoundNewMsg", "sound/SoundNewMsgWav",
                "WAVE_MSG", false);
    AddSoundRow(sounds, 4, "SoundSysinfo", QStringLiteral(u"系统消息"), "sound/SoundSysinfo", "sound/SoundSysinfoWav",
                "WAVE_MSG", true);

    auto* popups = new QGridLayout(NewGroup(QStringLiteral(u"消息冒泡提醒"), body));
    popups->addWidget(Check("chkPopupNewVisitor", QStringLiteral(u"访客进入"), "popup/PopupNewVisitor"), 0, 0);
    popups->addWidget(Check("chkPopupNewCall", QStringLiteral(u"与我对话"), "popup/PopupNewCall"), 0, 1);
    QCheckBox* other = Check("chkPopupNewCallOther", QStringLiteral(u"其他对话"), "popup/PopupNewCallOther");
    other->setToolTip(otherHint);
    popups->addWidget(other, 0, 2);
    popups->addWidget(Check("chkPopupNewMsg", QStringLiteral(u"对话消息"), "popup/PopupNewMsg"), 0, 3);
    popups->addWidget(Check("chkPopupSysinfo", QStringLiteral(u"系统消息"), "popup/PopupSysinfo", true), 0, 4);
    body->addWidget(
        Check("chkPopupNewVisitorNoChina", QStringLiteral(u"国内访客进入不提醒"), "popup/PopupNewVisitorNoChina"));
    AddRequestRows(body);
    body->addStretch();
    return page;
}

// An empty text hides the label. The accessible name is kept equal to the visible text.
void TConfigForm::SetGlobalKeyNote(const QString& text) {
    lblGlobalKeyNote_->setText(text);
    lblGlobalKeyNote_->setAccessibleName(text);
    lblGlobalKeyNote_->setVisible(!text.isEmpty());
}

QWidget* TConfigForm::BuildHotKeyPage() {
    QVBoxLayout* body = nullptr;
    QWidget* page = NewPage(QStringLiteral(u"您可以通过快捷键加快操作速度"), body);
    auto* global = new QGridLayout(NewGroup(QStringLiteral(u"全局热键"), body));
    hkHotKeyNewMsg_ = HotKey("hkHotKeyNewMsg", QStringLiteral(u"提取新消息"), "hotkey/HotKeyNewMsg");
    global->addWidget(NewLabel(QStringLiteral(u"提取新消息"), hkHotKeyNewMsg_), 0, 0);
    global->addWidget(hkHotKeyNewMsg_, 0, 1);
    hkHotKeyFAQ_ = HotKey("hkHotKeyFAQ", QStringLiteral(u"显示快捷回复"), "hotkey/HotKeyFAQ");
    const QString faqHint = QStringLiteral(u"当快捷回复独立出来时，可按F2键立即显示");
    hkHotKeyFAQ_->setToolTip(faqHint);
    QLabel* faqLabel = NewLabel(QStringLiteral(u"显示快捷回复"), hkHotKeyFAQ_);
    faqLabel->setToolTip(faqHint);
    global->addWidget(faqLabel, 1, 0);
    global->addWidget(hkHotKeyFAQ_, 1, 1);
    lblGlobalKeyNote_ = new QLabel;
    lblGlobalKeyNote_->setObjectName(QStringLiteral("lblGlobalKeyNote"));
    lblGlobalKeyNote_->setWordWrap(true);
    lblGlobalKeyNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblGlobalKeyNote_->hide();
    global->addWidget(lblGlobalKeyNote_, 2, 0, 1, 2);

    auto* accel = new QGridLayout(NewGroup(QStringLiteral(u"加速键"), body));
    // Only the Enter button is bound: the key stores 1 when it is checked and 0 otherwise, which
    // means Ctrl + Enter. Both buttons share a parent, so Qt's auto-exclusive radio buttons keep
    // exactly one of them checked.
    rbHotKeySendMsg_ = new QRadioButton(QStringLiteral("Enter"));
    rbHotKeySendMsg_->setObjectName(QStringLiteral("rbHotKeySendMsg"));
    rbHotKeySendMsg_->setAccessibleName(QStringLiteral("Enter"));
    rbHotKeySendMsg2_ = new QRadioButton(QStringLiteral("Ctrl + Enter"));
    rbHotKeySendMsg2_->setObjectName(QStringLiteral("rbHotKeySendMsg2"));
    rbHotKeySendMsg2_->setAccessibleName(QStringLiteral("Ctrl + Enter"));
    bindings_.push_back({rbHotKeySendMsg_, "hotkey/HotKeySendMsg", Kind::SendKey});
    accel->addWidget(new QLabel(QStringLiteral(u"发送快捷键")), 0, 0);
    accel->addWidget(rbHotKeySendMsg_, 0, 1);
    accel->addWidget(rbHotKeySendMsg2_, 0, 2);
    hkKeyNextChat_ = HotKey("hkKeyNextChat", QStringLiteral(u"切换到下一个对话"), "hotkey/KeyNextChat");
    QLabel* nextLabel = NewLabel(QStringLiteral(u"切换到下一个对话"), hkKeyNextChat_);
    const QString nextHint = QStringLiteral(u"Ctrl + Tab 也可切换，Ctrl + Shift + Tab 切换到上一个对话");
    nextLabel->setToolTip(nextHint);
    hkKeyNextChat_->setToolTip(nextHint);
    accel->addWidget(nextLabel, 1, 0);
    accel->addWidget(hkKeyNextChat_, 1, 1, 1, 2);
    hkKeyAcceptRequest_ =
        HotKey("hkKeyAcceptRequest", QStringLiteral(u"接受等待最久的对话请求"), "workbench/KeyAcceptRequest");
    accel->addWidget(NewLabel(QStringLiteral(u"接受等待最久的对话请求"), hkKeyAcceptRequest_), 2, 0);
    accel->addWidget(hkKeyAcceptRequest_, 2, 1, 1, 2);
    // The keys of both groups line up after the longest label, with room before them: a label never
    // ends right against its key's box, where its last character looked cut off.
    int labelWidth = 0;
    for (const QGridLayout* grid : {global, accel})
        for (int r = 0; r < grid->rowCount(); ++r) {
            const QLayoutItem* item = grid->itemAtPosition(r, 0);
            if (item != nullptr && item->widget() != nullptr)
                labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
        }
    for (QGridLayout* grid : {global, accel})
        grid->setColumnMinimumWidth(0, labelWidth + fontMetrics().averageCharWidth());

    // A key that already has a use is refused where it was typed, saying which use has it.
    lblHotKeyWarning_ = new QLabel;
    lblHotKeyWarning_->setObjectName(QStringLiteral("lblHotKeyWarning"));
    lblHotKeyWarning_->setStyleSheet(QStringLiteral("color: #C00000;"));
    lblHotKeyWarning_->setWordWrap(true);
    lblHotKeyWarning_->hide();
    body->addWidget(lblHotKeyWarning_);
    // All four hot-key edits exist by this point, so each one gets its check. `edit = edit` copies
    // the structured binding, which a C++17 lambda cannot capture directly.
    for (const auto& [edit, what] : HotKeyEdits()) {
        edit->SetCheck([this, edit = edit](int value) { return KeyRefusal(edit, value); });
        connect(edit, &HotKeyEdit::Refused, this, [this](const QString& reason) {
            lblHotKeyWarning_->setText(reason);
            lblHotKeyWarning_->setAccessibleName(reason);
            lblHotKeyWarning_->show();
        });
        // The warning clears as soon as any edit accepts a new value.
        connect(edit, &HotKeyEdit::ValueChanged, lblHotKeyWarning_, &QLabel::hide);
    }

    auto* note = new QLabel(QStringLiteral(u"*选中后直接按键盘进行设置"));
    auto* restore = new QPushButton(QStringLiteral(u"恢复默认热键"));
    restore->setObjectName(QStringLiteral("btnDefaultHotKey"));
    restore->setAccessibleName(restore->text());
    restore->setAutoDefault(false);
    connect(restore, &QPushButton::clicked, this, &TConfigForm::RestoreDefaultHotKeys);
    auto* row = new QHBoxLayout;
    row->addWidget(note);
    row->addStretch();
    row->addWidget(restore);
    body->addLayout(row);
    body->addStretch();
    return page;
}

QWidget* TConfigForm::BuildViewPage() {
    QVBoxLayout* body = nullptr;
    QWidget* page = NewPage(QStringLiteral(u"您可以将字体调大让眼睛看着舒服些"), body);
    auto* grid = new QGridLayout(NewGroup(QStringLiteral(u"字体设置"), body));
    cbbFontSize_ = new QComboBox;
    cbbFontSize_->setObjectName(QStringLiteral("cbbFontSize"));
    cbbFontSize_->setAccessibleName(QStringLiteral(u"字体大小"));
    cbbFontSize_->addItems({QStringLiteral(u"较小字体"), QStringLiteral(u"中等字体"), QStringLiteral(u"较大字体")});
    // The stored value is the combo index: 0, 1 or 2 for the small, medium and large font.
    bindings_.push_back({cbbFontSize_, "view/FontSize", Kind::FontSize});
    grid->addWidget(NewLabel(QStringLiteral(u"字体大小"), cbbFontSize_), 0, 0);
    grid->addWidget(cbbFontSize_, 0, 1);
    auto* note = new QLabel(QStringLiteral(u"（长时间和客户交流时，可将字体调大，能有效降低眼部疲劳）"));
    note->setWordWrap(true);
    grid->addWidget(note, 1, 0, 1, 2);
    body->addStretch();
    return page;
}

// Controls are filled in the order their bindings were made. Calling this again discards unsaved
// changes in the controls.
void TConfigForm::LoadControls() {
    for (const Binding& b : bindings_) {
        switch (b.kind) {
            case Kind::Check:
                static_cast<QCheckBox*>(b.control)->setChecked(Stored(b) != 0);
                break;
            case Kind::Number:
                static_cast<QSpinBox*>(b.control)->setValue(Stored(b));
                break;
            case Kind::Edit:
                static_cast<QLineEdit*>(b.control)->setText(ToQ(store_.GetString(b.key)));
                break;
            case Kind::HotKey: {
                const auto fallback = OwnHotKeyDefault(b.key);
                // The program default is used only when the key is absent from the file. A stored
                // value, even 0, always wins.
                static_cast<HotKeyEdit*>(b.control)->SetValue(fallback && !store_.Exists(b.key) ? *fallback
                                                                                               : store_.GetInt(b.key));
                break;
            }
            case Kind::SendKey:
                (store_.GetInt(b.key) != 0 ? rbHotKeySendMsg_ : rbHotKeySendMsg2_)->setChecked(true);
                break;
            case Kind::FontSize: {
                // Only the three sizes exist; anything else shows (and is saved as) the smallest.
                const int size = store_.GetInt(b.key);
                // Example: a stored 5 or −1 shows index 0, and the next save then writes 0.
                cbbFontSize_->setCurrentIndex(size >= 0 && size < cbbFontSize_->count() ? size : 0);
                break;
            }
        }
    }
    // Clearing the field with setText also resets its modified flag, so only typing after this
    // point counts as the operator's own password.
    proxyPassLoaded_ = false;
    edtProxyPass_->setText(QString());
    secrets_.ReadProxyPassword(this, [this](const std::string& password) {
        // What the operator typed meanwhile stays.
        if (!edtProxyPass_->isModified()) edtProxyPass_->setText(ToQ(password));
        proxyPassLoaded_ = true;
    });
    // Called directly because setChecked emits no toggled signal when the box's state does not
    // change, which would leave the fields' enabled state stale.
    UpdateProxyFields();
    // Keys loaded from the file are checked only here. Keys typed in later are checked by each
    // edit as it takes them.
    ShowStoredKeyClashes();
}

bool TConfigForm::SaveControls() {
    for (const Binding& b : bindings_) {
        switch (b.kind) {
            case Kind::Check:
                store_.SetInt(b.key, static_cast<QCheckBox*>(b.control)->isChecked() ? 1 : 0);
                break;
            case Kind::Edit:
                store_.SetString(b.key, ToGbk(static_cast<QLineEdit*>(b.control)->text()));
                break;
            case Kind::HotKey: {
                const int value = static_cast<HotKeyEdit*>(b.control)->Value();
                const auto fallback = OwnHotKeyDefault(b.key);
                // Example: the file has no "workbench/KeyAcceptRequest" and the control shows
                // kDefaultKeyAcceptRequest, so nothing is written. A different value, or a key
                // already in the file, is written. Keys without a program default are always
                // written.
                if (!fallback || store_.Exists(b.key) || value != *fallback) store_.SetInt(b.key, value);
                break;
            }
            case Kind::SendKey:
                // This writes the meaning LoadControls expects: 1 for Enter, 0 for Ctrl + Enter.
                store_.SetInt(b.key, rbHotKeySendMsg_->isChecked() ? 1 : 0);
                break;
            case Kind::FontSize:
                // currentIndex is −1 only when the combo has no current item. The clamp keeps −1
                // out of the file.
                store_.SetInt(b.key, std::max(0, cbbFontSize_->currentIndex()));
                break;
            case Kind::Number: {
                // An unchanged default stays unwritten, so that a later default reaches this file too.
                const int value = static_cast<QSpinBox*>(b.control)->value();
                // Example: with fallback 10, an untouched 10 is not written while the key has no
                // stored text. A value of 0, or any value for a key already in the file, is
                // written.
                if (value != b.fallback || !store_.GetString(b.key).empty()) store_.SetInt(b.key, value);
                break;
            }
        }
    }
    // After the proxy's server, port and user: they name the password's entry. A field still
    // waiting for the stored password must not replace it with nothing.
    if (proxyPassLoaded_ || edtProxyPass_->isModified()) secrets_.WriteProxyPassword(ToGbk(edtProxyPass_->text()));
    const bool saved = store_.Save();
    // Autostart is applied even when the file could not be written, just as the running program
    // keeps the new values.
    ApplyAutoStart(store_, ExePath());
    if (!saved) {
        ShowMessage(this, QMessageBox::Warning, windowTitle(),
                    QStringLiteral(u"设置无法写入文件：") + ToQ(store_.FileName()) +
                        QStringLiteral(u"\n本次运行仍使用新的设置。"));
    }
    return saved;
}

// Every other tab is hidden rather than removed, so the bindings and controls of the hidden pages
// still load and save.
void TConfigForm::NetworkOnly() {
    for (int i = 0; i < pages_->count(); ++i) pages_->setTabVisible(i, i == networkPage_);
    pages_->setCurrentIndex(networkPage_);
}

void TConfigForm::UpdateProxyFields() {
    for (QLineEdit* edit : proxyEdits_) edit->setEnabled(chkProxy_->isChecked());
}

// Only the controls change here. Nothing reaches the settings until OK or Apply runs SaveControls.
void TConfigForm::RestoreDefaultHotKeys() {
    hkHotKeyNewMsg_->SetValue(kDefaultHotKeyNewMsg);
    hkHotKeyFAQ_->SetValue(kDefaultHotKeyFAQ);
    hkKeyNextChat_->SetValue(kDefaultKeyNextChat);
    hkKeyAcceptRequest_->SetValue(kDefaultKeyAcceptRequest);
    rbHotKeySendMsg_->setChecked(true);
    lblHotKeyWarning_->hide();
}

// Each edit is paired with its accessible name. That name is the text the clash messages use for
// it.
std::vector<std::pair<HotKeyEdit*, QString>> TConfigForm::HotKeyEdits() const {
    std::vector<std::pair<HotKeyEdit*, QString>> edits;
    for (HotKeyEdit* edit : {hkHotKeyNewMsg_, hkHotKeyFAQ_, hkKeyNextChat_, hkKeyAcceptRequest_})
        edits.emplace_back(edit, edit->accessibleName());
    return edits;
}

// The fixed uses depend on which send key is chosen. The edit itself is left out of the other
// edits' values, so its current key never counts as clashing with itself.
QString TConfigForm::KeyRefusal(const HotKeyEdit* edit, int value) const {
    std::vector<KeyUse> uses = FixedKeyUses(rbHotKeySendMsg_->isChecked());
    for (const auto& [other, what] : HotKeyEdits())
        if (other != edit) uses.push_back({what, other->Value()});
    const auto otherUse = OtherUse(value, edit->accessibleName(), uses);
    return otherUse ? KeyInUseText(value, *otherUse) : QString();
}

// Only the first clash found, in HotKeyEdits order, is shown. A pair that clashes is met from both
// sides, and the earlier edit of the pair is the one named.
void TConfigForm::ShowStoredKeyClashes() {
    lblHotKeyWarning_->hide();
    for (const auto& [edit, what] : HotKeyEdits()) {
        const QString refusal = KeyRefusal(edit, edit->Value());
        if (refusal.isEmpty()) continue;
        const QString text = QStringLiteral(u"“%1”：%2").arg(what, refusal);
        lblHotKeyWarning_->setText(text);
        lblHotKeyWarning_->setAccessibleName(text);
        lblHotKeyWarning_->show();
        return;
    }
}

void TConfigForm::Apply() {
    if (applyHandler_) applyHandler_();
}

// The base class runs first so that frameGeometry is settled. The dialog is then centred on the
// owner's frame only while the owner exists and is visible; otherwise it keeps the position the
// system chose.
void TConfigForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (owner_ != nullptr && owner_->isVisible()) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner_->frameGeometry().center());
        move(frame.topLeft());
    }
}

}  // namespace morvale::ui
