/*
 * Holds the service's state and the rules shared by its parts: sessions with their event queues,
 * visitors with their inboxes, and chats. Operator events go through Queue and visitor messages
 * through ToVisitor. Each is saved to the store, reported through Touched and wakes the waiter
 * keyed by that session or visitor. Chats move from NewChat (calling) through StartChat (active)
 * to EndChat. Visitors move between present, away and left via GoAway, ComeBack and Leave.
 */
#include "service/service_state.h"

#include <algorithm>

#include "core/text_utils.h"
#include "service/memory_store.h"
#include "service/shared_state.h"
#include "service/wire.h"

namespace morvale::service {

// Seams left empty get a MemoryStore, NoSignIn and RandomSessionIds, while a missing registrar
// stays null.
ServiceState::ServiceState(std::vector<Account> allAccounts, ServiceOptions serviceOptions,
                           ServiceSeams seams)
    : options(std::move(serviceOptions)),
      accounts(std::move(allAccounts)),
      rng(options.seed),
      store(seams.store ? std::move(seams.store) : std::make_shared<MemoryStore>()),
      signIn(seams.signIn ? std::move(seams.signIn) : std::make_shared<NoSignIn>()),
      sessionIds(seams.sessionIds ? std::move(seams.sessionIds) : std::make_shared<RandomSessionIds>()),
      registrar(std::move(seams.registrar)) {
    // Sites get aspIds from 1001 in order of first appearance, and accounts without an opid get
    // opids from 2001. For example, with accounts on s1, s1 and s2 and no opids, s1 is 1001, s2 is
    // 1002 and the opids are 2001, 2002 and 2003.
    int asp = 1001, op = 2001;
    for (auto& a : accounts) {
        auto [it, added] = sites.try_emplace(a.site);
        if (added) {
            it->second.name = a.site;
            it->second.aspId = std::to_string(asp++);
            it->second.faqXml = kDefaultFaq;
        }
        if (a.opid.empty()) a.opid = std::to_string(op++);
    }
    LoadSnapshot(store->Load());
    if (seams.stateLog) {
        shared = std::make_unique<SharedState>(*this, std::move(seams.stateLog));
        shared->Start();
    }
}

ServiceState::~ServiceState() = default;

void ServiceState::Touched(Shared kind, const std::string& key) {
    if (shared) shared->Touched(kind, key);
}

// Ended and any value outside the enum both give "ended".
const char* ServiceState::ChatStateName(ChatState state) {
    switch (state) {
        case ChatState::Calling:
            return "calling";
        case ChatState::Active:
            return "active";
        case ChatState::Ended:
            break;
    }
    return "ended";
}

// Runs the command under the exclusive lock. An unknown or invalidated sid gets the must-relogin
// frame instead.
Reply ServiceState::WithSession(const std::string& sid, const std::function<Reply(SessionRec&)>& command) {
    std::lock_guard lock(mu);
    SessionRec* s = FindSession(sid);
    return s ? command(*s) : MustRelogin();
}

// Draws until the source gives a non-empty id that no session holds.
std::string ServiceState::NewSessionId() {
    for (;;) {
        std::string id = sessionIds->NewId();
        if (!id.empty() && !sessions.count(id)) return id;
    }
}

// With prefix 'R' and counter 7 this returns "R7" and leaves the counter at 8. The counters are
// saved on every draw.
std::string ServiceState::NextId(char prefix, long& counter) {
    std::string id = std::string(1, prefix) + std::to_string(counter++);
    SaveCounters();
    return id;
}

// Only valid sessions are found. Each lookup refreshes lastSeen, which Expire measures idleness
// from, and tells the shared state once the last shared moment is at least kSharedMomentSlack old.
ServiceState::SessionRec* ServiceState::FindSession(const std::string& sid) {
    auto it = sessions.find(sid);
    if (it == sessions.end() || !it->second.valid) return nullptr;
    it->second.lastSeen = std::chrono::steady_clock::now();
    if (it->second.lastSeen - it->second.sharedSeen >= kSharedMomentSlack) Touched(Shared::Session, sid);
    return &it->second;
}

const Account* ServiceState::FindAccount(const std::string& site, const std::string& login) const {
    for (const auto& a : accounts)
        if (a.site == site && a.login == login) return &a;
    return nullptr;
}

const Account* ServiceState::FindAccountById(const std::string& site, const std::string& opid) const {
    for (const auto& a : accounts)
        if (a.site == site && a.opid == opid) return &a;
    return nullptr;
}

const Account* ServiceState::AccountOf(const SessionRec& s) const { return FindAccountById(s.site, s.opid); }

ServiceState::VisitorRec* ServiceState::FindVisitor(const std::string& vid) {
    auto it = visitors.find(vid);
    return it == visitors.end() ? nullptr : &it->second;
}

ServiceState::Chat* ServiceState::FindChat(const std::string& rid) {
    auto it = chats.find(rid);
    return it == chats.end() ? nullptr : &it->second;
}

// Null when the visitor has no chat, the rid names no chat, or that chat has ended.
ServiceState::Chat* ServiceState::CurrentChat(VisitorRec& v) {
    if (v.chatRid.empty()) return nullptr;
    Chat* c = FindChat(v.chatRid);
    return c && c->state != ChatState::Ended ? c : nullptr;
}

// Looks through the inbox newest first. For the operator side only entries of type msg count; for
// the other side only the rest do. An empty key never counts as used.
bool ServiceState::KeyUsed(const VisitorRec& v, const std::string& key, KeyOf side) {
    if (key.empty()) return false;
    return std::any_of(v.inbox.rbegin(), v.inbox.rend(), [&](const InboxEntry& e) {
        if ((e.type == "msg") != (side == KeyOf::Operator)) return false;
        return std::any_of(e.fields.begin(), e.fields.end(),
                           [&](const auto& field) { return field.first == "key" && field.second == key; });
    });
}

void ServiceState::Expire() {
    auto now = std::chrono::steady_clock::now();
    for (auto& [id, s] : sessions) {
        if (s.valid && now - s.lastSeen > std::chrono::seconds(options.sessionTimeoutS)) DropSession(s);
    }
    // A browser page or scripted visitor polls its inbox all the time; one that stopped has closed the page.
    for (auto& [vid, v] : visitors) {
        // A visitor that has never polled, with lastPoll at its zero value, is never timed out
        // here. One silent past visitorSilenceS goes away, and one already away leaves once
        // MayReturn says its window is over.
        if (!v.left && v.lastPoll != std::chrono::steady_clock::time_point{} &&
            now - v.lastPoll > std::chrono::seconds(options.visitorSilenceS))
            GoAway(v);
        else if (v.awaySince != 0 && !MayReturn(v))
            Leave(v);
    }
}

void ServiceState::Leave(VisitorRec& v) {
    if (Chat* c = CurrentChat(v)) EndChat(v, *c, false);
    // An away visitor's operators saw it leave already.
    const bool told = v.left && v.awaySince != 0;
    v.left = true;
    v.awaySince = 0;
    v.invitedBy.clear();
    SaveVisitor(v);
    if (!told) Broadcast(v.site, kVisitorLeft, JoinFields({v.vid, std::to_string(std::time(nullptr))}));
}

void ServiceState::GoAway(VisitorRec& v) {
    // Without an away window (visitorAwayS of 0 or less) or an open chat, there is nothing to come
    // back to, so the visitor leaves outright. Otherwise it is marked left but keeps its chat,
    // with awaySince starting its window.
    if (options.visitorAwayS <= 0 || !CurrentChat(v)) return Leave(v);
    v.left = true;
    v.awaySince = std::time(nullptr);
    v.invitedBy.clear();
    SaveVisitor(v);
    Broadcast(v.site, kVisitorLeft, JoinFields({v.vid, std::to_string(v.awaySince)}));
}

bool ServiceState::MayReturn(const VisitorRec& v) const {
    // With awaySince 100 and visitorAwayS 30, this holds up to time 129 and fails from 130.
    return v.left && v.awaySince != 0 && std::time(nullptr) - v.awaySince < options.visitorAwayS;
}

void ServiceState::ComeBack(VisitorRec& v) {
    v.left = false;
    v.awaySince = 0;
    // Its page polls again from now; until then it counts as there.
    v.lastPoll = std::chrono::steady_clock::now();
    SaveVisitor(v);
    Chat* c = CurrentChat(v);
    if (!c || c->state != ChatState::Active) return;
    // The chat goes on unchanged when any valid session of its operator on that site is not
    // offline.
    for (const auto& [id, s] : sessions)
        if (s.valid && s.site == c->site && s.opid == c->opid && s.status != "offline") return;
    // Its operator has signed out (or gone offline) meanwhile: that chat ends for the operators, and the
    // conversation goes on as a new request whose transcript starts with the earlier lines.
    std::time_t now = std::time(nullptr);
    Broadcast(v.site, kVisitorEndChat, JoinFields({v.vid, std::to_string(now)}));
    c->state = ChatState::Ended;
    c->endTime = now;
    c->transferTo.clear();
    SaveChat(*c);
    // The question and the lines are copied out of c before NewChat adds to chats and before the
    // lines are added to the new chat.
    const std::string question = c->question;
    const std::vector<std::string> lines = c->transcript;
    Chat& next = NewChat(v, now);
    next.question = question;
    next.carried = true;
    SaveChat(next);
    for (const std::string& line : lines) AddLine(next, line);
    v.chatRid = next.rid;
    Broadcast(v.site, kVisitorCall,
              JoinFields({"1", "", v.vid, next.callId, v.guestId, next.rid, std::to_string(now), v.guestName,
                          question}));
    // The page shows the earlier lines already: the request adds none of its own.
    ToVisitor(v, "calling", {{"rid", next.rid}, {"question", ""}});
}

// The place is 1 plus the calling chats of the same site asked earlier, and 0 for a chat that is
// not calling. With chatOrder R1 (same site, calling), R2 (other site), R3 (same site, ended), R4,
// the chat R4 is at place 2.
int ServiceState::QueuePlace(const Chat& c) const {
    if (c.state != ChatState::Calling) return 0;
    int place = 1;
    // chatOrder is the order of asking.
    for (const std::string& rid : chatOrder) {
        if (rid == c.rid) break;
        auto other = chats.find(rid);
        if (other != chats.end() && other->second.site == c.site && other->second.state == ChatState::Calling)
            ++place;
    }
    return place;
}

// Event ids come from the session's own counter. The event is stored before it joins the queue,
// and any waiter on the session's key is woken.
void ServiceState::Queue(SessionRec& s, int type, const std::string& payload) {
    Event e;
    e.id = s.nextEvent++;
    e.stamp = std::time(nullptr);
    e.type = type;
    e.frame = Frame(type, e.id, payload);
    store->AddEvent({s.id, e.id, e.stamp, e.type, e.frame});
    s.events.push_back(std::move(e));
    Touched(Shared::Session, s.id);
    waits.Wake(SessionKey(s.id));
}

// Every valid session of the site gets its own copy, except the one passed as except.
void ServiceState::Broadcast(const std::string& site, int type, const std::string& payload,
                             const SessionRec* except) {
    for (auto& [id, s] : sessions)
        if (s.valid && s.site == site && &s != except) Queue(s, type, payload);
}

// An operator signed in more than once gets the event in each of its valid sessions.
void ServiceState::ToOperator(const std::string& site, const std::string& opid, int type,
                              const std::string& payload) {
    for (auto& [id, s] : sessions)
        if (s.valid && s.site == site && s.opid == opid) Queue(s, type, payload);
}

void ServiceState::ToOthers(const std::string& site, const std::string& opid, int type,
                            const std::string& payload) {
    for (auto& [id, s] : sessions)
        if (s.valid && s.site == site && s.opid != opid) Queue(s, type, payload);
}

void ServiceState::ToVisitor(VisitorRec& v, std::string type,
                             std::vector<std::pair<std::string, std::string>> fields) {
    // Entries are numbered by nextInbox and only one is added per call, so dropping the oldest
    // keeps the inbox at kInboxKept while the numbers keep rising.
    v.inbox.push_back({v.nextInbox++, std::move(type), std::move(fields)});
    // Kept before the answer, as a line is: a page that reads it after a restart (or on another node)
    // finds it under the same number.
    store->AddInboxEntry({v.vid, v.inbox.back().n, EncodeInboxEntry(v.inbox.back())});
    Touched(Shared::Visitor, v.vid);
    if (v.inbox.size() > kInboxKept) v.inbox.erase(v.inbox.begin());
    waits.Wake(VisitorKey(v.vid));
}

// Events marked viaPush stay queued. The others are returned in queue order and removed, and the
// highest removed id is confirmed. For example, events 3 (viaPush), 4 and 5 give the frames of 4
// and 5 and confirm 5.
std::string ServiceState::DrainForCommand(SessionRec& s) {
    std::string out;
    std::int64_t drained = 0;
    std::deque<Event> kept;
    for (auto& e : s.events) {
        if (e.viaPush) {
            kept.push_back(std::move(e));
        } else {
            out += e.frame;
            drained = std::max(drained, e.id);
        }
    }
    s.events = std::move(kept);
    if (drained) {
        Touched(Shared::Session, s.id);
        ConfirmEvents(s, drained);
    }
    return out;
}

Reply ServiceState::CommandReply(SessionRec& s, std::string frames) {
    Reply r;
    r.body = std::move(frames) + DrainForCommand(s);
    // An empty body counts as a failed request on the workbench's side: say something frameless.
    if (r.body.empty()) r.body = "ok";
    return r;
}

Reply ServiceState::MustRelogin() {
    Reply r;
    r.body = Frame(kOpMustRelogin, 0, "");
    return r;
}

// Returns the first valid session of that operator on the site, or an empty string when there is
// none.
std::string ServiceState::SessionIdOfOp(const std::string& site, const std::string& opid) {
    for (auto& [id, s] : sessions)
        if (s.valid && s.site == site && s.opid == opid) return id;
    return {};
}

std::string ServiceState::OperatorFragment(const Account& a, const std::string& html, std::time_t t) {
    return "<div class='inMsg'><div class='titleTag'><span class='nameTag'>" + a.name +
           "</span>说：<span class='createTime'>(" + ChinaTimeText(t) + ")</span></div><div class='msg'>" +
           html + "</div></div>";
}

std::string ServiceState::VisitorFragment(const VisitorRec& v, const std::string& html, std::time_t t) {
    // A visitor without a guest name is shown by its ip, and one with a name by its name and area.
    // The name is escaped before it enters the markup.
    std::string name = v.guestName.empty() ? "访客[" + v.ip + "]" : v.guestName + "[" + v.area + "]";
    return "<div class='outMsg'><div class='titleTag'><span class='nameTag'>" + XmlEscapeAttr(name) +
           "</span>说：<span class='createTime'>(" + ChinaTimeText(t) + ")</span></div><div class='msg'>" +
           html + "</div></div>";
}

// Lines are joined with CRLF and URL-encoded into one field, sent to every operator on the site
// other than the chat's own.
void ServiceState::SendChatContent(const Chat& c) {
    std::string transcript;
    for (size_t i = 0; i < c.transcript.size(); ++i) {
        if (i) transcript += "\r\n";
        transcript += c.transcript[i];
    }
    std::time_t now = std::time(nullptr);
    ToOthers(c.site, c.opid, kVisitorChatContent,
             JoinFields({c.vid, c.rid, c.callId, UrlEncode(transcript), std::to_string(now)}));
}

void ServiceState::StartChat(VisitorRec& v, Chat& c, const Account& op, std::time_t now) {
    c.state = ChatState::Active;
    c.opid = op.opid;
    c.startTime = now;
    v.chatRid = c.rid;
    v.invitedBy.clear();
    SaveChat(c);
    // All of the site's operators learn who took the chat; the last three fields are sent empty.
    Broadcast(v.site, kVisitorChat,
              JoinFields({v.vid, std::to_string(now), c.rid, op.opid, op.login, op.name, "", "", ""}));
    // Unlike SendChatContent, this transcript is joined with CRLF but not URL-encoded.
    if (c.carried) {
        // A request that carries an earlier conversation: its operator gets those lines as a transfer
        // brings a chat, with its transcript.
        std::string transcript;
        for (size_t i = 0; i < c.transcript.size(); ++i) {
            if (i) transcript += "\r\n";
            transcript += c.transcript[i];
        }
        ToOperator(
            v.site, op.opid, kVisitorTransfer,
            JoinFields({v.vid, c.rid, op.opid, op.login, op.name, std::to_string(c.startTime), transcript}));
    }
    ToVisitor(v, "chat", {{"rid", c.rid}, {"opname", op.name}});
}

// Returns a reference into chats. Appending the rid to chatOrder fixes the chat's place for
// QueuePlace.
ServiceState::Chat& ServiceState::NewChat(const VisitorRec& v, std::time_t now) {
    Chat c;
    c.rid = NextId('R', nextChat);
    c.callId = NextId('C', nextCall);
    c.vid = v.vid;
    c.site = v.site;
    c.guestId = v.guestId;
    c.callTime = now;
    chatOrder.push_back(c.rid);
    SaveChat(c);
    return chats[c.rid] = std::move(c);
}

// Operators hear of an ended call for a chat still calling, an ended chat for an active one, and
// nothing for one already ended. In every case the chat is saved as ended and the visitor is told.
void ServiceState::EndChat(VisitorRec& v, Chat& c, bool byOperator) {
    std::time_t now = std::time(nullptr);
    if (c.state == ChatState::Calling) {
        Broadcast(v.site, kVisitorEndCall, JoinFields({v.vid, c.callId, std::to_string(now)}));
    } else if (c.state == ChatState::Active) {
        Broadcast(v.site, kVisitorEndChat, JoinFields({v.vid, std::to_string(now)}));
    }
    c.state = ChatState::Ended;
    c.endTime = now;
    c.transferTo.clear();
    SaveChat(c);
    if (v.chatRid == c.rid) v.chatRid.clear();
    ToVisitor(v, "closed", {{"rid", c.rid}, {"by", byOperator ? "operator" : "visitor"}});
}

}  // namespace morvale::service
