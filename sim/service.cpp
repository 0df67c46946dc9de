/*
 * Simulates the chat service in memory: sites with operator accounts and reply libraries, operator
 * sessions that each keep a queue of numbered event frames, visitors with an inbox that is turned
 * into JSON, and chats linking a visitor to an operator. The request-facing methods take mu_, and
 * the helpers marked below assume it is held; queuing an operator event or a visitor entry
 * notifies cv_, which wakes the long waits in Subscribe and VisitorInbox. An operator event leaves
 * its queue in one of two ways: a command reply drains what no push has handed out, while
 * Subscribe hands out events past the client's Etag cursor, marks them viaPush and erases them
 * once a later cursor confirms them. A chat begins calling or at once active, ends as ended, and
 * StartChat, EndChat and Leave broadcast each step to the site's operators and the visitor.
 */
#include "service.h"

#include <algorithm>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "wire.h"

namespace morvale::sim {
namespace {

// Reply library every new site starts with, both in the constructor and in RegSite; FaqUpload
// replaces it per site and FaqDocument serves it.
constexpr const char* kDefaultFaq =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp \"&#160;\">]><root>"
    "<c n=\"常用语\"><i n=\"问候\">您好，请问有什么可以帮您？</i><i n=\"稍等\">请稍等，我帮您查一下。</i>"
    "<i n=\"结束\">感谢您的咨询，祝您生活愉快！</i></c>"
    "<c n=\"产品\"><i n=\"价格\">标准版每年980元，详情请看价格页面。</i>"
    "<i n=\"试用\">注册后可免费试用30天。</i></c></root>";

// Areas drawn at random for a visitor who arrives without one.
const char* const kAreas[] = {"北京市",       "上海市",       "广东省广州市", "广东省深圳市", "浙江省杭州市",
                              "江苏省南京市", "四川省成都市", "湖北省武汉市", "福建省厦门市", "山东省青岛市"};

// Stored text is GBK; the JSON outputs (inbox fields, snapshot) convert it to UTF-8 here.
std::string Utf8(const std::string& gbk) { return GbkToUtf8(gbk); }

// Events that a fresh visitor list makes obsolete when they have not been sent yet.
bool CoveredBySnapshot(int type) {
    switch (type) {
        case kVisitorAdd:
        case kVisitorChangePage:
        case kVisitorLeft:
        case kVisitorCall:
        case kVisitorEndCall:
        case kVisitorChat:
        case kVisitorEndChat:
        case kVisitorTransfer:
        case kVisitorGuest:
            return true;
        // Operator, reply-library and any other events stay queued and follow the snapshot in
        // VisitorList.
        default:
            return false;
    }
}

// Reads a ChatState cast to int; any value but 0 or 1 reads as ended.
const char* ChatStateName(int s) {
    switch (s) {
        case 0:
            return "calling";
        case 1:
            return "active";
        default:
            return "ended";
    }
}

}  // namespace

// A site record is made the first time one of its accounts appears: aspIds count from 1001 in that
// order, and accounts without an opid get 2001 upward. Example: accounts of sites a, a, b with no
// opids give a=1001, b=1002 and opids 2001, 2002, 2003; an account with its own opid keeps it and
// takes no number.
Service::Service(std::vector<Account> accounts, ServiceOptions options)
    : options_(std::move(options)), accounts_(std::move(accounts)), rng_(options_.seed) {
    int asp = 1001, op = 2001;
    for (auto& a : accounts_) {
        auto [it, added] = sites_.try_emplace(a.site);
        if (added) {
            it->second.name = a.site;
            it->second.aspId = std::to_string(asp++);
            it->second.faqXml = kDefaultFaq;
            it->second.leaveMsgCount = 2;
        }
        if (a.opid.empty()) a.opid = std::to_string(op++);
    }
}

// ---------------------------------------------------------------- helpers (under mu_)

std::string Service::NewSessionId() {
    // Draws 26 characters from the 36 below with rng_, drawing again on a clash with any id in
    // sessions_, invalid and retired records included, since they stay in the map.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> pick(0, 35);
    for (;;) {
        std::string id;
        for (int i = 0; i < 26; ++i) id += kChars[pick(rng_)];
        if (!sessions_.count(id)) return id;
    }
}

// Returns the prefix and the counter's current value, then advances the counter: 'R' with counter
// 7 gives R7 and leaves 8.
std::string Service::NextId(char prefix, long& counter) {
    return std::string(1, prefix) + std::to_string(counter++);
}

// Invalid sessions stay in the map but are not found. Every successful lookup refreshes lastSeen,
// so commands, the web pages' session lookups and the repeated checks of a waiting subscription
// all keep the session from expiring.
Service::SessionRec* Service::FindSession(const std::string& sid) {
    auto it = sessions_.find(sid);
    if (it == sessions_.end() || !it->second.valid) return nullptr;
    it->second.lastSeen = std::chrono::steady_clock::now();
    return &it->second;
}

// First match by exact site and login; RegSite stores both lower-cased, the constructor keeps them
// as given.
const Account* Service::FindAccount(const std::string& site, const std::string& login) const {
    for (const auto& a : accounts_)
        if (a.site == site && a.login == login) return &a;
    return nullptr;
}

const Account* Service::FindAccountById(const std::string& site, const std::string& opid) const {
    for (const auto& a : accounts_)
        if (a.site == site && a.opid == opid) return &a;
    return nullptr;
}

// Null when the session's operator has no account in the site, and the callers then skip the
// action.
const Account* Service::AccountOf(const SessionRec& s) const { return FindAccountById(s.site, s.opid); }

Service::VisitorRec* Service::FindVisitor(const std::string& vid) {
    auto it = visitors_.find(vid);
    return it == visitors_.end() ? nullptr : &it->second;
}

Service::Chat* Service::FindChat(const std::string& rid) {
    auto it = chats_.find(rid);
    return it == chats_.end() ? nullptr : &it->second;
}

// A chat id still pointing at an ended chat counts as no current chat, so only a calling or active
// chat is returned.
Service::Chat* Service::CurrentChat(VisitorRec& v) {
    if (v.chatRid.empty()) return nullptr;
    Chat* c = FindChat(v.chatRid);
    return c && c->state != ChatState::Ended ? c : nullptr;
}

// Sessions idle longer than sessionTimeoutS lose validity and their queue but stay in the map.
// Expire marks a visitor left only once it has polled with a heartbeat (lastPoll set) and then
// been quiet for 90 seconds; one that never sent a heartbeat is never expired here. The notify
// wakes subscriptions so they see their session gone.
void Service::Expire() {
    auto now = std::chrono::steady_clock::now();
    for (auto& [id, s] : sessions_) {
        if (s.valid && now - s.lastSeen > std::chrono::seconds(options_.sessionTimeoutS)) {
            s.valid = false;
            s.events.clear();
        }
    }
    // A browser page or scripted visitor polls its inbox all the time; one that stopped has closed the page.
    for (auto& [vid, v] : visitors_)
        if (!v.left && v.lastPoll != std::chrono::steady_clock::time_point{} &&
            now - v.lastPoll > std::chrono::seconds(90))
            Leave(v);
    cv_.notify_all();
}

// The running chat ends first, so operators get its end-call or end-chat event before the
// visitor-left event.
void Service::Leave(VisitorRec& v) {
    if (Chat* c = CurrentChat(v)) EndChat(v, *c, false);
    v.left = true;
    v.invitedBy.clear();
    Broadcast(v.site, kVisitorLeft, JoinFields({v.vid, std::to_string(std::time(nullptr))}));
}

// Event ids rise by one per session and are built into the frame; they are what Subscribe's Etag
// cursor counts.
void Service::Queue(SessionRec& s, int type, const std::string& payload) {
    Event e;
    e.id = s.nextEvent++;
    e.stamp = std::time(nullptr);
    e.type = type;
    e.frame = Frame(type, e.id, payload);
    s.events.push_back(std::move(e));
    cv_.notify_all();
}

// except skips one session, so that a sign-in is not announced in its own queue.
void Service::Broadcast(const std::string& site, int type, const std::string& payload,
                        const SessionRec* except) {
    for (auto& [id, s] : sessions_)
        if (s.valid && s.site == site && &s != except) Queue(s, type, payload);
}

// Every valid session of that one operator, several when it is signed in more than once.
void Service::ToOperator(const std::string& site, const std::string& opid, int type,
                         const std::string& payload) {
    for (auto& [id, s] : sessions_)
        if (s.valid && s.site == site && s.opid == opid) Queue(s, type, payload);
}

// Every other operator of the site; sessions of opid itself get nothing even when several are
// open.
void Service::ToOthers(const std::string& site, const std::string& opid, int type,
                       const std::string& payload) {
    for (auto& [id, s] : sessions_)
        if (s.valid && s.site == site && s.opid != opid) Queue(s, type, payload);
}

// Inbox numbers keep rising after trimming to the newest 500 entries, so a poller's since cursor
// stays valid; one more than 500 behind loses the oldest.
void Service::ToVisitor(VisitorRec& v, std::string type,
                        std::vector<std::pair<std::string, std::string>> fields) {
    v.inbox.push_back({v.nextInbox++, std::move(type), std::move(fields)});
    if (v.inbox.size() > 500) v.inbox.erase(v.inbox.begin());
    cv_.notify_all();
}

// Events a push has handed out stay until a later cursor confirms them; all others move, in queue
// order, into the command reply.
std::string Service::DrainForCommand(SessionRec& s) {
    std::string out;
    std::deque<Event> kept;
    for (auto& e : s.events) {
        if (e.viaPush) {
            kept.push_back(std::move(e));
        } else {
            out += e.frame;
        }
    }
    s.events = std::move(kept);
    return out;
}

// The caller's own frames come before the drained queue.
Reply Service::CommandReply(SessionRec& s, std::string frames) {
    Reply r;
    r.body = std::move(frames) + DrainForCommand(s);
    // An empty body counts as a failed request on the workbench's side: say something frameless.
    if (r.body.empty()) r.body = "ok";
    return r;
}

// The relogin frame carries event id 0 and an empty payload.
Reply Service::MustRelogin() {
    Reply r;
    r.body = Frame(kOpMustRelogin, 0, "");
    return r;
}

// Id of a valid session of that operator, or empty when none is signed in; Transfer uses it as the
// online test.
std::string Service::SessionIdOfOp(const std::string& site, const std::string& opid) {
    for (auto& [id, s] : sessions_)
        if (s.valid && s.site == site && s.opid == opid) return id;
    return {};
}

// The message html is inserted as the caller passes it; SendFile passes its own link markup.
std::string Service::OperatorFragment(const Account& a, const std::string& html, std::time_t t) {
    return "<div class='inMsg'><div class='titleTag'><span class='nameTag'>" + a.name +
           "</span>说：<span class='createTime'>(" + ChinaTimeText(t) + ")</span></div><div class='msg'>" +
           html + "</div></div>";
}

std::string Service::VisitorFragment(const VisitorRec& v, const std::string& html, std::time_t t) {
    // Without a guest name the label is a fixed word with the IP in brackets; with one, it is the
    // name with the area in brackets. Only the label is attribute-escaped here; callers escape
    // plain messages before passing them.
    std::string name = v.guestName.empty() ? "访客[" + v.ip + "]" : v.guestName + "[" + v.area + "]";
    return "<div class='outMsg'><div class='titleTag'><span class='nameTag'>" + XmlEscapeAttr(name) +
           "</span>说：<span class='createTime'>(" + ChinaTimeText(t) + ")</span></div><div class='msg'>" +
           html + "</div></div>";
}

// Lines are joined with CRLF before URL-encoding, so a transcript of lines a and b goes out as the
// encoding of a\r\nb; the chat's own operator is left out.
void Service::SendChatContent(const Chat& c) {
    std::string transcript;
    for (size_t i = 0; i < c.transcript.size(); ++i) {
        if (i) transcript += "\r\n";
        transcript += c.transcript[i];
    }
    std::time_t now = std::time(nullptr);
    ToOthers(c.site, c.opid, kVisitorChatContent,
             JoinFields({c.vid, c.rid, c.callId, UrlEncode(transcript), std::to_string(now)}));
}

// Shared by an answered call, a forced chat and an accepted invitation; it clears any pending
// invitation, and the last three fields of the chat event are always empty.
void Service::StartChat(VisitorRec& v, Chat& c, const Account& op, std::time_t now) {
    c.state = ChatState::Active;
    c.opid = op.opid;
    c.startTime = now;
    v.chatRid = c.rid;
    v.invitedBy.clear();
    Broadcast(v.site, kVisitorChat,
              JoinFields({v.vid, std::to_string(now), c.rid, op.opid, op.login, op.name, "", "", ""}));
    ToVisitor(v, "chat", {{"rid", c.rid}, {"opname", op.name}});
}

// What operators hear depends on the state before: a calling chat sends end-call with its call id,
// an active one end-chat, an already ended one nothing; the visitor gets closed in every case.
// byOperator only fills the by field.
void Service::EndChat(VisitorRec& v, Chat& c, bool byOperator) {
    std::time_t now = std::time(nullptr);
    if (c.state == ChatState::Calling) {
        Broadcast(v.site, kVisitorEndCall, JoinFields({v.vid, c.callId, std::to_string(now)}));
    } else if (c.state == ChatState::Active) {
        Broadcast(v.site, kVisitorEndChat, JoinFields({v.vid, std::to_string(now)}));
    }
    c.state = ChatState::Ended;
    c.endTime = now;
    c.transferTo.clear();
    // Cleared only while this chat is still the visitor's current one, so an older chat cannot
    // unlink a newer one.
    if (v.chatRid == c.rid) v.chatRid.clear();
    ToVisitor(v, "closed", {{"rid", c.rid}, {"by", byOperator ? "operator" : "visitor"}});
}

// Visitors appear in arrival order; left ones and other sites are skipped. Operator fields are
// filled only for an active chat, so a visitor whose request is still calling shows an empty rid.
// Every value passes CleanField and attribute escaping.
std::string Service::VisitorListXml(const std::string& site) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?><visitors>";
    for (const auto& vid : visitorOrder_) {
        // VisitorArrive stores each id it appends to visitorOrder_, so operator[] finds an
        // existing record here.
        VisitorRec& v = visitors_[vid];
        if (v.site != site || v.left) continue;
        const Page* page = v.pages.empty() ? nullptr : &v.pages.back();
        std::string rid, opid, oplogin, opname, start;
        if (Chat* c = CurrentChat(v); c && c->state == ChatState::Active) {
            const Account* op = FindAccountById(site, c->opid);
            rid = c->rid;
            opid = c->opid;
            oplogin = op ? op->login : "";
            opname = op ? op->name : "";
            start = std::to_string(c->startTime);
        }
        auto attr = [&](const char* name, const std::string& value) {
            xml += ' ';
            xml += name;
            xml += "=\"";
            xml += XmlEscapeAttr(CleanField(value));
            xml += '"';
        };
        xml += "<v";
        attr("vid", v.vid);
        attr("time", std::to_string(v.arrive));
        attr("pages", std::to_string(v.pages.size()));
        attr("ip", v.ip);
        attr("area", v.area);
        attr("url", page ? page->url : "");
        attr("title", page ? page->title : "");
        attr("refer", v.referUrl);
        attr("keyname", v.keyname);
        attr("keyvalue", v.keyvalue);
        attr("gid", v.guestId);
        attr("gname", v.guestName);
        attr("rid", rid);
        attr("opid", opid);
        attr("oplogin", oplogin);
        attr("opname", opname);
        attr("start", start);
        xml += "/>";
    }
    xml += "</visitors>";
    return xml;
}

// ---------------------------------------------------------------- sign-in

Reply Service::CheckSite(const std::string& site) {
    // Exact lookup: 1 when the site exists, 0 otherwise.
    std::lock_guard lock(mu_);
    return {Frame(kCheckSite, 0, sites_.count(site) ? "1" : "0"), {}, 200};
}

// Registration needs a non-empty site and user, a password of at least six bytes and a site not
// yet taken; the password keeps its case and email is unused. The new opid is 2001 plus the
// account count and the aspId 1001 plus the site count, so with three accounts and two sites they
// are 2004 and 1003. Any failure just answers 0.
Reply Service::RegSite(const std::string& typedSite, const std::string& typedUser, const std::string& pass,
                       const std::string& email) {
    (void)email;
    // Site IDs and operator names are case-blind: the workbench signs in with them lower-cased.
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    const std::string site = lower(typedSite), user = lower(typedUser);
    std::lock_guard lock(mu_);
    bool ok = !site.empty() && !user.empty() && pass.size() >= 6 && !sites_.count(site);
    if (ok) {
        Account a{site, user, pass, user, true, false, ""};
        a.opid = std::to_string(2001 + static_cast<int>(accounts_.size()));
        accounts_.push_back(a);
        SiteRec rec;
        rec.name = site;
        rec.aspId = std::to_string(1001 + static_cast<int>(sites_.size()));
        rec.faqXml = kDefaultFaq;
        sites_[site] = rec;
    }
    return {Frame(kRegSite, 0, ok ? "1" : "0"), {}, 200};
}

// A known site gets the service's base URL, hostBase plus realPrefix; an unknown one gets 0.
Reply Service::LoginServer(const std::string& site, const std::string& hostBase) {
    std::lock_guard lock(mu_);
    return {Frame(kLoginServer, 0, sites_.count(site) ? hostBase + options_.realPrefix : "0"), {}, 200};
}

Reply Service::Login(const std::string& site, const std::string& user, const std::string& pass,
                     const std::string& cookieSid, const std::string& hostBase) {
    std::lock_guard lock(mu_);
    // Expiring first means a timed-out session under this cookie cannot count as still signed in.
    Expire();
    // Every refusal is a login frame with status 0, the message and an optional link.
    auto refuse = [](const std::string& text, const std::string& link) {
        return Reply{Frame(kLogin, 0, JoinFields({"0", text, link})), {}, 200};
    };
    auto siteIt = sites_.find(site);
    if (siteIt == sites_.end()) return refuse("网站ID不存在，请检查后重新输入", "");
    const Account* a = FindAccount(site, user);
    // An unknown login and a wrong password share one message.
    if (!a || a->password != pass) return refuse("工号或密码错误，请重新输入", "");
    if (a->expired)
        return refuse("该网站的服务已到期，请续费后再登录",
                      hostBase + options_.realPrefix + "/reg/renew.php?site=" + site);

    // The same cookie jar signing in again keeps its session id (a PHP session survives a re-login),
    // so the workbench's push channel stays the same.
    // With newSessionIds the service hands out a fresh id instead, and the old channel becomes one
    // that nobody publishes to any more.
    std::string id;
    // The cookie's old session is reused only when it belongs to the same site and operator;
    // another operator's cookie leads to a fresh id.
    auto old = sessions_.find(cookieSid);
    if (old != sessions_.end() && old->second.site == site && old->second.opid == a->opid) {
        if (options_.newSessionIds) {
            old->second.valid = false;
            old->second.retired = true;
            old->second.events.clear();
        } else {
            id = cookieSid;
        }
    }
    if (id.empty()) id = NewSessionId();
    // A session signing in again keeps what is queued for it, including events handed to a
    // subscription whose reply never arrived: its push cursor goes on, so they come again once.
    SessionRec& s = sessions_[id];
    // Only a record that is already a valid session under this id keeps its queue; the event
    // counter and push ticket are carried over in every case, so event ids keep rising.
    const bool again = s.id == id && s.valid;
    std::deque<Event> keepEvents = again ? std::move(s.events) : std::deque<Event>{};
    std::int64_t keepNext = s.nextEvent;
    std::uint64_t keepTicket = s.pushTicket;
    // Everything else, status included, returns to its defaults.
    s = SessionRec{};
    s.id = id;
    s.site = site;
    s.opid = a->opid;
    s.loginTime = std::time(nullptr);
    s.lastSeen = std::chrono::steady_clock::now();
    s.events = std::move(keepEvents);
    s.nextEvent = keepNext;
    s.pushTicket = keepTicket + 1;  // a subscription still waiting from before answers now
    // Other sessions of the site hear of the sign-in; this one does not.
    Broadcast(site, kOpLogin, JoinFields({a->opid, id, std::to_string(s.loginTime)}), &s);

    Reply r;
    // Fields: success flag, session id, aspId, site, opid, login, display name, admin flag,
    // reply-library path, leave-message count and push interval.
    r.body = Frame(
        kLogin, 0,
        JoinFields({"1", id, siteIt->second.aspId, site, a->opid, a->login, a->name, a->admin ? "1" : "0",
                    "/faq/" + site + ".xml", std::to_string(siteIt->second.leaveMsgCount),
                    std::to_string(options_.pushIntervalMs)}));
    // The cookie lets later commands and a repeat sign-in carry the id.
    r.headers.emplace_back("Set-Cookie", "PHPSESSID=" + id + "; path=/");
    cv_.notify_all();
    return r;
}

// ---------------------------------------------------------------- commands

Reply Service::KeepAlive(const std::string& sid) {
    {
        // The lock is released before Touch, which takes mu_ itself.
        std::lock_guard lock(mu_);
        Expire();
    }
    return Touch(sid);
}

// A valid session gets its unsent events, or ok when there are none.
Reply Service::Touch(const std::string& sid) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    return CommandReply(*s);
}

Reply Service::SetStatus(const std::string& sid, const std::string& action) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    // Any other word is ignored without error, and no other operator is told of the change here.
    static const char* const kWords[] = {"online", "busy", "away", "hide", "offline"};
    if (std::find(std::begin(kWords), std::end(kWords), action) != std::end(kWords)) s->status = action;
    return CommandReply(*s);
}

Reply Service::VisitorList(const std::string& sid) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    // Unsent visitor events are part of the snapshot now; the rest follows it.
    std::string later;
    std::deque<Event> kept;
    // Example: a queue of a pushed event, an unsent visitor-add and an unsent library change keeps
    // the pushed one, drops the visitor-add and moves the library change behind the snapshot.
    for (auto& e : s->events) {
        if (e.viaPush)
            kept.push_back(std::move(e));
        else if (!CoveredBySnapshot(e.type))
            later += e.frame;
    }
    s->events = std::move(kept);
    std::string out = Frame(kVisitorAll, 0, VisitorListXml(s->site));
    // The list has no place for pending requests: they follow as request events.
    for (const auto& vid : visitorOrder_) {
        VisitorRec& v = visitors_[vid];
        if (v.site != s->site || v.left) continue;
        Chat* c = CurrentChat(v);
        if (!c) continue;
        // A visitor still calling repeats its request as type 1; an active chat with a pending
        // transfer repeats it as type 2, stamped with the current time.
        if (c->state == ChatState::Calling) {
            out += Frame(kVisitorCall, 0,
                         JoinFields({"1", "", v.vid, c->callId, v.guestId, c->rid,
                                     std::to_string(c->callTime), v.guestName, c->question}));
        } else if (!c->transferTo.empty()) {
            const Account* to = FindAccountById(s->site, c->transferTo);
            out += Frame(kVisitorCall, 0,
                         JoinFields({"2", "", v.vid, c->transferCallId, c->rid,
                                     std::to_string(std::time(nullptr)), c->transferTo, to ? to->name : ""}));
        }
    }
    // The queue now holds only pushed events, so CommandReply adds nothing to this body.
    return CommandReply(*s, out + later);
}

// Answers either a calling request, starting the chat for this operator, or a transfer offered to
// this operator, which moves the chat over; any other case changes nothing and still answers
// normally. Once a call is answered the chat is active, so a second operator's accept changes
// nothing.
Reply Service::Accept(const std::string& sid, const std::string& rid) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    const Account* op = AccountOf(*s);
    Chat* c = FindChat(rid);
    VisitorRec* v = c ? FindVisitor(c->vid) : nullptr;
    if (op && c && v && c->site == s->site) {
        std::time_t now = std::time(nullptr);
        if (c->state == ChatState::Calling) {
            StartChat(*v, *c, *op, now);
        } else if (c->state == ChatState::Active && c->transferTo == op->opid) {
            std::string transcript;
            for (size_t i = 0; i < c->transcript.size(); ++i) {
                if (i) transcript += "\r\n";
                transcript += c->transcript[i];
            }
            // The transfer's call id becomes the chat's call id, so typing notices must use it
            // afterwards; the transcript goes out joined by CRLF but not URL-encoded.
            c->transferFrom = c->opid;
            c->opid = op->opid;
            c->transferTo.clear();
            c->callId = c->transferCallId;
            Broadcast(
                s->site, kVisitorTransfer,
                JoinFields({v->vid, c->rid, op->opid, op->login, op->name, std::to_string(now), transcript}));
            ToVisitor(*v, "transfer", {{"rid", c->rid}, {"opname", op->name}});
        }
    }
    return CommandReply(*s);
}

Reply Service::Invite(const std::string& sid, const std::string& vid) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    const Account* op = AccountOf(*s);
    VisitorRec* v = FindVisitor(vid);
    // Only a present visitor with no running chat; a later invitation replaces the earlier
    // inviter, and the visitor answers through VisitorAnswerInvite.
    if (op && v && v->site == s->site && !v->left && !CurrentChat(*v)) {
        v->invitedBy = op->opid;
        ToVisitor(*v, "invite", {{"opname", op->name}});
    }
    return CommandReply(*s);
}

Reply Service::InitialChat(const std::string& sid, const std::string& vid) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    const Account* op = AccountOf(*s);
    VisitorRec* v = FindVisitor(vid);
    // Starts an active chat at once, with no request event and no question; the visitor learns of
    // it only from the chat inbox entry.
    if (op && v && v->site == s->site && !v->left && !CurrentChat(*v)) {
        std::time_t now = std::time(nullptr);
        Chat c;
        c.rid = NextId('R', nextChat_);
        c.callId = NextId('C', nextCall_);
        c.vid = v->vid;
        c.site = v->site;
        c.guestId = v->guestId;
        c.callTime = now;
        chatOrder_.push_back(c.rid);
        // StartChat has to change the copy held in chats_, not the local c, so it gets the stored
        // reference.
        Chat& stored = chats_[c.rid] = c;
        StartChat(*v, stored, *op, now);
    }
    return CommandReply(*s);
}

Reply Service::SendMsg(const std::string& sid, const std::string& vid, const std::string& rid,
                       const std::string& msg) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    const Account* op = AccountOf(*s);
    Chat* c = FindChat(rid);
    VisitorRec* v = FindVisitor(vid);
    // Only the chat's owner may write, only while the chat is active and only for its own visitor;
    // the message html goes unchanged into the transcript and the visitor's inbox, and the other
    // operators get the updated transcript.
    if (op && c && v && c->vid == vid && c->state == ChatState::Active && c->opid == op->opid) {
        std::time_t now = std::time(nullptr);
        c->transcript.push_back(OperatorFragment(*op, msg, now));
        ToVisitor(*v, "msg",
                  {{"rid", rid}, {"opname", op->name}, {"html", msg}, {"time", ChinaTimeText(now)}});
        SendChatContent(*c);
    }
    return CommandReply(*s);
}

Reply Service::Typing(const std::string& sid, const std::string& chatSid, const std::string& callId,
                      bool typing) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    // The typing notice names the chat by its request id; chats that began without a request (invited
    // or forced) have none, so an empty key means this operator's most recent running chat.
    Chat* found = nullptr;
    // Newest chats first, this operator's active ones only. Example: callId C5 matches the chat
    // whose call id is C5; an empty callId with chatSid V3 picks the newest such chat with visitor
    // V3; both empty pick the newest of all.
    for (auto it = chatOrder_.rbegin(); it != chatOrder_.rend() && !found; ++it) {
        Chat& c = chats_[*it];
        if (c.site != s->site || c.state != ChatState::Active || c.opid != s->opid) continue;
        if (!callId.empty() ? c.callId == callId : (chatSid.empty() || c.vid == chatSid)) found = &c;
    }
    if (found) {
        if (VisitorRec* v = FindVisitor(found->vid)) ToVisitor(*v, "typing", {{"on", typing ? "1" : "0"}});
    }
    return CommandReply(*s);
}

Reply Service::CloseChat(const std::string& sid, const std::string& vid, const std::string& rid) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    Chat* c = FindChat(rid);
    VisitorRec* v = FindVisitor(vid);
    // Only the owner's active chat closes here; a request that is still calling is not closed by
    // this command.
    if (c && v && c->vid == vid && c->site == s->site && c->state == ChatState::Active && c->opid == s->opid)
        EndChat(*v, *c, true);
    return CommandReply(*s);
}

Reply Service::SetGuest(const std::string& sid, const std::string& guestId, const std::string& name) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    // The key may be a guest id or a visitor id. Example: SetGuest with V4 on visitor V4, whose
    // guest id is something else, makes V4 its guest id and sets the name. The name is remembered
    // per site so later arrivals with that guest id get it, and operators hear of it only when
    // something matched.
    if (!guestId.empty()) {
        bool known = false;
        for (auto& [vid, v] : visitors_) {
            if (v.site != s->site) continue;
            if (v.guestId == guestId) {
                v.guestName = name;
                known = true;
            } else if (v.vid == guestId) {
                v.guestId = guestId;
                v.guestName = name;
                known = true;
            }
        }
        if (known) {
            sites_[s->site].guestNames[guestId] = name;
            Broadcast(s->site, kVisitorGuest, JoinFields({guestId, name}));
        }
    }
    return CommandReply(*s);
}

Reply Service::SendFile(const std::string& sid, const std::string& vid, const std::string& rid,
                        const std::string& fileName, const std::string& bytes) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    const Account* op = AccountOf(*s);
    Chat* c = FindChat(rid);
    VisitorRec* v = FindVisitor(vid);
    // Same conditions as SendMsg: the owner's active chat with this visitor.
    if (op && c && v && c->vid == vid && c->state == ChatState::Active && c->opid == op->opid) {
        // The part's file name is the sender's full local path, in either separator style. The name
        // is GBK, whose second bytes may be "\\" (0x5C): a separator only where a character starts.
        std::string name = fileName;
        size_t cut = std::string::npos;
        // Example: C:\docs\a.txt is cut after the last backslash to a.txt. A GBK lead byte (0x81
        // to 0xFE) skips its second byte, so a 0x5C trail byte is not taken for a separator; a
        // name ending in a separator becomes file.
        for (size_t i = 0; i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (c == '/' || c == '\\') cut = i;
            if (c >= 0x81 && c <= 0xFE && i + 1 < name.size()) ++i;
        }
        if (cut != std::string::npos) name = name.substr(cut + 1);
        if (name.empty()) name = "file";
        // Files get rising numeric ids and stay in files_; the link URL-encodes the cut name and
        // the transcript line escapes it.
        std::string id = std::to_string(nextFile_++);
        files_[id] = {name, bytes};
        std::string url = "/files/" + id + "/" + UrlEncode(name);
        std::time_t now = std::time(nullptr);
        c->transcript.push_back(OperatorFragment(
            *op, "发送文件：<a href='" + url + "' target='_blank'>" + XmlEscapeAttr(name) + "</a>", now));
        ToVisitor(*v, "file",
                  {{"rid", rid},
                   {"opname", op->name},
                   {"name", name},
                   {"url", url},
                   {"size", std::to_string(bytes.size())}});
        SendChatContent(*c);
    }
    return CommandReply(*s);
}

Reply Service::FaqUpload(const std::string& sid, const std::string& bytes) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    const Account* op = AccountOf(*s);
    // Only an admin's upload containing <root anywhere replaces the library; anything else is
    // ignored and answers like a plain command.
    if (!op || !op->admin || bytes.find("<root") == std::string::npos) return CommandReply(*s);
    sites_[s->site].faqXml = bytes;
    // The change goes to every session of the site, the uploader included, so the uploader's reply
    // holds the upload-ok frame followed by its own library-changed event.
    Broadcast(s->site, kFaqChanged, JoinFields({"/faq/" + s->site + ".xml"}));
    return CommandReply(*s, Frame(kFaqUpOk, 0, ""));
}

Reply Service::FaqRefresh(const std::string& sid) {
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    // Queued only for this session and drained at once, so the change event comes back in this
    // very reply.
    Queue(*s, kFaqChanged, JoinFields({"/faq/" + s->site + ".xml"}));
    return CommandReply(*s);
}

Reply Service::Clean(const std::string& sid) {
    std::lock_guard lock(mu_);
    // Expiry runs first, so a caller whose own session has just timed out gets the relogin frame.
    Expire();
    SessionRec* s = FindSession(sid);
    if (!s) return MustRelogin();
    return CommandReply(*s);
}

// ---------------------------------------------------------------- push subscription

Reply Service::Subscribe(const std::string& channel, const std::string& ifModifiedSince,
                         const std::string& ifNoneMatch) {
    std::unique_lock lock(mu_);
    Reply r;
    r.headers.emplace_back("Cache-Control", "no-cache");
    // Channels are named op_ plus a session id; any other name yields an empty id and the relogin
    // answer.
    std::string sid = channel.rfind("op_", 0) == 0 ? channel.substr(3) : std::string();
    SessionRec* s = FindSession(sid);
    auto retired = sessions_.find(sid);
    // A session retired by a sign-in with newSessionIds is held until pushHoldMs runs out or the
    // service stops, then answered 304 echoing the cursor headers (0 when absent).
    if (!s && retired != sessions_.end() && retired->second.retired) {
        // A channel nobody publishes to: the hold runs out without an event.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.pushHoldMs);
        cv_.wait_until(lock, deadline, [&] { return stopping_; });
        r.status = 304;
        r.headers.emplace_back("Last-Modified", ifModifiedSince.empty() ? "0" : ifModifiedSince);
        r.headers.emplace_back("Etag", ifNoneMatch.empty() ? "0" : ifNoneMatch);
        return r;
    }
    // An unknown or invalid session gets the relogin frame at once, with the cursor headers
    // echoed.
    if (!s) {
        r.body = Frame(kOpMustRelogin, 0, "");
        r.headers.emplace_back("Last-Modified", ifModifiedSince.empty() ? "0" : ifModifiedSince);
        r.headers.emplace_back("Etag", ifNoneMatch.empty() ? "0" : ifNoneMatch);
        return r;
    }
    std::int64_t acked = 0;
    try {
        // The Etag is the last event id the client holds; a missing or unparsable one counts as 0.
        acked = ifNoneMatch.empty() ? 0 : std::stoll(ifNoneMatch);
    } catch (...) {
        acked = 0;
    }
    // Entries confirmed by the cursor are gone; events handed to a subscription before but not confirmed
    // are handed out again (their reply did not arrive).
    std::erase_if(s->events, [&](const Event& e) { return e.viaPush && e.id <= acked; });

    // Each subscription takes a new ticket, so only the newest one per channel is answered with
    // events; an older one wakes, finds its ticket stale and answers 304.
    std::uint64_t ticket = ++s->pushTicket;
    cv_.notify_all();  // an older subscription of this channel answers now
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.pushHoldMs);
    // Wakes on shutdown, a lost session, a newer ticket or any event past the cursor, whether
    // pushed before or not.
    auto ready = [&] {
        SessionRec* cur = FindSession(sid);
        if (stopping_ || !cur || cur->pushTicket != ticket) return true;
        for (const auto& e : cur->events)
            if (e.id > acked) return true;
        return false;
    };
    cv_.wait_until(lock, deadline, ready);
    s = FindSession(sid);
    // The session may have expired or been forced out during the wait.
    if (!s) {
        r.body = Frame(kOpMustRelogin, 0, "");
        r.headers.emplace_back("Last-Modified", ifModifiedSince.empty() ? "0" : ifModifiedSince);
        r.headers.emplace_back("Etag", ifNoneMatch.empty() ? "0" : ifNoneMatch);
        return r;
    }
    const Event* last = nullptr;
    // Example: cursor 12 with queued events 13 and 14 hands out both, marks them viaPush so
    // command replies skip them, and sets Etag 14; events at or below the cursor that were never
    // pushed stay for the next command reply.
    if (s->pushTicket == ticket) {
        for (auto& e : s->events) {
            if (e.id <= acked) continue;
            e.viaPush = true;
            r.body += e.frame;
            last = &e;
        }
    }
    if (last) {
        r.headers.emplace_back("Last-Modified", HttpDate(last->stamp));
        r.headers.emplace_back("Etag", std::to_string(last->id));
    } else {
        r.status = 304;  // nothing new: the cursor stays
        r.headers.emplace_back("Last-Modified", ifModifiedSince.empty() ? "0" : ifModifiedSince);
        r.headers.emplace_back("Etag", ifNoneMatch.empty() ? "0" : ifNoneMatch);
    }
    return r;
}

std::optional<std::string> Service::FaqDocument(const std::string& site) {
    std::lock_guard lock(mu_);
    auto it = sites_.find(site);
    if (it == sites_.end()) return std::nullopt;
    // Returns a copy of the site's library, or nothing for an unknown site.
    return it->second.faqXml;
}

// Looks up a file stored by SendFile and returns a copy of it.
std::optional<Service::StoredFile> Service::File(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------- web pages

std::optional<SessionView> Service::Session(const std::string& sid) {
    // Also refreshes lastSeen; nothing when the session is invalid or its account is gone.
    std::lock_guard lock(mu_);
    SessionRec* s = FindSession(sid);
    if (!s) return std::nullopt;
    const Account* a = AccountOf(*s);
    if (!a) return std::nullopt;
    return SessionView{s->id, s->site, a->opid, a->login, a->name, s->status, a->admin};
}

// Each account of the site appears, offline unless a valid session exists; with several sessions
// the status of the last one met is shown.
std::vector<OperatorView> Service::Operators(const std::string& site) {
    std::lock_guard lock(mu_);
    std::vector<OperatorView> out;
    for (const auto& a : accounts_) {
        if (a.site != site) continue;
        OperatorView o{a.opid, a.login, a.name, "offline", false};
        for (auto& [id, s] : sessions_) {
            if (s.valid && s.site == site && s.opid == a.opid) {
                o.online = true;
                o.status = s.status;
            }
        }
        out.push_back(o);
    }
    return out;
}

// Checks run in this order, and the first failure's message goes to error when it is given. On
// success the target and a new call id are recorded and the whole site sees a type-2 request; the
// chat changes hands only when the target calls Accept, and a second transfer replaces the pending
// one.
bool Service::Transfer(const std::string& sid, const std::string& vid, const std::string& rid,
                       const std::string& toOpid, std::string* error) {
    std::lock_guard lock(mu_);
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    SessionRec* s = FindSession(sid);
    if (!s) return fail("登录已失效，请重新登录");
    Chat* c = FindChat(rid);
    if (!c || c->vid != vid || c->site != s->site || c->state != ChatState::Active)
        return fail("该对话已结束");
    if (c->opid != s->opid) return fail("只能转接自己的对话");
    const Account* to = FindAccountById(s->site, toOpid);
    if (!to || to->opid == s->opid) return fail("请选择其他客服");
    if (SessionIdOfOp(s->site, toOpid).empty()) return fail("该客服不在线");
    c->transferTo = toOpid;
    c->transferCallId = NextId('C', nextCall_);
    Broadcast(s->site, kVisitorCall,
              JoinFields({"2", "", vid, c->transferCallId, rid, std::to_string(std::time(nullptr)), to->opid,
                          to->name}));
    return true;
}

// Chats are listed in creation order; ones never started (startTime 0, such as unanswered
// requests) are left out, and an empty guest id gives nothing.
std::vector<Service::ChatRecord> Service::GuestChats(const std::string& site, const std::string& guestId) {
    std::lock_guard lock(mu_);
    std::vector<ChatRecord> out;
    for (const auto& rid : chatOrder_) {
        const Chat& c = chats_[rid];
        if (c.site != site || c.guestId != guestId || guestId.empty() || c.startTime == 0) continue;
        const Account* op = FindAccountById(site, c.opid);
        out.push_back({c.rid, op ? op->name : "", c.question, c.startTime, c.endTime, c.transcript});
    }
    return out;
}

// Same record shape for the whole site, started chats only.
std::vector<Service::ChatRecord> Service::SiteChats(const std::string& site) {
    std::lock_guard lock(mu_);
    std::vector<ChatRecord> out;
    for (const auto& rid : chatOrder_) {
        const Chat& c = chats_[rid];
        if (c.site != site || c.startTime == 0) continue;
        const Account* op = FindAccountById(site, c.opid);
        out.push_back({c.rid, op ? op->name : "", c.question, c.startTime, c.endTime, c.transcript});
    }
    return out;
}

// 0 for an unknown site.
int Service::LeaveMsgCount(const std::string& site) {
    std::lock_guard lock(mu_);
    auto it = sites_.find(site);
    return it == sites_.end() ? 0 : it->second.leaveMsgCount;
}

// ---------------------------------------------------------------- visitor side

std::optional<std::string> Service::VisitorArrive(VisitorInfo info, std::string* error) {
    // Missing fields get defaults: a random IP, a random area from kAreas, the site's home path
    // and a fixed title. The guest id is the given one or a new G id; a given guest name is
    // remembered for the site, otherwise a remembered one is used.
    std::lock_guard lock(mu_);
    if (!sites_.count(info.site)) {
        if (error) *error = "unknown site";
        return std::nullopt;
    }
    std::time_t now = std::time(nullptr);
    VisitorRec v;
    v.vid = NextId('V', nextVisitor_);
    v.site = info.site;
    if (info.ip.empty()) {
        std::uniform_int_distribution<int> octet(1, 254);
        info.ip = "61.135." + std::to_string(octet(rng_)) + "." + std::to_string(octet(rng_));
    }
    if (info.area.empty()) {
        std::uniform_int_distribution<size_t> pick(0, std::size(kAreas) - 1);
        info.area = kAreas[pick(rng_)];
    }
    if (info.url.empty()) info.url = "/site/" + info.site + "/";
    if (info.title.empty()) info.title = "首页";
    v.ip = info.ip;
    v.area = info.area;
    v.referUrl = info.refer;
    v.keyname = info.keyname;
    v.keyvalue = info.keyvalue;
    v.guestId = info.guestId.empty() ? NextId('G', nextGuest_) : info.guestId;
    auto& names = sites_[info.site].guestNames;
    if (!info.guestName.empty()) names[v.guestId] = info.guestName;
    auto known = names.find(v.guestId);
    v.guestName = known != names.end() ? known->second : "";
    v.arrive = now;
    v.pages.push_back({info.url, info.title, now});
    Broadcast(v.site, kVisitorAdd,
              JoinFields({v.vid, v.ip, std::to_string(now), v.guestId, v.guestName, v.area, info.title,
                          info.url, v.referUrl, v.keyname, v.keyvalue}));
    visitorOrder_.push_back(v.vid);
    std::string vid = v.vid;
    visitors_[vid] = std::move(v);
    return vid;
}

bool Service::VisitorPage(const std::string& vid, const std::string& url, const std::string& title) {
    std::lock_guard lock(mu_);
    VisitorRec* v = FindVisitor(vid);
    if (!v) return false;
    std::time_t now = std::time(nullptr);
    // A page view brings a visitor marked left back into the list, without a new arrival event.
    v->left = false;
    v->pages.push_back({url, title, now});
    Broadcast(v->site, kVisitorChangePage, JoinFields({vid, std::to_string(now), url, title}));
    return true;
}

std::optional<std::string> Service::VisitorCall(const std::string& vid, const std::string& question,
                                                const std::string& guestName) {
    std::lock_guard lock(mu_);
    VisitorRec* v = FindVisitor(vid);
    if (!v || v->left) return std::nullopt;
    // A visitor with a calling or active chat gets that chat's rid and no second request.
    if (Chat* running = CurrentChat(*v)) return running->rid;
    if (!guestName.empty()) {
        v->guestName = guestName;
        sites_[v->site].guestNames[v->guestId] = guestName;
    }
    std::time_t now = std::time(nullptr);
    Chat c;
    c.rid = NextId('R', nextChat_);
    c.callId = NextId('C', nextCall_);
    c.vid = vid;
    c.site = v->site;
    c.guestId = v->guestId;
    c.question = question;
    c.callTime = now;
    if (!question.empty()) c.transcript.push_back(VisitorFragment(*v, XmlEscapeAttr(question), now));
    v->chatRid = c.rid;
    v->invitedBy.clear();
    // The request carries the guestName argument as passed, empty when the visitor gave none this
    // time, even if a name is remembered.
    Broadcast(
        v->site, kVisitorCall,
        JoinFields({"1", "", vid, c.callId, v->guestId, c.rid, std::to_string(now), guestName, question}));
    chatOrder_.push_back(c.rid);
    std::string rid = c.rid;
    chats_[rid] = std::move(c);
    // The question is the visitor's own first line; a page opened later shows it from here.
    ToVisitor(*v, "calling", {{"rid", rid}, {"question", question}});
    return rid;
}

bool Service::VisitorSend(const std::string& vid, const std::string& msg, bool plain) {
    std::lock_guard lock(mu_);
    VisitorRec* v = FindVisitor(vid);
    Chat* c = v ? CurrentChat(*v) : nullptr;
    if (!c || c->state != ChatState::Active) return false;
    std::time_t now = std::time(nullptr);
    c->transcript.push_back(VisitorFragment(*v, plain ? XmlEscapeAttr(msg) : msg, now));
    // Only the chat's owner gets the message itself, with the raw text and its plain flag; plain
    // text is escaped for the transcript and the visitor's echo.
    ToOperator(v->site, c->opid, kVisitorMsg, JoinFields({vid, std::to_string(now), plain ? "1" : "0", msg}));
    // The visitor's own line, so that every page of the visit shows the whole conversation.
    ToVisitor(*v, "mine", {{"html", plain ? XmlEscapeAttr(msg) : msg}});
    SendChatContent(*c);
    return true;
}

bool Service::VisitorType(const std::string& vid, const std::string& text) {
    std::lock_guard lock(mu_);
    VisitorRec* v = FindVisitor(vid);
    Chat* c = v ? CurrentChat(*v) : nullptr;
    if (!c || c->state != ChatState::Active) return false;
    // The preview text goes only to the owner and is not stored.
    ToOperator(v->site, c->opid, kVisitorPreMsg, JoinFields({vid, std::to_string(std::time(nullptr)), text}));
    return true;
}

// Works for a calling or an active chat and ends it as closed by the visitor.
bool Service::VisitorCancel(const std::string& vid) {
    std::lock_guard lock(mu_);
    VisitorRec* v = FindVisitor(vid);
    Chat* c = v ? CurrentChat(*v) : nullptr;
    if (!c) return false;
    EndChat(*v, *c, false);
    return true;
}

bool Service::VisitorAnswerInvite(const std::string& vid, bool accept) {
    std::lock_guard lock(mu_);
    VisitorRec* v = FindVisitor(vid);
    // The invitation is used up whether accepted or declined; true is returned even when the
    // inviter's account is gone and no chat starts.
    if (!v || v->left || v->invitedBy.empty() || CurrentChat(*v)) return false;
    const Account* op = FindAccountById(v->site, v->invitedBy);
    v->invitedBy.clear();
    if (!accept || !op) return true;
    std::time_t now = std::time(nullptr);
    Chat c;
    c.rid = NextId('R', nextChat_);
    c.callId = NextId('C', nextCall_);
    c.vid = vid;
    c.site = v->site;
    c.guestId = v->guestId;
    c.callTime = now;
    chatOrder_.push_back(c.rid);
    Chat& stored = chats_[c.rid] = c;
    StartChat(*v, stored, *op, now);
    return true;
}

bool Service::VisitorLeave(const std::string& vid) {
    std::lock_guard lock(mu_);
    VisitorRec* v = FindVisitor(vid);
    // False for an unknown visitor or one that has already left.
    if (!v || v->left) return false;
    Leave(*v);
    return true;
}

// Entries above since, in inbox order; n and type go in as they are, and each field value is
// converted to UTF-8.
Json Service::InboxJson(const VisitorRec& v, long since) {
    Json arr = Json::array();
    for (const auto& e : v.inbox) {
        if (e.n <= since) continue;
        Json j = Json::object();
        j["n"] = e.n;
        j["type"] = e.type;
        for (const auto& [k, val] : e.fields) j[k] = Utf8(val);
        arr.push_back(std::move(j));
    }
    return arr;
}

std::optional<Json> Service::VisitorInbox(const std::string& vid, long since, int waitMs, bool heartbeat) {
    std::unique_lock lock(mu_);
    if (!FindVisitor(vid)) return std::nullopt;
    // Ready on shutdown, on a vanished visitor or once the newest entry is above since; a waitMs
    // of 0 or less answers at once.
    auto has = [&] {
        VisitorRec* v = FindVisitor(vid);
        return stopping_ || !v || (!v->inbox.empty() && v->inbox.back().n > since);
    };
    if (waitMs > 0) cv_.wait_for(lock, std::chrono::milliseconds(waitMs), has);
    VisitorRec* v = FindVisitor(vid);
    if (!v) return std::nullopt;
    // Only heartbeat polls set lastPoll, which arms the 90-second check in Expire.
    if (heartbeat) v->lastPoll = std::chrono::steady_clock::now();
    Json out = Json::object();
    out["vid"] = vid;
    out["left"] = v->left;
    Chat* c = CurrentChat(*v);
    // calling or active for a running chat, none otherwise, with its rid alongside.
    out["chat"] = c ? std::string(ChatStateName(static_cast<int>(c->state))) : std::string("none");
    out["rid"] = c ? c->rid : std::string();
    out["events"] = InboxJson(*v, since);
    return out;
}

// Visitors not marked left, in arrival order; scriptedOnly keeps only those flagged by
// MarkScripted.
std::vector<std::string> Service::LiveVisitors(bool scriptedOnly) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& vid : visitorOrder_) {
        const VisitorRec& v = visitors_[vid];
        if (!v.left && (!scriptedOnly || v.scripted)) out.push_back(vid);
    }
    return out;
}

void Service::MarkScripted(const std::string& vid) {
    std::lock_guard lock(mu_);
    if (VisitorRec* v = FindVisitor(vid)) v->scripted = true;
}

// ---------------------------------------------------------------- control

bool Service::ForceRelogin(const std::string& site, const std::string& login) {
    // Invalidates every valid session of the login and drops its queue; those sessions are not
    // marked retired, so a waiting or later subscription answers with the relogin frame. Returns
    // whether any session was signed in.
    std::lock_guard lock(mu_);
    const Account* a = FindAccount(site, login);
    if (!a) return false;
    bool any = false;
    for (auto& [id, s] : sessions_) {
        if (s.valid && s.site == site && s.opid == a->opid) {
            s.valid = false;
            s.events.clear();
            any = true;
        }
    }
    cv_.notify_all();
    return any;
}

std::optional<std::string> Service::SignInElsewhere(const std::string& site, const std::string& login) {
    // Opens one more valid session for the operator without touching the existing ones, and
    // announces it to the site, the operator's other sessions included.
    std::lock_guard lock(mu_);
    const Account* a = FindAccount(site, login);
    if (!a) return std::nullopt;
    std::string id = NewSessionId();
    SessionRec& s = sessions_[id];
    s.id = id;
    s.site = site;
    s.opid = a->opid;
    s.loginTime = std::time(nullptr);
    s.lastSeen = std::chrono::steady_clock::now();
    Broadcast(site, kOpLogin, JoinFields({a->opid, id, std::to_string(s.loginTime)}), &s);
    return id;
}

// False for an unknown site; otherwise every session of the site hears the new count.
bool Service::SetLeaveMsgCount(const std::string& site, int count) {
    std::lock_guard lock(mu_);
    auto it = sites_.find(site);
    if (it == sites_.end()) return false;
    it->second.leaveMsgCount = count;
    Broadcast(site, kLeaveMsgCount, JoinFields({std::to_string(count)}));
    return true;
}

// An empty login reaches every valid session of the site; an unknown login queues nothing and
// returns 0. Returns how many sessions got the event.
int Service::InjectEvent(const std::string& site, const std::string& login, int type,
                         const std::vector<std::string>& fields) {
    std::lock_guard lock(mu_);
    std::string opid;
    if (!login.empty()) {
        const Account* a = FindAccount(site, login);
        if (!a) return 0;
        opid = a->opid;
    }
    int n = 0;
    std::string payload = JoinFields(fields);
    for (auto& [id, s] : sessions_) {
        if (s.valid && s.site == site && (opid.empty() || s.opid == opid)) {
            Queue(s, type, payload);
            ++n;
        }
    }
    return n;
}

// Each key falls back to the current value when absent. Waiting subscriptions keep the deadline
// they already computed; the notify only makes them check again.
void Service::Configure(const Json& config) {
    std::lock_guard lock(mu_);
    options_.pushHoldMs = static_cast<int>(NumberOf(config, "push_hold_ms", options_.pushHoldMs));
    options_.pushIntervalMs = static_cast<int>(NumberOf(config, "push_interval_ms", options_.pushIntervalMs));
    options_.sessionTimeoutS = static_cast<int>(NumberOf(config, "session_timeout_s", options_.sessionTimeoutS));
    options_.newSessionIds = FlagOf(config, "new_session_ids", options_.newSessionIds);
    cv_.notify_all();
}

// Lists every session including invalid ones, every visitor including those who left, and every
// chat in creation order; GBK text fields are converted to UTF-8, and rid is set only for a
// running chat.
Json Service::Snapshot() {
    std::lock_guard lock(mu_);
    Json out = Json::object();
    Json sessions = Json::array();
    for (auto& [id, s] : sessions_) {
        const Account* a = AccountOf(s);
        Json j = Json::object();
        j["id"] = id;
        j["site"] = s.site;
        j["login"] = a ? a->login : "";
        j["opid"] = s.opid;
        j["status"] = s.status;
        j["valid"] = s.valid;
        j["queued"] = static_cast<long>(s.events.size());
        sessions.push_back(std::move(j));
    }
    out["sessions"] = std::move(sessions);
    Json visitors = Json::array();
    for (const auto& vid : visitorOrder_) {
        VisitorRec& v = visitors_[vid];
        Json j = Json::object();
        j["vid"] = vid;
        j["site"] = v.site;
        j["ip"] = v.ip;
        j["area"] = Utf8(v.area);
        j["guest_id"] = v.guestId;
        j["guest_name"] = Utf8(v.guestName);
        j["left"] = v.left;
        j["scripted"] = v.scripted;
        j["page"] = v.pages.empty() ? std::string() : Utf8(v.pages.back().url);
        j["rid"] = CurrentChat(v) ? v.chatRid : std::string();
        visitors.push_back(std::move(j));
    }
    out["visitors"] = std::move(visitors);
    Json chats = Json::array();
    for (const auto& rid : chatOrder_) {
        Chat& c = chats_[rid];
        Json j = Json::object();
        j["rid"] = rid;
        j["call_id"] = c.callId;
        j["vid"] = c.vid;
        j["site"] = c.site;
        j["state"] = ChatStateName(static_cast<int>(c.state));
        j["opid"] = c.opid;
        j["transfer_to"] = c.transferTo;
        j["messages"] = static_cast<long>(c.transcript.size());
        chats.push_back(std::move(j));
    }
    out["chats"] = std::move(chats);
    return out;
}

// stopping_ makes every wait predicate true, so held subscriptions and inbox polls answer at once.
void Service::Shutdown() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
}

}  // namespace morvale::sim
