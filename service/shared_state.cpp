/*
 * Keeps this process's ServiceState in step with other processes that share its store, through a
 * StateLog of encoded records. Start hands this object to the state lock through SetTurns and
 * starts a follower thread that takes a turn whenever other nodes changed something a local waiter
 * wants, and at least once a second. BeginTurn takes in the records changed since seen_, or all of
 * them after contact was lost. EndTurn writes each record marked through Touched, with the wait
 * keys to wake elsewhere. Each Encode* writes fields in exactly the order its Apply* reads them
 * back, and Apply* keeps local inboxes, transcripts, push tickets and counters where they are
 * ahead.
 */
#include "service/shared_state.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "service/record_codec.h"

namespace morvale::service {

namespace {

using Clock = std::chrono::steady_clock;
using SessionRec = ServiceState::SessionRec;
using VisitorRec = ServiceState::VisitorRec;
using Chat = ServiceState::Chat;
using Shared = ServiceState::Shared;

// Moments of this process's steady clock travel as wall-clock milliseconds (0: never).
std::int64_t WallMs(Clock::time_point t) {
    // An unset time point travels as 0, and SteadyOf maps 0 back to an unset point.
    if (t == Clock::time_point{}) return 0;
    const auto wallNow = std::chrono::system_clock::now().time_since_epoch();
    // Shifts the moment back by its age: a poll 5 s ago, with the wall clock at 1,000,000 ms,
    // becomes 995,000.
    return std::chrono::duration_cast<std::chrono::milliseconds>(wallNow - (Clock::now() - t)).count();
}

Clock::time_point SteadyOf(std::int64_t wallMs) {
    if (wallMs == 0) return {};
    const auto wallNow = std::chrono::system_clock::now().time_since_epoch();
    // The reverse step: 995,000 read when the wall clock says 1,000,000 gives a steady point 5 s
    // ago, so ages survive between processes whose steady clocks differ.
    return Clock::now() - (wallNow - std::chrono::milliseconds(wallMs));
}

std::int64_t IdNumber(const std::string& id) {
    try {
        // An id is one letter and a number, so "v100000005" gives 100000005; an id that is too
        // short or not numeric gives 0 and sorts first.
        return id.size() < 2 ? 0 : std::stoll(id.substr(1));
    } catch (...) {
        return 0;
    }
}

// Keeps an arrival-order list in id order when a record made elsewhere comes in.
void InsertInIdOrder(std::vector<std::string>& order, const std::string& id) {
    // Needs the list already sorted by number; upper_bound places the new id after any equal
    // number.
    const auto at = std::upper_bound(order.begin(), order.end(), id, [](const std::string& a, const std::string& b) {
        return IdNumber(a) < IdNumber(b);
    });
    order.insert(at, id);
}

std::string EncodeSession(const SessionRec& s) {
    RecordWriter w;
    w.Text(s.id).Text(s.site).Text(s.opid).Int(s.loginTime).Int(WallMs(s.lastSeen)).Text(s.status);
    // The event count comes before the events so that ApplySession knows how many to read.
    w.Num(s.valid).Num(s.retired).Int(s.nextEvent).Num(s.pushTicket).Num(s.events.size());
    for (const auto& e : s.events) w.Int(e.id).Int(e.stamp).Int(e.type).Text(e.frame).Num(e.viaPush);
    return w.Take();
}

std::string EncodeVisitor(const VisitorRec& v) {
    RecordWriter w;
    w.Text(v.vid).Text(v.site).Text(v.ip).Text(v.area).Text(v.guestId).Text(v.guestName).Text(v.referUrl);
    w.Text(v.keyname).Text(v.keyvalue).Text(v.tokenHash).Int(v.arrive).Num(v.left).Num(v.scripted);
    w.Int(WallMs(v.lastPoll)).Text(v.chatRid).Text(v.invitedBy).Int(v.nextInbox).Num(v.pages.size());
    for (const auto& p : v.pages) w.Text(p.url).Text(p.title).Int(p.time);
    // Written last; ApplyVisitor reads it only when bytes remain, so a record without it decodes
    // with 0, meaning not away.
    w.Int(v.awaySince);
    return w.Take();
}

// A chat without its lines: those are in the store already, and the count says how many there are.
std::string EncodeChat(const Chat& c) {
    RecordWriter w;
    w.Text(c.rid).Text(c.callId).Text(c.vid).Text(c.site).Text(c.question).Text(c.opid).Text(c.guestId);
    // This transcript size is the `lines` that ApplyChat compares with its own transcript.
    w.Num(static_cast<int>(c.state)).Int(c.callTime).Int(c.startTime).Int(c.endTime).Num(c.transcript.size());
    w.Text(c.transferTo).Text(c.transferFrom).Text(c.transferCallId).Text(c.lastTypingOp).Num(c.carried);
    return w.Take();
}

std::string EncodeSite(const ServiceState::SiteRec& site) {
    RecordWriter w;
    // Name and aspId are not encoded: the record key carries the name, and ApplySite makes the
    // aspId.
    w.Text(site.faqXml).Int(site.leaveMsgCount).Num(site.origins.size());
    for (const auto& o : site.origins) w.Text(o);
    w.Num(site.blocks.size());
    for (const auto& b : site.blocks) w.Text(b.ip).Text(b.guestId).Text(b.by).Int(b.time);
    return w.Take();
}

}  // namespace

SharedState::SharedState(ServiceState& state, std::shared_ptr<StateLog> log) : st_(state), log_(std::move(log)) {}

SharedState::~SharedState() {
    stopping_ = true;
    // The follower checks stopping_ after each wait of at most 250 ms, so the join lasts about
    // that long.
    if (follower_.joinable()) follower_.join();
    // Undone only after the join, so any turn the follower took still ran with this object in
    // place.
    st_.mu.SetTurns(nullptr);
}

void SharedState::Start() {
    st_.mu.SetTurns(this);
    { std::lock_guard first(st_.mu); }
    follower_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "mv-follow");
        Follow();
    });
}

void SharedState::Follow() {
    // Short waits, so that a stop is heard soon; a turn when another node ended one, or each second.
    // Another node's turn that changed nothing anyone here waits for is taken in at the next turn.
    auto lastTurn = Clock::now();
    while (!stopping_) {
        try {
            std::vector<std::string> wakes;
            // Returns after up to 250 ms, with the wait keys that other nodes named at the end of
            // their turns.
            log_->WaitForOthers(std::chrono::milliseconds(250), wakes);
            if (stopping_) return;
            const bool concernsUs = std::any_of(wakes.begin(), wakes.end(), [this](const std::string& key) {
                // "*" concerns everyone; any other key concerns this process only when a local
                // waiter is waiting on it.
                return key == "*" || st_.waits.Waiting(key);
            });
            // A wake that concerns nobody here waits for the once-a-second turn.
            if (!concernsUs && Clock::now() - lastTurn < std::chrono::seconds(1)) continue;
            lastTurn = Clock::now();
            // The turn takes in what they changed and wakes whom it concerns; those woken try in it.
            std::vector<WaitQueue::Delivery> deliveries;
            {
                // Taking the lock is the turn; AttemptWoken inside it gathers the replies of
                // waiters woken by what was taken in.
                std::lock_guard turn(st_.mu);
                deliveries = st_.waits.AttemptWoken();
            }
            // The deliveries run after the lock is released.
            for (auto& delivery : deliveries) delivery();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "morvale-server: the shared store: %s\n", e.what());
            // Pauses about a second after a failure, in 100 ms steps so that a stop is still heard
            // soon.
            for (int i = 0; i < 10 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

void SharedState::BeginTurn() {
    // A process that did not look for longer than the store keeps records that are over (it was cut
    // off) takes in everything again.
    const bool lost = lost_ || (seen_ > 0 && Clock::now() - lastTakenIn_ > kOutOfTouch);
    // Asking from 0 returns every record the store holds.
    std::vector<StateLog::Record> records = log_->BeginTurn(lost ? 0 : seen_);
    lastTakenIn_ = Clock::now();
    if (lost) {
        // Drops the sessions, visitors and chats only after the full record set arrived; sites and
        // counters stay, and seen_ restarts at 0 so that TakeIn raises it again.
        Forget();
        lost_ = false;
    }
    // A store with no records at all: every record this process loaded is marked, and EndTurn
    // writes them.
    if (seen_ == 0 && records.empty()) {
        // The first process on this store: what it loaded becomes the shared state.
        TouchEverything();
        return;
    }
    TakeIn(records);
    // After a loss, any waiter's record may have changed, so every waiter tries again.
    if (lost) st_.waits.WakeAll();
}

void SharedState::BeginReading() {
    // A process that lost a turn, never had one, or was out of touch, reads in a turn.
    if (lost_ || seen_ == 0 || Clock::now() - lastTakenIn_ > kOutOfTouch) {
        BeginTurn();
        EndTurn();
        return;
    }
    // Without a turn: reads the changes since seen_ and writes nothing.
    TakeIn(log_->ChangedSince(seen_));
    lastTakenIn_ = Clock::now();
}

void SharedState::TakeIn(const std::vector<StateLog::Record>& records) {
    for (const StateLog::Record& record : records) {
        try {
            Apply(record);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "morvale-server: a shared record %s/%s could not be read: %s\n", record.kind.c_str(),
                         record.key.c_str(), e.what());
        }
        // seen_ moves past an unreadable record too, so it is not read again at every turn.
        seen_ = std::max(seen_, record.change);
    }
}

void SharedState::EndTurn() noexcept {
    try {
        std::vector<std::string> wakes;
        for (const auto& [kind, key] : touched_) {
            // Only sessions and visitors have waiters to wake on other nodes.
            if (kind == static_cast<char>(Shared::Session)) wakes.push_back(ServiceState::SessionKey(key));
            if (kind == static_cast<char>(Shared::Visitor)) wakes.push_back(ServiceState::VisitorKey(key));
        }
        const std::int64_t kept = log_->EndTurn(TouchedRecords(), wakes);
        // The next read then asks only for changes after what this turn kept.
        seen_ = std::max(seen_, kept);
    } catch (const std::exception& e) {
        // This turn's changes live only here now: take in the shared state again at the next turn.
        std::fprintf(stderr, "morvale-server: a change could not be shared, taking the store's state again: %s\n",
                     e.what());
        // The next BeginTurn sees lost_ and takes in the whole store again.
        lost_ = true;
    }
    // Cleared whether or not the write worked, so a failed turn's marks are not written next time.
    touched_.clear();
}

void SharedState::Touched(Shared kind, const std::string& key) { touched_.emplace(static_cast<char>(kind), key); }

std::vector<StateLog::Record> SharedState::TouchedRecords() {
    std::vector<StateLog::Record> out;
    for (const auto& [kind, key] : touched_) {
        // Starts with an empty body; the switch fills it and sets over, which marks a record the
        // store may stop keeping.
        StateLog::Record r{std::string(1, kind), key, {}, 0};
        switch (static_cast<Shared>(kind)) {
            case Shared::Session:
                if (auto it = st_.sessions.find(key); it != st_.sessions.end()) {
                    // Remembers which lastSeen other processes now have.
                    it->second.sharedSeen = it->second.lastSeen;
                    r.body = EncodeSession(it->second);
                    // A signed-out or expired sign-in is over.
                    r.over = !it->second.valid;
                }
                break;
            case Shared::Visitor:
                if (VisitorRec* v = st_.FindVisitor(key)) {
                    v->sharedPoll = v->lastPoll;
                    r.body = EncodeVisitor(*v);
                    // An away visitor may still come back: kept until it has left for good.
                    r.over = v->left && v->awaySince == 0;
                }
                break;
            case Shared::Chat:
                if (Chat* c = st_.FindChat(key)) {
                    r.body = EncodeChat(*c);
                    // An ended chat is over.
                    r.over = c->state == ServiceState::ChatState::Ended;
                }
                break;
            case Shared::Site:
                if (auto it = st_.sites.find(key); it != st_.sites.end()) r.body = EncodeSite(it->second);
                break;
            case Shared::Counters:
                // One record under the key "" carries all four counters.
                r.body = RecordWriter()
                             .Int(st_.nextVisitor)
                             .Int(st_.nextChat)
                             .Int(st_.nextCall)
                             .Int(st_.nextGuest)
                             .Take();
                break;
        }
        // A record marked but no longer found here has an empty body and is not written.
        if (!r.body.empty()) out.push_back(std::move(r));
    }
    return out;
}

void SharedState::TouchEverything() {
    for (const auto& [id, s] : st_.sessions) Touched(Shared::Session, id);
    for (const auto& [vid, v] : st_.visitors) Touched(Shared::Visitor, vid);
    for (const auto& [rid, c] : st_.chats) Touched(Shared::Chat, rid);
    for (const auto& [name, site] : st_.sites) Touched(Shared::Site, name);
    Touched(Shared::Counters, "");
}

void SharedState::Forget() {
    st_.sessions.clear();
    st_.visitors.clear();
    st_.visitorOrder.clear();
    st_.chats.clear();
    st_.chatOrder.clear();
    seen_ = 0;
}

void SharedState::Apply(const StateLog::Record& record) {
    // A kind that is not one character is skipped; an unknown character matches no case and does
    // nothing.
    if (record.kind.size() != 1) return;
    switch (static_cast<Shared>(record.kind[0])) {
        case Shared::Session:
            return ApplySession(record.body);
        case Shared::Visitor:
            return ApplyVisitor(record.body);
        case Shared::Chat:
            return ApplyChat(record.body);
        case Shared::Site:
            return ApplySite(record.key, record.body);
        case Shared::Counters:
            return ApplyCounters(record.body);
    }
}

void SharedState::ApplySession(const std::string& body) {
    RecordReader r(body);
    SessionRec s;
    s.id = r.Text();
    s.site = r.Text();
    s.opid = r.Text();
    s.loginTime = r.Int();
    // Both from the record, since there is nothing newer to hand on.
    s.lastSeen = s.sharedSeen = SteadyOf(r.Int());
    s.status = r.Text();
    s.valid = r.Flag();
    s.retired = r.Flag();
    s.nextEvent = r.Int();
    s.pushTicket = r.Num();
    for (std::uint64_t i = 0, n = r.Num(); i < n; ++i) {
        ServiceState::Event e;
        e.id = r.Int();
        e.stamp = r.Int();
        e.type = static_cast<int>(r.Int());
        e.frame = r.Text();
        e.viaPush = r.Flag();
        s.events.push_back(std::move(e));
    }
    const std::string id = s.id;
    // Tickets rise on every node; a subscription made here after the other node's last change of the
    // sign-in stays the current one here.
    SessionRec& known = st_.sessions[id];
    s.pushTicket = std::max(s.pushTicket, known.pushTicket);
    known = std::move(s);
    // Lets waiters on this sign-in's push channel try again with the events taken in.
    st_.waits.Wake(ServiceState::SessionKey(id));
}

void SharedState::ApplyVisitor(const std::string& body) {
    RecordReader r(body);
    VisitorRec v;
    v.vid = r.Text();
    v.site = r.Text();
    v.ip = r.Text();
    v.area = r.Text();
    v.guestId = r.Text();
    v.guestName = r.Text();
    v.referUrl = r.Text();
    v.keyname = r.Text();
    v.keyvalue = r.Text();
    v.tokenHash = r.Text();
    v.arrive = r.Int();
    v.left = r.Flag();
    v.scripted = r.Flag();
    // Both from the record, as for a sign-in.
    v.lastPoll = v.sharedPoll = SteadyOf(r.Int());
    v.chatRid = r.Text();
    v.invitedBy = r.Text();
    v.nextInbox = static_cast<long>(r.Int());
    for (std::uint64_t i = 0, n = r.Num(); i < n; ++i) {
        ServiceState::Page p;
        p.url = r.Text();
        p.title = r.Text();
        p.time = r.Int();
        v.pages.push_back(std::move(p));
    }
    // A record written without awaySince leaves it at 0.
    if (!r.AtEnd()) v.awaySince = r.Int();
    auto [it, added] = st_.visitors.try_emplace(v.vid);
    // A visitor first seen here goes into the arrival order by id number.
    if (added) InsertInIdOrder(st_.visitorOrder, v.vid);
    // The inbox goes on from what this process has: only the entries added elsewhere are read.
    v.inbox = std::move(it->second.inbox);
    // have is the number of the newest local entry, and nextInbox - 1 the newest one given
    // anywhere; with have 4 and nextInbox 7, entries 5 and 6 are read from the store.
    const long have = v.inbox.empty() ? 0 : v.inbox.back().n;
    if (v.nextInbox - 1 > have) {
        for (const InboxRow& row : st_.store->InboxSince(v.vid, have + 1)) {
            ServiceState::InboxEntry e = ServiceState::DecodeInboxEntry(row.entry);
            // Entries numbered at or below the last one held are skipped, so none is added twice.
            if (v.inbox.empty() || e.n > v.inbox.back().n) v.inbox.push_back(std::move(e));
        }
        if (v.inbox.size() > kInboxKept)
            v.inbox.erase(v.inbox.begin(), v.inbox.end() - kInboxKept);
    }
    it->second = std::move(v);
    st_.waits.Wake(ServiceState::VisitorKey(it->first));
}

void SharedState::ApplyChat(const std::string& body) {
    RecordReader r(body);
    Chat c;
    c.rid = r.Text();
    c.callId = r.Text();
    c.vid = r.Text();
    c.site = r.Text();
    c.question = r.Text();
    c.opid = r.Text();
    c.guestId = r.Text();
    const auto state = r.Num();
    // 0 and 1 follow the order of ChatState; any other number reads as Ended.
    c.state = state == 0 ? ServiceState::ChatState::Calling
              : state == 1 ? ServiceState::ChatState::Active
                           : ServiceState::ChatState::Ended;
    c.callTime = r.Int();
    c.startTime = r.Int();
    c.endTime = r.Int();
    const std::uint64_t lines = r.Num();
    c.transferTo = r.Text();
    c.transferFrom = r.Text();
    c.transferCallId = r.Text();
    c.lastTypingOp = r.Text();
    // A record written without carried leaves it false.
    if (!r.AtEnd()) c.carried = r.Flag();
    auto [it, added] = st_.chats.try_emplace(c.rid);
    if (added) InsertInIdOrder(st_.chatOrder, c.rid);
    c.transcript = std::move(it->second.transcript);
    if (c.transcript.size() < lines) {
        for (LineRow& line : st_.store->ChatLines(c.rid))
            if (static_cast<std::uint64_t>(line.seq) > c.transcript.size() && c.transcript.size() < lines)
                c.transcript.push_back(std::move(line.html));
    }
    it->second = std::move(c);
}

void SharedState::ApplySite(const std::string& key, const std::string& body) {
    auto [it, added] = st_.sites.try_emplace(key);
    ServiceState::SiteRec& site = it->second;
    if (added) {  // made elsewhere; the watch of admin changes brings the rest
        site.name = key;
        // Numbered from how many sites there are now: the third site known here gets 1003.
        site.aspId = std::to_string(1001 + static_cast<int>(st_.sites.size()) - 1);
    }
    RecordReader r(body);
    site.faqXml = r.Text();
    site.leaveMsgCount = static_cast<int>(r.Int());
    // Origins and blocks are replaced wholesale by the record's lists.
    site.origins.clear();
    for (std::uint64_t i = 0, n = r.Num(); i < n; ++i) site.origins.push_back(r.Text());
    site.blocks.clear();
    for (std::uint64_t i = 0, n = r.Num(); i < n; ++i) {
        VisitorBlock b;
        b.ip = r.Text();
        b.guestId = r.Text();
        b.by = r.Text();
        b.time = r.Int();
        site.blocks.push_back(std::move(b));
    }
}

void SharedState::ApplyCounters(const std::string& body) {
    RecordReader r(body);
    // max keeps each counter from going back, so ids handed out here are not given again.
    st_.nextVisitor = std::max<long>(st_.nextVisitor, static_cast<long>(r.Int()));
    st_.nextChat = std::max<long>(st_.nextChat, static_cast<long>(r.Int()));
    st_.nextCall = std::max<long>(st_.nextCall, static_cast<long>(r.Int()));
    st_.nextGuest = std::max<long>(st_.nextGuest, static_cast<long>(r.Int()));
}

}  // namespace morvale::service
