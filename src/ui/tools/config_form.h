#pragma once

// TConfigForm ("系统设置"): the user's settings on six pages. Controls are filled from the settings
// store by LoadControls and written back, in a fixed order, by SaveControls, which also saves the file
// and brings the autostart entry in line. The proxy password is kept by the secret store instead. The
// creator sets the window title, the apply handler (which re-reads the settings into the running
// program) and, for the sign-in window, NetworkOnly.

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;
class QTabWidget;

namespace morvale {
class TFileConfig;
}

namespace morvale::ui {

class HotKeyEdit;
class SecretStore;

class TConfigForm : public QDialog {
    Q_OBJECT

  public:
    // owner: the window to centre on (not a parent: the options window stands on its own).
    // secrets: the settings and the store of their passwords.
    TConfigForm(QWidget* owner, SecretStore& secrets);
    ~TConfigForm() override;

    // The proxy password arrives from the secret store a moment later.
    void LoadControls();
    // Writes every control in order, saves the file, then applies the autostart setting. False when
    // the file could not be written (the values are kept in memory and the user is told). The proxy
    // password goes to the secret store once it was loaded or typed.
    bool SaveControls();
    // Leaves only the "网络" page.
    void NetworkOnly();

    // What the desktop made of the global keys (granted by a portal, or none); hidden when empty.
    void SetGlobalKeyNote(const QString& text);
    void SetApplyHandler(std::function<void()> handler) { applyHandler_ = std::move(handler); }

    // Test seams: what a play button does with its row (the file, or the built-in sound's name when
    // the edit is empty) and how a browse button asks for a file (empty: cancelled).
    using SoundPlayer = std::function<void(const QString& file, std::string_view builtIn)>;
    void SetSoundPlayer(SoundPlayer player) { soundPlayer_ = std::move(player); }
    void SetFileChooser(std::function<QString()> chooser) { fileChooser_ = std::move(chooser); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    enum class Kind { Check, Edit, HotKey, SendKey, FontSize, Number };
    struct Binding {
        QWidget* control;
        const char* key;
        Kind kind;
        int fallback = 0;  // a check box's or number's value while the settings have none
    };

    QWidget* BuildGeneralPage();
    QWidget* BuildChatPage();
    QWidget* BuildNetworkPage();
    QWidget* BuildAlertPage();
    QWidget* BuildHotKeyPage();
    QWidget* BuildViewPage();
    QCheckBox* Check(const char* name, const QString& caption, const char* key, bool hidden = false);
    // A box of whole numbers from 0 to `maximum`.
    QSpinBox* Number(const char* name, const QString& accessibleName, const char* key, int maximum, int fallback);
    // The request alerts' rows of the "提醒" page.
    void AddRequestRows(QVBoxLayout* body);
    int Stored(const Binding& binding) const;
    QLineEdit* Edit(const char* name, const QString& accessibleName, const char* key);
    HotKeyEdit* HotKey(const char* name, const QString& accessibleName, const char* key);
    // A sound row: check box "chk"+name, edit "edt"+name and, when shown, its play and browse buttons.
    void AddSoundRow(QGridLayout* grid, int row, const char* name, const QString& caption, const char* flagKey,
                     const char* wavKey, const char* builtIn, bool hidden, const QString& hint = QString());
    void UpdateProxyFields();
    void RestoreDefaultHotKeys();
    // Every key of the workbench as the controls hold them now, fixed ones included.
    std::vector<std::pair<HotKeyEdit*, QString>> HotKeyEdits() const;
    // The reason `edit` cannot take `value`: another use of that key; empty when it may.
    QString KeyRefusal(const HotKeyEdit* edit, int value) const;
    // Says which keys the stored settings give two uses, or nothing when none.
    void ShowStoredKeyClashes();
    void Apply();

    SecretStore& secrets_;
    TFileConfig& store_;
    QPointer<QWidget> owner_;
    std::function<void()> applyHandler_;
    SoundPlayer soundPlayer_;
    std::function<QString()> fileChooser_;
    std::vector<Binding> bindings_;

    QTabWidget* pages_ = nullptr;
    int networkPage_ = 0;
    QCheckBox* chkProxy_ = nullptr;
    std::vector<QLineEdit*> proxyEdits_;
    QLineEdit* edtProxyPass_ = nullptr;
    // The proxy password field shows the stored password (not an empty field still waiting for it).
    bool proxyPassLoaded_ = false;
    HotKeyEdit* hkHotKeyNewMsg_ = nullptr;
    HotKeyEdit* hkHotKeyFAQ_ = nullptr;
    QLabel* lblGlobalKeyNote_ = nullptr;
    HotKeyEdit* hkKeyNextChat_ = nullptr;
    HotKeyEdit* hkKeyAcceptRequest_ = nullptr;
    QLabel* lblHotKeyWarning_ = nullptr;  // why a key was refused
    QRadioButton* rbHotKeySendMsg_ = nullptr;
    QRadioButton* rbHotKeySendMsg2_ = nullptr;
    QComboBox* cbbFontSize_ = nullptr;
};

}  // namespace morvale::ui
