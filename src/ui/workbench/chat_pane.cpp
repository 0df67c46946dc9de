/*
 * Builds the chat pane and keeps it in step with the chat on screen. The layout puts the
 * transcript view above a lower part holding the typing preview, the reconnect notice, the input
 * bar and the input editor, with a splitter that caps the lower part's height. ChatOnScreen
 * reports each change of the chat on screen to ScreenChanged, which swaps the draft and redraws.
 * Client callbacks reach OnClientCallback, which calls ShowChat, and ShowChat draws only the
 * visitor on screen. Sends of text, files and resends go through SendOwnMessage or SendOwnFile,
 * append the returned fragment to the view, then call the optional ownLineAdded and afterSend
 * hooks.
 */
#include "ui/workbench/chat_pane.h"

#include <QActionGroup>
#include <QCursor>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/file_config.h"
#include "core/gbk.h"
#include "core/html_text.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/own_message.h"
#include "session/transcript.h"
#include "ui/browser/chat_browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/common/file_drop_target.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/chat_split.h"

namespace morvale::ui {
namespace {

// A flat, auto-raised tool button whose caption also serves as its accessible name.
QToolButton* BarButton(QWidget* parent, const char* name, const QString& caption, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setAccessibleName(caption);
    b->setAutoRaise(true);
    return b;
}

// The transcript above, what the operator writes below: after each resize the lower part keeps no
// more than its share, so that a smaller window leaves the transcript readable.
class TranscriptSplitter : public QSplitter {
  public:
    explicit TranscriptSplitter(QWidget* parent) : QSplitter(Qt::Vertical, parent) {}

  protected:
    // Lets the base class resize first, then asks InputPartHeight for the lower part's height. Any
    // difference moves to the transcript, so the total stays the same. E.g. parts 300/200 with
    // InputPartHeight returning 150 give setSizes({350, 150}).
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        const QList<int> parts = sizes();
        // Only with exactly the two parts. During construction, before the lower part is added,
        // there is one.
        if (parts.size() != 2) return;
        const QWidget* lower = widget(1);
        // The larger of the two minimums, so the bar and the editor are not squeezed below a
        // usable height.
        const int needed = std::max(lower->minimumHeight(), lower->minimumSizeHint().height());
        const int input = InputPartHeight(parts[0] + parts[1], parts[1], needed);
        if (input != parts[1]) setSizes({parts[0] + parts[1] - input, input});
    }
};

}  // namespace

// Creation order matters. The tip, splitter, preview, notice, bar, menu and editor must all exist
// before ConnectSignals wires them, and before Follow can call ScreenChanged, which touches the
// editor and the view.
ChatPane::ChatPane(Client& client, ChatOnScreen& screen, TFileConfig& config, QWidget* parent)
    : QWidget(parent), client_(client), screen_(screen), config_(config) {
    setObjectName(QStringLiteral("pnldetailleft"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(CreateChatTip());

    // The transcript above, what the operator writes below; the operator moves the line between.
    splInput = new TranscriptSplitter(this);
    splInput->setObjectName(QStringLiteral("splInput"));
    // Neither part can be dragged down to nothing.
    splInput->setChildrenCollapsible(false);
    column->addWidget(splInput, 1);
    chatView_ = new TChatBrowserForm(splInput);
    chatView_->setObjectName(QStringLiteral("chatView"));
    chatView_->setMinimumHeight(60);
    splInput->addWidget(chatView_);
    auto* lower = new QWidget(splInput);
    lower->setObjectName(QStringLiteral("pnlinput"));
    auto* lowerColumn = new QVBoxLayout(lower);
    lowerColumn->setContentsMargins(0, 0, 0, 0);
    lowerColumn->setSpacing(0);
    splInput->addWidget(lower);
    // Extra height on a resize goes to the transcript; the lower part grows only by dragging.
    splInput->setStretchFactor(0, 1);
    splInput->setStretchFactor(1, 0);

    // What the visitor is typing: up to two lines, the newest text in view, empty when they stop.
    mmoPreMsg = new QPlainTextEdit(lower);
    mmoPreMsg->setObjectName(QStringLiteral("mmoPreMsg"));
    mmoPreMsg->setAccessibleName(QStringLiteral(u"消息预览区"));
    mmoPreMsg->setReadOnly(true);
    mmoPreMsg->setFrameShape(QFrame::NoFrame);
    mmoPreMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mmoPreMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmoPreMsg->document()->setDocumentMargin(2);
    mmoPreMsg->setStyleSheet(QStringLiteral("QPlainTextEdit { color: grey; background: #F9F9FB; }"));  // 16513529
    mmoPreMsg->setPlaceholderText(QStringLiteral(u"消息预览区..."));
    lowerColumn->addWidget(mmoPreMsg);

    // While the sign-in is being made again what is typed waits: said where the operator types.
    pnlReconnect = new QLabel(QStringLiteral(u"与服务器的连接已中断，正在重新登录；消息会在恢复后自动发出"), lower);
    pnlReconnect->setObjectName(QStringLiteral("pnlReconnect"));
    pnlReconnect->setAccessibleName(QStringLiteral(u"重新登录提示"));
    pnlReconnect->setWordWrap(true);
    pnlReconnect->setContentsMargins(6, 3, 6, 3);
    pnlReconnect->setStyleSheet(QStringLiteral("#pnlReconnect { background: #FFF4CE; color: #6B4A00; }"));
    pnlReconnect->hide();
    lowerColumn->addWidget(pnlReconnect);

    lowerColumn->addWidget(CreateInputBar(lower));
    CreateSendKeyMenu();

    inputEditor_ = new TEditBrowserForm(lower);
    inputEditor_->setObjectName(QStringLiteral("inputEditor"));
    inputEditor_->setMinimumHeight(60);
    lowerColumn->addWidget(inputEditor_, 1);
    inputEditor_->OnSend = [this] { SendInput(); };
    inputEditor_->OnInputStateChange = [this](bool hasText) { InputStateChanged(hasText); };
    // Single-shot and restarted on each text change, so KeepDraft runs 700 ms after the last edit,
    // not on every keystroke.
    draftTimer_.setSingleShot(true);
    draftTimer_.setInterval(700);
    connect(&draftTimer_, &QTimer::timeout, this, &ChatPane::KeepDraft);
    connect(inputEditor_->editor(), &QTextEdit::textChanged, &draftTimer_, qOverload<>(&QTimer::start));

    ConnectSignals();
    screen_.Follow([this](Visitor* visitor) { ScreenChanged(visitor); });
}

// Undoes the window registration with the client when the pane goes away.
ChatPane::~ChatPane() { client_.UnregisterWindow(this); }

void ChatPane::OnClientCallback(const CallbackInfo& info) {
    Visitor* visitor = info.visitor();
    // Every case ends in ShowChat, which ignores visitors not on screen, so callbacks for other
    // chats cost nothing here.
    switch (info.code) {
        case CbcVisitorPreMsg:
            // Only the preview changes; the transcript is not rebuilt.
            ShowChat(visitor, true);
            break;
        case CbcVisitorCall:
            // A request opens with the visitor's question; an offer shows once it is taken.
            if (visitor != nullptr && visitor->state == vsCalling) ShowChat(visitor);
            break;
        case CbcVisitorMsg:
        case CbcVisitorEndCall:
        case CbcVisitorChat:
        case CbcVisitorEndChat:
        case CbcVisitorChatContent:
        case CbcMsgSendFailed:
        case CbcMsgQueued:
        case CbcMsgSent:
        case CbcFileSendFailed:
            ShowChat(visitor);
            break;
        // Of the visitors in the left list, only the one on screen, if any, is redrawn.
        case CbcVisitorLeft:
            // The transcript on screen says that its visitor has gone.
            if (const auto* left = info.leftList())
                for (Visitor* v : *left) ShowChat(v);
            break;
        case CbcLinkState:
            ShowChat(screen_.visitor());  // its messages not confirmed are marked or not
            break;
        default:
            break;
    }
}

void ChatPane::ScreenChanged(Visitor* visitor) {
    // Done first, so the outgoing chat's typed text is stored under its key before the input shows
    // the new chat's draft.
    SwapDraft(visitor);
    // A screen reader says where typed text goes.
    inputEditor_->editor()->setAccessibleName(
        visitor != nullptr ? QStringLiteral(u"输入框（发给%1）").arg(ToQ(VisitorName(*visitor)))
                           : QStringLiteral(u"输入框"));
    if (visitor == nullptr) {
        // No chat on screen: no other visitor's transcript stays under an empty header.
        chatView_->WriteBodyContent({});
        ShowPreview({});
        return;
    }
    ShowChat(visitor);
}

// drafts_.Show gets the new vid and key along with the input's current HTML, and returns nothing
// when the input needs no change. swapping_ stops InputStateChanged from sending a typing notice
// while the text is replaced. Stopping the timer keeps KeepDraft from storing the restored text as
// if typed.
void ChatPane::SwapDraft(const Visitor* visitor) {
    const std::string_view vid = visitor != nullptr ? std::string_view(visitor->vid) : std::string_view();
    const std::optional<std::string> draft =
        drafts_.Show(vid, ChatDrafts::KeyOf(visitor), inputEditor_->GetInputHtml());
    if (!draft) return;
    swapping_ = true;
    // An empty draft clears the input instead of setting empty HTML.
    if (draft->empty())
        inputEditor_->ResetInput();
    else
        inputEditor_->SetInputHtml(*draft);
    draftTimer_.stop();
    swapping_ = false;
}

// Also stops the timer when called directly. Typed stores the input under the key now shown.
void ChatPane::KeepDraft() {
    draftTimer_.stop();
    drafts_.Typed(inputEditor_->GetInputHtml());
}

// Hidden until ShowTip. The close button hides it, and tmrChatTip hides it after 10 s.
QWidget* ChatPane::CreateChatTip() {
    pnlChatTip = new QWidget(this);
    pnlChatTip->setObjectName(QStringLiteral("pnlChatTip"));
    pnlChatTip->setAutoFillBackground(true);
    pnlChatTip->setStyleSheet(QStringLiteral(
        "#pnlChatTip { background: #D7E0F2; } #pnlChatTip QLabel { color: black; }"));  // 15917527
    auto* tipRow = new QHBoxLayout(pnlChatTip);
    tipRow->setContentsMargins(4, 2, 4, 2);
    auto* tipIcon = new QLabel(pnlChatTip);
    tipIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    lblChatTip = new QLabel(QStringLiteral(u"对方已结束对话，不能发送消息给对方"), pnlChatTip);
    lblChatTip->setObjectName(QStringLiteral("lblChatTip"));
    lblChatTip->setAccessibleName(QStringLiteral(u"提示"));
    auto* tipClose = new QToolButton(pnlChatTip);
    tipClose->setObjectName(QStringLiteral("imgChatTipClose"));
    tipClose->setAccessibleName(QStringLiteral(u"关闭提示"));
    tipClose->setAutoRaise(true);
    tipClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    tipRow->addWidget(tipIcon);
    tipRow->addWidget(lblChatTip, 1);
    tipRow->addWidget(tipClose);
    pnlChatTip->hide();
    connect(tipClose, &QToolButton::clicked, pnlChatTip, &QWidget::hide);
    return pnlChatTip;
}

QWidget* ChatPane::CreateInputBar(QWidget* lower) {
    pnlinputbar = new QWidget(lower);
    pnlinputbar->setObjectName(QStringLiteral("pnlinputbar"));
    auto* bar = new QHBoxLayout(pnlinputbar);
    bar->setContentsMargins(2, 1, 2, 1);
    bar->setSpacing(2);
    btnGuest = BarButton(pnlinputbar, "btnGuest", QStringLiteral(u"备注"), QStringLiteral(u"备注客户姓名"));
    btnTransfer = BarButton(pnlinputbar, "btnTransfer", QStringLiteral(u"转接"), QStringLiteral(u"转接给其他人"));
    bar->addWidget(btnGuest);
    bar->addWidget(btnTransfer);
    btnSendFile = BarButton(pnlinputbar, "btnSendFile", QStringLiteral(u"文件"), QStringLiteral(u"传文件给访客"));
    bar->addWidget(btnSendFile);
    // Shown while the chat on screen has messages the service refused (the transcript says why).
    btnResend = BarButton(pnlinputbar, "btnResend", QStringLiteral(u"重发"),
                          QStringLiteral(u"再次发送未能发送的消息"));
    btnResend->hide();
    bar->addWidget(btnResend);
    bar->addStretch(1);
    btn_send = new QPushButton(QStringLiteral(u"发送"), pnlinputbar);
    btn_send->setObjectName(QStringLiteral("btn_send"));
    btn_send->setAccessibleName(QStringLiteral(u"发送"));
    btn_send->setFixedWidth(60);
    btn_changeKey = BarButton(pnlinputbar, "btn_changeKey", QStringLiteral(u"↓"), QString());
    btn_changeKey->setAccessibleName(QStringLiteral(u"发送键"));
    bar->addWidget(btn_send);
    bar->addWidget(btn_changeKey);
    return pnlinputbar;
}

// A QActionGroup is exclusive by default, so checking one send key unchecks the other. Enter is
// checked until SetSendOnEnter applies the setting.
void ChatPane::CreateSendKeyMenu() {
    pmSendKey = new QMenu(this);
    pmSendKey->setObjectName(QStringLiteral("pmSendKey"));
    auto* keys = new QActionGroup(pmSendKey);
    mi_enter = pmSendKey->addAction(QStringLiteral(u"按Enter发送"));
    mi_ctrlenter = pmSendKey->addAction(QStringLiteral(u"按Ctrl+Enter发送"));
    for (QAction* a : {mi_enter, mi_ctrlenter}) {
        a->setCheckable(true);
        keys->addAction(a);
    }
    mi_enter->setChecked(true);
}

void ChatPane::ConnectSignals() {
    // Not single-shot: the slot stops it, and ShowTip starts it again.
    tmrChatTip.setInterval(10000);
    connect(&tmrChatTip, &QTimer::timeout, this, [this] {
        tmrChatTip.stop();
        pnlChatTip->hide();
    });
    connect(btn_send, &QPushButton::clicked, this, &ChatPane::SendInput);
    connect(btnSendFile, &QToolButton::clicked, this, &ChatPane::btnSendFileClick);
    connect(btnResend, &QToolButton::clicked, this, &ChatPane::btnResendClick);
    inputEditor_->OnFilesDropped = [this](const QStringList& paths) { SendFiles(paths); };
    inputEditor_->OnImagePasted = [this](const QImage& image) { SendImage(image); };
    // Files dropped anywhere on the transcript or the input; the input's own drop of text stays.
    auto* drops = new FileDropTarget(this, [this](const QStringList& paths) { SendFiles(paths); });
    const QList<QWidget*> dropTargets{chatView_, chatView_->documentView(),
                                      chatView_->documentView()->viewport(),
                                      inputEditor_->editor()->viewport()};
    for (QWidget* target : dropTargets) drops->Attach(target);
    // The image confirmation defaults to AskImage; a caller may replace it.
    confirmImage = [this](const QImage& image, const QString& visitorName, std::function<void(bool)> answer) {
        AskImage(image, visitorName, std::move(answer));
    };
    connect(btn_changeKey, &QToolButton::clicked, this, [this] { pmSendKey->popup(QCursor::pos()); });
    // Applied at once and saved as 1 or 0 under hotkey/HotKeySendMsg, the value
    // ChatKeys::FromSettings reads back.
    connect(mi_enter, &QAction::triggered, this, [this] {
        SetSendOnEnter(true);
        config_.SetInt("hotkey/HotKeySendMsg", 1);
        config_.Save();
    });
    connect(mi_ctrlenter, &QAction::triggered, this, [this] {
        SetSendOnEnter(false);
        config_.SetInt("hotkey/HotKeySendMsg", 0);
        config_.Save();
    });
}

// Checking the chosen action unchecks the other through the group. The editor's flag and the send
// button's tooltip follow the choice.
void ChatPane::SetSendOnEnter(bool onEnter) {
    (onEnter ? mi_enter : mi_ctrlenter)->setChecked(true);
    inputEditor_->sendOnEnter = onEnter;
    btn_send->setToolTip(onEnter ? QStringLiteral(u"发送（Enter）") : QStringLiteral(u"发送（Ctrl + Enter）"));
}

void ChatPane::ShowChat(Visitor* visitor, bool previewOnly) {
    // Returns for null and for any visitor not on screen.
    if (!screen_.Shows(visitor)) return;
    // The chat on screen got another key (a request or an invitation became a chat): its draft
    // follows it.
    if (ChatDrafts::KeyOf(visitor) != drafts_.shownKey()) SwapDraft(visitor);
    // Any redraw of the chat on screen hides the tip.
    pnlChatTip->hide();
    // A visitor without a chat gets an empty transcript and preview.
    if (visitor->chat == nullptr) {
        chatView_->WriteBodyContent({});
        ShowPreview({});
        return;
    }
    ShowPreview(ToQ(visitor->preMsg));
    // Shown only while the client reports refused messages for this visitor.
    btnResend->setVisible(client_.HasRefused(*visitor));
    // A preview-only update stops before the transcript is rebuilt.
    if (previewOnly) return;
    TranscriptText transcript = ChatTranscriptPieces(*visitor);
    // The optional hook may change the pieces before they reach the view.
    if (decorateTranscript) decorateTranscript(*visitor, transcript);
    chatView_->SetBodyPieces(std::move(transcript.text), std::move(transcript.pieceEnds));
}

void ChatPane::ShowPreview(const QString& text) {
    // Unchanged text is left alone, so the preview is not reset and rescrolled on every redraw.
    if (mmoPreMsg->toPlainText() == text) return;
    mmoPreMsg->setPlainText(text);
    // The newest words are what the operator wants to see: the end of the text in view.
    mmoPreMsg->moveCursor(QTextCursor::End);
    mmoPreMsg->ensureCursorVisible();
}

void ChatPane::ShowConnectionProblem(ConnectionProblem problem) {
    switch (problem) {
        case ConnectionProblem::None:
            break;
        case ConnectionProblem::Relogging:
            pnlReconnect->setText(QStringLiteral(u"与服务器的连接已中断，正在重新登录；消息会在恢复后自动发出"));
            break;
        case ConnectionProblem::ProxyRefused:
            pnlReconnect->setText(
                QStringLiteral(u"代理服务器拒绝了用户名或密码（见选项的“网络”页），正在重新登录；"
                               u"消息会在恢复后自动发出"));
            break;
        case ConnectionProblem::NoAnswer:
            pnlReconnect->setText(
                QStringLiteral(u"服务器没有响应，正在重试；未送达的消息会在恢复后按顺序自动发出"));
            break;
    }
    // None hides the notice; every other problem shows it with its text.
    pnlReconnect->setVisible(problem != ConnectionProblem::None);
}

void ChatPane::FocusInput() { inputEditor_->editor()->setFocus(Qt::OtherFocusReason); }

void ChatPane::ShowTip(const QString& text) {
    lblChatTip->setText(text);
    pnlChatTip->show();
    tmrChatTip.start();  // restarted: the tip stays 10 s after the latest refusal
}

// Wrapped as one paragraph. Without send it is appended to what is typed. With send it replaces
// the input and is sent at once.
void ChatPane::InsertReply(bool send, const std::string& html) {
    const std::string paragraph = "<P>" + html + "</P>";
    if (!send) {
        inputEditor_->AppendInputHtml(paragraph);
        return;
    }
    inputEditor_->SetInputHtml(paragraph);
    SendInput();
}

void ChatPane::SendInput() {
    Visitor* visitor = screen_.visitor();
    if (visitor == nullptr) return;
    // A null relogging hook counts as online.
    const bool offline = relogging && relogging();
    if (!IsMyOpenChat(*visitor, OwnOpId(client_))) {
        ShowTip(QStringLiteral(u"未与您对话，不能发消息"));
        return;  // the input keeps what was typed
    }
    // The input is read and cleared before the send, so the editor is empty whatever
    // SendOwnMessage returns.
    const std::string html = inputEditor_->GetInputHtml();
    inputEditor_->ResetInput();
    const OwnSend sent = SendOwnMessage(client_, *visitor, html, offline);
    // Only a sent or queued message gets its line in the view and the ownLineAdded call. A queued
    // one also gets the reconnect tip. afterSend runs in every case that gets this far.
    if (sent.result == OwnSendResult::Sent || sent.result == OwnSendResult::Queued) {
        chatView_->AppendBodyContent(sent.fragment);
        if (ownLineAdded) ownLineAdded(*visitor);
    }
    if (sent.result == OwnSendResult::Queued)
        ShowTip(QStringLiteral(u"正在重新连接，消息将在连接恢复后自动发送"));
    if (afterSend) afterSend();
}

bool ChatPane::SendTextTo(Visitor& visitor, const QString& text) {
    // Whitespace-only text is not sent, and false lets NotificationReply keep it.
    if (text.trimmed().isEmpty()) return false;
    // The text is plain: its markup characters are shown as typed, its lines kept.
    const std::string html = Utf8ToGbk(HtmlOfPlainText(text.toStdString()), GbkFallback::CharRef);
    const OwnSend sent = SendOwnMessage(client_, visitor, html, relogging && relogging());
    // A queued message counts as gone, like a sent one.
    if (sent.result != OwnSendResult::Sent && sent.result != OwnSendResult::Queued) return false;
    if (screen_.Shows(&visitor)) chatView_->AppendBodyContent(sent.fragment);
    if (ownLineAdded) ownLineAdded(visitor);
    if (afterSend) afterSend();
    return true;
}

void ChatPane::InputStateChanged(bool hasText) {
    Visitor* visitor = screen_.visitor();
    // Typing notices go only to my open chat on screen, and never while a draft swap replaces the
    // text.
    if (swapping_ || visitor == nullptr || !IsMyOpenChat(*visitor, OwnOpId(client_))) return;
    client_.SendTyping("", visitor->chat->callId, hasText);
}

void ChatPane::btnSendFileClick() {
    const Visitor* onScreen = screen_.visitor();
    if (onScreen == nullptr || !IsMyOpenChat(*onScreen, OwnOpId(client_))) return;
    // The dialog says whom the file is for; another chat may come on screen while it is open, the
    // file still goes to this one.
    const std::string vid = onScreen->vid;
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral(u"发送文件给 %1").arg(ToQ(VisitorName(*onScreen))));
    if (path.isEmpty()) return;
    // The pointer is not kept across the modal dialog. The visitor is found again by vid and must
    // still be my open chat.
    Visitor* visitor = FindVisitor(client_.visitors(), vid);
    if (visitor == nullptr || !IsMyOpenChat(*visitor, OwnOpId(client_))) {
        ShowTip(QStringLiteral(u"对话已结束，文件未发送"));
        return;
    }
    SendFileTo(*visitor, path);
}

void ChatPane::btnResendClick() {
    Visitor* visitor = screen_.visitor();
    if (visitor == nullptr) return;
    // ResendRefused returns how many messages went again. With none, the tip explains why.
    if (client_.ResendRefused(*visitor) == 0) {
        ShowTip(QStringLiteral(u"访客不在与您的对话中，消息未重发"));
        return;
    }
    // The redraw shows the resent lines and hides the resend button once the client reports
    // nothing refused.
    ShowChat(visitor);
    if (ownLineAdded) ownLineAdded(*visitor);
}

void ChatPane::SendFile(const QString& path) {
    // Does nothing when no chat is on screen.
    if (Visitor* visitor = screen_.visitor()) SendFileTo(*visitor, path);
}

void ChatPane::SendFileTo(Visitor& visitor, const QString& path) {
    // Not a regular file, unreadable or too large: nothing was queued.
    const QString refusal = SendOneFile(visitor, path, path, false);
    if (!refusal.isEmpty()) ShowTip(refusal);
}

QString ChatPane::SendOneFile(Visitor& visitor, const QString& path, const QString& shownName,
                              bool removeWhenDone) {
    // The path goes to the file layer as local 8-bit bytes. The shown name is converted to GBK for
    // the visitor's line.
    const QByteArray local = path.toLocal8Bit();
    const OwnSend sent =
        SendOwnFile(client_, visitor, std::string_view(local.constData(), static_cast<size_t>(local.size())),
                    ToGbk(shownName, GbkFallback::CharRef), removeWhenDone);
    // Returns empty on success, the service's error text on Refused, and a fixed "not chatting
    // with you" text for any other result.
    if (sent.result == OwnSendResult::Sent) {
        // The line is in the visitor's own transcript; the view shows it only when that is on screen.
        if (screen_.Shows(&visitor)) chatView_->AppendBodyContent(sent.fragment);
        if (ownLineAdded) ownLineAdded(visitor);
        return {};
    }
    if (sent.result == OwnSendResult::Refused) return ToQ(sent.error);
    return QStringLiteral(u"未与您对话，不能发送文件");
}

void ChatPane::SetFontSize(int size) {
    chatView_->SetChatFontSize(size);
    QFont font = mmoPreMsg->font();
    // Size 0 gives 9 pt, 1 gives 10 pt, anything else 11 pt.
    font.setPointSize(size == 0 ? 9 : size == 1 ? 10 : 11);
    mmoPreMsg->setFont(font);
    // Two lines of the preview's font, with the document's margins: one line is never scrolled away.
    const int margins = 2 * static_cast<int>(mmoPreMsg->document()->documentMargin()) + 2 * mmoPreMsg->frameWidth();
    // With NoFrame the frame width is 0. For a line spacing of 15: 2·15 + 2·2 + 0 + 2 = 36 pixels.
    mmoPreMsg->setFixedHeight(2 * QFontMetrics(font).lineSpacing() + margins + 2);
    // Redraws the chat on screen in the new size.
    ShowChat(screen_.visitor());
}

}  // namespace morvale::ui
