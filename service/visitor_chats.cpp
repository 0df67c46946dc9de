#include "service/visitor_chats.h"

#include <future>
#include <map>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "service/wire.h"

namespace morvale::service {

namespace {

// Area names drawn at random by VisitorArrive for a visitor that arrives without one.
const char* const kAreas[] = {"北京市",       "上海市",       "广东省广州市", "广东省深圳市", "浙江省杭州市",
                              "江苏省南京市", "四川省成都市", "湖北省武汉市", "福建省厦门市", "山东省青岛市"};

}  // namespace

using SessionRec = ServiceState::SessionRec;
using VisitorRec = ServiceState::VisitorRec;
using Chat = ServiceState::Chat;
using ChatState = ServiceState::ChatState;

// Takes a chat into the signed-in operator's hands, but only when the account, the chat and its
// visitor all exist and the chat belongs to the session's site. Otherwise the caller just gets its
// command reply. A calling chat is started and the lines written while waiting are delivered. An
// active chat the operator already holds is re-sent to this sign-in. An active chat being
// transferred to this operator changes hands. Any other case, such as an ended chat or one held by
// someone else without a transfer to this operator, is ignored.
Reply VisitorChats::Accept(const std::string& sid, const std::string& rid) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        const Account* op = st_.AccountOf(s);
        Chat* c = st_.FindChat(rid);
        VisitorRec* v = c ? st_.FindVisitor(c->vid) : nullptr;
        if (op && c && v && c->site == s.site) {
            std::time_t now = std::time(nullptr);
            // Transcript lines joined with CRLF: lines "a" and "b" give "a\r\nb", and an empty
            // transcript gives an empty field.
            std::string transcript;
            for (size_t i = 0; i < c->transcript.size(); ++i) {
                if (i) transcript += "\r\n";
                transcript += c->transcript[i];
            }
            if (c->state == ChatState::Calling) {
                st_.StartChat(*v, *c, *op, now);
                DeliverWaitingLines(*v, *c);
            } else if (c->state == ChatState::Active && c->opid == op->opid) {
                // A chat the operator already holds (asked again after a sign-in): nothing changes; the
                // asking sign-in alone gets the chat as a transfer would bring it, with its transcript.
                st_.Queue(s, kVisitorTransfer,
                          JoinFields({v->vid, c->rid, op->opid, op->login, op->name,
                                      std::to_string(c->startTime), transcript}));
            } else if (c->state == ChatState::Active && c->transferTo == op->opid) {
                // Completes what Transfer prepared. The previous holder is remembered, and the
                // chat takes the call id that Transfer announced. Clearing transferTo sends a
                // repeated Accept by the same operator into the branch for a chat already held.
                c->transferFrom = c->opid;
                c->opid = op->opid;
                c->transferTo.clear();
                c->callId = c->transferCallId;
                st_.SaveChat(*c);
                // Broadcast to the whole site rather than queued for one sign-in, so the previous
                // holder's workbench also sees the move; the time field is now, not the chat's
                // start time.
                st_.Broadcast(s.site, kVisitorTransfer,
                              JoinFields({v->vid, c->rid, op->opid, op->login, op->name, std::to_string(now),
                                          transcript}));
                // The visitor's page learns the new operator's name.
                st_.ToVisitor(*v, "transfer", {{"rid", c->rid}, {"opname", op->name}});
            }
        }
        return st_.CommandReply(s);
    });
}

// A visitor the session may invite or open a chat with: same site, not left, and no current chat;
// null in every other case.
ServiceState::VisitorRec* VisitorChats::FreeVisitor(const ServiceState::SessionRec& s,
                                                    const std::string& vid) {
    VisitorRec* v = st_.FindVisitor(vid);
    return v && v->site == s.site && !v->left && !st_.CurrentChat(*v) ? v : nullptr;
}

// Only records the inviter and tells the page; a chat starts when the visitor answers through
// VisitorAnswerInvite, which reads invitedBy. A later invite from another operator overwrites the
// earlier inviter.
Reply VisitorChats::Invite(const std::string& sid, const std::string& vid) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        const Account* op = st_.AccountOf(s);
        if (VisitorRec* v = FreeVisitor(s, vid); op && v) {
            v->invitedBy = op->opid;
            st_.ToVisitor(*v, "invite", {{"opname", op->name}});
        }
        return st_.CommandReply(s);
    });
}

// Opens a chat at once with a visitor who is free, with no request and no invitation to answer.
Reply VisitorChats::InitialChat(const std::string& sid, const std::string& vid) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        VisitorRec* v = FreeVisitor(s, vid);
        if (const Account* op = st_.AccountOf(s); op && v) {
            std::time_t now = std::time(nullptr);
            st_.StartChat(*v, st_.NewChat(*v, now), *op, now);
        }
        return st_.CommandReply(s);
    });
}

namespace {

// The workbench's acknowledgement of a keyed line: the key, "1" kept or "0" refused, and the
// reason for a refusal, framed with id 0.
std::string Receipt(const std::string& key, bool kept, std::string_view why = {}) {
    return Frame(kMsgReceipt, 0, JoinFields({key, kept ? "1" : "0", why}));
}

}  // namespace

// An operator's line to a visitor. The used-key check comes before every chat check, so resending
// a line after a lost reply, even once the chat has ended, returns a kept receipt without sending
// the line twice.
Reply VisitorChats::SendMsg(const std::string& sid, const std::string& vid, const std::string& rid,
                            const std::string& msg, const std::string& key) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        const Account* op = st_.AccountOf(s);
        Chat* c = st_.FindChat(rid);
        VisitorRec* v = st_.FindVisitor(vid);
        if (!key.empty() && v && v->site == s.site &&
            ServiceState::KeyUsed(*v, key, ServiceState::KeyOf::Operator))
            return st_.CommandReply(s, Receipt(key, true));
        if (op && c && v && c->vid == vid && c->state == ChatState::Active && c->opid == op->opid) {
            std::time_t now = std::time(nullptr);
            // The chat's fragment comes from OperatorFragment while the visitor gets msg as given,
            // with the time formatted by ChinaTimeText.
            st_.AddLine(*c, st_.OperatorFragment(*op, msg, now));
            std::vector<std::pair<std::string, std::string>> fields{
                {"rid", rid}, {"opname", op->name}, {"html", msg}, {"time", ChinaTimeText(now)}};
            if (!key.empty()) fields.emplace_back("key", key);
            st_.ToVisitor(*v, "msg", std::move(fields));
            st_.SendChatContent(*c);
            return st_.CommandReply(s, key.empty() ? std::string() : Receipt(key, true));
        }
        // An unkeyed line that cannot be sent is dropped silently; only a keyed line gets a
        // refusal receipt.
        if (key.empty()) return st_.CommandReply(s);
        // Refused for good: the workbench says why and offers to send the line again.
        const char* why = !v || v->left                   ? "访客已离开"
                          : !c || c->vid != vid           ? "对话不存在"
                          : c->state != ChatState::Active ? "对话已结束"
                                                          : "该对话不由您接待";
        return st_.CommandReply(s, Receipt(key, false, why));
    });
}

// Looks at this operator's active chats of the site, newest first in chatOrder. With a call id,
// that id must match. Without one, chatSid picks the chat by visitor id, and an empty chatSid
// takes the newest chat. For example, with callId empty and chatSid "V7", the newest active chat
// of V7 is used. When nothing matches, no notice is sent.
Reply VisitorChats::Typing(const std::string& sid, const std::string& chatSid, const std::string& callId,
                           bool typing) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        // The typing notice names the chat by its request id; chats that began without a request (invited
        // or forced) have none, so an empty key means this operator's most recent running chat.
        Chat* found = nullptr;
        for (auto it = st_.chatOrder.rbegin(); it != st_.chatOrder.rend() && !found; ++it) {
            Chat& c = st_.chats[*it];
            if (c.site != s.site || c.state != ChatState::Active || c.opid != s.opid) continue;
            if (!callId.empty() ? c.callId == callId : (chatSid.empty() || c.vid == chatSid)) found = &c;
        }
        if (found) {
            if (VisitorRec* v = st_.FindVisitor(found->vid))
                st_.ToVisitor(*v, "typing", {{"on", typing ? "1" : "0"}});
        }
        return st_.CommandReply(s);
    });
}

// Only the operator holding an active chat can end it here; it passes true to EndChat, where
// VisitorCancel passes false.
Reply VisitorChats::CloseChat(const std::string& sid, const std::string& vid, const std::string& rid) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        Chat* c = st_.FindChat(rid);
        VisitorRec* v = st_.FindVisitor(vid);
        if (c && v && c->vid == vid && c->site == s.site && c->state == ChatState::Active &&
            c->opid == s.opid)
            st_.EndChat(*v, *c, true);
        return st_.CommandReply(s);
    });
}

// Names a guest on every visitor of the site whose guest id equals guestId, or whose visitor id
// does, so either id works. A visitor matched by its vid takes guestId as its guest id. The name
// is kept and broadcast only when at least one visitor matched; an empty guestId does nothing.
Reply VisitorChats::SetGuest(const std::string& sid, const std::string& guestId, const std::string& name) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        if (!guestId.empty()) {
            bool known = false;
            for (auto& [vid, v] : st_.visitors) {
                if (v.site != s.site) continue;
                if (v.guestId == guestId || v.vid == guestId) {
                    v.guestId = guestId;
                    v.guestName = name;
                    st_.SaveVisitor(v);
                    known = true;
                }
            }
            if (known) {
                st_.SaveGuestName(s.site, guestId, name);
                st_.Broadcast(s.site, kVisitorGuest, JoinFields({guestId, name}));
            }
        }
        return st_.CommandReply(s);
    });
}

// Offers the chat to another signed-in operator; it stays with its holder until that operator
// accepts it in Accept. Unlike the commands above, it takes st_.mu itself. A refusal returns false
// and puts its text in *error when error is not null. The checks run in order: session, active
// chat matching vid and site, held by the caller, target account that is someone else, then target
// signed in.
bool VisitorChats::Transfer(const std::string& sid, const std::string& vid, const std::string& rid,
                            const std::string& toOpid, std::string* error) {
    std::lock_guard lock(st_.mu);
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    SessionRec* s = st_.FindSession(sid);
    if (!s) return fail("登录已失效，请重新登录");
    Chat* c = st_.FindChat(rid);
    if (!c || c->vid != vid || c->site != s->site || c->state != ChatState::Active)
        return fail("该对话已结束");
    if (c->opid != s->opid) return fail("只能转接自己的对话");
    const Account* to = st_.FindAccountById(s->site, toOpid);
    if (!to || to->opid == s->opid) return fail("请选择其他客服");
    if (st_.SessionIdOfOp(s->site, toOpid).empty()) return fail("该客服不在线");
    c->transferTo = toOpid;
    // transferTo is set on the record without a SaveChat, so the chat is only marked touched in
    // the shared state.
    st_.Touched(ServiceState::Shared::Chat, rid);
    // A fresh call id for this request, which Accept copies into callId. A second Transfer
    // replaces both the target and the call id.
    c->transferCallId = st_.NextId('C', st_.nextCall);
    // The call frame's first field is "2" for a transfer, where VisitorCall sends "1" for a
    // visitor's own request.
    st_.Broadcast(s->site, kVisitorCall,
                  JoinFields({"2", "", vid, c->transferCallId, rid, std::to_string(std::time(nullptr)),
                              to->opid, to->name}));
    return true;
}

// The history pages read the store: a start brings back only the running chats.
std::vector<ChatRecord> VisitorChats::Records(const std::string& site, const std::vector<ChatRow>& rows) {
    std::vector<ChatRecord> out;
    // The store gives the newest first; the pages list them as they came.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (row->startTime == 0) continue;  // never answered
        const Account* op = st_.FindAccountById(site, row->opid);
        ChatRecord record{row->rid, op ? op->name : "", row->question, row->startTime, row->endTime, {}};
        for (LineRow& line : st_.store->ChatLines(row->rid))
            record.transcript.push_back(std::move(line.html));
        out.push_back(std::move(record));
    }
    return out;
}

// An empty guest id gives no records and asks the store nothing.
std::vector<ChatRecord> VisitorChats::GuestChats(const std::string& site, const std::string& guestId) {
    std::shared_lock lock(st_.mu);
    if (guestId.empty()) return {};
    return Records(site, st_.store->GuestChats(site, guestId));
}

// At most kHistoryChats of the newest chats, which Records then lists oldest first.
std::vector<ChatRecord> VisitorChats::SiteChats(const std::string& site) {
    std::shared_lock lock(st_.mu);
    return Records(site, st_.store->SiteChats(site, kHistoryChats));
}

// Registers a new visitor of a known site and returns its new id. An unknown site gives nullopt
// with "unknown site". A missing ip or area is filled from st_.rng, a missing url becomes
// "/site/<site>/" and a missing title gets a fixed one. A visitor without a guest id gets a new
// one.
std::optional<std::string> VisitorChats::VisitorArrive(VisitorInfo info, std::string* error) {
    std::lock_guard lock(st_.mu);
    if (!st_.sites.count(info.site)) {
        if (error) *error = "unknown site";
        return std::nullopt;
    }
    std::time_t now = std::time(nullptr);
    VisitorRec v;
    v.vid = st_.NextId('V', st_.nextVisitor);
    v.site = info.site;
    if (info.ip.empty()) {
        std::uniform_int_distribution<int> octet(1, 254);
        info.ip = "61.135." + std::to_string(octet(st_.rng)) + "." + std::to_string(octet(st_.rng));
    }
    if (info.area.empty()) {
        std::uniform_int_distribution<size_t> pick(0, std::size(kAreas) - 1);
        info.area = kAreas[pick(st_.rng)];
    }
    if (info.url.empty()) info.url = "/site/" + info.site + "/";
    if (info.title.empty()) info.title = "首页";
    v.ip = info.ip;
    v.area = info.area;
    v.referUrl = info.refer;
    v.keyname = info.keyname;
    v.keyvalue = info.keyvalue;
    v.tokenHash = info.tokenHash;
    v.guestId = info.guestId.empty() ? st_.NextId('G', st_.nextGuest) : info.guestId;
    // A name brought by the page is saved only when it differs from the kept one; the visitor's
    // name is then read back from GuestName in both cases.
    if (!info.guestName.empty() && info.guestName != st_.GuestName(info.site, v.guestId))
        st_.SaveGuestName(info.site, v.guestId, info.guestName);
    v.guestName = st_.GuestName(info.site, v.guestId);
    v.arrive = now;
    v.pages.push_back({info.url, info.title, now});
    st_.SaveVisitor(v);
    st_.SavePage(v, v.pages.back());
    st_.Broadcast(v.site, kVisitorAdd,
                  JoinFields({v.vid, v.ip, std::to_string(now), v.guestId, v.guestName, v.area, info.title,
                              info.url, v.referUrl, v.keyname, v.keyvalue}));
    // The vid is copied before v is moved into st_.visitors, since v is unusable afterwards.
    st_.visitorOrder.push_back(v.vid);
    std::string vid = v.vid;
    st_.visitors[vid] = std::move(v);
    return vid;
}

// Records a page view and returns false for an unknown visitor. A left visitor for whom MayReturn
// is false is simply marked present again. One for whom it is true goes through ComeBack, and only
// after the page broadcast.
bool VisitorChats::VisitorPage(const std::string& vid, const std::string& url, const std::string& title) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    if (!v) return false;
    std::time_t now = std::time(nullptr);
    const bool returning = st_.MayReturn(*v);
    if (v->left && !returning) {
        v->left = false;
        st_.SaveVisitor(*v);
    }
    v->pages.push_back({url, title, now});
    st_.SavePage(*v, v->pages.back());
    // The page tells the operators the visitor is back; then its chat goes on.
    st_.Broadcast(v->site, kVisitorChangePage, JoinFields({vid, std::to_string(now), url, title}));
    if (returning) st_.ComeBack(*v);
    return true;
}

// A visitor's request to chat; returns the chat's rid, or nullopt for an unknown or left visitor.
// A used key changes nothing and returns the current chat's rid, or an empty string when there is
// none.
std::optional<std::string> VisitorChats::VisitorCall(const std::string& vid, const std::string& question,
                                                     const std::string& guestName, const std::string& key) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    if (!v || v->left) return std::nullopt;
    Chat* running = st_.CurrentChat(*v);
    if (ServiceState::KeyUsed(*v, key)) return running ? running->rid : std::string();
    std::time_t now = std::time(nullptr);
    if (running) {
        // Asked again while waiting or chatting (a page that had not heard yet): a line, not lost.
        if (!question.empty()) AddVisitorLine(*v, *running, question, /*plain=*/true, key, now);
        return running->rid;
    }
    // A new, different name is stored both on the visitor and as the guest's kept name.
    if (!guestName.empty() && guestName != v->guestName) {
        v->guestName = guestName;
        st_.SaveGuestName(v->site, v->guestId, guestName);
        st_.SaveVisitor(*v);
    }
    Chat& c = st_.NewChat(*v, now);
    c.question = question;
    // Only a chat with a question is saved at this point, and the question, escaped, becomes the
    // visitor's first transcript line.
    if (!question.empty()) {
        st_.SaveChat(c);
        st_.AddLine(c, st_.VisitorFragment(*v, XmlEscapeAttr(question), now));
    }
    // Clearing invitedBy makes any pending invitation unanswerable, since VisitorAnswerInvite
    // requires it.
    v->chatRid = c.rid;
    v->invitedBy.clear();
    // The frame carries the name as passed in, so it is empty when the request brought none, even
    // if a name is kept.
    st_.Broadcast(
        v->site, kVisitorCall,
        JoinFields({"1", "", vid, c.callId, v->guestId, c.rid, std::to_string(now), guestName, question}));
    const std::string rid = c.rid;
    // The question is the visitor's own first line; a page opened later shows it from here.
    std::vector<std::pair<std::string, std::string>> fields{{"rid", rid}, {"question", question}};
    if (!key.empty()) fields.emplace_back("key", key);
    st_.ToVisitor(*v, "calling", std::move(fields));
    return rid;
}

// A used key returns true before any chat is looked for, so a resent line still succeeds after the
// chat ended; a new line with no current chat returns false.
bool VisitorChats::VisitorSend(const std::string& vid, const std::string& msg, bool plain,
                               const std::string& key) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    Chat* c = v ? st_.CurrentChat(*v) : nullptr;
    if (v && ServiceState::KeyUsed(*v, key)) return true;
    if (!c) return false;
    AddVisitorLine(*v, *c, msg, plain, key, std::time(nullptr));
    return true;
}

bool VisitorChats::VisitorKeyUsed(const std::string& vid, const std::string& key) {
    std::shared_lock lock(st_.mu);
    const VisitorRec* v = st_.FindVisitor(vid);
    return v && ServiceState::KeyUsed(*v, key);
}

// Plain text is escaped as XML attribute text, and html is passed through unchanged. The line
// joins the transcript in both chat states. The operator gets the raw msg with its plain flag only
// while the chat is active. Lines written while calling wait as "mine" inbox entries until Accept
// calls DeliverWaitingLines.
void VisitorChats::AddVisitorLine(VisitorRec& v, Chat& c, const std::string& msg, bool plain,
                                  const std::string& key, std::time_t now) {
    const std::string html = plain ? XmlEscapeAttr(msg) : msg;
    st_.AddLine(c, st_.VisitorFragment(v, html, now));
    if (c.state == ChatState::Active)
        st_.ToOperator(v.site, c.opid, kVisitorMsg,
                       JoinFields({v.vid, std::to_string(now), plain ? "1" : "0", msg}));
    // The visitor's own line, so that every page of the visit shows the whole conversation; the chat
    // and the time say which request a line written while waiting belongs to.
    std::vector<std::pair<std::string, std::string>> fields{
        {"html", html}, {"rid", c.rid}, {"at", std::to_string(now)}};
    if (!key.empty()) fields.emplace_back("key", key);
    st_.ToVisitor(v, "mine", std::move(fields));
    if (c.state == ChatState::Active) st_.SendChatContent(c);
}

// Forwards this chat's "mine" entries in inbox order, each with its original time. The flag is "0"
// because the stored html is already escaped. Only entries still held in v.inbox can be delivered.
void VisitorChats::DeliverWaitingLines(VisitorRec& v, const Chat& c) {
    std::vector<std::pair<std::string, std::string>> lines;  // time, html
    for (const auto& e : v.inbox) {
        if (e.type != "mine") continue;
        // Copied into a map so that a missing rid, at or html reads as empty; an entry without rid
        // therefore never matches a chat.
        std::map<std::string, std::string> field(e.fields.begin(), e.fields.end());
        if (field["rid"] == c.rid) lines.emplace_back(field["at"], field["html"]);
    }
    for (const auto& [at, html] : lines)
        st_.ToOperator(v.site, c.opid, kVisitorMsg, JoinFields({v.vid, at, "0", html}));
    if (!lines.empty()) st_.SendChatContent(c);
}

// Forwards the visitor's text while it is still being typed, only in an active chat; false
// otherwise, including for an unknown visitor.
bool VisitorChats::VisitorType(const std::string& vid, const std::string& text) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    Chat* c = v ? st_.CurrentChat(*v) : nullptr;
    if (!c || c->state != ChatState::Active) return false;
    st_.ToOperator(v->site, c->opid, kVisitorPreMsg,
                   JoinFields({vid, std::to_string(std::time(nullptr)), text}));
    return true;
}

// Ends the current chat whether it is calling or active.
bool VisitorChats::VisitorCancel(const std::string& vid) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    Chat* c = v ? st_.CurrentChat(*v) : nullptr;
    if (!c) return false;
    st_.EndChat(*v, *c, false);
    return true;
}

// Refused (false) when the visitor has left, has no pending invitation, or is already in a chat.
// The invitation is used up either way. A decline, or an inviter whose account is gone, returns
// true without starting a chat.
bool VisitorChats::VisitorAnswerInvite(const std::string& vid, bool accept) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    if (!v || v->left || v->invitedBy.empty() || st_.CurrentChat(*v)) return false;
    const Account* op = st_.FindAccountById(v->site, v->invitedBy);
    v->invitedBy.clear();
    st_.Touched(ServiceState::Shared::Visitor, vid);
    if (!accept || !op) return true;
    std::time_t now = std::time(nullptr);
    st_.StartChat(*v, st_.NewChat(*v, now), *op, now);
    return true;
}

bool VisitorChats::VisitorLeave(const std::string& vid) {
    std::lock_guard lock(st_.mu);
    VisitorRec* v = st_.FindVisitor(vid);
    if (!v || v->left) return false;
    st_.Leave(*v);
    return true;
}

// Entries numbered above since, with every field converted from GBK to UTF-8 but n and type kept
// as they are; since 3 with entries 1 to 5 gives 4 and 5.
Json VisitorChats::InboxJson(const VisitorRec& v, long since) {
    Json arr = Json::array();
    for (const auto& e : v.inbox) {
        if (e.n <= since) continue;
        Json j = Json::object();
        j["n"] = e.n;
        j["type"] = e.type;
        for (const auto& [k, val] : e.fields) j[k] = GbkToUtf8(val);
        arr.push_back(std::move(j));
    }
    return arr;
}

// An unknown visitor gets nullopt at once. The attempt looks the visitor up again on each try,
// because the visitor may be gone by then, and a gone visitor yields nullopt. It returns an empty
// Delivery while nothing is new, unless holdOver is set (waitMs <= 0 on the first try) or the
// service is stopping. On the immediate path, done runs only after the lock is released.
void VisitorChats::VisitorInbox(const std::string& vid, long since, int waitMs, bool heartbeat,
                                std::function<void(std::optional<Json>)> done) {
    std::shared_lock lock(st_.mu);
    if (!st_.FindVisitor(vid)) {
        lock.unlock();
        return done(std::nullopt);
    }
    WaitQueue::Attempt attempt = [this, vid, since, heartbeat, done](bool holdOver) -> WaitQueue::Delivery {
        VisitorRec* v = st_.FindVisitor(vid);
        // Example: since 4 with the last entry numbered 4 is nothing new, while a last entry
        // numbered 5 gives an answer.
        if (!holdOver && !st_.stopping && v && (v->inbox.empty() || v->inbox.back().n <= since)) return {};
        std::optional<Json> out = v ? std::optional<Json>(InboxReply(*v, since, heartbeat)) : std::nullopt;
        return [out = std::move(out), done] { done(out); };
    };
    if (WaitQueue::Delivery now = attempt(waitMs <= 0)) {
        lock.unlock();
        return now();
    }
    st_.waits.Add(ServiceState::VisitorKey(vid),
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs), std::move(attempt));
}

// Blocks the calling thread until the callback has delivered an answer through the promise.
std::optional<Json> VisitorChats::VisitorInbox(const std::string& vid, long since, int waitMs,
                                               bool heartbeat) {
    std::promise<std::optional<Json>> answered;
    VisitorInbox(vid, since, waitMs, heartbeat,
                 [&answered](std::optional<Json> inbox) { answered.set_value(std::move(inbox)); });
    return answered.get_future().get();
}

// A heartbeat updates lastPoll, but marks the visitor touched in the shared state only once
// kSharedMomentSlack has passed since sharedPoll, so fast polling does not mark it each time.
Json VisitorChats::InboxReply(VisitorRec& v, long since, bool heartbeat) {
    if (heartbeat) {
        v.lastPoll = std::chrono::steady_clock::now();
        if (v.lastPoll - v.sharedPoll >= ServiceState::kSharedMomentSlack)
            st_.Touched(ServiceState::Shared::Visitor, v.vid);
    }
    Json out = Json::object();
    out["vid"] = v.vid;
    out["left"] = v.left;
    Chat* c = st_.CurrentChat(v);
    out["chat"] = c ? std::string(st_.ChatStateName(c->state)) : std::string("none");
    out["rid"] = c ? c->rid : std::string();
    // A waiting visitor's place among the site's requests, and whether it has waited long enough to be
    // offered the left-message form instead.
    out["queue"] = c ? st_.QueuePlace(*c) : 0;
    // True only for a calling chat that has waited offerMessageAfterS seconds: callTime 100, now
    // 160 and an option of 60 give true.
    out["offer_message"] = c && c->state == ChatState::Calling &&
                           std::time(nullptr) - c->callTime >= st_.options.offerMessageAfterS;
    out["events"] = InboxJson(v, since);
    return out;
}

// Visitors not left, in arrival order; with scriptedOnly, only those marked by MarkScripted.
std::vector<std::string> VisitorChats::LiveVisitors(bool scriptedOnly) {
    std::shared_lock lock(st_.mu);
    std::vector<std::string> out;
    for (const auto& vid : st_.visitorOrder) {
        const VisitorRec& v = st_.visitors[vid];
        if (!v.left && (!scriptedOnly || v.scripted)) out.push_back(vid);
    }
    return out;
}

void VisitorChats::MarkScripted(const std::string& vid) {
    std::lock_guard lock(st_.mu);
    if (VisitorRec* v = st_.FindVisitor(vid)) {
        v->scripted = true;
        st_.Touched(ServiceState::Shared::Visitor, vid);
    }
}

}  // namespace morvale::service
