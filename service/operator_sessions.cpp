#include "service/operator_sessions.h"

#include <algorithm>
#include <future>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "service/wire.h"

namespace morvale::service {

namespace {

// Events that a fresh visitor list makes obsolete when they have not been sent yet.
bool CoveredBySnapshot(int type) {
    switch (static_cast<WireType>(type)) {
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
        case kOpMustRelogin:
        case kCheckSite:
        case kRegSite:
        case kLoginServer:
        case kLogin:
        case kVisitorMsg:
        case kVisitorAll:
        case kFaqChanged:
        case kFaqUpOk:
        case kOpLogin:
        case kVisitorPreMsg:
        case kVisitorChatContent:
        case kLeaveMsgCount:
        case kMsgReceipt:
            return false;
    }
    return false;
}

}  // namespace

using SessionRec = ServiceState::SessionRec;
using VisitorRec = ServiceState::VisitorRec;
using Chat = ServiceState::Chat;
using ChatState = ServiceState::ChatState;
using Event = ServiceState::Event;
using Page = ServiceState::Page;

Reply OperatorSessions::LoginServer(const std::string& site, const std::string& hostBase) {
    std::shared_lock lock(st_.mu);
    return {Frame(kLoginServer, 0, st_.sites.count(site) ? hostBase + st_.options.realPrefix : "0"), {}, 200};
}

namespace {

Reply RefuseLogin(const std::string& text, const std::string& link = {}) {
    return Reply{Frame(kLogin, 0, JoinFields({"0", text, link})), {}, 200};
}

}  // namespace

void OperatorSessions::Login(const std::string& site, const std::string& user, const std::string& pass,
                             const std::string& cookieSid, const std::string& hostBase,
                             const std::string& peer, std::function<void(Reply)> done) {
    {
        std::unique_lock lock(st_.mu);
        st_.Expire();
        if (!st_.sites.count(site)) {
            lock.unlock();
            return done(RefuseLogin("网站ID不存在，请检查后重新输入"));
        }
    }
    // Checked without the lock, maybe elsewhere: a password hash takes its time.
    st_.signIn->CheckAsync(
        site, user, pass, peer,
        [this, site, user, cookieSid, hostBase, done = std::move(done)](SignInCheck check) {
            if (check.verdict == SignInCheck::Throttled)
                return done(RefuseLogin("登录尝试过于频繁，请稍后再试"));
            // Answered on the checker's thread: a store out of reach is a refusal there, not an escape.
            Reply reply;
            try {
                reply = SignIn(site, user, cookieSid, hostBase, check);
            } catch (const std::exception&) {
                reply = RefuseLogin("服务暂时不可用，请稍后再试");
            }
            done(std::move(reply));
        });
}

Reply OperatorSessions::Login(const std::string& site, const std::string& user, const std::string& pass,
                              const std::string& cookieSid, const std::string& hostBase,
                              const std::string& peer) {
    std::promise<Reply> replied;
    Login(site, user, pass, cookieSid, hostBase, peer,
          [&replied](Reply r) { replied.set_value(std::move(r)); });
    return replied.get_future().get();
}

Reply OperatorSessions::SignIn(const std::string& site, const std::string& user, const std::string& cookieSid,
                               const std::string& hostBase, SignInCheck check) {
    const auto refuse = [](const std::string& text, const std::string& link) {
        return RefuseLogin(text, link);
    };
    std::lock_guard lock(st_.mu);
    auto siteIt = st_.sites.find(site);
    const Account* a = st_.FindAccount(site, user);
    if (siteIt == st_.sites.end() || !a || check.verdict != SignInCheck::Accepted)
        return refuse("工号或密码错误，请重新输入", "");
    if (a->expired)
        return refuse("该网站的服务已到期，请续费后再登录",
                      hostBase + st_.options.realPrefix + "/reg/renew.php?site=" + site);

    // The same cookie jar signing in again keeps its session id (a PHP session survives a re-login),
    // so the workbench's push channel stays the same.
    // With newSessionIds the service hands out a fresh id instead, and the old channel becomes one
    // that nobody publishes to any more.
    std::string id;
    auto old = st_.sessions.find(cookieSid);
    if (old != st_.sessions.end() && old->second.site == site && old->second.opid == a->opid) {
        if (st_.options.newSessionIds) {
            st_.DropSession(old->second);
            old->second.retired = true;
        } else {
            id = cookieSid;
        }
    }
    if (id.empty()) id = st_.NewSessionId();
    // A session signing in again keeps what is queued for it, including events handed to a
    // subscription whose reply never arrived: its push cursor goes on, so they come again once.
    SessionRec& s = st_.sessions[id];
    const bool again = s.id == id && s.valid;
    std::deque<Event> keepEvents = again ? std::move(s.events) : std::deque<Event>{};
    std::int64_t keepNext = s.nextEvent;
    std::uint64_t keepTicket = s.pushTicket;
    s = SessionRec{};
    s.id = id;
    s.site = site;
    s.opid = a->opid;
    s.loginTime = std::time(nullptr);
    s.lastSeen = std::chrono::steady_clock::now();
    s.events = std::move(keepEvents);
    s.nextEvent = keepNext;
    s.pushTicket = keepTicket + 1;  // a subscription still waiting from before answers now
    st_.SaveSession(s);
    st_.Broadcast(site, kOpLogin, JoinFields({a->opid, id, std::to_string(s.loginTime)}), &s);
    st_.waits.Wake(ServiceState::SessionKey(id));

    Reply r;
    r.body = Frame(
        kLogin, 0,
        JoinFields({"1", id, siteIt->second.aspId, site, a->opid, a->login, a->name, a->admin ? "1" : "0",
                    "/faq/" + site + ".xml", std::to_string(siteIt->second.leaveMsgCount),
                    std::to_string(st_.options.pushIntervalMs), std::to_string(st_.options.maxFileBytes)}));
    r.headers.emplace_back("Set-Cookie", "PHPSESSID=" + id + "; path=/");
    return r;
}

Reply OperatorSessions::KeepAlive(const std::string& sid) {
    std::string site, login;
    {
        std::lock_guard lock(st_.mu);
        st_.Expire();
        if (SessionRec* s = st_.FindSession(sid); s && s->valid)
            if (const Account* a = st_.AccountOf(*s)) site = s->site, login = a->login;
    }
    // An operator disabled since signing in is signed out at the next keep-alive (within 20 s).
    if (!login.empty() && !st_.signIn->StillAllowed(site, login)) ForceRelogin(site, login);
    return Touch(sid);
}

Reply OperatorSessions::Touch(const std::string& sid) {
    return st_.WithSession(sid, [&](SessionRec& s) { return st_.CommandReply(s); });
}

Reply OperatorSessions::SetStatus(const std::string& sid, const std::string& action) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        static const char* const kWords[] = {"online", "busy", "away", "hide", "offline"};
        if (std::find(std::begin(kWords), std::end(kWords), action) != std::end(kWords) &&
            s.status != action) {
            s.status = action;
            st_.SaveSession(s);
        }
        return st_.CommandReply(s);
    });
}

Reply OperatorSessions::VisitorList(const std::string& sid) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        // Unsent visitor events are part of the snapshot now; the rest follows it.
        std::string later;
        std::deque<Event> kept;
        for (auto& e : s.events) {
            if (e.viaPush)
                kept.push_back(std::move(e));
            else if (!CoveredBySnapshot(e.type))
                later += e.frame;
        }
        s.events = std::move(kept);
        st_.Touched(ServiceState::Shared::Session, s.id);
        std::string out = Frame(kVisitorAll, 0, VisitorListXml(s.site)), away;
        // The list has no place for pending requests: they follow as request events. A visitor away
        // from its conversation is listed with it and then seen leaving, as the operators signed in
        // before saw it, so that this sign-in knows it when it comes back.
        for (const auto& vid : st_.visitorOrder) {
            VisitorRec& v = st_.visitors[vid];
            if (v.site != s.site || (v.left && !st_.MayReturn(v))) continue;
            if (v.left) away += Frame(kVisitorLeft, 0, JoinFields({v.vid, std::to_string(v.awaySince)}));
            Chat* c = st_.CurrentChat(v);
            if (!c) continue;
            if (c->state == ChatState::Calling) {
                out += Frame(kVisitorCall, 0,
                             JoinFields({"1", "", v.vid, c->callId, v.guestId, c->rid,
                                         std::to_string(c->callTime), v.guestName, c->question}));
            } else if (!c->transferTo.empty()) {
                const Account* to = st_.FindAccountById(s.site, c->transferTo);
                out += Frame(
                    kVisitorCall, 0,
                    JoinFields({"2", "", v.vid, c->transferCallId, c->rid, std::to_string(std::time(nullptr)),
                                c->transferTo, to ? to->name : ""}));
            }
        }
        return st_.CommandReply(s, out + away + later);
    });
}

std::string OperatorSessions::VisitorListXml(const std::string& site) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?><visitors>";
    for (const auto& vid : st_.visitorOrder) {
        VisitorRec& v = st_.visitors[vid];
        if (v.site != site || (v.left && !st_.MayReturn(v))) continue;
        const Page* page = v.pages.empty() ? nullptr : &v.pages.back();
        std::string rid, opid, oplogin, opname, start;
        if (Chat* c = st_.CurrentChat(v); c && c->state == ChatState::Active) {
            const Account* op = st_.FindAccountById(site, c->opid);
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

Reply OperatorSessions::Clean(const std::string& sid) {
    {
        std::lock_guard lock(st_.mu);
        st_.Expire();
    }
    return st_.WithSession(sid, [&](SessionRec& s) { return st_.CommandReply(s); });
}

namespace {

// The subscription's reply when it carries no event: the client's cursor stays.
Reply CursorReply(Reply r, const std::string& ifModifiedSince, const std::string& ifNoneMatch) {
    r.headers.emplace_back("Last-Modified", ifModifiedSince.empty() ? "0" : ifModifiedSince);
    r.headers.emplace_back("Etag", ifNoneMatch.empty() ? "0" : ifNoneMatch);
    return r;
}

}  // namespace

void OperatorSessions::Subscribe(const std::string& channel, const std::string& ifModifiedSince,
                                 const std::string& ifNoneMatch, std::function<void(Reply)> done) {
    // Most subscriptions find nothing new and wait: they do so without a store turn (see StateMutex).
    // One with events to hand over at once takes a turn, so that the other nodes know they went out.
    if (!TrySubscribe(true, channel, ifModifiedSince, ifNoneMatch, done))
        TrySubscribe(false, channel, ifModifiedSince, ifNoneMatch, done);
}

bool OperatorSessions::TrySubscribe(bool reading, const std::string& channel,
                                    const std::string& ifModifiedSince, const std::string& ifNoneMatch,
                                    const std::function<void(Reply)>& done) {
    std::unique_lock<StateMutex> exclusive(st_.mu, std::defer_lock);
    std::shared_lock<StateMutex> shared(st_.mu, std::defer_lock);
    reading ? shared.lock() : exclusive.lock();
    const auto unlock = [&] { reading ? shared.unlock() : exclusive.unlock(); };
    Reply r;
    r.headers.emplace_back("Cache-Control", "no-cache");
    std::string sid = channel.rfind("op_", 0) == 0 ? channel.substr(3) : std::string();
    SessionRec* s = st_.FindSession(sid);
    auto retired = st_.sessions.find(sid);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(st_.options.pushHoldMs);
    if (!s && retired != st_.sessions.end() && retired->second.retired) {
        // A channel nobody publishes to: the hold runs out without an event.
        r.status = 304;
        if (st_.stopping) {
            unlock();
            done(CursorReply(std::move(r), ifModifiedSince, ifNoneMatch));
            return true;
        }
        st_.waits.Add(
            ServiceState::SessionKey(sid), deadline,
            [r = CursorReply(r, ifModifiedSince, ifNoneMatch), done](bool holdOver) -> WaitQueue::Delivery {
                if (!holdOver) return {};
                return [r, done] { done(r); };
            });
        return true;
    }
    if (!s) {
        r.body = Frame(kOpMustRelogin, 0, "");
        unlock();
        done(CursorReply(std::move(r), ifModifiedSince, ifNoneMatch));
        return true;
    }
    std::int64_t acked = 0;
    try {
        acked = ifNoneMatch.empty() ? 0 : std::stoll(ifNoneMatch);
    } catch (...) {
        acked = 0;
    }
    if (reading &&
        std::any_of(s->events.begin(), s->events.end(), [&](const Event& e) { return e.id > acked; }))
        return false;
    // Entries confirmed by the cursor are gone; events handed to a subscription before but not confirmed
    // are handed out again (their reply did not arrive). (Reading, the others hear of it with this
    // node's next turn: a node that still holds them drops them at the cursor as well.)
    const size_t queued = s->events.size();
    std::erase_if(s->events, [&](const Event& e) { return e.viaPush && e.id <= acked; });
    if (s->events.size() != queued) {
        st_.ConfirmEvents(*s, acked);
        st_.Touched(ServiceState::Shared::Session, sid);
    }

    // (The ticket goes to the other nodes with the next change of the sign-in; a subscription held on
    // another node meanwhile may answer as well, which costs nothing but its reply: the cursor decides.)
    const std::uint64_t ticket = ++s->pushTicket;
    st_.waits.Wake(ServiceState::SessionKey(sid));  // an older subscription of this channel answers now
    WaitQueue::Attempt attempt = [this, sid, ticket, acked, ifModifiedSince, ifNoneMatch, r,
                                  done](bool holdOver) -> WaitQueue::Delivery {
        SessionRec* cur = st_.FindSession(sid);
        bool ready = holdOver || st_.stopping || !cur || cur->pushTicket != ticket;
        for (size_t i = 0; cur && !ready && i < cur->events.size(); ++i) ready = cur->events[i].id > acked;
        if (!ready) return {};
        Reply reply = PushReply(sid, ticket, acked, ifModifiedSince, ifNoneMatch, r);
        return [reply = std::move(reply), done] { done(reply); };
    };
    if (WaitQueue::Delivery now = attempt(false)) {
        unlock();
        now();
        return true;
    }
    st_.waits.Add(ServiceState::SessionKey(sid), deadline, std::move(attempt));
    return true;
}

Reply OperatorSessions::PushReply(const std::string& sid, std::uint64_t ticket, std::int64_t acked,
                                  const std::string& ifModifiedSince, const std::string& ifNoneMatch,
                                  Reply r) {
    SessionRec* s = st_.FindSession(sid);
    if (!s) {
        r.body = Frame(kOpMustRelogin, 0, "");
        return CursorReply(std::move(r), ifModifiedSince, ifNoneMatch);
    }
    const Event* last = nullptr;
    if (s->pushTicket == ticket) {
        for (auto& e : s->events) {
            if (e.id <= acked) continue;
            e.viaPush = true;
            r.body += e.frame;
            last = &e;
        }
    }
    if (!last) {
        r.status = 304;  // nothing new: the cursor stays
        return CursorReply(std::move(r), ifModifiedSince, ifNoneMatch);
    }
    st_.Touched(ServiceState::Shared::Session, sid);
    r.headers.emplace_back("Last-Modified", HttpDate(last->stamp));
    r.headers.emplace_back("Etag", std::to_string(last->id));
    return r;
}

std::optional<SessionView> OperatorSessions::Session(const std::string& sid) {
    std::shared_lock lock(st_.mu);
    SessionRec* s = st_.FindSession(sid);
    if (!s) return std::nullopt;
    const Account* a = st_.AccountOf(*s);
    if (!a) return std::nullopt;
    return SessionView{s->id, s->site, a->opid, a->login, a->name, s->status, a->admin};
}

std::vector<OperatorView> OperatorSessions::Operators(const std::string& site) {
    std::shared_lock lock(st_.mu);
    std::vector<OperatorView> out;
    for (const auto& a : st_.accounts) {
        if (a.site != site) continue;
        OperatorView o{a.opid, a.login, a.name, "offline", false};
        for (auto& [id, s] : st_.sessions) {
            if (s.valid && s.site == site && s.opid == a.opid) {
                o.online = true;
                o.status = s.status;
            }
        }
        out.push_back(o);
    }
    return out;
}

bool OperatorSessions::ForceRelogin(const std::string& site, const std::string& login) {
    std::lock_guard lock(st_.mu);
    const Account* a = st_.FindAccount(site, login);
    if (!a) return false;
    bool any = false;
    for (auto& [id, s] : st_.sessions) {
        if (s.valid && s.site == site && s.opid == a->opid) {
            st_.DropSession(s);
            any = true;
        }
    }
    return any;
}

std::optional<std::string> OperatorSessions::SignInElsewhere(const std::string& site,
                                                             const std::string& login) {
    std::lock_guard lock(st_.mu);
    const Account* a = st_.FindAccount(site, login);
    if (!a) return std::nullopt;
    std::string id = st_.NewSessionId();
    SessionRec& s = st_.sessions[id];
    s.id = id;
    s.site = site;
    s.opid = a->opid;
    s.loginTime = std::time(nullptr);
    s.lastSeen = std::chrono::steady_clock::now();
    st_.SaveSession(s);
    st_.Broadcast(site, kOpLogin, JoinFields({a->opid, id, std::to_string(s.loginTime)}), &s);
    return id;
}

int OperatorSessions::InjectEvent(const std::string& site, const std::string& login, int type,
                                  const std::vector<std::string>& fields) {
    std::lock_guard lock(st_.mu);
    std::string opid;
    if (!login.empty()) {
        const Account* a = st_.FindAccount(site, login);
        if (!a) return 0;
        opid = a->opid;
    }
    int n = 0;
    std::string payload = JoinFields(fields);
    for (auto& [id, s] : st_.sessions) {
        if (s.valid && s.site == site && (opid.empty() || s.opid == opid)) {
            st_.Queue(s, type, payload);
            ++n;
        }
    }
    return n;
}

void OperatorSessions::Configure(const Json& config) {
    std::lock_guard lock(st_.mu);
    st_.options.pushHoldMs = static_cast<int>(NumberOf(config, "push_hold_ms", st_.options.pushHoldMs));
    st_.options.pushIntervalMs =
        static_cast<int>(NumberOf(config, "push_interval_ms", st_.options.pushIntervalMs));
    st_.options.sessionTimeoutS =
        static_cast<int>(NumberOf(config, "session_timeout_s", st_.options.sessionTimeoutS));
    st_.options.newSessionIds = FlagOf(config, "new_session_ids", st_.options.newSessionIds);
}

void OperatorSessions::Shutdown() {
    std::lock_guard lock(st_.mu);
    st_.stopping = true;
    st_.waits.WakeAll();
}

}  // namespace morvale::service
