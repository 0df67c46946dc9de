// ServiceState's side of the store: every change written through before the request that made it is
// answered, and the state rebuilt from what the store kept.

#include <algorithm>

#include "service/record_codec.h"
#include "service/service_state.h"
#include "service/visitor_tokens.h"

namespace morvale::service {
namespace {

int ChatStateNumber(ServiceState::ChatState state) {
    switch (state) {
        case ServiceState::ChatState::Calling:
            return 0;
        case ServiceState::ChatState::Active:
            return 1;
        case ServiceState::ChatState::Ended:
            break;
    }
    return 2;
}

ServiceState::ChatState ChatStateOf(int number) {
    return number == 0   ? ServiceState::ChatState::Calling
           : number == 1 ? ServiceState::ChatState::Active
                         : ServiceState::ChatState::Ended;
}

// The number in an id such as "V100000001"; 0 when there is none.
std::int64_t IdNumber(const std::string& id) {
    if (id.size() < 2) return 0;
    try {
        return std::stoll(id.substr(1));
    } catch (...) {
        return 0;
    }
}

}  // namespace

std::string ServiceState::EncodeInboxEntry(const InboxEntry& e) {
    RecordWriter w;
    w.Int(e.n).Text(e.type).Num(e.fields.size());
    for (const auto& [k, v] : e.fields) w.Text(k).Text(v);
    return w.Take();
}

ServiceState::InboxEntry ServiceState::DecodeInboxEntry(const std::string& stored) {
    RecordReader r(stored);
    InboxEntry e;
    e.n = static_cast<long>(r.Int());
    e.type = r.Text();
    for (std::uint64_t i = 0, n = r.Num(); i < n; ++i) {
        std::string k = r.Text();
        e.fields.emplace_back(std::move(k), r.Text());
    }
    return e;
}

void ServiceState::SaveSite(const SiteRec& site) {
    Touched(Shared::Site, site.name);
    store->PutSite({site.name, site.faqXml, site.origins, site.created});
}

void ServiceState::SaveSiteFaq(const SiteRec& site) {
    Touched(Shared::Site, site.name);
    store->PutSiteFaq(site.name, site.faqXml);
}

std::string ServiceState::GuestName(const std::string& site, const std::string& guestId) {
    if (guestId.empty()) return {};
    auto& names = sites[site].guestNames;
    // Processes sharing the store may each have named the guest: ask the store then.
    if (auto it = names.find(guestId); it != names.end() && !shared) return it->second;
    std::optional<std::string> kept = store->FindGuestName(site, guestId);
    if (!kept) return {};
    names[guestId] = *kept;
    return *kept;
}

void ServiceState::SaveGuestName(const std::string& site, const std::string& guestId,
                                 const std::string& name) {
    if (guestId.empty()) return;
    sites[site].guestNames[guestId] = name;
    store->PutGuestName({site, guestId, name});
}

void ServiceState::SaveOperator(const Account& a) {
    // The password itself stays with the sign-in checker; the store's copy of it is the checker's.
    store->PutOperator({a.site, a.opid, a.login, a.name, {}, a.admin, false});
}

void ServiceState::SaveSession(const SessionRec& s) {
    Touched(Shared::Session, s.id);
    store->PutSession({s.id, s.site, s.opid, s.status, s.loginTime, std::time(nullptr), s.nextEvent - 1});
}

void ServiceState::DropSession(SessionRec& s) {
    s.valid = false;
    s.events.clear();
    Touched(Shared::Session, s.id);
    store->DropSession(s.id);
    waits.Wake(SessionKey(s.id));
}

void ServiceState::ConfirmEvents(const SessionRec& s, std::int64_t acked) {
    // The store drops every event up to a number: stop below the first one still queued here.
    std::int64_t upTo = acked;
    for (const Event& e : s.events) upTo = std::min(upTo, e.id - 1);
    if (upTo > 0) store->ConfirmEvents(s.id, upTo);
}

void ServiceState::SaveVisitor(const VisitorRec& v) {
    Touched(Shared::Visitor, v.vid);
    // An away visitor is kept as one still there: a start loads it with its chat, and it goes away
    // again after the silence unless its page comes back.
    VisitorRow row{v.vid,       v.site,     v.tokenHash, v.ip,       v.area,   v.guestId,
                   v.guestName, v.referUrl, v.keyname,   v.keyvalue, v.arrive, std::time(nullptr),
                   v.left && v.awaySince == 0};
    store->PutVisitor(row);
}

void ServiceState::SavePage(const VisitorRec& v, const Page& page) {
    Touched(Shared::Visitor, v.vid);
    store->AddPage({v.vid, page.url, page.title, page.time});
}

void ServiceState::SaveChat(const Chat& c) {
    Touched(Shared::Chat, c.rid);
    store->PutChat({c.rid, c.callId, c.vid, c.site, c.opid, c.guestId, c.question, ChatStateNumber(c.state),
                    c.callTime, c.startTime, c.endTime});
}

void ServiceState::AddLine(Chat& c, std::string html) {
    c.transcript.push_back(std::move(html));
    Touched(Shared::Chat, c.rid);
    store->AddLine(
        {c.rid, static_cast<std::int64_t>(c.transcript.size()), std::time(nullptr), c.transcript.back()});
}

std::optional<std::string> ServiceState::KeepFile(const std::string& site, const std::string& vid,
                                                  const std::string& name, const std::string& bytes,
                                                  std::string* error) {
    // Whoever holds the link gets the file (a visitor's browser, the operator's): an id nobody guesses.
    FileRow row{RandomHex(16), site, name, {}, 0, std::time(nullptr), vid};
    const StoreOutcome kept = store->AddFile(row, bytes);
    if (!kept.ok) {
        if (error) *error = kept.error;
        return std::nullopt;
    }
    ++filesByVisitor[vid];
    return row.id;
}

std::optional<StoredFile> ServiceState::KeptFile(const std::string& id) {
    std::optional<FileRow> row = store->FindFile(id);
    if (!row) return std::nullopt;
    std::optional<std::string> bytes = store->FileBytes(*row);
    if (!bytes) return std::nullopt;
    return StoredFile{row->name, std::move(*bytes), row->vid, row->site};
}

void ServiceState::SaveCounters() {
    Touched(Shared::Counters, "");
    // File ids are random: no file counter (the store's stays as it was).
    store->PutCounters(nextVisitor - 1, nextChat - 1, nextCall - 1, nextGuest - 1, 0);
}

void ServiceState::TakeSitesAndOperators(const std::vector<SiteRow>& siteRows,
                                         const std::vector<OperatorRow>& operatorRows, bool atStart) {
    int asp = 1001 + static_cast<int>(sites.size());
    for (const SiteRow& row : siteRows) {
        auto [it, added] = sites.try_emplace(row.site);
        SiteRec& site = it->second;
        if (site.aspId.empty()) site.aspId = std::to_string(asp++);
        // Once running, a site known already keeps its reply library: the service writes it itself.
        if (added || atStart) {
            site.name = row.site;
            site.faqXml = row.faqXml.empty() ? kDefaultFaq : row.faqXml;
            site.created = row.created;
        }
        site.origins = row.origins;
    }
    // A disabled operator is not added; one known already keeps its account until its sign-in ends.
    for (const OperatorRow& row : operatorRows) {
        if (row.disabled) continue;
        Account* known = nullptr;
        for (Account& a : accounts)
            if (a.site == row.site && a.opid == row.opid) known = &a;
        if (!known) {
            accounts.push_back({row.site, row.login, {}, row.name, row.admin, false, row.opid});
            continue;
        }
        known->login = row.login;
        known->name = row.name;
        known->admin = row.admin;
    }
}

void ServiceState::LoadSnapshot(StoreSnapshot snap) {
    TakeSitesAndOperators(snap.sites, snap.operators, true);
    for (const SessionRow& row : snap.sessions) {
        SessionRec& s = sessions[row.sid];
        s.id = row.sid;
        s.site = row.site;
        s.opid = row.opid;
        s.status = row.status.empty() ? "online" : row.status;
        s.loginTime = row.loginTime;
        s.lastSeen = std::chrono::steady_clock::now();
        s.nextEvent = row.lastEvent + 1;
    }
    for (const EventRow& row : snap.events) {
        auto it = sessions.find(row.sid);
        if (it == sessions.end()) continue;
        // As if handed to a subscription whose reply never arrived: the next one brings it again,
        // unless its cursor says it came.
        it->second.events.push_back({row.id, row.stamp, row.type, row.frame, true});
        it->second.nextEvent = std::max(it->second.nextEvent, row.id + 1);
    }
    for (const BlockRow& row : snap.blocks) {
        auto it = sites.find(row.site);
        if (it != sites.end()) it->second.blocks.push_back({row.ip, row.guestId, row.by, row.time});
    }
    for (const LeftMessageRow& row : snap.unreadLeftMessages) {
        auto it = sites.find(row.site);
        if (it != sites.end() && !row.read) ++it->second.leaveMsgCount;
    }
    LoadVisitorsAndChats(snap);
    nextVisitor = std::max<std::int64_t>(nextVisitor, snap.lastVisitor + 1);
    nextChat = std::max<std::int64_t>(nextChat, snap.lastChat + 1);
    nextCall = std::max<std::int64_t>(nextCall, snap.lastCall + 1);
    nextGuest = std::max<std::int64_t>(nextGuest, snap.lastGuest + 1);
}

void ServiceState::LoadVisitorsAndChats(const StoreSnapshot& snap) {
    for (const VisitorRow& row : snap.visitors) {
        VisitorRec& v = visitors[row.vid];
        v = VisitorRec{};
        v.vid = row.vid;
        v.site = row.site;
        v.tokenHash = row.tokenHash;
        v.ip = row.ip;
        v.area = row.area;
        v.guestId = row.guestId;
        v.guestName = row.guestName;
        v.referUrl = row.referUrl;
        v.keyname = row.keyname;
        v.keyvalue = row.keyvalue;
        v.arrive = row.arrive;
        v.left = row.left;
        // Counted as heard from at the start: one whose page does not poll again goes after the silence.
        if (!v.left) v.lastPoll = std::chrono::steady_clock::now();
        visitorOrder.push_back(row.vid);
        nextVisitor = std::max<std::int64_t>(nextVisitor, IdNumber(row.vid) + 1);
    }
    for (const PageRow& row : snap.pages)
        if (VisitorRec* v = FindVisitor(row.vid)) v->pages.push_back({row.url, row.title, row.time});
    // The inbox goes on under the numbers its page has seen.
    for (const InboxRow& row : snap.inbox) {
        VisitorRec* v = FindVisitor(row.vid);
        if (!v) continue;
        try {
            v->inbox.push_back(DecodeInboxEntry(row.entry));
        } catch (const std::runtime_error&) {
            continue;  // an entry that cannot be read is one line fewer on the page, not a failed start
        }
        v->nextInbox = std::max(v->nextInbox, v->inbox.back().n + 1);
    }
    for (const ChatRow& row : snap.chats) {
        Chat& c = chats[row.rid];
        c = Chat{};
        c.rid = row.rid;
        c.callId = row.callId;
        c.vid = row.vid;
        c.site = row.site;
        c.opid = row.opid;
        c.guestId = row.guestId;
        c.question = row.question;
        c.state = ChatStateOf(row.state);
        c.callTime = row.callTime;
        c.startTime = row.startTime;
        c.endTime = row.endTime;
        chatOrder.push_back(row.rid);
        if (VisitorRec* v = FindVisitor(row.vid); v && c.state != ChatState::Ended) v->chatRid = row.rid;
    }
    std::vector<LineRow> lines = snap.lines;
    std::stable_sort(lines.begin(), lines.end(),
                     [](const LineRow& a, const LineRow& b) { return a.seq < b.seq; });
    for (const LineRow& row : lines)
        if (Chat* c = FindChat(row.rid)) c->transcript.push_back(row.html);
}

}  // namespace morvale::service
