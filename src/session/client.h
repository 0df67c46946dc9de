#pragma once

// The session controller: owns the network link, the signed-in operator and the visitor list; turns
// window commands into requests; applies the server's events to the records on the owner thread
// (batches arrive through the executor) and tells the listeners what happened.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/app_config.h"
#include "net/net_link.h"
#include "net/upload_file.h"
#include "protocol/in_packet.h"
#include "session/callback.h"
#include "session/executor.h"
#include "session/link_state.h"
#include "session/model.h"
#include "session/outbox.h"
#include "session/unseen_messages.h"

namespace morvale {

struct ClientOptions {
    std::string edition = "morvale";  // the row of the edition table to use
    std::string baseUrl;              // when set, replaces the table and MORVALE_BASE_URL
    // The largest file SendFile and FAQUp accept (the application passes MaxUploadBytes(Config())).
    std::uint64_t maxUploadBytes = kDefaultMaxUploadMB * kBytesPerMB;
};

class Client {
  public:
    // The edition table's base URL, Base64-decoded; empty for an unknown edition.
    static std::string EditionBaseUrl(std::string_view edition);

    Client(std::unique_ptr<NetLink> net, Executor& executor, ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Listeners, in registration order. Removing one during a callback is safe; it gets no further
    // callbacks.
    void RegisterWindow(ClientListener* listener);
    void UnregisterWindow(ClientListener* listener);
    // Delivers one callback to every listener; false when none is registered. The data is nothing
    // or what the code carries (CodeRow).
    bool Notify(CallbackCode code, CallbackData data, int status);

    // Takes the operator of a new sign-in (the previous record is released).
    void SetUser(std::unique_ptr<User> user);
    User* user() const { return user_.get(); }
    const VisitorList& visitors() const { return visitors_; }
    const std::string& baseUrl() const { return baseUrl_; }
    const std::string& serverUrl() const { return serverUrl_; }
    const std::string& updatePath() const { return updatePath_; }
    // Requests waiting for an answer: visitors asking for a chat and transfers offered to this
    // operator, counted from the records so that no event can leave it wrong.
    int pendingCalls() const;
    int leaveMsgCount() const { return leaveMsgCount_; }
    // The visitor messages the operator has not looked at, per chat; the window says which chat is
    // on screen.
    const UnseenMessages& unseen() const { return unseen_; }
    UnseenMessages& unseen() { return unseen_; }
    // Why the most recent timed-out request failed, in plain words ("connection refused"); empty when
    // the worker did not say.
    const std::string& lastFailure() const { return lastFailure_; }
    // The most recent timed-out request failed because the proxy refused the credentials.
    bool proxyRefused() const { return lastFailure_ == kProxyRefusedWords; }
    // The most recent timed-out request failed because the proxy could not be reached.
    bool proxyUnreachable() const { return lastFailure_ == kProxyUnreachableWords; }
    // Whether the service answers, by the latest evidence of the requests (LinkHealth), and why not.
    bool serviceAnswering() const { return linkHealth_.answering(); }
    const std::string& stallReason() const { return linkHealth_.reason(); }
    // The visitor's transcript lines of messages not yet with the service: waiting in the outbox, or
    // out while the service does not answer.
    std::vector<std::string> UnconfirmedLines(const Visitor& visitor) const;
    // The operator's messages not yet kept by the service (and those it refused), kept across
    // restarts by whoever listens to its changes.
    Outbox& outbox() { return outbox_; }
    const Outbox& outbox() const { return outbox_; }
    // Sends the outbox's lines that are due (Outbox::Due), while the service answers.
    void FlushOutbox();
    // A refused line goes out again into the visitor's current chat (a new transcript line when that is
    // another chat than the refused one); false when the line is not refused or the visitor is in no
    // open chat of this operator.
    bool ResendMsg(std::string_view key);
    // Every refused line of the visitor goes out again (ResendMsg), oldest first; how many.
    int ResendRefused(const Visitor& visitor);
    // Whether the visitor has lines the service refused.
    bool HasRefused(const Visitor& visitor) const;
    void SetTraceOp() { traceOp_ = true; }
    NetLink& link() { return *net_; }

    void SetMaxUploadBytes(std::uint64_t bytes);
    std::uint64_t maxUploadBytes() const { return maxUploadBytes_; }
    // Off (no host) is the same as ClearProxy.
    void SetProxy(const ProxySettings& proxy);
    void ClearProxy();
    void StartNet();
    void StartKeepalive();
    void StopKeepalive();
    void SetServer(const std::string& url);

    // Requests; none waits for an answer. Those that need the visitor's current chat return false,
    // and send nothing, when it has none. An upload is refused at once, with the reason and nothing
    // queued, when the visitor has no chat or the file is no readable regular file within the limit.
    void CheckSite(std::string_view site);
    void RegSite(std::string_view site, std::string_view user, std::string_view email, std::string_view pass);
    void LoginServer();
    void Login();
    void StatusOnline();
    void StatusBusy();
    void StatusAway();
    void StatusHide();
    void StatusOffline();
    void SendKeepalive();
    void RequestVisitorList();
    bool Accept(const Visitor& visitor);
    void Invite(const Visitor& visitor);
    void InitialChat(const Visitor& visitor);
    bool CloseChat(const Visitor& visitor);
    void SendTyping(std::string_view sid, std::string_view sessionId, bool typing);
    // The message goes through the outbox: sent at once while the service answers and no earlier line
    // of the visitor is out, else when its turn comes. `line` is the transcript line that shows it.
    bool SendMsg(const Visitor& visitor, std::string_view msg, std::string_view line = {});
    // With removeWhenDone the file is handed over: deleted once the upload is done with, or at once
    // when it is refused.
    UploadCheck SendFile(const Visitor& visitor, std::string_view path, bool removeWhenDone = false);
    void SetGuest(std::string_view guestId, std::string_view name);
    UploadCheck FAQUp(std::string_view path);
    void FAQFromUrl(std::string_view url);
    void FAQRefresh();
    void RequestUrl(std::string_view url);
    void RequestRawUrl(std::string_view path);
    void SetDebugCookie();

    // Requests made by this client that the hub has not yet disposed of: queued, in flight, or
    // carried by a time-out event not yet applied.
    int OutstandingRequests() const { return outstanding_->load(); }

    // Event entry, called on the hub's event thread: the batch is applied on the executor's thread.
    void OnPackets(InPacketList batch);
    // Applies a batch on the calling (owner) thread, event by event, then releases it.
    void ApplyPackets(InPacketList batch);

  private:
    // A request that counts itself in outstanding_ for as long as it exists.
    template <class P>
    class Counted final : public P {
      public:
        template <class... Args>
        explicit Counted(std::shared_ptr<std::atomic<int>> counter, Args&&... args)
            : P(std::forward<Args>(args)...), counter_(std::move(counter)) {
            ++*counter_;
        }
        ~Counted() override { --*counter_; }

      private:
        std::shared_ptr<std::atomic<int>> counter_;
    };
    template <class P, class... Args>
    std::unique_ptr<OutPacket> Make(Args&&... args) {
        return std::make_unique<Counted<P>>(outstanding_, std::forward<Args>(args)...);
    }

    void Send(std::unique_ptr<OutPacket> packet);
    void Status(const char* name, const char* action);
    void Dispatch(InPacket& packet);

    void Process_DOWN_OPERATION_TIMEOUT(InTimeoutPacket& p);
    void Process_REQUEST_PROGRESS(InRequestProgressPacket& p);
    void Process_DOWN_MSG_RECEIPT(InMsgReceiptPacket& p);
    // A line refused for good: the notice with the reason, and CbcMsgSendFailed.
    void MsgRefused(const OutboxLine& line);
    // Lines whose requests were answered without a verdict (SettleAnswered).
    void SettleAnswered(bool retake);
    // An upload of a file into a chat failed: the notice with the reason, and CbcFileSendFailed.
    void FileRefused(const OutPacket& request, std::string_view failure);
    // Raises CbcLinkState when `changed`.
    void LinkStateChanged(bool changed);
    void Process_DOWN_UNKNOWN_PACKET(InPacket& p);
    void Process_OP_MUSTRELOGIN_PACKET(InPacket& p);
    void Process_DOWN_CHECKSITE(InCheckSitePacket& p);
    void Process_DOWN_REGSITE(InRegSitePacket& p);
    void Process_DOWN_LOGINSERVER(InLoginServerPacket& p);
    void Process_DOWN_LOGIN(InLoginPacket& p);
    void Process_DOWN_OP_LOGIN(InOpLoginPacket& p);
    void Process_DOWN_VISITOR_ALL(InVisitorAllPacket& p);
    void Process_DOWN_VISITOR_ADD(InVisitorAddPacket& p);
    void Process_DOWN_VISITOR_CHANGE_PAGE(InVisitorChangePagePacket& p);
    void Process_DOWN_VISITOR_LEFT(InVisitorLeftPacket& p);
    void Process_DOWN_VISITOR_CALL(InVisitorCallPacket& p);
    void Process_DOWN_VISITOR_ENDCALL(InVisitorEndCallPacket& p);
    void Process_DOWN_VISITOR_CHAT(InVisitorChatPacket& p);
    void Process_DOWN_VISITOR_TRANSFER(InVisitorTransferPacket& p);
    void Process_DOWN_VISITOR_PREMSG(InVisitorPreMsgPacket& p);
    void Process_DOWN_VISITOR_MSG(InVisitorMsgPacket& p);
    void Process_DOWN_VISITOR_ENDCHAT(InVisitorEndChatPacket& p);
    void Process_DOWN_VISITOR_CHAT_CONTENT(InVisitorChatContentPacket& p);
    void Process_DOWN_VISITOR_GUEST(InVisitorGuestPacket& p);
    void Process_DOWN_LEAVEMSG_COUNT(InLeaveMsgPacket& p);
    void Process_DOWN_FAQ_CHANGED(InFAQXmlPacket& p);
    void Process_DOWN_FAQ_UPOK(InPacket& p);
    void Process_DOWN_FILE_DOWNLOAED(InDownFilePacket& p);

    // A chat started (or was handed over) for this visitor: state and session from the event.
    void StartChat(Visitor& visitor, std::string_view rid, std::string_view opId, std::string_view opLogin,
                   std::string_view opName, DateTime time);
    void LogIpLine(const Visitor& visitor, std::string_view tail = {});
    // The login of an operator known by id (this operator, or one serving a chat in the list); empty
    // when none is known.
    std::string OperatorLogin(std::string_view opId) const;
    // After a sign-in: asks the service for its copy of each running chat of this operator (the
    // request that takes a chat over, which the service answers for a chat already held with the
    // transcript), since what the visitor wrote while no sign-in of this operator was live never
    // reaches the new one as an event.
    void RequestOwnTranscripts();
    // The service's copy of an own chat, asked for by RequestOwnTranscripts: merged, and its new
    // visitor lines counted unread.
    void CatchUp(Visitor& visitor, std::string_view transcript);

    std::shared_ptr<std::atomic<int>> outstanding_ = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<NetLink> net_;
    Executor& executor_;
    // Posted batches check it, so that batches still queued when the client goes are dropped.
    std::shared_ptr<Client*> alive_;
    std::vector<ClientListener*> windows_;
    int notifying_ = 0;
    std::unique_ptr<User> user_;
    std::string baseUrl_;
    std::string serverUrl_;
    std::string updatePath_ = "/dl/update.php";
    VisitorList visitors_;
    int leaveMsgCount_ = 0;
    UnseenMessages unseen_;
    bool traceOp_ = false;
    std::uint64_t maxUploadBytes_ = kDefaultMaxUploadMB * kBytesPerMB;
    std::string lastFailure_;
    LinkHealth linkHealth_;
    Outbox outbox_;
    DateTime loginServerTime_ = 0;  // the own sign-in on the server's clock (China time)
    bool transcriptsDue_ = false;   // a sign-in was accepted: its visitor list brings the catch-up
    std::unordered_set<std::string> transcriptsAsked_;  // rids of own chats whose copy is awaited
};

}  // namespace morvale
