// Client's handling of server events: the model change, transcript markup, counters, log lines and
// callbacks of each event kind.

#include <ctime>
#include <unordered_map>

#include "core/log.h"
#include "core/text_utils.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/transcript.h"
#include "session/visitor_list_xml.h"

namespace morvale {
namespace {

// Every handler below opens with its own name line on the "Client" log channel at level 1, so the
// log shows the order in which a batch's events were applied.
void Log(std::string_view text) { LogLine("Client", 1, text); }

// The decoded value of the first "name=value" line of a request's parameters.
std::string ParamValue(const OutPacket& request, std::string_view name) {
    // The first matching line wins. The size check makes sure a character exists after the name,
    // and that character must be '='. For name "vid", the line "vidx=1" is skipped and "vid=a%20b"
    // gives "a b". If decoding fails, the raw text is returned. If no line matches, the result is
    // empty.
    for (const std::string& line : request.GetParams()) {
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == '=') {
            const std::string_view value = std::string_view(line).substr(name.size() + 1);
            return UrlDecode(value).value_or(std::string(value));
        }
    }
    return {};
}

}  // namespace

// Each static_cast relies on the packet's kind matching its concrete type. A kind with no case
// here is dropped without a trace. Retry and answered progress share one handler, which tells them
// apart by kind.
void Client::Dispatch(InPacket& packet) {
    switch (packet.kind) {
        case DOWN_OPERATION_TIMEOUT:
            return Process_DOWN_OPERATION_TIMEOUT(static_cast<InTimeoutPacket&>(packet));
        case DOWN_REQUEST_RETRY:
        case DOWN_REQUEST_ANSWERED:
            return Process_REQUEST_PROGRESS(static_cast<InRequestProgressPacket&>(packet));
        case DOWN_UNKNOWN_PACKET:
            return Process_DOWN_UNKNOWN_PACKET(packet);
        case OP_MUSTRELOGIN:
            return Process_OP_MUSTRELOGIN_PACKET(packet);
        case DOWN_CHECKSITE:
            return Process_DOWN_CHECKSITE(static_cast<InCheckSitePacket&>(packet));
        case DOWN_REGSITE:
            return Process_DOWN_REGSITE(static_cast<InRegSitePacket&>(packet));
        case DOWN_LOGINSERVER:
            return Process_DOWN_LOGINSERVER(static_cast<InLoginServerPacket&>(packet));
        case DOWN_LOGIN:
            return Process_DOWN_LOGIN(static_cast<InLoginPacket&>(packet));
        case DOWN_VISITOR_ADD:
            return Process_DOWN_VISITOR_ADD(static_cast<InVisitorAddPacket&>(packet));
        case DOWN_VISITOR_CHANGE_PAGE:
            return Process_DOWN_VISITOR_CHANGE_PAGE(static_cast<InVisitorChangePagePacket&>(packet));
        case DOWN_VISITOR_CALL:
            return Process_DOWN_VISITOR_CALL(static_cast<InVisitorCallPacket&>(packet));
        case DOWN_VISITOR_CHAT:
            return Process_DOWN_VISITOR_CHAT(static_cast<InVisitorChatPacket&>(packet));
        case DOWN_VISITOR_LEFT:
            return Process_DOWN_VISITOR_LEFT(static_cast<InVisitorLeftPacket&>(packet));
        case DOWN_VISITOR_MSG:
            return Process_DOWN_VISITOR_MSG(static_cast<InVisitorMsgPacket&>(packet));
        case DOWN_VISITOR_ENDCHAT:
            return Process_DOWN_VISITOR_ENDCHAT(static_cast<InVisitorEndChatPacket&>(packet));
        case DOWN_VISITOR_ALL:
            return Process_DOWN_VISITOR_ALL(static_cast<InVisitorAllPacket&>(packet));
        case DOWN_FAQ_CHANGED:
            return Process_DOWN_FAQ_CHANGED(static_cast<InFAQXmlPacket&>(packet));
        case DOWN_FAQ_UPOK:
            return Process_DOWN_FAQ_UPOK(packet);
        case DOWN_FILE_DOWNLOAED:
            return Process_DOWN_FILE_DOWNLOAED(static_cast<InDownFilePacket&>(packet));
        case DOWN_OP_LOGIN:
            return Process_DOWN_OP_LOGIN(static_cast<InOpLoginPacket&>(packet));
        case DOWN_VISITOR_PREMSG:
            return Process_DOWN_VISITOR_PREMSG(static_cast<InVisitorPreMsgPacket&>(packet));
        case DOWN_VISITOR_GUEST:
            return Process_DOWN_VISITOR_GUEST(static_cast<InVisitorGuestPacket&>(packet));
        case DOWN_VISITOR_CHAT_CONTENT:
            return Process_DOWN_VISITOR_CHAT_CONTENT(static_cast<InVisitorChatContentPacket&>(packet));
        case DOWN_VISITOR_ENDCALL:
            return Process_DOWN_VISITOR_ENDCALL(static_cast<InVisitorEndCallPacket&>(packet));
        case DOWN_LEAVEMSG_COUNT:
            return Process_DOWN_LEAVEMSG_COUNT(static_cast<InLeaveMsgPacket&>(packet));
        case DOWN_VISITOR_TRANSFER:
            return Process_DOWN_VISITOR_TRANSFER(static_cast<InVisitorTransferPacket&>(packet));
        case DOWN_MSG_RECEIPT:
            return Process_DOWN_MSG_RECEIPT(static_cast<InMsgReceiptPacket&>(packet));
    }
}

// The address and area are run together with no separator, then the optional tail is appended ("
// page=...", " caught up: ...").
void Client::LogIpLine(const Visitor& visitor, std::string_view tail) {
    Log("        ip=" + visitor.ip + visitor.area + std::string(tail));
}

// Only a transition is reported: status 0 when the service answers again, 1 when it stops.
// Listeners hear of the change before the outbox is flushed, so a window sees the new state before
// any resent line.
void Client::LinkStateChanged(bool changed) {
    if (!changed) return;
    const bool answering = linkHealth_.answering();
    LogLine("Client", answering ? LogMsgType::Information : LogMsgType::Warning,
            answering ? std::string("    the service answers again")
                      : "    the service does not answer: " + linkHealth_.reason());
    Notify(CbcLinkState, {}, answering ? 0 : 1);
    // What waited for the service goes out now.
    if (answering) FlushOutbox();
}

void Client::Process_REQUEST_PROGRESS(InRequestProgressPacket& p) {
    // The outbox learns that this serial was answered before the health update, because that
    // update may flush the outbox.
    if (p.kind == DOWN_REQUEST_ANSWERED) {
        outbox_.Answered(p.serial);
        LinkStateChanged(linkHealth_.Answered());
    } else {
        // A retry with no stated reason is recorded as "no answer". A retry never touches the
        // outbox.
        LinkStateChanged(linkHealth_.AttemptFailed(p.reason.empty() ? "no answer" : p.reason));
    }
}

void Client::Process_DOWN_MSG_RECEIPT(InMsgReceiptPacket& p) {
    // A refused receipt with no reason gets a fixed reason text. Outbox::Refused returns null for
    // a key it does not hold, and then nothing is shown.
    Log("    Process_DOWN_MSG_RECEIPT    key=" + p.key + (p.kept ? " kept" : " refused: " + p.reason));
    if (!p.kept) {
        if (const OutboxLine* line = outbox_.Refused(p.key, p.reason.empty() ? "对话已结束" : p.reason))
            MsgRefused(*line);
        return;
    }
    // A receipt for a key the outbox no longer holds (a duplicate, or one already settled) ends
    // here without a flush.
    const std::optional<OutboxLine> kept = outbox_.Kept(p.key);
    if (!kept) return;
    // Only a line that had to wait and go out again is announced as sent. A line that went
    // straight through needs no second notice.
    if (kept->retried) {
        if (Visitor* v = FindVisitor(visitors_, kept->vid)) Notify(CbcMsgSent, v, 0);
    }
    // A kept line may have been holding back later lines of the same visitor, so the next due ones
    // go out now.
    FlushOutbox();
}

void Client::MsgRefused(const OutboxLine& line) {
    LogLine("Client", LogMsgType::Warning, "    message refused: " + line.reason);
    Visitor* v = FindVisitor(visitors_, line.vid);
    // When the visitor is gone or has no current chat, the refusal is only logged. The outbox has
    // already recorded it.
    if (v == nullptr || v->chat == nullptr) return;
    v->chat->content.push_back(RefusedSendFragment(line.msg, line.reason));
    unseen_.Arrived(v->vid);
    Notify(CbcMsgSendFailed, v, 0);
}

// With retake true, each answered line goes back to waiting and nothing is reported as sent. With
// false, each retried line is announced, and the outbox is flushed once if at least one was.
void Client::SettleAnswered(bool retake) {
    bool sentAfterWaiting = false;
    for (const OutboxLine& line : outbox_.SettleAnswered(retake)) {
        if (retake || !line.retried) continue;
        sentAfterWaiting = true;
        if (Visitor* v = FindVisitor(visitors_, line.vid)) Notify(CbcMsgSent, v, 0);
    }
    if (sentAfterWaiting) FlushOutbox();
}

void Client::Process_DOWN_OPERATION_TIMEOUT(InTimeoutPacket& p) {
    Log("    Process_DOWN_OPERATION_TIMEOUT");
    // A message of the outbox given up waits there for the service to answer again.
    const OutboxLine* waiting = p.request != nullptr ? outbox_.NotTaken(p.request->serial) : nullptr;
    LinkStateChanged(linkHealth_.GivenUp(p.request.get(), p.reason.empty() ? "no answer" : p.reason));
    // A time-out with no request only moves the link health. lastFailure_, which proxyRefused and
    // proxyUnreachable compare, is set only when a request is carried.
    if (p.request == nullptr) return;
    lastFailure_ = p.reason;
    switch (p.request->requestKind) {
        case RequestKind::LoginServer:
            Notify(CbcLoginServer, {}, 1);
            break;
        case RequestKind::Login:
            Notify(CbcLogin, {}, 1);
            break;
        case RequestKind::FaqUpload:
            // The reply library's upload, not a sign-in: told to the editor, never to the re-login.
            Notify(CbcFAQUpFailed, {}, 1);
            break;
        case RequestKind::SendMsg: {
            // The visitor is found through the request's own "vid" parameter, and only among this
            // operator's open chats. If the chat has closed or passed to someone else since then,
            // nothing is shown.
            Visitor* v = FindMyOpenChat(visitors_, ParamValue(*p.request, "vid"), OwnOpId(*this));
            if (v == nullptr) return;
            // The outbox still holds the line and sends it again once the service answers, so the
            // window only marks it as queued.
            if (waiting != nullptr) {
                v->preMsg.clear();
                Notify(CbcMsgQueued, v, 0);
                break;
            }
            // A message sent past the outbox: nothing sends it again.
            v->preMsg.clear();
            v->chat->content.push_back(FailedSendFragment(ParamValue(*p.request, "msg")));
            unseen_.Arrived(v->vid);
            Notify(CbcMsgSendFailed, v, 0);
            break;
        }
        case RequestKind::SetGuest: {
            // The listeners receive a pointer to this local string, which lives only for the
            // length of Notify.
            std::string text = "修改备注姓名失败";
            Notify(CbcShowMessage, &text, 0);
            break;
        }
        case RequestKind::Keepalive:
            // A keepalive that is given up is treated like the service forgetting the sign-in.
            Notify(CbcOpMustReLogin, {}, 0);
            break;
        // No window waits to hear of these failing; the link state above has counted them.
        case RequestKind::None:
        case RequestKind::RegSite:
        case RequestKind::FaqDownload:
        case RequestKind::FaqRefresh:
        case RequestKind::Status:
        case RequestKind::StartChat:
        case RequestKind::SendFile:
            // Every kind listed from None through SendFile reaches FileRefused. That call shows
            // nothing unless the request's "vid" names a visitor with a current chat.
            FileRefused(*p.request, p.reason);
            break;
        case RequestKind::Typing:
        case RequestKind::VisitorList:
        // These three kinds leave nothing beyond the link health and lastFailure_.
        case RequestKind::Url:
            break;
    }
}

void Client::FileRefused(const OutPacket& request, std::string_view failure) {
    // The visitor comes from the request's own parameters, so the notice lands in whatever chat
    // that visitor has now.
    Visitor* v = FindVisitor(visitors_, ParamValue(request, "vid"));
    if (v == nullptr || v->chat == nullptr) return;
    std::string name;
    for (const std::string& field : request.GetPostFields())
        if (field.rfind("file=", 0) == 0) name = WirePath(field.substr(5));
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    // The service's answer when it names one, else the connection's.
    std::string reason;
    // Any "413" in the failure text selects the size notice. The limit is shown in whole MB by
    // integer division, so a limit of 2.5 MB shows as 2.
    if (failure.find("413") != std::string_view::npos) {
        reason = "文件超过服务允许的大小（" + std::to_string(maxUploadBytes_ / kBytesPerMB) + " MB）";
    } else if (linkHealth_.answering() && !failure.empty()) {
        reason = "服务未接受（" + std::string(failure) + "）";
    } else {
        reason = "无法连接服务";
    }
    v->chat->content.push_back(FileRefusedFragment(name, reason));
    unseen_.Arrived(v->vid);
    Notify(CbcFileSendFailed, v, 0);
}

void Client::Process_DOWN_UNKNOWN_PACKET(InPacket&) { Log("    Process_DOWN_UNKNOWN_PACKET"); }

void Client::Process_OP_MUSTRELOGIN_PACKET(InPacket&) {
    Log("    Process_OP_MUSTRELOGIN_PACKET");
    // The service did not know the sign-in: it kept none of the messages this reply answered.
    SettleAnswered(true);
    Notify(CbcOpMustReLogin, {}, 0);
}

void Client::Process_DOWN_CHECKSITE(InCheckSitePacket& p) {
    Log("    Process_DOWN_CHECKSITE");
    Notify(CbcCheckSite, &p, 0);
}

void Client::Process_DOWN_REGSITE(InRegSitePacket& p) {
    Log("    Process_DOWN_REGSITE");
    Notify(CbcRegSite, &p, 0);
}

void Client::Process_DOWN_LOGINSERVER(InLoginServerPacket& p) {
    Log("    Process_DOWN_LOGINSERVER");
    // "0" names no real server: nothing is redirected and no login is sent. The listeners get the
    // packet either way.
    if (p.serverUrl != "0") {
        Log("        RealServer=" + p.serverUrl);
        SetServer(p.serverUrl);
        Login();
    }
    Notify(CbcLoginServer, &p, 0);
}

void Client::Process_DOWN_LOGIN(InLoginPacket& p) {
    Log("    Process_DOWN_LOGIN");
    // A failed login, or one that arrives with no operator record, changes nothing here but is
    // still passed on to the listeners.
    if (p.ok && user_ != nullptr) {
        user_->sessionId = p.sessionId;
        user_->aspId = p.aspId;
        user_->site = p.site;
        user_->opId = p.opid;
        user_->loginName = p.oplogin;
        user_->opName = p.opname;
        user_->isAdmin = p.isAdmin;
        user_->faqUrl = p.faqUrl;
        user_->loginTime = ServiceNow();
        // The local clock converted by UnixToLocal, later compared with the service's sign-in
        // times in Process_DOWN_OP_LOGIN.
        loginServerTime_ = UnixToLocal(static_cast<std::int64_t>(std::time(nullptr)));
        net_->SetPushChannel(p.sessionId);
        net_->SetPushInterval(p.pushInterval);
        leaveMsgCount_ = p.leaveMsgCount;
        // Makes the next full visitor list ask for the own transcripts. Clearing the awaited rids
        // keeps answers meant for an earlier sign-in from being taken as catch-ups.
        transcriptsDue_ = true;
        transcriptsAsked_.clear();
        // The service's own limit on a file is the one the workbench checks before sending.
        if (p.maxFileBytes > 0) {
            Log("        service file limit=" + std::to_string(p.maxFileBytes));
            SetMaxUploadBytes(static_cast<std::uint64_t>(p.maxFileBytes));
        }
    }
    Notify(CbcLogin, &p, 0);
    // Messages that waited for a sign-in go out under the new one.
    if (p.ok) FlushOutbox();
}

void Client::Process_DOWN_OP_LOGIN(InOpLoginPacket& p) {
    Log("    Process_DOWN_OP_LOGIN");
    if (user_ == nullptr) return;
    // Server times are China time in whole seconds; the own sign-in is compared on the same clock and
    // to the second, so a sign-in elsewhere within the same second still counts.
    if (p.opid == user_->opId && p.sessionId != user_->sessionId && p.loginTime >= loginServerTime_) {
        Log("        CbcOtherMeLogin");
        Notify(CbcOtherMeLogin, {}, 0);
    }
}

void Client::Process_DOWN_VISITOR_ALL(InVisitorAllPacket& p) {
    Log("    Process_DOWN_VISITOR_ALL");
    VisitorListResult list = ReadVisitorList(p.xml);
    // An unreadable list leaves the current records and their chats as they are.
    if (!list.error.empty()) {
        LogLine("Client", LogMsgType::Warning, "        visitor list not read: " + list.error);
        return;
    }
    // The old records stay alive until every listener has handled CbcVisitorAll.
    VisitorList dropped;
    dropped.swap(visitors_);
    // The keys view the vids held by the old records. Those stay valid because dropped lives until
    // the function returns.
    std::unordered_map<std::string_view, Visitor*> known;
    known.reserve(dropped.size());
    for (const auto& v : dropped) known.emplace(v->vid, v.get());
    const std::string_view ownOpId = user_ != nullptr ? std::string_view(user_->opId) : std::string_view();

    visitors_.reserve(list.entries.size());
    for (VisitorListEntry& entry : list.entries) {
        Visitor& v = *entry.visitor;
        // A visitor already known keeps its conversations: a fresh list after a re-login must not wipe
        // the chats in progress.
        if (auto it = known.find(v.vid); it != known.end() && !it->second->chats.empty()) {
            Visitor& old = *it->second;
            v.chats = std::move(old.chats);
            v.chat = old.chat;
            old.chat = nullptr;
            old.chats.clear();
            known.erase(it);
        }
        if (entry.chatting) {
            v.state = (user_ != nullptr && entry.opId == ownOpId) ? vsChatMine : vsChatOther;
            // An open chat with the same rid keeps its transcript and takes the listed operator.
            // Any other case (no chat, another rid, or an ended chat) starts a new session with
            // the list's chat time.
            if (v.chat != nullptr && v.chat->rid == entry.rid && v.chat->endTime == 0) {
                v.chat->opId = entry.opId;
                v.chat->opLogin = entry.opLogin;
                v.chat->opName = entry.opName;
            } else {
                NewChat(v, entry.rid, entry.opId, entry.opLogin, entry.opName, entry.chatTime);
            }
        }
        visitors_.push_back(std::move(entry.visitor));
    }
    Notify(CbcVisitorAll, {}, 0);
    // After the listeners: text a listener brings back (the local history) is in place to merge into.
    if (transcriptsDue_) {
        transcriptsDue_ = false;
        RequestOwnTranscripts();
    }
}

// Only open, unended own chats with a rid are asked for. Each rid is recorded before sending, so
// the answer, which arrives as a transfer event, is recognised as a catch-up.
void Client::RequestOwnTranscripts() {
    if (user_ == nullptr) return;
    for (const auto& v : visitors_) {
        if (!IsMyOpenChat(*v, user_->opId) || v->chat->rid.empty() || v->chat->endTime > 0) continue;
        Log("        transcript of " + v->chat->rid + " asked for");
        transcriptsAsked_.insert(v->chat->rid);
        Send(Make<OutRequestPacket>("accept", user_->aspId, v->chat->rid, user_->loginName, user_->opId,
                                    user_->site));
    }
}

// The caller guarantees an open chat. The merge returns the indexes of the lines it added, and
// only added visitor messages count as unread.
void Client::CatchUp(Visitor& v, std::string_view transcript) {
    std::vector<std::string>& content = v.chat->content;
    const std::vector<std::size_t> added = MergeServiceTranscript(content, SplitLines(transcript));
    int unread = 0;
    for (const std::size_t at : added) {
        const auto entry = ParseTranscriptEntry(content[at]);
        if (!entry || entry->kind != TranscriptEntry::VisitorMessage) continue;
        ++unread;
        // Ends as the body of the last added visitor message in merge order.
        v.chat->lastMsg = std::string(entry->body);
    }
    LogIpLine(v, " caught up: " + std::to_string(added.size()) + " new lines, " + std::to_string(unread) +
                     " from the visitor");
    // For example, 3 added lines with 2 from the visitor give 2 unseen and CbcVisitorMsg. 3 added
    // with none from the visitor only refresh the content. Nothing added means no callback.
    if (unread > 0) {
        v.preMsg.clear();
        unseen_.Arrived(v.vid, unread);
        Notify(CbcVisitorMsg, &v, 0);
    } else if (!added.empty()) {
        Notify(CbcVisitorChatContent, &v, 0);
    }
}

void Client::Process_DOWN_VISITOR_ADD(InVisitorAddPacket& p) {
    Log("    Process_DOWN_VISITOR_ADD");
    // The record is not checked against an existing vid. The reference stays valid after the move,
    // because the unique_ptr keeps the same object.
    auto visitor = std::make_unique<Visitor>();
    Visitor& v = *visitor;
    v.state = vsBrowsing;
    v.vid = p.vid;
    v.ip = p.ip;
    v.guestId = p.guestId;
    v.guestName = p.guestName;
    v.area = p.location;
    v.pageTitle = p.pageTitle;
    v.pageUrl = p.pageUrl;
    v.referUrl = p.referUrl;
    v.keyName = p.keyname;
    v.keyValue = p.keyvalue;
    v.arriveTime = p.time;
    // The landing page becomes the first entry of the page history.
    v.AddPage(v.pageTitle, v.pageUrl, DateTimeToText(p.time));
    // New visitors go to the front of the list.
    visitors_.insert(visitors_.begin(), std::move(visitor));
    Log("        ip=" + v.ip + v.area + " keyname=" + v.keyName + " keyvalue=" + v.keyValue +
        " refer_url=" + v.referUrl);
    Notify(CbcVisitorAdd, &v, 0);
}

void Client::Process_DOWN_VISITOR_CHANGE_PAGE(InVisitorChangePagePacket& p) {
    Log("    Process_DOWN_VISITOR_CHANGE_PAGE");
    Visitor* v = FindVisitor(visitors_, p.vid);
    if (v == nullptr) return;
    LogIpLine(*v, " page=" + p.pageUrl);
    // A returning visitor starts as browsing. An open chat that had started with an operator makes
    // them mine or other, one with only a call id makes them calling, and any open chat gets the
    // return notice.
    if (v->state == vsLeft) {
        v->state = vsBrowsing;
        // Back to a conversation the service kept while the visitor was away.
        if (ChatSession* chat = v->chat; chat != nullptr && chat->endTime == 0) {
            if (chat->startTime > 0 && !chat->opId.empty())
                v->state = chat->opId == OwnOpId(*this) ? vsChatMine : vsChatOther;
            else if (!chat->callId.empty())
                v->state = vsCalling;
            AddNotice(*chat, "访客已回来");
        }
    }
    v->pageTitle = p.pageTitle;
    v->pageUrl = p.pageUrl;
    v->AddPage(p.pageTitle, p.pageUrl, DateTimeToText(p.time));
    Notify(CbcVisitorChangePage, v, 0);
}

void Client::Process_DOWN_VISITOR_LEFT(InVisitorLeftPacket& p) {
    Log("    Process_DOWN_VISITOR_LEFT");
    // A single event can report several visitors, found in its vids text. The listeners get the
    // whole vector through a pointer.
    std::vector<Visitor*> left = FindVisitorsInText(visitors_, p.vids);
    for (Visitor* v : left) {
        // A visitor who was only browsing gets no notice in an old chat record.
        if (v->chat != nullptr && v->state != vsBrowsing)
            AddNotice(*v->chat, "访客已离开");
        v->state = vsLeft;
        v->leftTime = p.time;
        LogLine("Trace", 1, v->ip + " Client::Process_DOWN_VISITOR_LEFT 内存中离线了");
    }
    Notify(CbcVisitorLeft, &left, 0);
}

void Client::Process_DOWN_VISITOR_CALL(InVisitorCallPacket& p) {
    Log("    Process_DOWN_VISITOR_CALL");
    Visitor* v = FindVisitor(visitors_, p.vid);
    if (v == nullptr) return;
    // After a sign-in the service sends the requests still waiting once more, following the full list.
    // A request already known is the same conversation: a second session would show its question twice
    // and, keyed by a different time, be stored as a conversation of its own.
    const bool known =
        v->chat != nullptr && v->chat->endTime == 0 && !p.callId.empty() && v->chat->callId == p.callId;
    // Type 1 is a visitor's request. Anything else is handled as a transfer offer.
    if (p.callType == 1) {
        // An empty name keeps the one already known, but the guest id is always taken from the
        // event.
        if (!p.guestName.empty()) v->guestName = p.guestName;
        v->guestId = p.guestId;
        if (known) {
            v->state = vsCalling;
        } else {
            NewCall(*v, p.callId, p.rid, p.callText, p.time);
            // The question asked with the request opens the conversation, as the visitor wrote it.
            if (!p.callText.empty())
                v->chat->content.push_back(VisitorMessageFragment(*v, XmlEscapeText(p.callText), p.time));
        }
    } else {
        // A transfer offered for a visitor without a session gets one, so that the offer can be shown
        // and accepted.
        if (v->chat == nullptr) NewChat(*v, {}, {}, {}, {}, p.time);
        // The offer sent again carries the time it was sent again; the offer itself is as old as before.
        // The offer names the operator by id and name only; the login is one this client has seen.
        MarkTransfer(*v, p.callId, p.rid, p.opid, OperatorLogin(p.opid), p.opname,
                     known ? v->chat->callTime : p.time);
    }
    Notify(CbcVisitorCall, v, 0);
}

// The operator's own login wins. After that, every chat of every visitor is searched, ended ones
// included, and the first non-empty login found is returned.
std::string Client::OperatorLogin(std::string_view opId) const {
    if (opId.empty()) return {};
    if (user_ != nullptr && opId == user_->opId) return user_->loginName;
    for (const auto& v : visitors_) {
        for (const auto& chat : v->chats) {
            if (chat->opId == opId && !chat->opLogin.empty()) return chat->opLogin;
        }
    }
    return {};
}

void Client::Process_DOWN_VISITOR_ENDCALL(InVisitorEndCallPacket& p) {
    Log("    Process_DOWN_VISITOR_ENDCALL");
    Visitor* found = nullptr;
    for (const auto& v : visitors_) {
        // An away visitor's request may end too (it did not come back in time).
        const bool away = v->state == vsLeft && v->chat != nullptr && v->chat->endTime == 0;
        if ((v->state != vsCalling && !away) || v->chat == nullptr) continue;
        // A request matches by call id, or by a non-empty text1 equal to the visitor's vid. The
        // first match in list order is ended.
        if (v->chat->callId == p.callId || (!p.text1.empty() && v->vid == p.text1)) {
            found = v.get();
            break;
        }
    }
    if (found == nullptr) return;
    found->chat->endTime = p.time;
    // An away visitor stays vsLeft, so that a later page change can bring them back.
    if (found->state != vsLeft) found->state = vsChatEnded;
    found->preMsg.clear();
    AddNotice(*found->chat, "访客已取消对话请求");
    Notify(CbcVisitorEndCall, found, 0);
}

void Client::StartChat(Visitor& v, std::string_view rid, std::string_view opId, std::string_view opLogin,
                       std::string_view opName, DateTime time) {
    // The state follows the event's operator even when the session is reused.
    v.state = (user_ != nullptr && opId == user_->opId) ? vsChatMine : vsChatOther;
    // A session that has ended keeps its record; a chat starting after it gets a session of its own.
    if (v.chat != nullptr && v.chat->endTime == 0) {
        v.chat->rid = rid;
        v.chat->callTime = time;
        v.chat->startTime = time;
        v.chat->opId = opId;
        v.chat->opLogin = opLogin;
        v.chat->opName = opName;
    } else {
        NewChat(v, rid, opId, opLogin, opName, time);
    }
}

void Client::Process_DOWN_VISITOR_CHAT(InVisitorChatPacket& p) {
    Log("    Process_DOWN_VISITOR_CHAT    rid=" + p.rid + " opid=" + p.opid + " oplogin=" + p.oplogin +
        " opname=" + p.opname);
    Visitor* v = FindVisitor(visitors_, p.vid);
    if (v == nullptr) return;
    LogIpLine(*v);
    StartChat(*v, p.rid, p.opid, p.oplogin, p.opname, p.time);
    // The operator name is escaped because notices hold transcript markup.
    AddNotice(*v->chat, XmlEscapeText(p.opname) + " 已接受对话");
    Notify(CbcVisitorChat, v, 0);
}

void Client::Process_DOWN_VISITOR_TRANSFER(InVisitorTransferPacket& p) {
    Log("    Process_DOWN_VISITOR_TRANSFER");
    // The copy of an own chat asked for after a sign-in: the chat stays as it is, only its text grows.
    if (user_ != nullptr && p.opid == user_->opId && transcriptsAsked_.erase(p.rid) > 0) {
        Visitor* own = FindMyOpenChat(visitors_, p.vid, user_->opId);
        if (own != nullptr && own->chat->rid == p.rid) CatchUp(*own, p.transcript);
        return;
    }
    Visitor* v = FindVisitor(visitors_, p.vid);
    if (v == nullptr) return;
    StartChat(*v, p.rid, p.opid, p.oplogin, p.opname, p.time);
    // An ordinary transfer: the service's transcript is merged into the session just started or
    // reused, before the notice is added.
    MergeServiceTranscript(v->chat->content, SplitLines(p.transcript));
    AddNotice(*v->chat, "对话已转接给 " + XmlEscapeText(p.opname));
    Notify(CbcVisitorChat, v, 0);
}

void Client::Process_DOWN_VISITOR_PREMSG(InVisitorPreMsgPacket& p) {
    Log("    Process_DOWN_VISITOR_PREMSG    " + p.preview);
    // Previews are kept only for this operator's open chats.
    Visitor* v = FindMyOpenChat(visitors_, p.vid, OwnOpId(*this));
    if (v == nullptr) return;
    v->preMsg = p.preview;
    Notify(CbcVisitorPreMsg, v, 0);
}

void Client::Process_DOWN_VISITOR_MSG(InVisitorMsgPacket& p) {
    Log("    Process_DOWN_VISITOR_MSG    msg=" + p.msg);
    Visitor* v = FindMyOpenChat(visitors_, p.vid, OwnOpId(*this));
    if (v == nullptr) return;
    LogIpLine(*v);
    v->preMsg.clear();
    v->chat->lastMsg = p.msg;
    // An event time of 0 is replaced by the service clock.
    v->chat->content.push_back(VisitorMessageFragment(*v, p.msg, p.time > 0 ? p.time : ServiceNow()));
    unseen_.Arrived(v->vid);
    Notify(CbcVisitorMsg, v, 0);
}

void Client::Process_DOWN_VISITOR_ENDCHAT(InVisitorEndChatPacket& p) {
    Log("    Process_DOWN_VISITOR_ENDCHAT");
    Visitor* v = FindVisitor(visitors_, p.vid,
                             StateBit(vsChatOther) | StateBit(vsChatMine) | StateBit(vsCalling) | StateBit(vsLeft));
    if (v == nullptr) return;
    // An away visitor's chat ends when it did not come back in time.
    if (v->state == vsLeft && (v->chat == nullptr || v->chat->endTime != 0)) return;
    LogIpLine(*v);
    if (v->chat != nullptr) {
        v->chat->endTime = p.time;
        AddNotice(*v->chat, "对话已结束");
    }
    if (v->state != vsLeft) v->state = vsChatEnded;
    v->preMsg.clear();
    Notify(CbcVisitorEndChat, v, 0);
}

void Client::Process_DOWN_VISITOR_CHAT_CONTENT(InVisitorChatContentPacket& p) {
    Log("    Process_DOWN_VISITOR_CHAT_CONTENT");
    // The content is looked up by call id among other operators' chats only. Own chats grow
    // through the message events.
    Visitor* v = FindVisitorByCallId(visitors_, p.chatKey, StateBit(vsChatOther));
    if (v == nullptr) return;
    v->preMsg.clear();
    MergeServiceTranscript(v->chat->content, SplitLines(p.transcript));
    Notify(CbcVisitorChatContent, v, 0);
}

void Client::Process_DOWN_VISITOR_GUEST(InVisitorGuestPacket& p) {
    Log("    Process_DOWN_VISITOR_GUEST");
    // An empty id would match every visitor without a guest id.
    if (p.guestId.empty()) return;
    for (const auto& v : visitors_) {
        if (v->guestId == p.guestId) {
            v->guestName = p.guestName;
        } else if (v->vid == p.guestId) {
            v->guestId = p.guestId;
            v->guestName = p.guestName;
        } else {
            continue;
        }
        Notify(CbcVisitorGuest, v.get(), 0);
    }
}

void Client::Process_DOWN_LEAVEMSG_COUNT(InLeaveMsgPacket& p) {
    Log("    Process_DOWN_LEAVEMSG_COUNT");
    // The count replaces the old one and is not added to it.
    leaveMsgCount_ = p.count;
    Notify(CbcLeaveMsgCount, {}, 0);
}

void Client::Process_DOWN_FAQ_CHANGED(InFAQXmlPacket& p) {
    Log("    Process_DOWN_FAQ_CHANGED");
    if (user_ == nullptr) return;
    user_->faqUrl = p.faqUrl;
    // An empty URL is stored, but no download is started.
    if (!user_->faqUrl.empty()) FAQFromUrl(user_->faqUrl);
}

void Client::Process_DOWN_FAQ_UPOK(InPacket&) {
    Log("    Process_DOWN_FAQ_UPOK");
    Notify(CbcFAQUpOK, {}, 0);
}

void Client::Process_DOWN_FILE_DOWNLOAED(InDownFilePacket& p) {
    Log("    Process_DOWN_FILE_DOWNLOAED");
    // Only a successful download made for the reply library is kept. Other downloads end here with
    // no callback.
    if (!p.ok || p.request == nullptr || p.request->requestKind != RequestKind::FaqDownload ||
        user_ == nullptr)
        return;
    user_->faqLocalPath = p.request->localFile;
    Notify(CbcFileDownloaded, {}, 0);
}

}  // namespace morvale
