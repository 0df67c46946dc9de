/*
 * Owns the network link, turns operator actions into outgoing packets, and brings incoming batches
 * from the event thread onto the executor's thread. There they are dispatched, and the registered
 * listeners are notified. Listeners sit in windows_, and one may unregister during a notification:
 * its slot is nulled and compacted once the outermost Notify returns. Chat lines pass through
 * outbox_ and are held back while linkHealth_ says the service is not answering. Posted tasks hold
 * only a weak copy of alive_, so a destroyed client is skipped.
 */
#include "session/client.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "core/app_config.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "faq/faq_files.h"
#include "session/chat_rules.h"
#include "session/transcript.h"

namespace morvale {
namespace {

// Each row pairs an edition name with its base URL in base64, which is decoded only when looked
// up.
struct EditionRow {
    const char* name;
    const char* base64Url;
};

// Base URLs of the editions; "morvale" is the stand-in service on its default loopback address.
constexpr EditionRow kEditions[] = {
    {"morvalea", "aHR0cDovL2EubW9ydmFsZS5leGFtcGxlL2Nz"},
    {"morvaleb", "aHR0cDovL2IubW9ydmFsZS5leGFtcGxlL2Nz"},
    {"morvale", "aHR0cDovLzEyNy4wLjAuMTo4ODQ4L21vcnZhbGU="},
    {"tarsip", "aHR0cDovL2NzLnRhcnNpcC5leGFtcGxlL2tm"},
    {"plomek", "aHR0cDovL2NzLnBsb21lay5leGFtcGxlL2tm"},
    {"drisan", "aHR0cDovL2NzLmRyaXNhbi5leGFtcGxlL2tm"},
};

// Every line this file logs without a level goes through here, with level 1.
void Log(std::string_view text) { LogLine("Client", 1, text); }

}  // namespace

// Linear search by exact name; an unknown edition gives an empty URL.
std::string Client::EditionBaseUrl(std::string_view edition) {
    for (const EditionRow& row : kEditions) {
        if (edition == row.name) return Base64Decode(row.base64Url);
    }
    return {};
}

// The base URL comes first from options.baseUrl, then from the MORVALE_BASE_URL environment
// variable, then from the edition table. When all three are empty, an error is logged and the
// client goes on with an empty URL.
Client::Client(std::unique_ptr<NetLink> net, Executor& executor, ClientOptions options)
    : net_(std::move(net)), executor_(executor), alive_(std::make_shared<Client*>(this)) {
    baseUrl_ = options.baseUrl;
    if (baseUrl_.empty()) {
        const char* env = std::getenv("MORVALE_BASE_URL");
        if (env != nullptr) baseUrl_ = env;
    }
    if (baseUrl_.empty()) baseUrl_ = EditionBaseUrl(options.edition);
    if (baseUrl_.empty()) {
        LogLine("Client", LogMsgType::Error, "no server base URL for the edition " + options.edition);
    }
    // serverUrl_ starts equal to the base URL; SetServer may point it elsewhere later.
    serverUrl_ = baseUrl_;
    net_->SetBaseUrl(baseUrl_);
    // Goes through the setter so the link gets the same upload limit as the client.
    SetMaxUploadBytes(options.maxUploadBytes);
    // The hub stops its event thread before this client goes (destructor), so the callback never
    // outlives it.
    net_->SetCallback([this](InPacketList batch) { OnPackets(std::move(batch)); });
    // The link's keep-alive hook just sends a keep-alive packet through Send.
    net_->SetKeepalive([this] { SendKeepalive(); });
}

Client::~Client() {
    // The event thread stops first; batches it posted but not yet applied are dropped.
    net_->Shutdown();
    // Once this is reset, a batch still queued on the executor finds its weak pointer expired and
    // is dropped.
    alive_.reset();
}

void Client::RegisterWindow(ClientListener* listener) {
    if (listener != nullptr) windows_.push_back(listener);
}

void Client::UnregisterWindow(ClientListener* listener) {
    auto it = std::find(windows_.begin(), windows_.end(), listener);
    // An unknown or null listener is ignored.
    if (it == windows_.end() || listener == nullptr) return;
    if (notifying_ > 0) {
        *it = nullptr;  // compacted when the outermost callback returns
    } else {
        windows_.erase(it);
    }
}

bool Client::Notify(CallbackCode code, CallbackData data, int status) {
    // Every listener, notifying or showing, finds the unseen counts as the records are now.
    unseen_.Settle(visitors_, OwnOpId(*this));
    // With no live listener nothing is built, and false tells the caller the callback went
    // unheard; the unseen counts were still settled.
    if (std::none_of(windows_.begin(), windows_.end(), [](ClientListener* w) { return w != nullptr; })) {
        return false;
    }
    const CallbackInfo info{code, data, status};
    // The data must match what the code's row says it carries; this is checked only in builds
    // where assert is active.
    assert(info.Fits());
    ++notifying_;
    // The size is taken before the loop, so a listener registered during this callback is not told
    // of it.
    const std::size_t count = windows_.size();
    for (std::size_t i = 0; i < count && i < windows_.size(); ++i) {
        if (ClientListener* w = windows_[i]) w->OnClientCallback(info);
    }
    // Only the outermost Notify compacts, so a Notify nested inside a listener never shifts the
    // indices the outer loop is walking.
    if (--notifying_ == 0)
        windows_.erase(std::remove(windows_.begin(), windows_.end(), nullptr), windows_.end());
    return true;
}

void Client::SetUser(std::unique_ptr<User> user) { user_ = std::move(user); }

void Client::SetMaxUploadBytes(std::uint64_t bytes) {
    maxUploadBytes_ = bytes;
    net_->SetMaxUploadBytes(bytes);
}

void Client::SetProxy(const ProxySettings& proxy) {
    if (proxy.on())
        net_->SetProxy(proxy);
    else
        net_->ClearProxy();
}
void Client::ClearProxy() { net_->ClearProxy(); }
void Client::StartNet() { net_->StartWorkers(); }

void Client::StartKeepalive() {
    net_->ResumePush();
    net_->StartKeepalive();
}

void Client::StopKeepalive() {
    Log("    StopKeepalive");
    net_->SuspendPush();
    net_->StopKeeplive();
}

void Client::SetServer(const std::string& url) {
    serverUrl_ = url;
    net_->SetBaseUrl(url);
}

void Client::Send(std::unique_ptr<OutPacket> packet) { net_->SendPacket(std::move(packet)); }

void Client::CheckSite(std::string_view site) { Send(Make<OutCheckSitePacket>(site)); }

void Client::RegSite(std::string_view site, std::string_view user, std::string_view email,
                     std::string_view pass) {
    Send(Make<OutRegSitePacket>(site, user, pass, email));
}

void Client::LoginServer() {
    // Without a signed-in user there is no site to name, so nothing is sent; Login below does the
    // same.
    if (user_ == nullptr) return;
    Send(Make<OutLoginServerPacket>(user_->site));
}

void Client::Login() {
    if (user_ == nullptr) return;
    Send(Make<OutLoginPacket>(user_->site, user_->loginName, user_->password, AppName(), VersionText(), false,
                              traceOp_));
}

// Logs the method's name, then sends the action word the service expects for that status.
void Client::Status(const char* name, const char* action) {
    Log(std::string("[Client::") + name + "]");
    Send(Make<OutStatusPacket>(action));
}

void Client::StatusOnline() { Status("StatusOnline", "online"); }
void Client::StatusBusy() { Status("StatusBusy", "busy"); }
void Client::StatusAway() { Status("StatusAway", "away"); }
void Client::StatusHide() { Status("StatusHide", "hide"); }
void Client::StatusOffline() { Status("StatusOffline", "offline"); }

void Client::SendKeepalive() { Send(Make<OutKeepalivePacket>()); }
void Client::RequestVisitorList() { Send(Make<OutVisitorListPacket>()); }

bool Client::Accept(const Visitor& visitor) {
    // Returns false, sending nothing, when there is no chat record to give its rid or no user to
    // name the operator.
    if (visitor.chat == nullptr || user_ == nullptr) return false;
    Send(Make<OutRequestPacket>("accept", user_->aspId, visitor.chat->rid, user_->loginName, user_->opId,
                                user_->site));
    return true;
}

void Client::Invite(const Visitor& visitor) { Send(Make<OutInvitePacket>(visitor.vid, visitor.ip)); }

void Client::InitialChat(const Visitor& visitor) {
    Send(Make<OutInitialChatPacket>(visitor.vid, visitor.ip));
}

// Recounted from the visitor list on every call, never cached.
int Client::pendingCalls() const { return WaitingCount(visitors_, OwnOpId(*this)); }

bool Client::CloseChat(const Visitor& visitor) {
    if (visitor.chat == nullptr) return false;
    Send(Make<OutCloseChatPacket>(visitor.vid, visitor.chat->rid));
    return true;
}

void Client::SendTyping(std::string_view sid, std::string_view sessionId, bool typing) {
    Send(Make<OutSendTypingPacket>(sid, sessionId, typing));
}

bool Client::SendMsg(const Visitor& visitor, std::string_view msg, std::string_view line) {
    if (visitor.chat == nullptr) return false;
    // The line is queued first, whatever the link's state; FlushOutbox decides whether it goes
    // now.
    outbox_.Add(visitor.vid, visitor.chat->rid, std::string(msg), std::string(line));
    FlushOutbox();
    return true;
}

void Client::FlushOutbox() {
    // Lines typed while the service does not answer wait for its answer to another request (a
    // keep-alive, the next sign-in) instead of piling up behind the one that fails.
    if (!linkHealth_.answering()) return;
    // The packet's serial is recorded with its line before sending, so the line is known to be in
    // flight under that packet.
    for (const std::string& key : outbox_.Due()) {
        const OutboxLine* line = outbox_.Find(key);
        auto packet = Make<OutSendMsgPacket>(line->vid, line->rid, line->msg, line->key);
        outbox_.MarkSending(key, packet->serial);
        Send(std::move(packet));
    }
}

bool Client::ResendMsg(std::string_view key) {
    const OutboxLine* line = outbox_.Find(key);
    // Only a refused line can be resent, and only while the visitor still has the operator's own
    // open chat.
    if (line == nullptr || line->state != OutboxLine::State::Refused || user_ == nullptr) return false;
    Visitor* v = FindMyOpenChat(visitors_, line->vid, OwnOpId(*this));
    if (v == nullptr) return false;
    std::string shown;
    // For example, a line refused in chat rid A while the visitor is now in chat B: a fresh
    // fragment is appended to B's transcript and handed to Resend. With the same rid, shown stays
    // empty.
    if (v->chat->rid != line->rid) {
        // Another chat than the one that refused it: the line shows again where it now goes.
        shown = OwnMessageFragment(user_->opName, line->msg, ServiceNow());
        v->chat->content.push_back(shown);
    }
    outbox_.Resend(key, v->chat->rid, std::move(shown));
    FlushOutbox();
    return true;
}

int Client::ResendRefused(const Visitor& visitor) {
    std::vector<std::string> keys;
    // Keys are collected first, so the loop over lines() does not walk the outbox while ResendMsg
    // alters it.
    for (const OutboxLine& l : outbox_.lines())
        if (l.vid == visitor.vid && l.state == OutboxLine::State::Refused) keys.push_back(l.key);
    int resent = 0;
    // The return value counts only the lines actually resent; lines whose chat is gone are
    // skipped.
    for (const std::string& key : keys) resent += ResendMsg(key) ? 1 : 0;
    return resent;
}

bool Client::HasRefused(const Visitor& visitor) const {
    const auto& lines = outbox_.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const OutboxLine& l) {
        return l.vid == visitor.vid && l.state == OutboxLine::State::Refused;
    });
}

std::vector<std::string> Client::UnconfirmedLines(const Visitor& visitor) const {
    std::vector<std::string> lines;
    for (const OutboxLine* l : outbox_.Unsent(visitor.vid)) {
        // A line sent once and not retried is shown as unconfirmed only while the service is not
        // answering. Refused, queued or retried lines always show, and lines with no display text
        // never do.
        const bool out = l->state == OutboxLine::State::Sending && !l->retried;
        if (!l->line.empty() && (!out || !linkHealth_.answering())) lines.push_back(l->line);
    }
    return lines;
}

UploadCheck Client::SendFile(const Visitor& visitor, std::string_view path, bool removeWhenDone) {
    const auto refuse = [&](UploadCheck check) {
        // A refused file is deleted when the caller asked for removal, so an upload copy does not
        // linger after a refusal.
        if (removeWhenDone) std::remove(std::string(path).c_str());
        return check;
    };
    if (visitor.chat == nullptr)
        return refuse({UploadRefusal::NoChat, "The visitor has no chat to send a file into"});
    UploadCheck check = CheckUploadFile(std::string(path), maxUploadBytes_);
    if (!check) {
        LogLine("Client", LogMsgType::Warning, "[Client::SendFile]" + check.reason);
        return refuse(check);
    }
    // On success, removing the file is left to the packet through removeWhenDone.
    Send(Make<OutSendFilePacket>(visitor.vid, visitor.chat->rid, path, removeWhenDone));
    return check;
}

void Client::SetGuest(std::string_view guestId, std::string_view name) {
    Send(Make<OutSetGuestPacket>(guestId, name));
}

UploadCheck Client::FAQUp(std::string_view path) {
    Log("[Client::FAQUp]" + WirePath(std::string(path)));
    UploadCheck check = CheckUploadFile(std::string(path), maxUploadBytes_);
    if (!check) {
        LogLine("Client", LogMsgType::Warning, "[Client::FAQUp]" + check.reason);
        return check;
    }
    Send(Make<OutFAQUpPacket>(path));
    return check;
}

void Client::FAQFromUrl(std::string_view url) {
    if (url.empty() || user_ == nullptr) return;
    // The local path is computed once and kept on the user, so later refreshes reuse it.
    if (user_->faqLocalPath.empty()) user_->faqLocalPath = FAQLocalPath(user_->loginName, url);
    Log("    [Client::FAQFromUrl]" + std::string(url) + "\r\nfaqLocalPath:" + WirePath(user_->faqLocalPath));
    if (user_->faqLocalPath.empty()) {
        LogLine("Client", LogMsgType::Error, "no temporary directory for the reply library");
        return;
    }
    Send(Make<OutFAQFromUrlPacket>(url, user_->faqLocalPath));
}

void Client::FAQRefresh() { Send(Make<OutFAQRefreshPacket>()); }

void Client::RequestUrl(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return;
    std::string_view rest = url.substr(scheme + 3);
    const std::size_t host = rest.find('/');
    if (host == std::string_view::npos) return;
    rest.remove_prefix(host + 1);
    const std::size_t segment = rest.find('/');
    if (segment == std::string_view::npos) return;
    // The longer read time-out is set only once the URL has parsed, just before the request goes
    // out.
    net_->SetCommandReadTimeout(600000);
    Send(Make<OutUrlPacket>(rest.substr(segment)));
}

void Client::RequestRawUrl(std::string_view path) { Send(Make<OutUrlPacket>(path)); }

void Client::SetDebugCookie() {
    net_->SetCommandReadTimeout(10000);
    net_->AddCookie("ZendDebuggerCookie=");
}

void Client::OnPackets(InPacketList batch) {
    // The batch is moved into a shared_ptr so the posted lambda can be copied while the packets
    // are moved only once.
    auto shared = std::make_shared<InPacketList>(std::move(batch));
    std::weak_ptr<Client*> self = alive_;
    // The weak pointer fails to lock once the client is destroyed, and the batch is then dropped
    // without being applied.
    executor_.Post([self, shared] {
        if (auto client = self.lock()) (*client)->ApplyPackets(std::move(*shared));
    });
}

void Client::ApplyPackets(InPacketList batch) {
    for (auto& packet : batch) {
        // Null entries in a batch are skipped.
        if (packet != nullptr) Dispatch(*packet);
    }
    // The reply that answered a message carries its verdict; one without any came from a service that
    // gives none, which kept the line.
    SettleAnswered(false);
}

}  // namespace morvale
