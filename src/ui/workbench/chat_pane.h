#pragma once

// The chat pane of the workbench: the refusal tip bar, the transcript of the current visitor, the
// preview of what the visitor is typing, the input bar and the message input. It shows what the
// records say and sends through the session's own-message operations; it follows the chat on screen
// itself, and what is typed goes to that chat.

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "session/callback.h"
#include "session/chat_drafts.h"

class QImage;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QToolButton;
class QPushButton;
class QAction;

namespace morvale {
class ChatOnScreen;
struct TranscriptText;
class Client;
class TFileConfig;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class TChatBrowserForm;
class TEditBrowserForm;

class ChatPane : public QWidget, public ClientListener {
    Q_OBJECT
  public:
    // The window registers the pane with the client (after the history, whose text it shows); it
    // leaves the client when it goes.
    ChatPane(Client& client, ChatOnScreen& screen, TFileConfig& config, QWidget* parent = nullptr);
    ~ChatPane() override;

    // What the session's callbacks change in the chat on screen: its transcript, the preview.
    void OnClientCallback(const CallbackInfo& info) override;

    // Shows the visitor's chat anew when it is the one on screen.
    void ShowChat(Visitor* visitor, bool previewOnly = false);
    void SendInput();
    // A canned reply (GBK HTML): with `send` it replaces the input and goes out at once, else it is
    // added to the input for the operator to edit.
    void InsertReply(bool send, const std::string& html);
    void SetFontSize(int size);
    void SetSendOnEnter(bool onEnter);
    void ShowTip(const QString& text);
    // The bar above the input: what is wrong with the connection, or hidden when nothing is.
    enum class ConnectionProblem { None, Relogging, ProxyRefused, NoAnswer };
    void ShowConnectionProblem(ConnectionProblem problem);
    // The keyboard goes to the message input (after a chat is accepted).
    void FocusInput();
    void SendFile(const QString& path);
    // Plain text typed elsewhere (a reply in a desktop notification) sent as the operator's message
    // in the visitor's chat, whether or not that chat is on screen; false when it could not go.
    bool SendTextTo(Visitor& visitor, const QString& text);
    // Files dropped on the transcript or the input, or pasted into it: each is sent as a file, in
    // order; folders and unreadable files are refused in the tip bar, as is any file when the chat is
    // not the operator's own.
    void SendFiles(const QStringList& paths);
    // A pasted picture: after the operator agrees, sent as a PNG file written to the private temporary
    // folder and removed once its upload is done with.
    void SendImage(const QImage& image);
    // Asks whether to send the picture to the visitor named and answers through `answer` (true: send).
    // Replaceable so that the sending rule can be driven without a box.
    std::function<void(const QImage&, const QString& visitorName, std::function<void(bool)> answer)> confirmImage;

    // Asked before every send: the session is being re-established.
    std::function<bool()> relogging;
    // After a send: the main window applies its tray reset rule.
    std::function<void()> afterSend;
    // After the operator's own message or file went into the visitor's transcript.
    std::function<void(Visitor&)> ownLineAdded;
    // Lines shown above a visitor's transcript (a returning visitor's earlier chats).
    std::function<void(const Visitor&, TranscriptText&)> decorateTranscript;

    // The drafts of every chat; the main window connects them to the history store.
    ChatDrafts& drafts() { return drafts_; }
    // Keeps what the input holds now as the draft of the chat on screen (before the program ends).
    void KeepDraft();

    TChatBrowserForm* chatView() const { return chatView_; }
    TEditBrowserForm* inputEditor() const { return inputEditor_; }
    // Transcript | input: the window saves and restores where the operator put the line.
    QSplitter* inputSplitter() const { return splInput; }
    // The input bar, where the main window puts its counter buttons.
    QWidget* inputBar() const { return pnlinputbar; }
    // The guest-name and transfer buttons; the main window opens their dialogs.
    QToolButton* guestButton() const { return btnGuest; }
    QToolButton* transferButton() const { return btnTransfer; }

  private:
    // Another chat came on screen (or the one on screen got another key): what the input holds stays
    // with the chat it was typed for and the new chat's own draft comes back into the input.
    void ScreenChanged(Visitor* visitor);
    void SwapDraft(const Visitor* visitor);
    QWidget* CreateChatTip();
    QWidget* CreateInputBar(QWidget* lower);
    void CreateSendKeyMenu();
    void ConnectSignals();
    void InputStateChanged(bool hasText);
    void ShowPreview(const QString& text);
    void btnSendFileClick();
    void btnResendClick();
    // Whether files may go into the current chat; shows the refusal when not.
    Visitor* FileTarget();
    void SendFileTo(Visitor& visitor, const QString& path);
    // Sends one file into the visitor's chat; the refusal for the operator, empty when it was sent.
    QString SendOneFile(Visitor& visitor, const QString& path, const QString& shownName, bool removeWhenDone);
    void AskImage(const QImage& image, const QString& visitorName, std::function<void(bool)> answer);

    Client& client_;
    ChatOnScreen& screen_;
    TFileConfig& config_;
    // While the input changes hands no typing notice goes to either visitor.
    bool swapping_ = false;

    QWidget* pnlChatTip = nullptr;
    QLabel* lblChatTip = nullptr;
    TChatBrowserForm* chatView_ = nullptr;
    QSplitter* splInput = nullptr;
    QPlainTextEdit* mmoPreMsg = nullptr;
    QLabel* pnlReconnect = nullptr;
    QWidget* pnlinputbar = nullptr;
    QToolButton* btnGuest = nullptr;
    QToolButton* btnTransfer = nullptr;
    QToolButton* btnSendFile = nullptr;
    QToolButton* btnResend = nullptr;
    QPushButton* btn_send = nullptr;
    QToolButton* btn_changeKey = nullptr;
    QMenu* pmSendKey = nullptr;
    QAction* mi_enter = nullptr;
    QAction* mi_ctrlenter = nullptr;
    TEditBrowserForm* inputEditor_ = nullptr;
    QTimer tmrChatTip;
    ChatDrafts drafts_;
    // Typing goes into the drafts a moment after the last key, not at every key.
    QTimer draftTimer_;
    bool askingImage_ = false;
};

}  // namespace morvale::ui
