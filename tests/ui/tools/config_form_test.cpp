/*
 * Drives the settings window TConfigForm against a real settings file in a temporary directory. It
 * checks that the controls show what the file holds, that saving, Apply, OK and Cancel write back
 * only what they should, and how hot keys, sound rows, the proxy and its password behave. The
 * fixture opens a TFileConfig on that file, wraps it in a SecretStore and hands that store to each
 * window. Stored rereads the file with a fresh TFileConfig, so checks see what the next start
 * would load rather than the in-memory store. XDG_CONFIG_HOME points into the same directory, so
 * the autostart entry lands there too.
 */
#include "ui/tools/config_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/file_config.h"
#include "ui/common/idle_source.h"
#include "core/temp_dir.h"
#include "support/qt_wait.h"
#include "support/secret_service.h"
#include "ui/common/qt_text.h"
#include "ui/common/secret_store.h"
#include "ui/common/shortcut_value.h"
#include "ui/tools/hot_key_edit.h"

namespace morvale::ui {
namespace {

using morvale::test::ReadFile;
using morvale::test::WriteFile;

// A settings file where every key differs from its default, in the file's own order.
constexpr const char* kCustomSettings =
    "[general]\r\nAutoStart=0\r\nRememberPass=0\r\nAutoLogin=0\r\nHideLogin=1\r\nHideMainForm=1\r\nFaqStand=1\r\n"
    "[chat]\r\nPopupChatForm=0\r\nEndChatConfirm=0\r\nNextChatFocus=0\r\n"
    "[net]\r\nProxy=1\r\nProxyServer=proxy.cn\r\nProxyPort=8080\r\nProxyUser=用户\r\nProxyPass=p@ss\r\n"
    "ProxyDomain=corp\r\n"
    "[sound]\r\nSoundNewVisitor=0\r\nSoundNewVisitorWav=/s/访客.wav\r\nSoundNewCall=0\r\nSoundNewCallWav=/s/c.wav\r\n"
    "SoundNewCallOther=1\r\nSoundNewCallOtherWav=/s/o.wav\r\nSoundNewMsg=0\r\nSoundNewMsgWav=/s/m.wav\r\n"
    "SoundSysinfo=0\r\nSoundSysinfoWav=/s/i.wav\r\n"
    "[popup]\r\nPopupNewCall=0\r\nPopupNewCallOther=1\r\nPopupNewMsg=0\r\nPopupNewVisitor=0\r\n"
    "PopupNewVisitorNoChina=1\r\nPopupSysinfo=0\r\n"
    "[hotkey]\r\nHotKeyNewMsg=16497\r\nHotKeyFAQ=32882\r\nKeyNextChat=16474\r\nHotKeySendMsg=0\r\n"
    "[view]\r\nFontSize=2\r\n"
    "[workbench]\r\nKeyAcceptRequest=16449\r\n";

// Every key the window loads and saves. The round-trip checks compare the written file with
// kCustomSettings one key at a time, so this order need not match the file's.
const char* const kFormKeys[] = {
    "general/AutoStart",         "general/RememberPass",     "general/AutoLogin",
    "general/HideLogin",         "general/FaqStand",         "general/HideMainForm",
    "chat/EndChatConfirm",       "chat/PopupChatForm",       "chat/NextChatFocus",
    "net/Proxy",                 "net/ProxyServer",          "net/ProxyPort",
    "net/ProxyUser",             "net/ProxyPass",            "net/ProxyDomain",
    "sound/SoundNewVisitor",     "sound/SoundNewVisitorWav", "sound/SoundNewCall",
    "sound/SoundNewCallWav",     "sound/SoundNewCallOther",  "sound/SoundNewCallOtherWav",
    "sound/SoundNewMsg",         "sound/SoundNewMsgWav",     "sound/SoundSysinfo",
    "sound/SoundSysinfoWav",     "popup/PopupNewVisitor",    "popup/PopupNewCall",
    "popup/PopupNewCallOther",   "popup/PopupNewMsg",        "popup/PopupSysinfo",
    "popup/PopupNewVisitorNoChina", "hotkey/HotKeyNewMsg",   "hotkey/HotKeyFAQ",
    "hotkey/HotKeySendMsg",      "hotkey/KeyNextChat",       "view/FontSize",
    "workbench/KeyAcceptRequest",
};

class ConfigFormTest : public ::testing::Test {
  protected:
    // dir_ is declared before xdg_, so the temporary directory exists before XDG_CONFIG_HOME is
    // pointed at its xdg subdirectory, where the autostart check expects its desktop entry.
    ConfigFormTest() : xdg_("XDG_CONFIG_HOME", dir_ / "xdg") {}

    // A store on a settings file of the given text (none: the defaults), with its passwords' store.
    SecretStore& Open(const char* text = nullptr) {
        // Without text no file is written, so OpenSettings finds none and the store holds only
        // defaults; either way the returned SecretStore wraps store_.
        if (text != nullptr) WriteFile(Path(), text);
        OpenSettings(store_, Path());
        return secrets_;
    }
    std::string Path() const { return dir_ / "morvale.ini"; }
    // The file as the next start reads it.
    std::string Stored(const char* key) {
        // A separate config loaded from disk, so a value only counts once it has actually been
        // written to the file.
        TFileConfig fresh;
        fresh.SetFileName(Path());
        fresh.Load(true, false);
        return fresh.GetString(key);
    }
    template <typename T>
    static T* Find(TConfigForm& form, const char* name) {
        T* w = form.findChild<T*>(QLatin1String(name));
        // A missing child fails the test with its object name, but null is still returned.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void Click(TConfigForm& form, const char* name) { Find<QPushButton>(form, name)->click(); }

    morvale::test::TempDir dir_;
    morvale::test::ScopedEnv xdg_;
    TFileConfig store_;
    // Declared after store_, so the store it wraps is constructed first; Open hands this same
    // object to every window.
    SecretStore secrets_{store_};
};

TEST_F(ConfigFormTest, ControlsShowTheStoredValues) {
    TConfigForm form(nullptr, Open(kCustomSettings));
    EXPECT_FALSE(Find<QCheckBox>(form, "chkAutoStart")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(form, "chkHideLogin")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(form, "chkPopupNewVisitorNoChina")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(form, "edtProxyUser")->text(), QStringLiteral(u"用户"));
    EXPECT_EQ(Find<QLineEdit>(form, "edtSoundNewVisitor")->text(), QStringLiteral(u"/s/访客.wav"));
    // The stored number 16497 is kept as the value while the edit formats its own text from it.
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkHotKeyNewMsg")->Value(), 16497);
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkHotKeyNewMsg")->text(), "Ctrl + F2");
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkKeyNextChat")->Value(), 16474);
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkKeyAcceptRequest")->Value(), 16449);
    // HotKeySendMsg=0 selects the second radio button; the value 1 selects rbHotKeySendMsg
    // instead, as the Apply test shows.
    EXPECT_TRUE(Find<QRadioButton>(form, "rbHotKeySendMsg2")->isChecked());
    // FontSize=2 maps directly to combo index 2.
    EXPECT_EQ(Find<QComboBox>(form, "cbbFontSize")->currentIndex(), 2);
}

// Saving unchanged controls writes back exactly what was loaded, every key of the window.
TEST_F(ConfigFormTest, LoadSaveRoundTrip) {
    TConfigForm form(nullptr, Open(kCustomSettings));
    // SaveControls returns true on success; each key is then read from disk and compared with the
    // same key parsed from the original text.
    EXPECT_TRUE(form.SaveControls());
    for (const char* key : kFormKeys) {
        TFileConfig original;
        original.Parse(kCustomSettings);
        EXPECT_EQ(Stored(key), original.GetString(key)) << key;
    }
}

TEST_F(ConfigFormTest, NewKeysAreWrittenInTableOrder) {
    // The save has to insert the missing keys in table order, not at the end of their section.
    TConfigForm form(nullptr, Open());  // a file from the defaults: the "other chat" keys are missing
    form.SaveControls();
    const std::string file = ReadFile(Path());
    const auto at = [&](const char* text) { return file.find(text); };
    // The written form is "key = value" with spaces, unlike the compact input text; the assert
    // prints the whole file on failure.
    ASSERT_NE(at("SoundNewCallOther = 0"), std::string::npos) << file;
    EXPECT_LT(at("SoundSysinfoWav"), at("SoundNewCallOther = 0"));
    EXPECT_LT(at("SoundNewCallOther = 0"), at("SoundNewCallOtherWav"));
    EXPECT_LT(at("PopupNewCallOther"), at("PopupNewVisitorNoChina"));
    // The defaults written for hot keys: 113 for the quick-reply key and 32881 for the new-message
    // key, the same values btnDefaultHotKey restores.
    EXPECT_EQ(Stored("hotkey/HotKeyFAQ"), "113");
    EXPECT_EQ(Stored("hotkey/HotKeyNewMsg"), "32881");
}

TEST_F(ConfigFormTest, TheAcceptKeyShowsItsDefaultAndIsWrittenOnlyOnceChanged) {
    TConfigForm form(nullptr, Open());
    auto* accept = Find<HotKeyEdit>(form, "hkKeyAcceptRequest");
    EXPECT_EQ(accept->Value(), 32833);  // Alt+A
    ASSERT_TRUE(form.SaveControls());
    // Left at its default, the accept key is not even added to the in-memory store.
    EXPECT_FALSE(store_.Exists("workbench/KeyAcceptRequest"));
    accept->SetValue(0);  // cleared: the key is off, and that is kept
    ASSERT_TRUE(form.SaveControls());
    // Unlike the untouched default, 0 is written to the file as "0".
    EXPECT_EQ(Stored("workbench/KeyAcceptRequest"), "0");
    // LoadControls reads the store back into the controls. The 0 must stay 0 as off rather than
    // fall back to Alt+A.
    form.LoadControls();
    EXPECT_EQ(accept->Value(), 0);
    Click(form, "btnDefaultHotKey");
    EXPECT_EQ(accept->Value(), 32833);
}

// A key pressed into a field that another use already has is refused there, saying which use: the
// field keeps its key, nothing of it is saved. A free key is taken and the warning goes.
TEST_F(ConfigFormTest, AKeyWithAnotherUseIsRefusedNamingThatUse) {
    TConfigForm form(nullptr, Open());
    form.show();
    auto* accept = Find<HotKeyEdit>(form, "hkKeyAcceptRequest");
    auto* warning = Find<QLabel>(form, "lblHotKeyWarning");
    // Index 4 is taken as the hot-key page. isVisible is false for any widget on a tab that is not
    // shown, so the warning checks need this tab to be current.
    Find<QTabWidget>(form, "pgcConfig")->setCurrentIndex(4);
    EXPECT_FALSE(warning->isVisible());

    QTest::keyClick(accept, Qt::Key_Z, Qt::AltModifier);  // Alt+Z goes to the next chat
    // The refused key leaves both the value and the shown text at Alt + A.
    EXPECT_EQ(accept->Value(), 32833);
    EXPECT_EQ(accept->text(), "Alt + A");
    EXPECT_TRUE(warning->isVisible());
    // The warning names the pressed key and the caption of the use that already has it.
    EXPECT_EQ(warning->text(), QStringLiteral(u"Alt + Z 已用于“切换到下一个对话”，请换一个按键"));
    QTest::keyClick(accept, Qt::Key_Tab, Qt::ControlModifier);  // a fixed key of the workbench
    EXPECT_EQ(accept->Value(), 32833);
    // Neither refused key reached the store, so the accept key is still absent as an untouched
    // default.
    ASSERT_TRUE(form.SaveControls());
    EXPECT_FALSE(store_.Exists("workbench/KeyAcceptRequest"));

    QTest::keyClick(accept, Qt::Key_Q, Qt::AltModifier);
    // Alt+Q is free, so the edit takes it as kShortcutAlt combined with 0x51, and the warning is
    // hidden again.
    EXPECT_EQ(accept->Value(), kShortcutAlt | 0x51);
    EXPECT_FALSE(warning->isVisible());
}

// Settings written elsewhere that already give a key two uses are said when the window opens.
TEST_F(ConfigFormTest, StoredKeysWithTwoUsesAreSaid) {
    TConfigForm form(nullptr, Open("[hotkey]\nKeyNextChat=32833\n"));  // Alt+A, the accept key's default
    form.show();
    Find<QTabWidget>(form, "pgcConfig")->setCurrentIndex(4);
    auto* warning = Find<QLabel>(form, "lblHotKeyWarning");
    // The conflict comes from the file alone, before any key is pressed. Only this sentence is
    // required, not the label's whole text.
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(warning->text().contains(QStringLiteral(u"Alt + A 已用于“接受等待最久的对话请求”"))) << warning->text().toStdString();
}

TEST_F(ConfigFormTest, ChangedControlsAreSavedAndAutostartFollows) {
    TConfigForm form(nullptr, Open(kCustomSettings));
    // The entry lies under the XDG_CONFIG_HOME the fixture set. Its presence follows the AutoStart
    // box on each Apply.
    const std::string entry = dir_ / "xdg/autostart/morvale.desktop";
    Find<QCheckBox>(form, "chkAutoStart")->setChecked(true);
    Find<QLineEdit>(form, "edtProxyServer")->setText(QStringLiteral(u"代理.cn"));
    // 0x8041 is 32833 in decimal, the value the accept key's default shows as Alt+A.
    Find<HotKeyEdit>(form, "hkHotKeyFAQ")->SetValue(0x8041);
    Find<QRadioButton>(form, "rbHotKeySendMsg")->setChecked(true);
    Find<QComboBox>(form, "cbbFontSize")->setCurrentIndex(1);
    Click(form, "btnApply");
    EXPECT_EQ(Stored("general/AutoStart"), "1");
    EXPECT_EQ(Stored("net/ProxyServer"), "代理.cn");  // GBK in the file
    EXPECT_EQ(Stored("hotkey/HotKeyFAQ"), "32833");
    EXPECT_EQ(Stored("hotkey/HotKeySendMsg"), "1");
    EXPECT_EQ(Stored("view/FontSize"), "1");
    EXPECT_TRUE(std::filesystem::exists(entry));
    Find<QCheckBox>(form, "chkAutoStart")->setChecked(false);
    Click(form, "btnApply");
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(ConfigFormTest, NetworkOnlySavesEverySettingKeepingHiddenPages) {
    TConfigForm form(nullptr, Open(kCustomSettings));
    int applied = 0;
    form.SetApplyHandler([&] { ++applied; });
    // Called before show. It hides every tab but the network one and makes that tab current.
    form.NetworkOnly();
    form.show();
    auto* pages = Find<QTabWidget>(form, "pgcConfig");
    // Tabs are matched by caption, so the test does not rely on the network page's index.
    for (int i = 0; i < pages->count(); ++i)
        EXPECT_EQ(pages->isTabVisible(i), pages->tabText(i) == QStringLiteral(u"网络")) << i;
    EXPECT_EQ(pages->tabText(pages->currentIndex()), QStringLiteral(u"网络"));

    Find<QLineEdit>(form, "edtProxyPort")->setText(QStringLiteral("3128"));
    // OK saves, hides the window and runs the apply handler exactly once.
    Click(form, "btnOK");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(Stored("net/ProxyPort"), "3128");
    TFileConfig original;
    original.Parse(kCustomSettings);
    // Only the port was edited, so every other key, those on hidden pages included, must come back
    // exactly as loaded.
    for (const char* key : kFormKeys)
        if (std::string_view(key) != "net/ProxyPort") {
            EXPECT_EQ(Stored(key), original.GetString(key)) << key;
        }
}

TEST_F(ConfigFormTest, UncheckedProxyGreysButKeepsTheFields) {
    TConfigForm form(nullptr, Open(kCustomSettings));
    const char* edits[] = {"edtProxyServer", "edtProxyPort", "edtProxyUser", "edtProxyPass", "edtProxyDomain"};
    for (const char* e : edits) EXPECT_TRUE(Find<QLineEdit>(form, e)->isEnabled()) << e;
    // Unchecking the proxy disables its five edits but leaves their text.
    Find<QCheckBox>(form, "chkProxy")->click();
    for (const char* e : edits) EXPECT_FALSE(Find<QLineEdit>(form, e)->isEnabled()) << e;
    form.SaveControls();
    // The switch is saved as off, while the server and password stay in the file unchanged.
    EXPECT_EQ(Stored("net/Proxy"), "0");
    EXPECT_EQ(Stored("net/ProxyServer"), "proxy.cn");
    EXPECT_EQ(Stored("net/ProxyPass"), "p@ss");
    Find<QCheckBox>(form, "chkProxy")->click();
    for (const char* e : edits) EXPECT_TRUE(Find<QLineEdit>(form, e)->isEnabled()) << e;
    // A file with the proxy off loads greyed.
    TFileConfig off;
    // off.ini does not exist, so this store holds only defaults, where the proxy is off. The
    // second window must therefore start with its edits disabled.
    OpenSettings(off, dir_ / "off.ini");
    SecretStore offSecrets(off);
    TConfigForm second(nullptr, offSecrets);
    EXPECT_FALSE(Find<QLineEdit>(second, "edtProxyServer")->isEnabled());
}

// The proxy password is shown from the desktop's secret store and saved there, under the proxy
// account the settings name; the settings file's key is emptied. A window saved before the stored
// password arrived leaves it as it is.
TEST_F(ConfigFormTest, ProxyPasswordLivesInTheSecretStore) {
    // A test secret service on the session bus; the test stops if it is not ready.
    morvale::test::SecretService service;
    ASSERT_TRUE(service.ready());
    // The account is built from ProxyUser, ProxyServer and ProxyPort of kCustomSettings. The cast
    // turns the u8 literal into a std::string.
    const std::string account = reinterpret_cast<const char*>(u8"proxy/用户@proxy.cn:8080");
    ASSERT_TRUE(service.Store(account, "stored-pass"));
    {
        TConfigForm early(nullptr, Open(kCustomSettings));
        early.SaveControls();
    }
    // Reuses secrets_, which is already open on the file the early window saved.
    TConfigForm form(nullptr, secrets_);
    QLineEdit* pass = Find<QLineEdit>(form, "edtProxyPass");
    // The password arrives asynchronously, so the test waits for it rather than reading the edit
    // at once.
    ASSERT_TRUE(morvale::test::WaitUntil([&] { return pass->text() == QStringLiteral("stored-pass"); }));
    pass->clear();
    QTest::keyClicks(pass, QStringLiteral("typed-pass"));
    Click(form, "btnApply");
    // Both writes can finish after Apply returns, hence the waits.
    EXPECT_TRUE(morvale::test::WaitUntil([&] { return service.Lookup(account) == "typed-pass"; }));
    EXPECT_TRUE(morvale::test::WaitUntil([&] { return Stored("net/ProxyPass").empty(); }));
    // Neither the typed password nor the one the file started with may remain anywhere in the
    // file.
    EXPECT_EQ(ReadFile(Path()).find("typed-pass"), std::string::npos);
    EXPECT_EQ(ReadFile(Path()).find("p@ss"), std::string::npos);
}

TEST_F(ConfigFormTest, CancelAfterRestoringDefaultHotKeysKeepsTheStoredKeys) {
    TConfigForm form(nullptr, Open(kCustomSettings));
    int applied = 0;
    form.SetApplyHandler([&] { ++applied; });
    form.show();
    // The file's bytes before any button press, compared again after Cancel.
    const std::string file = ReadFile(Path());
    Click(form, "btnDefaultHotKey");
    // The defaults show in the controls at once, with the send-message choice back on
    // rbHotKeySendMsg.
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkHotKeyNewMsg")->Value(), 32881);
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkHotKeyFAQ")->Value(), 113);
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkKeyNextChat")->Value(), 32858);
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkKeyAcceptRequest")->Value(), 32833);
    EXPECT_TRUE(Find<QRadioButton>(form, "rbHotKeySendMsg")->isChecked());
    Click(form, "btnCancel");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(applied, 0);
    // Cancel discards them: the file is byte for byte unchanged, and the in-memory store still
    // holds the custom values.
    EXPECT_EQ(ReadFile(Path()), file);
    EXPECT_EQ(store_.GetInt("hotkey/HotKeyNewMsg"), 16497);
    EXPECT_EQ(store_.GetInt("hotkey/HotKeySendMsg"), 0);
    EXPECT_EQ(store_.GetInt("workbench/KeyAcceptRequest"), 16449);
}

TEST_F(ConfigFormTest, ApplyHandlerRunsAfterApplyAndOkOnly) {
    TConfigForm form(nullptr, Open());
    int applied = 0;
    form.SetApplyHandler([&] { ++applied; });
    form.show();
    // Apply saves and runs the handler but keeps the window open; Cancel runs nothing.
    Click(form, "btnApply");
    EXPECT_EQ(applied, 1);
    EXPECT_TRUE(form.isVisible());
    Click(form, "btnCancel");
    EXPECT_EQ(applied, 1);
    form.show();
    Click(form, "btnOK");
    EXPECT_EQ(applied, 2);
    TConfigForm without(nullptr, secrets_);  // no handler set: the buttons still work
    Click(without, "btnApply");
}

TEST_F(ConfigFormTest, ControlsCaptionsAndHiddenOnes) {
    TConfigForm form(nullptr, Open());
    // Each control's accessible name carries its caption. isHidden reports only controls that were
    // explicitly hidden, so it works without showing the window, unlike isVisible.
    struct Case {
        const char* name;
        const char16_t* caption;
        bool hidden;
    } cases[] = {
        {"chkAutoStart", u"开机时自动启动", false},
        {"chkRememberPass", u"为我记住密码", true},
        {"chkAutoLogin", u"启动时MorVale为我自动登录", true},
        {"chkHideLogin", u"登录后状态为隐身", true},
        {"chkFaqStand", u"登录后独立快捷回复(支持淘宝旺旺和QQ等网聊软件)", false},
        {"chkHideMainForm", u"登录后隐藏主窗口", true},
        {"chkNextChatFocus", u"手动接受下一个对话时切换到该对话", true},
        {"chkProxy", u"启用http代理", false},
        {"edtProxyServer", u"服务器:", false},
        {"chkSoundNewCallOther", u"其他对话", false},
        {"chkSoundSysinfo", u"系统消息", true},
        {"edtSoundSysinfo", u"系统消息声音文件", true},
        {"chkPopupSysinfo", u"系统消息", true},
        {"chkPopupNewVisitorNoChina", u"国内访客进入不提醒", false},
        {"hkHotKeyFAQ", u"显示快捷回复", false},
        {"hkKeyNextChat", u"切换到下一个对话", false},
        {"hkKeyAcceptRequest", u"接受等待最久的对话请求", false},
        {"cbbFontSize", u"字体大小", false},
        {"btnDefaultHotKey", u"恢复默认热键", false},
        {"btnOK", u"确定", false},
        {"btnCancel", u"取消", false},
        {"btnApply", u"应用", false},
    };
    for (const auto& c : cases) {
        QWidget* w = Find<QWidget>(form, c.name);
        // Find has already failed the test for a missing control; skipping avoids dereferencing
        // null.
        if (w == nullptr) continue;
        EXPECT_EQ(w->accessibleName(), QString::fromUtf16(c.caption)) << c.name;
        EXPECT_EQ(w->isHidden(), c.hidden) << c.name;
    }
    EXPECT_EQ(Find<QCheckBox>(form, "chkHideLogin")->toolTip(), QStringLiteral(u"不会自动接入对话"));
    EXPECT_EQ(Find<HotKeyEdit>(form, "hkHotKeyFAQ")->toolTip(),
              QStringLiteral(u"当快捷回复独立出来时，可按F2键立即显示"));
    // The system-message row has no play button at all, not merely a hidden one.
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("btnPlaySoundSysinfo")), nullptr);
}

// The hot keys of both groups line up after the longest label, each label shown whole with room
// before its key.
TEST_F(ConfigFormTest, HotKeyLabelsAreWholeAndTheKeysLineUp) {
    TConfigForm form(nullptr, Open());
    form.findChild<QTabWidget*>(QStringLiteral("pgcConfig"))->setCurrentIndex(4);
    form.show();
    // Waiting for the show and then processing events lets the layout set final geometry before
    // any positions are read.
    ASSERT_TRUE(morvale::test::WaitUntil([&] { return form.isVisible(); }));
    QCoreApplication::processEvents();
    std::optional<int> keysAt;
    for (const char* name : {"hkHotKeyNewMsg", "hkHotKeyFAQ", "hkKeyNextChat", "hkKeyAcceptRequest"}) {
        const HotKeyEdit* key = Find<HotKeyEdit>(form, name);
        const int left = key->mapTo(&form, QPoint(0, 0)).x();
        // The first key's left edge becomes the column every other key must match.
        if (!keysAt) keysAt = left;
        EXPECT_EQ(left, *keysAt) << name;
        for (const QLabel* label : form.findChildren<QLabel*>()) {
            // Only the label whose buddy is this key is measured.
            if (label->buddy() != key) continue;
            // A label narrower than its size hint would cut its text.
            EXPECT_GE(label->width(), label->sizeHint().width()) << name;
            // The gap from the end of the label's text to its key must be at least one average
            // character of the label's font.
            EXPECT_GE(left - (label->mapTo(&form, QPoint(0, 0)).x() + label->sizeHint().width()),
                      label->fontMetrics().averageCharWidth())
                << label->text().toStdString() << " ends against its key";
        }
    }
}

// Each row's play and browse buttons act on that row's own edit and sound.
TEST_F(ConfigFormTest, SoundRowsPlayAndBrowseTheirOwnEdit) {
    TConfigForm form(nullptr, Open());
    std::vector<std::pair<QString, std::string>> played;
    // The player only records each request: the row's file and a built-in sound name.
    form.SetSoundPlayer([&](const QString& file, std::string_view builtIn) { played.emplace_back(file, builtIn); });
    // Returns a fixed path in place of a file dialog.
    form.SetFileChooser([] { return QStringLiteral("/sounds/chosen.wav"); });

    // Browsing fills only its own row's edit; the new-message row stays empty.
    Click(form, "btnBrowseSoundNewCallOther");
    EXPECT_EQ(Find<QLineEdit>(form, "edtSoundNewCallOther")->text(), "/sounds/chosen.wav");
    EXPECT_EQ(Find<QLineEdit>(form, "edtSoundNewMsg")->text(), "");
    // The call row for another chat shares the built-in call sound with the new-call row. Rows
    // whose edit is empty pass an empty file.
    struct Case {
        const char* button;
        const char* file;
        const char* builtIn;
    } cases[] = {
        {"btnPlaySoundNewCallOther", "/sounds/chosen.wav", "WAVE_CALL"},
        {"btnPlaySoundNewVisitor", "", "WAVE_VISIT"},
        {"btnPlaySoundNewCall", "", "WAVE_CALL"},
        {"btnPlaySoundNewMsg", "", "WAVE_MSG"},
    };
    for (const auto& c : cases) {
        played.clear();
        Click(form, c.button);
        ASSERT_EQ(played.size(), 1u) << c.button;
        EXPECT_EQ(played[0].first, QString::fromLatin1(c.file)) << c.button;
        EXPECT_EQ(played[0].second, c.builtIn) << c.button;
    }
    form.SetFileChooser([] { return QString(); });  // cancelled: the edit keeps its text
    Click(form, "btnBrowseSoundNewCallOther");
    EXPECT_EQ(Find<QLineEdit>(form, "edtSoundNewCallOther")->text(), "/sounds/chosen.wav");
}

// A file that cannot be written: the user is told, the running program still gets the new values.
TEST_F(ConfigFormTest, UnwritableFileIsReportedAndValuesStayInMemory) {
    // The store loads from the normal path and is then pointed at a path whose directory does not
    // exist, so loading works and every save fails.
    SecretStore& secrets = Open();
    TFileConfig& store = secrets.settings();
    store.SetFileName(dir_ / "no/such/dir/morvale.ini");
    TConfigForm form(nullptr, secrets);
    int applied = 0;
    form.SetApplyHandler([&] { ++applied; });
    form.show();
    Find<QCheckBox>(form, "chkFaqStand")->setChecked(true);
    Click(form, "btnApply");
    EXPECT_EQ(applied, 1);
    // The in-memory store has the new value even though writing failed, and the handler still ran.
    EXPECT_EQ(store.GetInt("general/FaqStand"), 1);
    auto* box = form.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // The message names the file that could not be written.
    EXPECT_TRUE(box->text().contains(QStringLiteral("no/such/dir/morvale.ini")));
    // Closed before OK, so a visible box found afterwards comes from the second save.
    box->close();
    Click(form, "btnOK");
    EXPECT_EQ(applied, 2);
    EXPECT_TRUE(form.isVisible());  // kept open under the message
    const auto boxes = form.findChildren<QMessageBox*>();
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [](QMessageBox* b) { return b->isVisible(); }));
}

TEST_F(ConfigFormTest, FontSizeOutsideTheListShowsTheSmallest) {
    // 7 is outside the combo's entries, so index 0 is shown and then saved as 0, replacing the
    // stored 7.
    TConfigForm form(nullptr, Open("[view]\r\nFontSize=7\r\n"));
    EXPECT_EQ(Find<QComboBox>(form, "cbbFontSize")->currentIndex(), 0);
    form.SaveControls();
    EXPECT_EQ(Stored("view/FontSize"), "0");
}


TEST_F(ConfigFormTest, AutoAwayMinutesAndTheReplyConfirmation) {
    {
        // Not in the file: ten minutes shown, and nothing written while it stays so.
        TConfigForm form(nullptr, Open("[general]\r\nAutoStart=0\r\n"));
        auto* minutes = Find<QSpinBox>(form, "spnAutoAwayMinutes");
        EXPECT_EQ(minutes->value(), 10);
        EXPECT_FALSE(Find<QCheckBox>(form, "chkConfirmReplySend")->isChecked()) << "off by default";
        form.SaveControls();
        EXPECT_EQ(ReadFile(Path()).find("AutoAwayMinutes"), std::string::npos);
        // Unlike the minutes, the confirmation key is written even at its default, as "0".
        EXPECT_EQ(Stored("chat/ConfirmReplySend"), "0");
        // Off (0) and back to ten are both the operator's choice once made.
        minutes->setValue(0);
        Find<QCheckBox>(form, "chkConfirmReplySend")->setChecked(true);
        Click(form, "btnApply");
        // Once changed, the minutes are written to the file. They stay written as "10" after going
        // back to the default, unlike the untouched case above.
        EXPECT_EQ(Stored("workbench/AutoAwayMinutes"), "0");
        EXPECT_EQ(Stored("chat/ConfirmReplySend"), "1");
        minutes->setValue(10);
        Click(form, "btnApply");
        EXPECT_EQ(Stored("workbench/AutoAwayMinutes"), "10");
    }
    TConfigForm again(nullptr, Open("[workbench]\r\nAutoAwayMinutes=25\r\n"));
    EXPECT_EQ(Find<QSpinBox>(again, "spnAutoAwayMinutes")->value(), 25);
    // A desktop without an idle source (as these tests' offscreen platform, unless the session bus has
    // GNOME's idle monitor): the page says that only the lock sends the operator away.
    const auto* unavailable = again.findChild<QLabel*>(QStringLiteral("lblAutoAwayUnavailable"));
    // The label exists only when SessionIdleRoute finds no idle source; otherwise it is absent and
    // the route is printed on failure.
    if (SessionIdleRoute().empty()) {
        ASSERT_NE(unavailable, nullptr);
        EXPECT_EQ(unavailable->text(), QStringLiteral(u"此桌面不提供空闲时间，无操作自动离开不可用（锁屏后仍会自动离开）"));
    } else {
        EXPECT_EQ(unavailable, nullptr) << SessionIdleRoute();
    }
}

}  // namespace
}  // namespace morvale::ui

namespace morvale::ui {
namespace {

// The request alerts' rows: on (and 30 s) while the file has no value, so that saving any page, the
// sign-in window's network page included, never switches them off; what is changed is kept.
TEST_F(ConfigFormTest, RequestAlertRowsShowTheirDefaultsAndKeepWhatIsChosen) {
    // The first window saves through the network-only view of a fully custom file that has no
    // request keys. Even so, OK must write the defaults rather than turn the alerts off.
    const char* checks[] = {"chkRequestSound", "chkRequestBalloon", "chkRequestBlink"};
    const char* keys[] = {"workbench/RequestSound", "workbench/RequestBalloon", "workbench/RequestBlink"};
    {
        TConfigForm form(nullptr, Open(kCustomSettings));
        for (const char* c : checks) EXPECT_TRUE(Find<QCheckBox>(form, c)->isChecked()) << c;
        EXPECT_EQ(Find<QSpinBox>(form, "spnReminderSeconds")->value(), 30);
        form.NetworkOnly();
        Click(form, "btnOK");
        // With their page hidden, the defaults are still written as "1" and "30".
        for (const char* k : keys) EXPECT_EQ(Stored(k), "1") << k;
        EXPECT_EQ(Stored("workbench/ReminderSeconds"), "30");
    }
    TConfigForm form(nullptr, Open());
    Find<QCheckBox>(form, "chkRequestBlink")->click();
    auto* seconds = Find<QSpinBox>(form, "spnReminderSeconds");
    // At 0 the spin box shows its special text instead of a number, and the 0 is saved as "0".
    seconds->setValue(0);
    EXPECT_EQ(seconds->text(), QStringLiteral(u"不提醒"));
    Click(form, "btnApply");
    // Only the clicked box is off; the other two stay at their default of on.
    EXPECT_EQ(Stored("workbench/RequestBlink"), "0");
    EXPECT_EQ(Stored("workbench/RequestSound"), "1");
    EXPECT_EQ(Stored("workbench/ReminderSeconds"), "0");
    // Reloading from the store keeps both the cleared box and the zero seconds.
    form.LoadControls();
    EXPECT_FALSE(Find<QCheckBox>(form, "chkRequestBlink")->isChecked());
    EXPECT_EQ(seconds->value(), 0);
}

}  // namespace
}  // namespace morvale::ui
